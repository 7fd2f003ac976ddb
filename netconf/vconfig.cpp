// vconfig: creates and removes 802.1Q VLAN interfaces and sets their options with the
// kernel's VLAN request, including the device kernel's nfmark_to_priority command.
#include <cstdio>
#include <cstring>
#include <linux/if_vlan.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>

#include "common/diag.h"
#include "common/numbers.h"
#include "common/xfuncs.h"
#include "netconf/keywords.h"
#include "platform/netdev.h"

int vconfig_main(int argc, char** argv);

namespace {

// The device kernel's command beside the standard ones of <linux/if_vlan.h>.
constexpr unsigned char VLAN_NFMARK_TO_PRIORITY_CMD = 10;

constexpr zx::keyword command_list[] = {
    {"add", ADD_VLAN_CMD, 4},
    {"rem", DEL_VLAN_CMD, 3},
    {"set_name_type", SET_VLAN_NAME_TYPE_CMD, 3},
    {"set_flag", SET_VLAN_FLAG_CMD, 4},
    {"set_egress_map", SET_VLAN_EGRESS_PRIORITY_CMD, 5},
    {"set_ingress_map", SET_VLAN_INGRESS_PRIORITY_CMD, 5},
    {"nfmark_to_priority", VLAN_NFMARK_TO_PRIORITY_CMD, 4},
};
constexpr zx::keyword name_type_list[] = {
    {"VLAN_PLUS_VID", VLAN_NAME_TYPE_PLUS_VID},
    {"VLAN_PLUS_VID_NO_PAD", VLAN_NAME_TYPE_PLUS_VID_NO_PAD},
    {"DEV_PLUS_VID", VLAN_NAME_TYPE_RAW_PLUS_VID},
    {"DEV_PLUS_VID_NO_PAD", VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD},
};
constexpr auto commands = zx::pack_keywords<command_list, zx::keyword_shape::command>();
constexpr auto name_types = zx::pack_keywords<name_type_list, zx::keyword_shape::value>();
static_assert(commands[0] == 4 && commands[1] == 0 && commands[2] == 7 && commands[7] == 3 && commands[9] == 7);
static_assert(name_types[0] == 0 && name_types[1] == 16);

// The record the kernel reads: 56 bytes on both the host and the target.
static_assert(sizeof(struct vlan_ioctl_args) == 56);

} // namespace

int vconfig_main(int argc, char** argv)
{
    if (argc < 3)
        zx_show_usage();
    // The kernel's VLAN support shows as this file; it stays open for the run.
    if (!fopen("/proc/net/vlan/config", "r"))
        zx_perror_msg_and_die("open %s", "/proc/net/vlan/config");

    struct vlan_ioctl_args req;
    memset(&req, 0, sizeof req);
    const unsigned char* cmd = zx::packed_find(commands.data(), zx::keyword_shape::command,
                                               argv[1]);
    if (!cmd || argc != cmd[-2])
        zx_show_usage();
    req.cmd = cmd[-1];

    if (req.cmd == SET_VLAN_NAME_TYPE_CMD) {
        const unsigned char* t = zx::packed_find(name_types.data(), zx::keyword_shape::value,
                                                 argv[2]);
        if (!t)
            zx_show_usage();
        req.u.name_type = t[-1];
    } else {
        if (strlen(argv[2]) >= IFNAMSIZ)
            zx_error_msg_and_die("if_name >= %d chars\n", IFNAMSIZ);
        strcpy(req.device1, argv[2]);
        switch (req.cmd) {
        case SET_VLAN_FLAG_CMD:
            req.u.flag = zx_xgetularg10_bnd(argv[3], 0, 1);
            break;
        case ADD_VLAN_CMD:
            req.u.VID = static_cast<int>(zx_xgetularg10_bnd(argv[3], 0, 4095));
            break;
        case DEL_VLAN_CMD:
            break;
        case VLAN_NFMARK_TO_PRIORITY_CMD:
            req.u.flag = zx_xgetularg10_bnd(argv[3], 0, 29);
            break;
        default:   // the two priority maps
            req.u.skb_priority = zx_xgetularg10_bnd(argv[3], 0, 4294967295UL);
            req.vlan_qos = static_cast<short>(zx_xgetularg10_bnd(argv[4], 0, 7));
            break;
        }
    }

    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0 || zx_platform_netdev_request(sock, SIOCSIFVLAN, &req, sizeof req) < 0)
        zx_perror_msg_and_die("socket or ioctl error for %s", argv[1]);
    return 0;
}

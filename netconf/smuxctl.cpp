// smuxctl: creates and removes the overlay interfaces of the device's kernel (PPPoE,
// IPoE or bridge mode over one lower-layer interface) with its overlay request.
#include <cstring>
#include <net/if.h>
#include <sys/socket.h>

#include "common/diag.h"
#include "common/xfuncs.h"
#include "netconf/keywords.h"
#include "platform/netdev.h"

int smuxctl_main(int argc, char** argv);

namespace {

constexpr unsigned char SMUX_ADD = 0, SMUX_REMOVE = 1;
constexpr zx::keyword command_list[] = {{"add", SMUX_ADD, 5}, {"rem", SMUX_REMOVE, 3}};
constexpr zx::keyword mode_list[] = {{"pppoe", 0}, {"ipoe", 1}, {"bridge", 2}};
constexpr auto commands = zx::pack_keywords<command_list, zx::keyword_shape::command>();
constexpr auto modes = zx::pack_keywords<mode_list, zx::keyword_shape::value>();

// The names go into 16-byte fields: longer ones are refused, as vconfig refuses them.
void copy_name(char* field, const char* name)
{
    if (strlen(name) >= IFNAMSIZ)
        zx_error_msg_and_die("if_name >= %d chars\n", IFNAMSIZ);
    strcpy(field, name);
}

} // namespace

int smuxctl_main(int argc, char** argv)
{
    if (argc < 3)
        zx_show_usage();
    zx_smux_request req;
    memset(&req, 0, sizeof req);
    const unsigned char* cmd = zx::packed_find(commands.data(), zx::keyword_shape::command,
                                               argv[1]);
    if (!cmd)
        zx_show_usage();
    req.command = cmd[-1];
    if (argc != cmd[-2])
        zx_show_usage();
    const char* word = argv[1];
    if (req.command == SMUX_ADD) {
        const unsigned char* m = zx::packed_find(modes.data(), zx::keyword_shape::value, argv[2]);
        if (!m)
            zx_show_usage();
        req.mode = m[-1];
        word = argv[2];
        copy_name(req.lower, argv[3]);
        copy_name(req.overlay, argv[4]);
    } else {
        copy_name(req.overlay, argv[2]);
    }
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0 || zx_platform_netdev_request(sock, ZX_SIOCSIFSMUX, &req, sizeof req) < 0)
        zx_perror_msg_and_die("socket or ioctl error for %s", word);
    return 0;
}

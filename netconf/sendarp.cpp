// sendarp: one gratuitous ARP request (RFC 826, RFC 5227 section 3) announcing the IPv4
// and hardware address of one interface, sent out of another.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/xfuncs.h"

int sendarp_main(int argc, char** argv);

namespace {

enum query_kind { QUERY_IPV4 = 1, QUERY_HWADDR = 2 };

// The IPv4 address (4 bytes) or the hardware address (6 bytes) of an interface; 0 or -1.
int query_interface(const char* name, query_kind kind, unsigned char* out)
{
    int sock = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (sock < 0) {
        perror("cannot open socket ");
        return -1;
    }
    struct ifreq req{};
    safe_strncpy(req.ifr_name, name, IFNAMSIZ);
    int result = -1;
    if (kind == QUERY_IPV4) {
        req.ifr_addr.sa_family = AF_INET;
        if (ioctl(sock, SIOCGIFADDR, &req) == 0) {
            struct sockaddr_in sin;
            memcpy(&sin, &req.ifr_addr, sizeof sin);
            memcpy(out, &sin.sin_addr, 4);
            result = 0;
        }
    } else if (ioctl(sock, SIOCGIFHWADDR, &req) == 0) {
        memcpy(out, req.ifr_hwaddr.sa_data, 6);
        result = 0;
    }
    close(sock);
    return result;
}

constexpr std::size_t ARP_FRAME = 60;

// The frame of the gratuitous request: sender and target protocol address both ours.
void build_frame(unsigned char* f, const unsigned char mac[6], const unsigned char ip[4])
{
    memset(f, 0, ARP_FRAME);
    memset(f, 0xFF, 6);
    memcpy(f + 6, mac, 6);
    f[12] = 0x08, f[13] = 0x06;    // EtherType ARP
    f[14] = 0x00, f[15] = 0x01;    // hardware type Ethernet
    f[16] = 0x08, f[17] = 0x00;    // protocol type IPv4
    f[18] = 6, f[19] = 4;
    f[20] = 0x00, f[21] = 0x01;    // request
    memcpy(f + 22, mac, 6);
    memcpy(f + 28, ip, 4);
    memcpy(f + 38, ip, 4);
}

// Interface names go into 16-byte request fields: longer ones are refused.
void check_name(const char* name)
{
    if (strlen(name) >= IFNAMSIZ)
        zx_error_msg_and_die("if_name >= %d chars\n", IFNAMSIZ);
}

} // namespace

int sendarp_main(int argc, char** argv)
{
    char source[IFNAMSIZ] = "", destination[IFNAMSIZ] = "";
    int c;
    while ((c = getopt(argc, argv, "s:d:")) != -1) {
        if (c == 's') {
            check_name(optarg);
            strcpy(source, optarg);
        } else if (c == 'd') {
            check_name(optarg);
            strcpy(destination, optarg);
        }
    }
    if (!source[0] || !destination[0])
        zx_show_usage();

    unsigned char ip[4], mac[6], dest_mac[6];
    if (query_interface(source, QUERY_IPV4, ip) < 0 || query_interface(source, QUERY_HWADDR, mac) < 0
        || query_interface(destination, QUERY_HWADDR, dest_mac) < 0)
        return 0;

    int sock = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (sock < 0) {
        perror("cannot open socket ");
        return 0;
    }
    struct ifreq req{};
    safe_strncpy(req.ifr_name, destination, IFNAMSIZ);
    if (ioctl(sock, SIOCGIFINDEX, &req) < 0) {
        perror("SIOCGIFINDEX(): ");
        close(sock);
        return 0;
    }
    struct sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_ALL);
    link.sll_ifindex = req.ifr_ifindex;
    if (bind(sock, reinterpret_cast<struct sockaddr*>(&link), sizeof link) < 0) {
        perror("bind(): ");
        close(sock);
        return 0;
    }
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    unsigned char frame[ARP_FRAME];
    build_frame(frame, mac, ip);
    (void)sendto(sock, frame, sizeof frame, 0, reinterpret_cast<struct sockaddr*>(&link),
                 sizeof link);
    close(sock);
    return 0;
}

// ifconfig: with an interface name and words, each word becomes one or two socket ioctl
// requests on that interface; otherwise the interface listing.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/inet.h"
#include "common/xfuncs.h"
#include "netconf/interface.h"

int ifconfig_main(int argc, char** argv);

namespace {

// Prefix mask bits: what the plain and the '-' forms of a keyword do.
enum : unsigned {
    PREFIX_CLR = 1, PREFIX_CLR_DASH = 2, PREFIX_SET = 4, PREFIX_SET_DASH = 8,
    PREFIX_ARG = 16, PREFIX_ARG_DASH = 32,
    PREFIX_PLAIN = PREFIX_CLR | PREFIX_SET | PREFIX_ARG,
    PREFIX_DASH = PREFIX_CLR_DASH | PREFIX_SET_DASH | PREFIX_ARG_DASH,
};
// Argument mask bits.
enum : unsigned {
    ARG_INT = 0, ARG_HW = 2, ARG_INET = 3, ARG_KIND = 3,
    ARG_REQUIRED = 16, ARG_NETMASK = 32, ARG_SET_AFTER = 64, ARG_ALIAS_CHECK = 128,
    ARG_IFADDR = 256, ARG_BROADCAST = 512,
};

struct ifconfig_keyword {
    const char* name;        // null: the interface address row
    unsigned char prefix;
    unsigned short arg;
    unsigned short selector;
    const char* request_name;
    unsigned long request;
};

constexpr unsigned short IFF_DYNAMIC_FLAG = 0x8000;

constexpr ifconfig_keyword ifconfig_keywords[] = {
    {"metric", PREFIX_ARG, ARG_REQUIRED | ARG_INT, 0, "SIOCSIFMETRIC", SIOCSIFMETRIC},
    {"mtu", PREFIX_ARG, ARG_REQUIRED | ARG_INT, 0, "SIOCSIFMTU", SIOCSIFMTU},
    {"txqueuelen", PREFIX_ARG, ARG_REQUIRED | ARG_INT, 0, "SIOCSIFTXQLEN", SIOCSIFTXQLEN},
    {"dstaddr", PREFIX_ARG, ARG_REQUIRED | ARG_INET, 0, "SIOCSIFDSTADDR", SIOCSIFDSTADDR},
    {"netmask", PREFIX_ARG, ARG_NETMASK | ARG_REQUIRED | ARG_INET, 0, "SIOCSIFNETMASK",
     SIOCSIFNETMASK},
    {"broadcast", PREFIX_ARG | PREFIX_CLR_DASH,
     ARG_BROADCAST | ARG_SET_AFTER | ARG_REQUIRED | ARG_INET, IFF_BROADCAST, "SIOCSIFBRDADDR",
     SIOCSIFBRDADDR},
    {"hw", PREFIX_ARG, ARG_REQUIRED | ARG_HW, 0, "SIOCSIFHWADDR", SIOCSIFHWADDR},
    {"pointopoint", PREFIX_ARG | PREFIX_CLR_DASH, ARG_SET_AFTER | ARG_REQUIRED | ARG_INET,
     IFF_POINTOPOINT, "SIOCSIFDSTADDR", SIOCSIFDSTADDR},
    {"arp", PREFIX_CLR | PREFIX_SET_DASH, 0, IFF_NOARP, nullptr, 0},
    {"trailers", PREFIX_CLR | PREFIX_SET_DASH, 0, IFF_NOTRAILERS, nullptr, 0},
    {"promisc", PREFIX_SET | PREFIX_CLR_DASH, 0, IFF_PROMISC, nullptr, 0},
    {"multicast", PREFIX_SET | PREFIX_CLR_DASH, 0, IFF_MULTICAST, nullptr, 0},
    {"allmulti", PREFIX_SET | PREFIX_CLR_DASH, 0, IFF_ALLMULTI, nullptr, 0},
    {"dynamic", PREFIX_SET | PREFIX_CLR_DASH, 0, IFF_DYNAMIC_FLAG, nullptr, 0},
    {"up", PREFIX_SET, 0, IFF_UP | IFF_RUNNING, nullptr, 0},
    {"down", PREFIX_CLR, 0, IFF_UP, nullptr, 0},
    {nullptr, 0, ARG_IFADDR | ARG_ALIAS_CHECK | ARG_SET_AFTER | ARG_INET, IFF_UP | IFF_RUNNING,
     "SIOCSIFADDR", SIOCSIFADDR},
};

const ifconfig_keyword* find_keyword(const char* word)
{
    for (const ifconfig_keyword& k : ifconfig_keywords) {
        if (!k.name || strcmp(k.name, word) == 0)
            return &k;
    }
    return nullptr;   // not reached: the last row matches every word
}

// Only an IPv4 answer of four bytes counts.
bool resolve_host(const char* name, struct in_addr* out)
{
    struct hostent* h = gethostbyname(name);
    if (!h || h->h_addrtype != AF_INET || h->h_length != 4 || !h->h_addr_list[0])
        return false;
    memcpy(out, h->h_addr_list[0], 4);
    return true;
}

// Reads, changes and writes back the interface flags; 0 or 1 (an error).
int set_flags(int sock, struct ifreq& req, const ifconfig_keyword& k, unsigned mask)
{
    if (ioctl(sock, SIOCGIFFLAGS, &req) < 0) {
        perror("SIOCGIFFLAGS");
        return 1;
    }
    auto flags = static_cast<unsigned short>(req.ifr_flags);
    if (mask & (PREFIX_SET | PREFIX_SET_DASH))
        flags |= k.selector;
    else
        flags &= static_cast<unsigned short>(~k.selector);
    req.ifr_flags = static_cast<short>(flags);
    if (ioctl(sock, SIOCSIFFLAGS, &req) < 0) {
        perror("SIOCSIFFLAGS");
        return 1;
    }
    return 0;
}

} // namespace

int ifconfig_main(int argc, char** argv)
{
    --argc;
    ++argv;
    if (argc > 0 && strcmp(argv[0], "-a") == 0) {
        interface_opt_a = 1;
        --argc;
        ++argv;
    }
    if (argc <= 1)
        display_interfaces(argc ? argv[0] : nullptr);

    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0)
        zx_perror_msg_and_die("socket");
    struct ifreq req{};
    safe_strncpy(req.ifr_name, argv[0], IFNAMSIZ);
    const char* ifname = argv[0];

    unsigned seen = 0;
    struct in_addr last_address{}, last_netmask{};
    int failures = 0;

    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        unsigned mask = PREFIX_PLAIN;
        const char* key = word;
        if (*key == '-') {
            ++key;
            mask = PREFIX_DASH;
        }
        const ifconfig_keyword* k = find_keyword(key);
        const char* arg;
        unsigned argmask;
        if (!k->name) {
            // Not a keyword: the whole word, '-' and all, is the interface address.
            arg = word;
            argmask = k->arg;
            mask = PREFIX_PLAIN;
        } else {
            mask &= k->prefix;
            if (!mask) {
                ++failures;
                continue;
            }
            if (!(mask & (PREFIX_ARG | PREFIX_ARG_DASH))) {
                safe_strncpy(req.ifr_name, ifname, IFNAMSIZ);
                failures += set_flags(sock, req, *k, mask);
                continue;
            }
            argmask = k->arg;
            if ((argmask & ARG_NETMASK) && (seen & ARG_NETMASK))
                zx_show_usage();
            if (i + 1 >= argc)
                zx_show_usage();
            arg = argv[++i];
        }
        const unsigned seen_before = seen;
        seen |= argmask & (ARG_NETMASK | ARG_IFADDR);

        memset(&req.ifr_ifru, 0, sizeof req.ifr_ifru);
        switch (argmask & ARG_KIND) {
        case ARG_INET: {
            char host[128];
            safe_strncpy(host, arg, sizeof host);
            struct sockaddr_in sin{};
            sin.sin_family = AF_INET;
            if (strcmp(host, zx_INET_default) == 0) {
                sin.sin_addr.s_addr = htonl(INADDR_ANY);
            } else if (strcmp(host, "+") == 0 && (argmask & ARG_BROADCAST)
                       && (seen_before & ARG_NETMASK) && (seen_before & ARG_IFADDR)) {
                sin.sin_addr.s_addr = (last_address.s_addr & last_netmask.s_addr)
                                      | ~last_netmask.s_addr;
            } else if (!zx_inet_aton(host, &sin.sin_addr) && !resolve_host(host, &sin.sin_addr)) {
                ++failures;
                continue;
            }
            if (argmask & ARG_IFADDR)
                last_address = sin.sin_addr;
            if (argmask & ARG_NETMASK)
                last_netmask = sin.sin_addr;
            memcpy(&req.ifr_addr, &sin, sizeof sin);
            break;
        }
        case ARG_HW: {
            if (strcmp(arg, "ether") != 0 || i + 1 >= argc)
                zx_show_usage();
            char text[128];
            safe_strncpy(text, argv[++i], sizeof text);
            unsigned char bytes[6];
            if (!zx::parse_ether_address(text, bytes)) {
                zx_error_msg("invalid hw-addr %s", text);
                ++failures;
                continue;
            }
            req.ifr_hwaddr.sa_family = ARPHRD_ETHER;
            memcpy(req.ifr_hwaddr.sa_data, bytes, sizeof bytes);
            break;
        }
        default:
            req.ifr_ifru.ifru_ivalue = static_cast<int>(strtoul(arg, nullptr, 0));
            break;
        }

        safe_strncpy(req.ifr_name, ifname, IFNAMSIZ);
        if (ioctl(sock, k->request, &req) < 0) {
            perror(k->request_name);
            ++failures;
            continue;
        }
        if (argmask & ARG_ALIAS_CHECK) {
            const std::size_t len = strlen(req.ifr_name);
            if (strchr(req.ifr_name, ':') && len && req.ifr_name[len - 1] == '-')
                continue;
        }
        if (argmask & ARG_SET_AFTER)
            failures += set_flags(sock, req, *k, PREFIX_SET);
    }
    return failures;
}

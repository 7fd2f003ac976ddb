// route: the kernel's IPv4 routing table from /proc/net/route, or one route added or
// deleted with SIOCADDRT / SIOCDELRT.
#include "netconf/route.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/route.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/getopt_ulflags.h"
#include "common/inet.h"
#include "common/numbers.h"
#include "common/opt_bit.h"
#include "common/xfuncs.h"
#include "netconf/keywords.h"
#include "netconf/proc_net.h"

int route_main(int argc, char** argv);

namespace {

constexpr const char route_options[] = "A:ne";

// Values of 16 and up take an argument; 32 and up set a route flag instead.
enum : unsigned char {
    KW_TAKES_ARG = 020, KW_SETS_FLAG = 040,
    KW_ADD = 1, KW_DEL = 2,
    KW_NET = 1, KW_HOST = 2,
    KW_METRIC = 020, KW_NETMASK, KW_GATEWAY, KW_MSS, KW_WINDOW, KW_IRTT, KW_DEVICE,
    KW_REJECT = 040, KW_MOD, KW_DYN, KW_REINSTATE,
};

constexpr zx::keyword verb_list[] = {{"add", KW_ADD}, {"del", KW_DEL}, {"delete", KW_DEL}};
constexpr zx::keyword kind_list[] = {{"#net", KW_NET}, {"#host", KW_HOST}};
constexpr zx::keyword option_list[] = {
    {"metric", KW_METRIC}, {"netmask", KW_NETMASK}, {"gw", KW_GATEWAY},
    {"gateway", KW_GATEWAY}, {"mss", KW_MSS},       {"window", KW_WINDOW},
    {"irtt", KW_IRTT},     {"dev", KW_DEVICE},      {"device", KW_DEVICE},
    {"reject", KW_REJECT}, {"mod", KW_MOD},         {"dyn", KW_DYN},
    {"reinstate", KW_REINSTATE},
};
constexpr auto route_verbs = zx::pack_keywords<verb_list, zx::keyword_shape::route>();
constexpr auto route_kinds = zx::pack_keywords<kind_list, zx::keyword_shape::route>();
constexpr auto route_opts = zx::pack_keywords<option_list, zx::keyword_shape::route>();
static_assert(route_verbs[0] == 6 && route_verbs[1] == KW_ADD && route_verbs[6] == 6
              && route_verbs[12] == 9 && route_verbs[21] == 0 && route_verbs.size() == 22);
static_assert(route_kinds[0] == 7 && route_kinds[7] == 8 && route_kinds[15] == 0);

// Indexed by the low two bits of a flag-setting value.
constexpr unsigned short flags_by_value[] = {RTF_REJECT, RTF_MODIFIED, RTF_DYNAMIC,
                                             RTF_REINSTATE};

// The value of the keyword at *arg (0 when it is none or there is none); steps past it
// and, for a value that takes one, past its argument too.
int route_keyword_lookup(const unsigned char* table, char**& arg)
{
    if (!*arg)
        return 0;
    int value = zx::packed_route_lookup(table, *arg);
    if (!value)
        return 0;
    ++arg;
    if (value >= KW_TAKES_ARG && value < KW_SETS_FLAG) {
        if (!*arg)
            zx_show_usage();
        ++arg;
    }
    return value;
}

void set_route_address(struct sockaddr* into, const struct sockaddr_in& from)
{
    memcpy(into, &from, sizeof from);
}

[[noreturn]] void change_route(int verb, char** arg)
{
    int kind = route_keyword_lookup(route_kinds.data(), arg);
    if (!*arg)
        zx_show_usage();
    const char* target = *arg++;

    struct rtentry rt{};
    struct sockaddr_in dest{};
    int is_net = INET_resolve(target, &dest, kind == KW_HOST);
    if (is_net < 0)
        zx_error_msg_and_die("resolving %s", target);
    if (kind)
        is_net = kind == KW_NET;
    set_route_address(&rt.rt_dst, dest);
    rt.rt_flags = is_net ? RTF_UP : RTF_UP | RTF_HOST;

    const char* netmask_text = zx_INET_default;
    struct sockaddr_in mask{};
    mask.sin_family = AF_INET;
    char* device = nullptr;
    while (*arg) {
        char** at = arg;
        int value = route_keyword_lookup(route_opts.data(), arg);
        const char* argument = arg > at + 1 ? at[1] : nullptr;
        if (value >= KW_SETS_FLAG) {
            rt.rt_flags |= flags_by_value[value & 3];
            continue;
        }
        switch (value) {
        case KW_METRIC:
            rt.rt_metric = static_cast<short>(zx_xgetularg10(argument) + 1);
            continue;
        case KW_NETMASK: {
            if (mask.sin_addr.s_addr)
                zx_show_usage();
            netmask_text = argument;
            if (INET_resolve(argument, &mask, 0) < 0)
                zx_error_msg_and_die("resolving %s", argument);
            continue;
        }
        case KW_GATEWAY: {
            if (rt.rt_flags & RTF_GATEWAY)
                zx_show_usage();
            struct sockaddr_in gw{};
            int r = INET_resolve(argument, &gw, 1);
            rt.rt_flags |= RTF_GATEWAY;
            if (r > 0)
                zx_error_msg_and_die("gateway %s is a NETWORK", argument);
            if (r < 0)
                zx_error_msg_and_die("resolving %s", argument);
            set_route_address(&rt.rt_gateway, gw);
            continue;
        }
        case KW_MSS:
            rt.rt_flags |= RTF_MSS;
            rt.rt_mss = zx_xgetularg10_bnd(argument, 64, 32768);
            continue;
        case KW_WINDOW:
            rt.rt_flags |= RTF_WINDOW;
            rt.rt_window = zx_xgetularg10_bnd(argument, 128, 2147483647);
            continue;
        case KW_IRTT: {
            rt.rt_flags |= RTF_IRTT;
            long ticks = sysconf(_SC_CLK_TCK);
            rt.rt_irtt = static_cast<unsigned short>(zx_xgetularg10(argument) * (ticks / 100));
            continue;
        }
        case KW_DEVICE:
            break;
        default:
            // A word that is no keyword is the device when it is the last word.
            if (arg[1])
                zx_show_usage();
            argument = *arg++;
            break;
        }
        if (device)
            zx_show_usage();
        device = const_cast<char*>(argument);
    }
    if ((rt.rt_flags & RTF_REJECT) && !device)
        device = const_cast<char*>("lo");
    rt.rt_dev = device;

    const uint32_t m = ntohl(mask.sin_addr.s_addr);
    if (m) {
        const uint32_t inverted = ~m;
        if (rt.rt_flags & RTF_HOST)
            zx_error_msg_and_die("netmask %.8x and host route conflict", inverted);
        if ((inverted + 1) & inverted)
            zx_error_msg_and_die("bogus netmask %s", netmask_text);
        if (ntohl(dest.sin_addr.s_addr) & inverted)
            zx_error_msg_and_die("netmask and route address conflict");
    }
    if (verb == KW_ADD && (rt.rt_flags & RTF_HOST))
        mask.sin_addr.s_addr = htonl(0xFFFFFFFF);
    set_route_address(&rt.rt_genmask, mask);

    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0)
        zx_perror_msg_and_die("socket");
    if (ioctl(sock, verb == KW_ADD ? SIOCADDRT : SIOCDELRT, &rt) < 0)
        zx_perror_msg_and_die("SIOC[ADD|DEL]RT");
    close(sock);
    zx_fflush_stdout_and_exit(0);
}

} // namespace

void displayroutes(int numeric, int extended)
{
    FILE* fp = zx::open_proc_net("/proc/net/route");
    if (!fp)
        zx_perror_msg_and_die("/proc/net/route");
    printf("Kernel IP routing table\nDestination     Gateway         Genmask         Flags %s Iface\n",
           extended ? "  MSS Window  irtt" : "Metric Ref    Use");
    char line[512];
    if (!fgets(line, sizeof line, fp))
        zx_error_msg_and_die("fscanf");
    while (fgets(line, sizeof line, fp)) {
        zx::route_line r;
        if (zx::parse_route_line(line, r) != zx::route_line_result::ok) {
            // Only blank space may end the table early.
            if (strspn(line, " \t\n") == strlen(line))
                continue;
            zx_error_msg_and_die("fscanf");
        }
        if (!(r.flags & RTF_UP))
            continue;
        char flags[8] = "U";
        int n = 1;
        static constexpr struct { unsigned bit; char letter; } letters[] = {
            {RTF_GATEWAY, 'G'}, {RTF_HOST, 'H'}, {RTF_REINSTATE, 'R'},
            {RTF_DYNAMIC, 'D'}, {RTF_MODIFIED, 'M'}};
        for (const auto& l : letters) {
            if (r.flags & l.bit)
                flags[n++] = l.letter;
        }
        flags[n] = '\0';
        if (r.flags & RTF_REJECT)
            flags[0] = '!';

        struct sockaddr_in sin{};
        sin.sin_family = AF_INET;
        const uint32_t mask = ntohl(static_cast<uint32_t>(r.mask));
        char dest[16], gw[16], netmask[16];
        sin.sin_addr.s_addr = static_cast<in_addr_t>(r.destination);
        INET_rresolve(dest, sizeof dest, &sin, numeric | ZX_RRESOLVE_DEFAULT, mask);
        sin.sin_addr.s_addr = static_cast<in_addr_t>(r.gateway);
        INET_rresolve(gw, sizeof gw, &sin, numeric | ZX_RRESOLVE_HOST, mask);
        sin.sin_addr.s_addr = static_cast<in_addr_t>(r.mask);
        safe_strncpy(netmask, inet_ntoa(sin.sin_addr), sizeof netmask);
        printf("%-16s%-16s%-16s%-6s", dest, gw, netmask, flags);
        if (extended)
            printf("%5d %-5d %6d %s\n", r.mtu, r.window, r.irtt, r.iface);
        else
            printf("%-6d %-2d %7d %s\n", r.metric, r.refcount, r.use, r.iface);
    }
    fclose(fp);
}

int route_main(int argc, char** argv)
{
    // "-net" and "-host" are words of the grammar, not options.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-net") == 0 || strcmp(argv[i], "-host") == 0)
            argv[i][0] = '#';
    }
    const char* family = nullptr;
    const unsigned long opt = zx_getopt_ulflags(argc, argv, route_options, &family);
    if ((opt & zx::opt_bit(route_options, 'A')) && strcmp(family, "inet") != 0)
        zx_show_usage();
    char** arg = argv + optind;
    if (!*arg) {
        displayroutes((opt & zx::opt_bit(route_options, 'n')) ? 0xFFF : 0,
                      (opt & zx::opt_bit(route_options, 'e')) ? 1 : 0);
        zx_fflush_stdout_and_exit(0);
    }
    int verb = route_keyword_lookup(route_verbs.data(), arg);
    if (!verb || !*arg)
        zx_show_usage();
    change_route(verb, arg);
}

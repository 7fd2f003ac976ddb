// netstat: the IPv4 TCP, UDP and raw sockets and the UNIX domain sockets from the
// /proc/net files, or the routing table.
#include <arpa/inet.h>
#include <iterator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/inet.h"
#include "common/xfuncs.h"
#include "netconf/proc_net.h"
#include "netconf/route.h"

int netstat_main(int argc, char** argv);

namespace {

enum : int {
    NETSTAT_CONNECTED = 0x01, NETSTAT_LISTENING = 0x02, NETSTAT_NUMERIC = 0x04,
    NETSTAT_TCP = 0x10, NETSTAT_UDP = 0x20, NETSTAT_RAW = 0x40, NETSTAT_UNIX = 0x80,
    NETSTAT_PROTOCOLS = NETSTAT_TCP | NETSTAT_UDP | NETSTAT_RAW | NETSTAT_UNIX,
};

constinit int flags = NETSTAT_CONNECTED | NETSTAT_PROTOCOLS;

constexpr const char* tcp_states[] = {
    "", "ESTABLISHED", "SYN_SENT", "SYN_RECV", "FIN_WAIT1", "FIN_WAIT2", "TIME_WAIT",
    "CLOSE", "CLOSE_WAIT", "LAST_ACK", "LISTEN", "CLOSING",
};

// Unix socket flags as the kernel lists them.
constexpr unsigned long SO_ACCEPTCON_FLAG = 0x10000, SO_WAITDATA_FLAG = 0x20000,
                        SO_NOSPACE_FLAG = 0x40000;

// "address:port" in at most 23 characters; the address is cut to make room for the port.
void format_ip_port(char* out, std::size_t size, const struct in_addr& address, unsigned port,
                    const char* protocol, bool numeric)
{
    char addr[64];
    struct sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr = address;
    INET_rresolve(addr, sizeof addr, &sin,
                  ZX_RRESOLVE_HOST | (numeric ? ZX_RRESOLVE_NUMERIC : 0), 0xFFFFFFFF);
    char port_text[32];
    const struct servent* service = nullptr;
    if (port && !numeric)
        service = getservbyport(static_cast<int>(htons(static_cast<uint16_t>(port))), protocol);
    if (service)
        snprintf(port_text, sizeof port_text, "%s", service->s_name);
    else if (port)
        snprintf(port_text, sizeof port_text, "%u", port);
    else
        snprintf(port_text, sizeof port_text, "*");
    const std::size_t plen = strlen(port_text);
    std::size_t alen = strlen(addr);
    if (alen + plen > 22)
        alen = plen < 22 ? 22 - plen : 0;
    snprintf(out, size, "%.*s:%s", static_cast<int>(alen), addr, port_text);
}

// Runs handler on each line of a /proc file (0 is the header line).
template <class Handler>
void proc_net_each_line(const char* path, const char* label, Handler handler)
{
    FILE* fp = zx::open_proc_net(path);
    if (!fp) {
        if (errno == ENOENT)
            zx_error_msg("no support for `%s' on this system.", label);
        else
            perror(path);
        return;
    }
    char line[8192];
    for (int n = 0; fgets(line, sizeof line, fp); ++n)
        handler(n, line);
    fclose(fp);
}

enum class inet_kind { tcp, udp, raw };

void inet_line(inet_kind kind, int number, const char* line)
{
    if (number == 0)
        return;
    static constexpr const char* names[] = {"tcp", "udp", "raw"};
    const char* name = names[static_cast<int>(kind)];
    zx::inet_socket_line s;
    if (zx::parse_inet_socket_line(line, s) != zx::inet_line_result::ok) {
        zx_error_msg("warning, got bogus %s line.", name);
        return;
    }
    const bool connected = kind == inet_kind::tcp ? s.remote_port != 0 : s.remote.s_addr != 0;
    if (!(flags & (connected ? NETSTAT_CONNECTED : NETSTAT_LISTENING)))
        return;
    char state_number[16];
    const char* state;
    switch (kind) {
    case inet_kind::tcp:
        state = s.state < std::size(tcp_states) ? tcp_states[s.state] : "UNKNOWN";
        break;
    case inet_kind::udp:
        state = s.state == 1 ? "ESTABLISHED" : s.state == 7 ? "" : "UNKNOWN";
        break;
    default:
        snprintf(state_number, sizeof state_number, "%u", s.state);
        state = state_number;
        break;
    }
    char local[64], remote[64];
    if (s.addresses_decoded) {
        const bool numeric = flags & NETSTAT_NUMERIC;
        format_ip_port(local, sizeof local, s.local, s.local_port, name, numeric);
        format_ip_port(remote, sizeof remote, s.remote, s.remote_port, name, numeric);
    } else {
        // An address word of another width (an IPv6 socket) is not taken apart.
        strcpy(local, "?");
        strcpy(remote, "?");
    }
    printf("%s   %6ld %6ld %-23s %-23s %-12s\n", name, static_cast<long>(s.rx_queue),
           static_cast<long>(s.tx_queue), local, remote, state);
}

void unix_line(int number, const char* line, bool& has_inode)
{
    if (number == 0) {
        has_inode = strstr(line, "Inode") != nullptr;
        return;
    }
    zx::unix_socket_line s;
    if (zx::parse_unix_socket_line(line, s) != zx::unix_line_result::ok) {
        zx_error_msg("warning, got bogus unix line.");
        return;
    }
    if (!has_inode)
        snprintf(s.path, sizeof s.path, "%d", s.inode);
    const bool accepting = s.flags & SO_ACCEPTCON_FLAG;
    if ((flags & (NETSTAT_CONNECTED | NETSTAT_LISTENING))
        != (NETSTAT_CONNECTED | NETSTAT_LISTENING)) {
        const bool listening = s.state == 1 && accepting;
        if (!(flags & (listening ? NETSTAT_LISTENING : NETSTAT_CONNECTED)))
            return;
    }
    const char* type;
    switch (s.type) {
    case SOCK_STREAM: type = "STREAM"; break;
    case SOCK_DGRAM: type = "DGRAM"; break;
    case SOCK_RAW: type = "RAW"; break;
    case SOCK_RDM: type = "RDM"; break;
    case SOCK_SEQPACKET: type = "SEQPACKET"; break;
    default: type = "UNKNOWN"; break;
    }
    const char* state;
    switch (s.state) {
    case 0: state = "FREE"; break;
    case 1: state = accepting ? "LISTENING" : ""; break;
    case 2: state = "CONNECTING"; break;
    case 3: state = "CONNECTED"; break;
    case 4: state = "DISCONNECTING"; break;
    default: state = "UNKNOWN"; break;
    }
    char flag_text[32];
    snprintf(flag_text, sizeof flag_text, "[ %s%s%s]", accepting ? "ACC " : "",
             (s.flags & SO_WAITDATA_FLAG) ? "W " : "", (s.flags & SO_NOSPACE_FLAG) ? "N " : "");
    printf("%-5s %-6ld %-11s %-10s %-13s ", s.protocol == 0 ? "unix" : "??",
           static_cast<long>(s.refcount), flag_text, type, state);
    if (has_inode)
        printf("%-6d ", s.inode);
    else
        fputs("-      ", stdout);
    printf("%s\n", s.path);
}

const char* selection_text()
{
    if ((flags & (NETSTAT_CONNECTED | NETSTAT_LISTENING))
        == (NETSTAT_CONNECTED | NETSTAT_LISTENING))
        return "(servers and established)";
    return (flags & NETSTAT_LISTENING) ? "(only servers)" : "(w/o servers)";
}

} // namespace

int netstat_main(int argc, char** argv)
{
    int protocols = 0;
    bool routes = false, extended = false;
    int c;
    while ((c = getopt(argc, argv, "laenrtuwx")) != -1) {
        switch (c) {
        case 'l': flags = (flags & ~NETSTAT_CONNECTED) | NETSTAT_LISTENING; break;
        case 'a': flags |= NETSTAT_CONNECTED | NETSTAT_LISTENING; break;
        case 'n': flags |= NETSTAT_NUMERIC; break;
        case 'r': routes = true; break;
        case 'e': extended = true; break;
        case 't': protocols |= NETSTAT_TCP; break;
        case 'u': protocols |= NETSTAT_UDP; break;
        case 'w': protocols |= NETSTAT_RAW; break;
        case 'x': protocols |= NETSTAT_UNIX; break;
        default: zx_show_usage();
        }
    }
    if (protocols)
        flags = (flags & ~NETSTAT_PROTOCOLS) | protocols;
    if (routes) {
        // netstat -r shows the extended columns unless -e is given: route's reverse.
        displayroutes(flags & NETSTAT_NUMERIC, !extended);
        zx_fflush_stdout_and_exit(0);
    }
    if (flags & (NETSTAT_TCP | NETSTAT_UDP | NETSTAT_RAW)) {
        printf("Active Internet connections %s", selection_text());
        printf("\nProto Recv-Q Send-Q Local Address           Foreign Address         State      \n");
        if (flags & NETSTAT_TCP)
            proc_net_each_line("/proc/net/tcp", "AF INET (tcp)",
                               [](int n, const char* l) { inet_line(inet_kind::tcp, n, l); });
        if (flags & NETSTAT_UDP)
            proc_net_each_line("/proc/net/udp", "AF INET (udp)",
                               [](int n, const char* l) { inet_line(inet_kind::udp, n, l); });
        if (flags & NETSTAT_RAW)
            proc_net_each_line("/proc/net/raw", "AF INET (raw)",
                               [](int n, const char* l) { inet_line(inet_kind::raw, n, l); });
    }
    if (flags & NETSTAT_UNIX) {
        printf("Active UNIX domain sockets %s", selection_text());
        printf("\nProto RefCnt Flags       Type       State         I-Node Path\n");
        bool has_inode = false;
        proc_net_each_line("/proc/net/unix", "AF UNIX",
                           [&](int n, const char* l) { unix_line(n, l, has_inode); });
    }
    zx_fflush_stdout_and_exit(0);
}

// Decoders of the /proc/net text files: one line in, one record and a result out.
#include "netconf/proc_net.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zx {

FILE* open_proc_net(const char* path)
{
    static char buffer[65536];
    FILE* fp = fopen(path, "r");
    if (fp)
        setvbuf(fp, buffer, _IOFBF, sizeof buffer);
    return fp;
}

int proc_net_dev_layout(const char* second_header)
{
    if (strstr(second_header, "compressed"))
        return 3;
    if (strstr(second_header, "bytes"))
        return 2;
    return 1;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The interface name at the start of a /proc/net/dev line; returns where the numbers
// begin. An alias "eth0:1:" keeps its ":1".
const char* dev_line_name(const char* p, char name[16])
{
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char* start = p;
    while (*p && *p != ':' && !isspace(static_cast<unsigned char>(*p)))
        ++p;
    name[0] = '\0';
    if (*p != ':')
        return p;
    const char* end = p;
    const char* q = p + 1;
    if (is_digit(*q)) {
        while (is_digit(*q))
            ++q;
        if (*q == ':')
            end = q;
    }
    std::size_t len = static_cast<std::size_t>(end - start);
    if (len < 16) {
        memcpy(name, start, len);
        name[len] = '\0';
    }
    return end + 1;
}

} // namespace

dev_line_result parse_proc_net_dev_line(const char* line, int layout, char name[16],
                                        interface_stats& s)
{
    s = interface_stats{};
    const char* numbers = dev_line_name(line, name);
    if (!name[0])
        return dev_line_result::no_name;
    // The kernel's column order; a layout without a column skips it with %n into a dummy.
    int dummy;
    switch (layout) {
    case 3:
        sscanf(numbers, "%llu%llu%lu%lu%lu%lu%lu%lu%llu%llu%lu%lu%lu%lu%lu%lu", &s.rx_bytes,
               &s.rx_packets, &s.rx_errors, &s.rx_dropped, &s.rx_fifo_errors,
               &s.rx_frame_errors, &s.rx_compressed, &s.rx_multicast, &s.tx_bytes,
               &s.tx_packets, &s.tx_errors, &s.tx_dropped, &s.tx_fifo_errors, &s.collisions,
               &s.tx_carrier_errors, &s.tx_compressed);
        break;
    case 2:
        sscanf(numbers, "%llu%llu%lu%lu%lu%lu%n%n%llu%llu%lu%lu%lu%lu%lu", &s.rx_bytes,
               &s.rx_packets, &s.rx_errors, &s.rx_dropped, &s.rx_fifo_errors,
               &s.rx_frame_errors, &dummy, &dummy, &s.tx_bytes, &s.tx_packets, &s.tx_errors,
               &s.tx_dropped, &s.tx_fifo_errors, &s.collisions, &s.tx_carrier_errors);
        break;
    default:
        sscanf(numbers, "%n%llu%lu%lu%lu%lu%n%n%n%llu%lu%lu%lu%lu%lu", &dummy, &s.rx_packets,
               &s.rx_errors, &s.rx_dropped, &s.rx_fifo_errors, &s.rx_frame_errors, &dummy,
               &dummy, &dummy, &s.tx_packets, &s.tx_errors, &s.tx_dropped, &s.tx_fifo_errors,
               &s.collisions, &s.tx_carrier_errors);
        break;
    }
    return dev_line_result::ok;
}

namespace {

// An address word as the kernel prints it: the 32-bit value as stored, in hex.
bool address_word(const char* text, struct in_addr* out)
{
    if (strlen(text) > 8)
        return false;
    out->s_addr = static_cast<in_addr_t>(strtoul(text, nullptr, 16));
    return true;
}

} // namespace

namespace {

// A scan over one line in the manner of sscanf's conversions, without its cost per
// call: each step skips blanks where sscanf would and fails without moving on no match.
struct line_scan {
    const char* p;

    void blanks()
    {
        while (isspace(static_cast<unsigned char>(*p)))
            ++p;
    }
    bool number(unsigned long& v, int base)
    {
        blanks();
        char* end;
        v = strtoul(p, &end, base);
        if (end == p)
            return false;
        p = end;
        return true;
    }
    bool literal(char c)
    {
        if (*p != c)
            return false;
        ++p;
        return true;
    }
    // Up to max hex digits (at least one) into out, NUL-terminated.
    bool hex_text(char* out, std::size_t max)
    {
        blanks();
        std::size_t n = 0;
        while (n < max && isxdigit(static_cast<unsigned char>(p[n]))) {
            out[n] = p[n];
            ++n;
        }
        out[n] = '\0';
        p += n;
        return n > 0;
    }
    // Up to max non-blank characters (at least one) into out, NUL-terminated.
    bool word(char* out, std::size_t max)
    {
        blanks();
        std::size_t n = 0;
        while (n < max && p[n] && !isspace(static_cast<unsigned char>(p[n]))) {
            out[n] = p[n];
            ++n;
        }
        out[n] = '\0';
        p += n;
        return n > 0;
    }
};

} // namespace

inet_line_result parse_inet_socket_line(const char* line, inet_socket_line& out)
{
    out = inet_socket_line{};
    char local[65] = "", remote[65] = "";
    // "%d: %64[0-9A-Fa-f]:%X %64[0-9A-Fa-f]:%X %X %lX:%lX %X:%lX ...": the first ten
    // values must be there; what follows them is not used.
    line_scan in{line};
    unsigned long slot, lport, rport, state, tx, rx, timer, when;
    char* end;
    in.blanks();
    long signed_slot = strtol(in.p, &end, 10);
    slot = static_cast<unsigned long>(signed_slot);
    if (end == in.p)
        return inet_line_result::bogus;
    in.p = end;
    if (!in.literal(':') || !in.hex_text(local, 64) || !in.literal(':') || !in.number(lport, 16)
        || !in.hex_text(remote, 64) || !in.literal(':') || !in.number(rport, 16)
        || !in.number(state, 16) || !in.number(tx, 16) || !in.literal(':') || !in.number(rx, 16)
        || !in.number(timer, 16) || !in.literal(':') || !in.number(when, 16))
        return inet_line_result::bogus;
    out.slot = static_cast<int>(slot);
    out.local_port = static_cast<unsigned>(lport);
    out.remote_port = static_cast<unsigned>(rport);
    out.state = static_cast<unsigned>(state);
    out.tx_queue = tx;
    out.rx_queue = rx;
    out.addresses_decoded = address_word(local, &out.local) && address_word(remote, &out.remote);
    if (!out.addresses_decoded)
        out.local.s_addr = out.remote.s_addr = 0;
    return inet_line_result::ok;
}

unix_line_result parse_unix_socket_line(const char* line, unix_socket_line& out)
{
    out = unix_socket_line{};
    void* address;
    int n = sscanf(line, "%p: %lX %lX %lX %X %X %d %511s", &address, &out.refcount,
                   &out.protocol, &out.flags, &out.type, &out.state, &out.inode, out.path);
    if (n < 6)
        return unix_line_result::bogus;
    if (n < 8)
        out.path[0] = '\0';
    return unix_line_result::ok;
}

route_line_result parse_route_line(const char* line, route_line& out)
{
    out = route_line{};
    // "%63s%lx%lx%X%d%d%d%lx%d%d%d": the kernel's column order.
    line_scan in{line};
    unsigned long flags;
    long refcount, use, metric, mtu, window, irtt;
    auto dec = [&](long& v) {
        in.blanks();
        char* end;
        v = strtol(in.p, &end, 10);
        if (end == in.p)
            return false;
        in.p = end;
        return true;
    };
    if (!in.word(out.iface, sizeof out.iface - 1) || !in.number(out.destination, 16)
        || !in.number(out.gateway, 16) || !in.number(flags, 16) || !dec(refcount) || !dec(use)
        || !dec(metric) || !in.number(out.mask, 16) || !dec(mtu) || !dec(window) || !dec(irtt))
        return route_line_result::short_line;
    out.flags = static_cast<unsigned>(flags);
    out.refcount = static_cast<int>(refcount);
    out.use = static_cast<int>(use);
    out.metric = static_cast<int>(metric);
    out.mtu = static_cast<int>(mtu);
    out.window = static_cast<int>(window);
    out.irtt = static_cast<int>(irtt);
    return route_line_result::ok;
}

} // namespace zx

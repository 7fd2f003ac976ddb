// Decoders of the /proc/net text files: one line in, one record and a result out.
#include "netconf/proc_net.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zx {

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

inet_line_result parse_inet_socket_line(const char* line, inet_socket_line& out)
{
    out = inet_socket_line{};
    char local[65] = "", remote[65] = "", more[513];
    unsigned timer_run = 0, uid = 0;
    unsigned long time_len = 0, retransmits = 0, inode = 0;
    int timeout = 0;
    int n = sscanf(line,
                   "%d: %64[0-9A-Fa-f]:%X %64[0-9A-Fa-f]:%X %X %lX:%lX %X:%lX %lX %u %d %lu %512s\n",
                   &out.slot, local, &out.local_port, remote, &out.remote_port, &out.state,
                   &out.tx_queue, &out.rx_queue, &timer_run, &time_len, &retransmits, &uid,
                   &timeout, &inode, more);
    if (n < 10)
        return inet_line_result::bogus;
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
    int n = sscanf(line, "%63s%lx%lx%X%d%d%d%lx%d%d%d", out.iface, &out.destination,
                   &out.gateway, &out.flags, &out.refcount, &out.use, &out.metric, &out.mask,
                   &out.mtu, &out.window, &out.irtt);
    return n == 11 ? route_line_result::ok : route_line_result::short_line;
}

} // namespace zx

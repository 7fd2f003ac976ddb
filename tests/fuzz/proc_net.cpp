// Fuzz target for the decoders of /proc/net lines: the first byte picks the file
// (dev in its three layouts, tcp/udp/raw, unix, route), the rest is one line. Each must
// stay inside the line and its record, and keep its own promises about the fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netconf/proc_net.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // Lines are read into bounded buffers: at most 8191 characters reach a decoder.
    std::string line(reinterpret_cast<const char*>(data + 1), size - 1 > 8191 ? 8191 : size - 1);
    const char* text = line.c_str();
    switch (data[0] % 6) {
    case 0:
    case 1:
    case 2: {
        char name[16];
        memset(name, 'x', sizeof name);
        zx::interface_stats stats;
        auto r = zx::parse_proc_net_dev_line(text, data[0] % 3 + 1, name, stats);
        if (strnlen(name, sizeof name) >= sizeof name)
            abort();   // the name is always terminated
        if ((r == zx::dev_line_result::no_name) != (name[0] == '\0'))
            abort();
        if (data[0] % 3 + 1 < 3 && (stats.rx_compressed || stats.tx_compressed || stats.rx_multicast))
            abort();   // the older layouts have no such columns
        break;
    }
    case 3: {
        zx::inet_socket_line s;
        if (zx::parse_inet_socket_line(text, s) == zx::inet_line_result::ok && !s.addresses_decoded
            && (s.local.s_addr || s.remote.s_addr))
            abort();
        break;
    }
    case 4: {
        zx::unix_socket_line u;
        (void)zx::parse_unix_socket_line(text, u);
        if (strnlen(u.path, sizeof u.path) >= sizeof u.path)
            abort();
        break;
    }
    default: {
        zx::route_line r;
        (void)zx::parse_route_line(text, r);
        if (strnlen(r.iface, sizeof r.iface) >= sizeof r.iface)
            abort();
        break;
    }
    }
    return 0;
}

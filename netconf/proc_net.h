// Decoders of the kernel's /proc/net text files (dev, tcp/udp/raw, unix, route): each
// takes one line and fills a record, returning a result; none prints or exits, so the
// applets choose the messages and the fuzz targets can feed them anything.
#pragma once

#include <cstdint>
#include <netinet/in.h>

#include <cstdio>

namespace zx {

// Opens a /proc/net table for reading with a large stdio buffer of its own: the kernel
// writes these tables one read call at a time, restarting its walk at each, and the C
// library would read them a kilobyte at a time. One such table is open at a time.
FILE* open_proc_net(const char* path);

// --- /proc/net/dev -------------------------------------------------------------------
// The counters of one interface, in the order the listing keeps them.
struct interface_stats {
    unsigned long long rx_packets, tx_packets, rx_bytes, tx_bytes;
    unsigned long rx_errors, tx_errors, rx_dropped, tx_dropped, rx_multicast, rx_compressed,
        tx_compressed, collisions, rx_length_errors, rx_over_errors, rx_crc_errors,
        rx_frame_errors, rx_fifo_errors, rx_missed_errors, tx_aborted_errors,
        tx_carrier_errors, tx_fifo_errors, tx_heartbeat_errors, tx_window_errors;
};

// The column layout chosen by the second header line: 3 has "compressed", 2 has
// "bytes", 1 is the oldest form without byte counts.
[[nodiscard]] int proc_net_dev_layout(const char* second_header);

enum class dev_line_result { ok, no_name };

// One interface line: the name (an alias such as eth0:1 keeps its ":1"; a name of 16
// or more characters counts as none) into name[16], the counters of `layout` into
// stats (counters the layout lacks, and any the line is missing, stay zero).
[[nodiscard]] dev_line_result parse_proc_net_dev_line(const char* line, int layout,
                                                      char name[16], interface_stats& stats);

// --- /proc/net/tcp, udp, raw ---------------------------------------------------------
struct inet_socket_line {
    int slot;
    bool addresses_decoded;          // false when the address words are longer than 8 digits
    struct in_addr local, remote;    // as stored by the kernel (network byte order)
    unsigned local_port, remote_port;
    unsigned state;
    unsigned long tx_queue, rx_queue;
};

enum class inet_line_result { ok, bogus };

// A socket line (not the header): "bogus" when fewer than ten values could be read.
[[nodiscard]] inet_line_result parse_inet_socket_line(const char* line, inet_socket_line& out);

// --- /proc/net/unix ------------------------------------------------------------------
struct unix_socket_line {
    unsigned long refcount, protocol, flags;
    unsigned type, state;
    int inode;
    char path[512];                  // empty when the line has none (a cut path stays cut)
};

enum class unix_line_result { ok, bogus };

[[nodiscard]] unix_line_result parse_unix_socket_line(const char* line, unix_socket_line& out);

// --- /proc/net/route -----------------------------------------------------------------
struct route_line {
    char iface[64];
    unsigned long destination, gateway, mask;   // address words as stored by the kernel
    unsigned flags;
    int refcount, use, metric, mtu, window, irtt;
};

// ok: all eleven values; short_line: fewer.
enum class route_line_result { ok, short_line };

[[nodiscard]] route_line_result parse_route_line(const char* line, route_line& out);

} // namespace zx

// ICMP echo (RFC 792) for ping: building a request and taking a received IPv4 packet
// apart. Every multi-byte field is read and written byte by byte in network order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zx {

// The Internet checksum of RFC 1071 over bytes (an odd last byte is padded with zero).
[[nodiscard]] std::uint16_t internet_checksum(std::span<const unsigned char> bytes);

// Fills packet (8 + data size bytes) with an echo request: type 8, code 0, identifier,
// sequence, then, when there is room for it (data size 8 or more), the send time as two
// 32-bit fields, seconds and microseconds; the rest a fixed pattern; the checksum last.
void build_echo_request(std::span<unsigned char> packet, std::uint16_t identifier,
                        std::uint16_t sequence, std::uint32_t seconds,
                        std::uint32_t microseconds);

enum class icmp_result {
    too_short,      // shorter than the request, or than its own IP header says
    not_ours,       // another identifier
    echo_reply,
    echo_request,   // our own request seen on the loopback
    other_type,
};

struct icmp_reply {
    unsigned type;
    unsigned ip_header_length;
    unsigned ttl;
    std::uint16_t sequence;
    bool has_time;              // the reply carries the send time
    std::uint32_t seconds, microseconds;
    std::size_t data_bytes;     // received length less the IP and ICMP headers
};

// packet: what recvfrom gave on the raw socket (IP header first). data_size: the data
// size of our requests; identifier: ours.
[[nodiscard]] icmp_result decode_icmp_packet(std::span<const unsigned char> packet,
                                             std::size_t data_size, std::uint16_t identifier,
                                             icmp_reply& out);

// The name of an ICMP type for warnings.
[[nodiscard]] const char* icmp_type_name(unsigned type);

} // namespace zx

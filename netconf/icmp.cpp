// ICMP echo requests and replies (RFC 792), checksum of RFC 1071.
#include "netconf/icmp.h"

namespace zx {

namespace {
void put16(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
void put32(unsigned char* p, std::uint32_t v)
{
    put16(p, v >> 16);
    put16(p + 2, v & 0xFFFF);
}
std::uint32_t get16(const unsigned char* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint32_t get32(const unsigned char* p) { return get16(p) << 16 | get16(p + 2); }

constexpr unsigned ICMP_ECHOREPLY_TYPE = 0, ICMP_ECHO_TYPE = 8;
constexpr std::size_t ICMP_HEADER = 8, TIME_FIELDS = 8;
} // namespace

std::uint16_t internet_checksum(std::span<const unsigned char> bytes)
{
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += get16(&bytes[i]);
    if (i < bytes.size())
        sum += std::uint32_t{bytes[i]} << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void build_echo_request(std::span<unsigned char> packet, std::uint16_t identifier,
                        std::uint16_t sequence, std::uint32_t seconds,
                        std::uint32_t microseconds)
{
    if (packet.size() < ICMP_HEADER)
        return;
    packet[0] = ICMP_ECHO_TYPE;
    packet[1] = 0;
    put16(&packet[2], 0);
    put16(&packet[4], identifier);
    put16(&packet[6], sequence);
    std::size_t at = ICMP_HEADER;
    if (packet.size() >= ICMP_HEADER + TIME_FIELDS) {
        put32(&packet[8], seconds);
        put32(&packet[12], microseconds);
        at += TIME_FIELDS;
    }
    for (; at < packet.size(); ++at)
        packet[at] = static_cast<unsigned char>(at);
    put16(&packet[2], internet_checksum(packet));
}

icmp_result decode_icmp_packet(std::span<const unsigned char> packet, std::size_t data_size,
                               std::uint16_t identifier, icmp_reply& out)
{
    out = icmp_reply{};
    if (packet.size() < data_size + ICMP_HEADER || packet.empty())
        return icmp_result::too_short;
    const std::size_t hlen = std::size_t{packet[0] & 0x0Fu} * 4;
    if (hlen < 20 || packet.size() < hlen + ICMP_HEADER)
        return icmp_result::too_short;
    const unsigned char* icmp = &packet[hlen];
    out.ip_header_length = static_cast<unsigned>(hlen);
    out.ttl = packet[8];
    out.type = icmp[0];
    out.sequence = static_cast<std::uint16_t>(get16(icmp + 6));
    out.data_bytes = packet.size() - hlen - ICMP_HEADER;
    if (get16(icmp + 4) != identifier)
        return icmp_result::not_ours;
    if (out.type == ICMP_ECHO_TYPE)
        return icmp_result::echo_request;
    if (out.type != ICMP_ECHOREPLY_TYPE)
        return icmp_result::other_type;
    if (data_size >= TIME_FIELDS && out.data_bytes >= TIME_FIELDS) {
        out.has_time = true;
        out.seconds = get32(icmp + 8);
        out.microseconds = get32(icmp + 12);
    }
    return icmp_result::echo_reply;
}

const char* icmp_type_name(unsigned type)
{
    switch (type) {
    case 0: return "Echo Reply";
    case 3: return "Destination Unreachable";
    case 4: return "Source Quench";
    case 5: return "Redirect (change route)";
    case 8: return "Echo Request";
    case 11: return "Time Exceeded";
    case 12: return "Parameter Problem";
    case 13: return "Timestamp Request";
    case 14: return "Timestamp Reply";
    case 15: return "Information Request";
    case 16: return "Information Reply";
    case 17: return "Address Mask Request";
    case 18: return "Address Mask Reply";
    default: return "unknown ICMP type";
    }
}

} // namespace zx

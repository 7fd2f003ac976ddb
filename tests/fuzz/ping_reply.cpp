// Fuzz target for ping's decoder of received packets: any bytes as a packet from the
// raw socket, with the data size and identifier taken from the first bytes. The decoder
// must never read past the packet and must keep its fields consistent with its result.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "netconf/icmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::size_t data_size = data[0];
    const auto identifier = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
    // A copy of exactly the packet's length, so a read past it is caught.
    std::vector<unsigned char> packet(data + 3, data + size);
    zx::icmp_reply r;
    zx::icmp_result res = zx::decode_icmp_packet(packet, data_size, identifier, r);
    if (res == zx::icmp_result::too_short)
        return 0;
    if (r.ip_header_length < 20 || r.ip_header_length + 8 + r.data_bytes != packet.size())
        abort();
    if (r.has_time && (res != zx::icmp_result::echo_reply || r.data_bytes < 8))
        abort();
    if (res == zx::icmp_result::echo_reply && r.type != 0)
        abort();
    return 0;
}

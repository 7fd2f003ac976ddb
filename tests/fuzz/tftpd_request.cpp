// Fuzz target for the TFTP request decoder: any datagram, with the NUL the server keeps
// after it, must decode without reading past that NUL, and the strings it hands back
// must lie inside the packet.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transfer/tftp_proto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > zx::TFTP_PACKET)
        size = zx::TFTP_PACKET;
    std::vector<unsigned char> packet(data, data + size);
    packet.push_back(0);
    zx::tftp_request req;
    auto result = zx::tftp_parse_request(packet.data(), size, &req);
    const char* begin = reinterpret_cast<const char*>(packet.data());
    auto inside = [&](const char* s) {
        return !s || (s >= begin + 2 && s + std::strlen(s) <= begin + size);
    };
    if (!inside(req.filename) || !inside(req.mode) || req.strings > zx::tftp_max_request_strings)
        abort();
    if ((result == zx::tftp_request_result::ok) != (req.mode != nullptr))
        abort();
    if (result == zx::tftp_request_result::too_short && size >= 2)
        abort();
    return 0;
}

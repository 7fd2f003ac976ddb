// The TFTP packets shared by the client and the server (RFC 1350).
#include "transfer/tftp_proto.h"

#include <cstring>
#include <iterator>

namespace zx {

namespace {

constexpr const char* error_texts[] = {
    "Undefined error",
    "File not found",
    "Access violation",
    "Disk full or allocation error",
    "Illegal TFTP operation",
    "Unknown transfer ID",
    "File already exists",
    "No such user",
};

} // namespace

const char* tftp_error_text(unsigned code)
{
    return code < std::size(error_texts) ? error_texts[code] : error_texts[0];
}

std::size_t tftp_make_ack(unsigned char* out, std::uint16_t block)
{
    tftp_put16(out, TFTP_ACK);
    tftp_put16(out + 2, block);
    return 4;
}

std::size_t tftp_make_error(unsigned char* out, std::size_t cap, std::uint16_t code,
                            const char* message)
{
    tftp_put16(out, TFTP_ERROR);
    tftp_put16(out + 2, code);
    std::size_t n = std::strlen(message);
    if (n > cap - 5)
        n = cap - 5;
    std::memcpy(out + 4, message, n);
    out[4 + n] = 0;
    return n + 5;
}

tftp_request_result tftp_parse_request(const unsigned char* packet, std::size_t len,
                                       tftp_request* out)
{
    *out = {0, nullptr, nullptr, 0};
    if (len < 2)
        return tftp_request_result::too_short;
    out->opcode = tftp_get16(packet);
    // packet[len] is NUL, so strlen stops at or before it.
    std::size_t at = 2;
    while (at < len && out->strings < tftp_max_request_strings) {
        const char* s = reinterpret_cast<const char*>(packet + at);
        std::size_t n = std::strlen(s);
        if (n == 0)
            break;
        if (out->strings == 0)
            out->filename = s;
        else if (out->strings == 1)
            out->mode = s;
        ++out->strings;
        at += n + 1;
    }
    return out->mode ? tftp_request_result::ok : tftp_request_result::no_mode;
}

} // namespace zx

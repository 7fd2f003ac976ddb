// The TFTP packets of RFC 1350 shared by the client and the server: opcodes, the error
// texts, building ACK and ERROR packets, and the decoder of a request (RRQ/WRQ).
#pragma once
#include <cstddef>
#include <cstdint>

namespace zx {

enum : std::uint16_t {
    TFTP_RRQ = 1,
    TFTP_WRQ = 2,
    TFTP_DATA = 3,
    TFTP_ACK = 4,
    TFTP_ERROR = 5,
};

// 512 data bytes behind a 4-byte header (RFC 1350 section 5).
inline constexpr std::size_t TFTP_SEGSIZE = 512;
inline constexpr std::size_t TFTP_PACKET = TFTP_SEGSIZE + 4;

// The big-endian 16-bit field at p.
[[nodiscard]] inline std::uint16_t tftp_get16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline void tftp_put16(unsigned char* p, std::uint16_t value)
{
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

// The text of error code 0 to 7 (RFC 1350 appendix), "Undefined error" for any other.
[[nodiscard]] const char* tftp_error_text(unsigned code);

// Writes an ACK of block into out (4 bytes); returns 4.
std::size_t tftp_make_ack(unsigned char* out, std::uint16_t block);

// Writes ERROR code with message (cut to fit) into out of cap bytes (at least 5);
// returns the packet's length.
std::size_t tftp_make_error(unsigned char* out, std::size_t cap, std::uint16_t code,
                            const char* message);

// A request as the decoder found it: the strings point into the packet.
struct tftp_request {
    std::uint16_t opcode;
    const char* filename;   // null when the packet holds no string
    const char* mode;       // null when the packet holds no second string
    unsigned strings;       // strings seen (at most tftp_max_request_strings)
};

inline constexpr unsigned tftp_max_request_strings = 64;

enum class tftp_request_result {
    ok,          // opcode, file name and mode found (options after them ignored)
    too_short,   // fewer than 2 bytes: no opcode
    no_mode,     // the mode string is missing
};

// Decodes the request in packet[0, len). packet[len] must be a NUL the caller put
// there: every string ends at a NUL at or before it, nothing past it is read. From
// offset 2, NUL-terminated strings up to an empty one or 64 of them (RFC 1350 section
// 5, RFC 2347 options after the mode).
[[nodiscard]] tftp_request_result tftp_parse_request(const unsigned char* packet,
                                                     std::size_t len, tftp_request* out);

} // namespace zx

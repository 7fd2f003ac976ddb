// The telnet command decoder of the server (RFC 854, RFC 855 subnegotiation, RFC 1073
// window size): takes the commands out of the client's byte stream and keeps the data.
// It keeps its state between calls, so a command split across reads, or across the
// wrap point of a ring buffer, is parsed whole.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zx {

enum : unsigned char {
    TELNET_SE = 240,
    TELNET_SB = 250,
    TELNET_WILL = 251,
    TELNET_WONT = 252,
    TELNET_DO = 253,
    TELNET_DONT = 254,
    TELNET_IAC = 255,
    TELOPT_ECHO = 1,
    TELOPT_SGA = 3,
    TELOPT_NAWS = 31,
    TELOPT_LFLOW = 33,
};

struct telnet_decoder {
    unsigned char state;      // where in a command the last byte left the decoder
    unsigned char sb_len;     // subnegotiation bytes kept (at most sizeof sb)
    unsigned char sb[8];      // the first bytes of a subnegotiation: option and values
};

enum class telnet_result {
    done,          // every input byte was taken
    window_size,   // a window-size report ended; *cols and *rows hold it
};

// Decodes in[0, n) and writes the data bytes to out, which may be in itself (the data
// never runs ahead of the input). IAC IAC is the data byte 255; IAC and a byte from 240
// to 249 are two-byte commands; WILL, WONT, DO and DONT take three bytes; IAC SB ...
// IAC SE is skipped whole (an IAC with any other byte inside it ends it as a malformed
// subnegotiation, and that command counts). CR LF and CR NUL give CR. Stops after a
// window-size report, with *consumed and *produced saying how far it got; call again
// for the rest.
[[nodiscard]] telnet_result telnet_decode(telnet_decoder* d, const unsigned char* in,
                                          std::size_t n, unsigned char* out,
                                          std::size_t* consumed, std::size_t* produced,
                                          unsigned* cols, unsigned* rows);

} // namespace zx

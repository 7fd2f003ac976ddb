// The decoder of the LZW format of the compress program: variable-width codes of 9 to
// 16 bits in groups of eight, a table reset by the CLEAR code in block mode. It never
// prints or exits; the applet turns its result into the message.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zx {

enum class lzw_result : unsigned char {
    ok,
    truncated,     // no header byte
    too_many_bits, // the header asks for more than 16 bits
    corrupt,       // a code that cannot be there
    read_failed,   // errno
    write_failed,  // errno
};

// Where the corrupt code was found, for the diagnostic.
struct lzw_detail {
    unsigned max_bits;     // from the header
    unsigned insize;       // bytes in the input buffer
    long posbits;          // bit position of the bad code in it
    unsigned char bytes[5]; // the buffer from one byte before that position (0 outside)
};

struct lzw_io {
    long (*read)(void* context, unsigned char* buffer, std::size_t size);
    bool (*write)(void* context, const unsigned char* data, std::size_t size);
    void* context;
};

inline constexpr unsigned lzw_max_bits = 16;

// Decodes the stream after its two magic bytes 1F 9D. Uses about 200 KiB, allocated on
// first use and kept.
[[nodiscard]] lzw_result uncompress(const lzw_io& io, lzw_detail& detail);

} // namespace zx

// The gzip compressor: one gzip member (RFC 1952) of deflate data (RFC 1951) written
// from a byte source to a byte sink, at the one effort level this system has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zx {

// Where the compressor reads and writes. read returns the bytes read, 0 at the end of
// the input, -1 on an error (errno set); write takes all the bytes or returns false
// (errno set).
struct gzip_io {
    long (*read)(void* context, unsigned char* buffer, std::size_t size);
    bool (*write)(void* context, const unsigned char* buffer, std::size_t size);
    void* context;
};

enum class gzip_result : unsigned char {
    ok,
    read_failed,   // the input could not be read; the output is incomplete
    write_failed,  // a write was refused; errno is what the sink left
};

// Compresses the whole input into one member with `mtime` in its header. The state
// (about 230 KiB) is allocated on the first call and kept for the next.
[[nodiscard]] gzip_result gzip_compress_stream(const gzip_io& io, std::uint32_t mtime);

} // namespace zx

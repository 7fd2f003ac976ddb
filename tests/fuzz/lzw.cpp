// Fuzz target for the LZW decoder of compress files: any bytes after the magic.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compress/lzw.h"

namespace {
struct source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

long read_some(void* context, unsigned char* buffer, std::size_t size)
{
    auto& s = *static_cast<source*>(context);
    std::size_t n = s.size - s.at;
    if (n > size)
        n = size;
    // Odd read sizes reach the buffer's refill paths.
    if (n > 97 && (s.at & 1))
        n = 97;
    if (n)
        std::memcpy(buffer, s.data + s.at, n);
    s.at += n;
    return static_cast<long>(n);
}

bool discard(void*, const unsigned char*, std::size_t) { return true; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    source s{data, size, 0};
    zx::lzw_io io{read_some, discard, &s};
    zx::lzw_detail detail;
    zx::lzw_result r = zx::uncompress(io, detail);
    if (r == zx::lzw_result::too_many_bits && detail.max_bits <= zx::lzw_max_bits)
        abort();
    return 0;
}

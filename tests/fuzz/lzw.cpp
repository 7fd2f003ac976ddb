// Fuzz target for the LZW decoder of compress files: any bytes after the magic.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "byte_source.h"
#include "compress/lzw.h"

namespace {
bool discard(void*, const unsigned char*, std::size_t) { return true; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Odd read sizes reach the buffer's refill paths.
    byte_source s{data, size, [](const byte_source& b) -> std::size_t { return b.at & 1 ? 97 : b.size; }};
    zx::lzw_io io{byte_source::read, discard, &s};
    zx::lzw_detail detail;
    zx::lzw_result r = zx::uncompress(io, detail);
    if (r == zx::lzw_result::too_many_bits && detail.max_bits <= zx::lzw_max_bits)
        abort();
    return 0;
}

// Fuzz target for the deflate decoder alone: any bytes as a raw deflate stream, read
// through a small refilled buffer; the output must stay within what the stream says.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compress/inflate.h"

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
    // Refills of odd sizes; the larger ones let the decoder's fast loop run.
    std::size_t piece = 1 + (s.size ? s.data[0] % 90 : 0);
    if (n > piece)
        n = piece;
    if (n)
        std::memcpy(buffer, s.data + s.at, n);
    s.at += n;
    return static_cast<long>(n);
}

bool count_output(void* context, const unsigned char*, std::size_t size)
{
    *static_cast<std::uint64_t*>(context) += size;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    source s{data, size, 0};
    unsigned char buffer[97];
    zx::inflate_input in;
    zx::inflate_input_init(in, buffer, read_some, &s);
    std::uint64_t written = 0;
    zx::inflate_output out{count_output, &written};
    std::uint32_t crc;
    std::uint64_t produced;
    zx::inflate_result r = zx::inflate_raw(in, out, &crc, &produced);
    if (r == zx::inflate_result::ok && written != produced)
        abort(); // every byte decoded is handed out by the end
    if (written > produced)
        abort();
    // A deflate stream expands at most 1032:1 (258 bytes from 2 bits), plus stored data.
    if (produced > 1032 * (std::uint64_t)size * 8 + 65536)
        abort();
    return 0;
}

// Fuzz target for the deflate decoder alone: any bytes as a raw deflate stream, read
// through a small refilled buffer; the output must stay within what the stream says.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "byte_source.h"
#include "compress/inflate.h"

namespace {
bool count_output(void* context, const unsigned char*, std::size_t size)
{
    *static_cast<std::uint64_t*>(context) += size;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Refills of odd sizes; the larger ones let the decoder's fast loop run.
    byte_source s{data, size, [](const byte_source& b) -> std::size_t { return 1 + (b.size ? b.data[0] % 90 : 0); }};
    unsigned char buffer[97];
    zx::inflate_input in;
    zx::inflate_input_init(in, buffer, byte_source::read, &s);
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

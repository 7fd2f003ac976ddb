// Round-trip fuzz target: what gzip writes, gunzip reads back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "byte_source.h"
#include "compress/deflate.h"
#include "compress/inflate.h"

namespace {
bool append(void* context, const unsigned char* data, std::size_t size)
{
    auto& v = *static_cast<std::vector<unsigned char>*>(context);
    v.insert(v.end(), data, data + size);
    return true;
}

struct compress_context {
    byte_source* src;
    std::vector<unsigned char>* out;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Small inputs are stretched by repeating them, so that matches and window slides
    // happen: byte 1 is the number of copies.
    std::vector<unsigned char> input(data, data + size);
    if (size > 2) {
        unsigned copies = data[1] % 64;
        for (unsigned i = 0; i < copies; ++i)
            input.insert(input.end(), data + 2, data + size);
    }
    // The first byte sets the read size: pipes deliver the input in pieces.
    byte_source s{input.data(), input.size(), [](const byte_source& b) -> std::size_t { return b.size ? 1 + b.data[0] * 37u : 1; }};
    std::vector<unsigned char> gz;
    compress_context cc{&s, &gz};
    zx::gzip_io io{[](void* c, unsigned char* b, std::size_t n) { return byte_source::read(static_cast<compress_context*>(c)->src, b, n); },
                   [](void* c, const unsigned char* d, std::size_t n) { return append(static_cast<compress_context*>(c)->out, d, n); },
                   &cc};
    if (zx::gzip_compress_stream(io, 0) != zx::gzip_result::ok)
        abort();

    zx::inflate_input in;
    zx::inflate_input_init(in, std::span<unsigned char>(gz.data(), gz.size()), nullptr, nullptr);
    if (zx::inflate_next_byte(in) != 0x1F || zx::inflate_next_byte(in) != 0x8B)
        abort();
    std::vector<unsigned char> back;
    zx::inflate_output out{append, &back};
    zx::inflate_stats stats{};
    if (zx::gunzip_members(in, out, stats) != zx::inflate_result::ok || back != input)
        abort();
    return 0;
}

// Fuzz target for a whole gzip file as gunzip reads it: magic, header with its optional
// fields, deflate data, trailer, and members that follow.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compress/inflate.h"

namespace {
bool discard(void*, const unsigned char*, std::size_t) { return true; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The whole input as the buffer, no refills: the decoder must stop at its end.
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    if (size)
        std::memcpy(copy, data, size);
    zx::inflate_input in;
    zx::inflate_input_init(in, std::span<unsigned char>(copy, size), nullptr, nullptr);
    if (zx::inflate_next_byte(in) == 0x1F && zx::inflate_next_byte(in) == 0x8B) {
        zx::inflate_output out{discard, nullptr};
        zx::inflate_stats stats{};
        zx::inflate_result r = zx::gunzip_members(in, out, stats);
        if (r == zx::inflate_result::ok && stats.members == 0)
            abort();
        if (in.pos > in.end || in.end != size)
            abort();
    }
    std::free(copy);
    return 0;
}

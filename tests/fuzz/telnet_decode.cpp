// Fuzz target for the telnet command decoder: the data and window sizes it finds must not
// depend on how the stream is cut into reads, decoding in place must give what decoding
// into another buffer gives, and the output never runs ahead of the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "transfer/telnet_proto.h"

namespace {

struct decoded {
    std::vector<unsigned char> data;
    std::vector<std::pair<unsigned, unsigned>> sizes;
};

decoded decode(const std::uint8_t* in, std::size_t n, std::size_t cut, bool in_place)
{
    decoded r;
    zx::telnet_decoder d{};
    std::size_t at = 0;
    while (at < n) {
        std::size_t len = cut ? cut : n;
        if (len > n - at)
            len = n - at;
        std::vector<unsigned char> chunk(in + at, in + at + len);
        std::vector<unsigned char> out(len + 1, 0xAA);
        unsigned char* dst = in_place ? chunk.data() : out.data();
        std::size_t done = 0, kept = 0;
        while (done < len) {
            std::size_t used = 0, made = 0;
            unsigned cols = 0, rows = 0;
            auto res = zx::telnet_decode(&d, chunk.data() + done, len - done, dst + kept,
                                         &used, &made, &cols, &rows);
            if (used > len - done || made > used || (used == 0 && res == zx::telnet_result::done))
                abort();
            done += used;
            kept += made;
            if (res == zx::telnet_result::window_size)
                r.sizes.emplace_back(cols, rows);
        }
        r.data.insert(r.data.end(), dst, dst + kept);
        at += len;
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::size_t cut = data[0] % 7;   // 0: the whole stream in one read
    decoded whole = decode(data + 1, size - 1, 0, false);
    decoded pieces = decode(data + 1, size - 1, cut, true);
    if (whole.data != pieces.data || whole.sizes != pieces.sizes)
        abort();
    return 0;
}

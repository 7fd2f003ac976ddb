// Fuzz target for the shared log ring: a reader given any segment image (header and
// area) either refuses the header or walks within the area; and a writer fed any
// messages keeps a ring whose newest message reads back whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "logging/log_ring.h"

namespace {

void count(void* ctx, const char* text, std::size_t len)
{
    (void)text;
    *static_cast<std::size_t*>(ctx) += len;
}

void collect(void* ctx, const char* text, std::size_t len)
{
    static_cast<std::string*>(ctx)->append(text, len);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 16)
        return 0;
    // 1. The input as a segment (the reader's side).
    std::vector<char> segment(data, data + size);
    if (size >= zx::log_ring_header_bytes) {
        const zx::log_ring_header h = zx::log_ring_load_header(segment.data());
        if (zx::log_ring_check(h, size) == zx::ring_check::ok) {
            const char* area = segment.data() + zx::log_ring_header_bytes;
            for (std::int32_t from : {h.head, h.tail, std::int32_t{0}, h.size / 2}) {
                const std::int32_t start = zx::log_ring_resume(area, h, from);
                if (start < 0 || start >= h.size)
                    std::abort();
                std::size_t seen = 0;
                zx::log_ring_walk(area, h, start, count, &seen);
                if (seen > static_cast<std::size_t>(h.size))
                    std::abort();
            }
        }
    }
    // 2. The input as messages (the writer's side): the first byte sizes the area,
    // each NUL-separated piece is stored, and the last one must read back whole.
    if (size < 1)
        return 0;
    const std::int32_t area_size = 16 + data[0];
    std::vector<char> area(static_cast<std::size_t>(area_size), '\x55');
    zx::log_ring_writer w{area.data(), {area_size, 0, 0}};
    std::size_t start = 1;
    while (start < size) {
        std::size_t end = start;
        while (end < size && data[end] != 0)
            ++end;
        const char* text = reinterpret_cast<const char*>(data) + start;
        const std::size_t len = end - start;
        (void)zx::log_ring_store(w, text, len);
        if (zx::log_ring_check(w.h, area.size() + 12) != zx::ring_check::ok ||
            w.h.head == w.h.tail)
            std::abort();
        std::string out;
        zx::log_ring_walk(area.data(), w.h, w.h.head, collect, &out);
        const std::size_t kept = len < static_cast<std::size_t>(area_size - 3)
                                     ? len : static_cast<std::size_t>(area_size - 3);
        if (out.size() < kept || out.compare(out.size() - kept, kept, text, kept) != 0)
            std::abort();
        start = end + 1;
    }
    return 0;
}

// The shared log ring's bookkeeping, apart from the IPC calls: storing a message the
// way readers rely on, and walking a snapshot of the area safely whatever it holds.
#include "logging/log_ring.h"

#include <cstring>

namespace zx {

log_ring_header log_ring_load_header(const void* segment)
{
    log_ring_header h;
    const auto* p = static_cast<const char*>(segment);
    // machine byte order by definition of the format: plain copies
    std::memcpy(&h.size, p + 0, 4);
    std::memcpy(&h.head, p + 4, 4);
    std::memcpy(&h.tail, p + 8, 4);
    return h;
}

void log_ring_store_header(void* segment, const log_ring_header& h)
{
    auto* p = static_cast<char*>(segment);
    std::memcpy(p + 0, &h.size, 4);
    std::memcpy(p + 4, &h.head, 4);
    std::memcpy(p + 8, &h.tail, 4);
}

namespace {

// The offset just after the first NUL in data[from, size), or -1.
std::int32_t after_nul(const char* data, std::int32_t from, std::int32_t size)
{
    if (from >= size)
        return -1;
    const void* nul = std::memchr(data + from, '\0', static_cast<std::size_t>(size - from));
    if (!nul)
        return -1;
    return static_cast<std::int32_t>(static_cast<const char*>(nul) - data) + 1;
}

} // namespace

ring_append log_ring_store(log_ring_writer& w, const char* text, std::size_t len)
{
    const std::int32_t size = w.h.size;
    std::int32_t head = w.h.head;
    const std::int32_t tail = w.h.tail;
    // A message always leaves room for one older byte, so that head and tail differ.
    if (len > static_cast<std::size_t>(size - 3))
        len = static_cast<std::size_t>(size - 3);
    const std::int32_t l = static_cast<std::int32_t>(len) + 1;   // with its NUL
    const bool was_empty = head == tail;
    ring_append result = ring_append::ok;

    if (tail + l < size) {
        // It fits before the end. It may reach into the oldest message: head goes past
        // the first NUL after it (never onto the new tail, so a full ring is not empty).
        if (!was_empty && tail < head && tail + l >= head) {
            head = after_nul(w.data, tail + l, size);
            if (head < 0) {
                result = ring_append::no_terminator;
                head = 0;
            }
        }
        std::memcpy(w.data + tail, text, len);
        w.data[tail + l - 1] = '\0';
        w.h.tail = tail + l;
    } else {
        // It wraps: k bytes go to the start of the area, the new tail is k + 1.
        const std::int32_t k = tail + l - size;
        if (!was_empty && (head > tail || head <= k + 1)) {
            head = after_nul(w.data, k + 1, size);
            if (head < 0) {
                w.h.head = w.h.tail = 0;
                return ring_append::no_terminator_wrap;
            }
        }
        const std::int32_t first = l - k - 1;   // characters before the area's end
        std::memcpy(w.data + tail, text, static_cast<std::size_t>(first));
        w.data[size - 1] = '\0';
        std::memcpy(w.data, text + first, len - static_cast<std::size_t>(first));
        w.data[k] = '\0';
        w.h.tail = k + 1;
    }
    if (was_empty)
        head = tail;
    if (head >= size)
        head = 0;
    w.h.head = head;
    return result;
}

ring_check log_ring_check(const log_ring_header& h, std::size_t segment_bytes)
{
    if (h.size <= 1 || segment_bytes < log_ring_header_bytes ||
        static_cast<std::size_t>(h.size) > segment_bytes - log_ring_header_bytes)
        return ring_check::bad_size;
    if (h.head < 0 || h.head >= h.size)
        return ring_check::bad_head;
    if (h.tail < 0 || h.tail >= h.size)
        return ring_check::bad_tail;
    return ring_check::ok;
}

std::int32_t log_ring_resume(const char* data, const log_ring_header& h, std::int32_t from,
                             const char* last, std::size_t last_len)
{
    if (from < 0 || from >= h.size)
        return h.head;
    const bool live = h.head <= h.tail ? (from >= h.head && from <= h.tail)
                                       : (from >= h.head || from <= h.tail);
    if (!live)
        return h.head;
    if (from == h.head || from == h.tail)
        return from;
    // inside the live part, but not just after a message's NUL: overtaken
    const std::int32_t nul = from == 0 ? h.size - 1 : from - 1;
    if (data[nul] != '\0')
        return h.head;
    // A piece never runs across the end of the area: the last one printed lies whole
    // before that NUL, unless the writer has put other text there.
    if (last_len > log_ring_last_bytes)
        last_len = log_ring_last_bytes;
    if (last_len && (static_cast<std::size_t>(nul) < last_len ||
                     std::memcmp(data + nul - last_len, last, last_len) != 0))
        return h.head;
    return from;
}

std::int32_t log_ring_walk(const char* data, const log_ring_header& h, std::int32_t from,
                           void (*emit)(void* context, const char* text, std::size_t len),
                           void* context)
{
    std::int32_t off = from;
    if (off < 0 || off >= h.size)
        off = 0;
    std::int32_t walked = 0;   // at most size bytes in all, whatever the area holds
    while (off != h.tail && walked < h.size) {
        const void* nul = std::memchr(data + off, '\0', static_cast<std::size_t>(h.size - off));
        const std::int32_t end =
            nul ? static_cast<std::int32_t>(static_cast<const char*>(nul) - data) : h.size;
        // a string reaching tail ends there: what lies beyond is not a message yet
        const bool at_tail = off < h.tail && h.tail <= end;
        std::int32_t len = (at_tail ? h.tail : end) - off;
        if (len > h.size - walked)
            len = h.size - walked;
        emit(context, data + off, static_cast<std::size_t>(len));
        walked += len + 1;
        if (at_tail) {
            off = h.tail;
            break;
        }
        off = end + 1;
        if (off >= h.size)
            off = 0;
    }
    return off;
}

} // namespace zx

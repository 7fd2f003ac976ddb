// The shared log ring: one System V shared-memory segment and one set of two semaphores
// under a fixed key, written by syslogd -C and read by logread.
//
// Format notes. The segment starts with three 32-bit signed integers in the machine's
// byte order, then the data area:
//   offset 0  size   usable data bytes (segment size - 16; the last 4 bytes are unused)
//   offset 4  head   offset in the data area of the oldest message still present
//   offset 8  tail   offset in the data area where the next message goes
//   offset 12 data   `size` bytes of NUL-terminated messages, back to back
// head = tail means empty. A message that does not fit before the end of the area is
// split: its first part ends at the area's last byte, which is then NUL, and the rest
// (with its NUL) starts at offset 0. Semaphore 0 counts the readers now reading,
// semaphore 1 is 1 while the writer writes; the operation sets are below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/sem.h>

namespace zx {

inline constexpr int log_ring_key = 0x414E4547;
inline constexpr int log_ring_header_bytes = 12;
inline constexpr int log_ring_overhead = 16;      // the header and the unused last word
inline constexpr int log_ring_default_bytes = 16384;
inline constexpr int log_ring_segment_mode = 0644;
inline constexpr int log_ring_semaphore_mode = 0600;

// The writer waits until no reader and no writer is active and marks itself; readers
// wait only for the writer. Every change is undone when its process dies (SEM_UNDO),
// so a syslogd or logread killed in the middle of a pass never leaves the other side
// waiting for ever.
inline constexpr sembuf SMwdn[3] = {
    {.sem_num = 0, .sem_op = 0, .sem_flg = 0},
    {.sem_num = 1, .sem_op = 0, .sem_flg = 0},
    {.sem_num = 1, .sem_op = +1, .sem_flg = SEM_UNDO},
};
inline constexpr sembuf SMwup[1] = {
    {.sem_num = 1, .sem_op = -1, .sem_flg = IPC_NOWAIT | SEM_UNDO},
};
inline constexpr sembuf SMrdn[2] = {
    {.sem_num = 1, .sem_op = 0, .sem_flg = 0},
    {.sem_num = 0, .sem_op = +1, .sem_flg = SEM_UNDO},
};
inline constexpr sembuf SMrup[1] = {
    {.sem_num = 0, .sem_op = -1, .sem_flg = IPC_NOWAIT | SEM_UNDO},
};

struct log_ring_header {
    std::int32_t size;
    std::int32_t head;
    std::int32_t tail;
};

// The header as stored at the start of a segment, and back.
[[nodiscard]] log_ring_header log_ring_load_header(const void* segment);
void log_ring_store_header(void* segment, const log_ring_header& header);

// --- the writer ---------------------------------------------------------------------
// The writer's own copy of the header: what readers see is only ever published from it.
struct log_ring_writer {
    char* data;            // the data area (segment + 12)
    log_ring_header h;
};

enum class ring_append : unsigned char {
    ok,
    no_terminator,        // no NUL after the new message: head was reset to 0
    no_terminator_wrap,   // none after a wrapped one: the ring was emptied, not stored
};

// Stores text (len bytes, without its NUL) after the newest message, moving head past
// every message the new one overwrites; a full ring never reads as empty. A text longer
// than the area allows is cut. Touches only w.data[0, size) and w.h.
[[nodiscard]] ring_append log_ring_store(log_ring_writer& w, const char* text, std::size_t len);

// --- the reader ---------------------------------------------------------------------
enum class ring_check : unsigned char {
    ok,
    bad_size,     // size <= 1, or the area would pass the end of the segment
    bad_head,     // head outside [0, size)
    bad_tail,     // tail outside [0, size)
};

// Whether a header read from a segment of segment_bytes bytes can be walked.
[[nodiscard]] ring_check log_ring_check(const log_ring_header& h, std::size_t segment_bytes);

// Where a follower that stopped at `from` goes on: `from` while it still lies in the
// live part of the ring at a message boundary, else head (the writer overtook it).
// `last` (last_len bytes, at most log_ring_last_bytes) is the end of the last piece the
// follower printed: when the text just before `from` is another, the writer went round
// the whole ring since and `from` only happens to fall on a boundary again.
inline constexpr std::size_t log_ring_last_bytes = 32;
[[nodiscard]] std::int32_t log_ring_resume(const char* data, const log_ring_header& h,
                                           std::int32_t from, const char* last = nullptr,
                                           std::size_t last_len = 0);

// Calls emit for each message from `from` up to tail (the text without its NUL, never
// past the area), going back to 0 at the end of the area; walks at most `size` bytes.
// h must have passed log_ring_check. Returns where the walk stopped (tail).
std::int32_t log_ring_walk(const char* data, const log_ring_header& h, std::int32_t from,
                           void (*emit)(void* context, const char* text, std::size_t len),
                           void* context);

} // namespace zx

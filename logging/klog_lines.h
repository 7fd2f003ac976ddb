// The decoder of what the kernel's log read returns: lines, each optionally starting
// with "<level>".
#pragma once

#include <cstddef>

namespace zx {

// Splits buffer[0, length) into its complete lines (each line end is replaced by a
// NUL) and calls emit with each line's level (6 when it has none; a number above
// 0x3FF also gives 6) and text. Returns where the unfinished last line starts (length
// when there is none): the caller keeps those bytes for the next read. Reads only the
// bytes it is given.
std::size_t klog_split(char* buffer, std::size_t length,
                       void (*emit)(void* context, int level, const char* text),
                       void* context);

} // namespace zx

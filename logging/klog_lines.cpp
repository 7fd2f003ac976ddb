// Splitting the kernel log's text into leveled lines.
#include "logging/klog_lines.h"

namespace zx {

std::size_t klog_split(char* buffer, std::size_t length,
                       void (*emit)(void* context, int level, const char* text),
                       void* context)
{
    std::size_t start = 0;
    while (start < length) {
        std::size_t end = start;
        while (end < length && buffer[end] != '\n')
            ++end;
        if (end == length)
            return start;   // no line end yet
        buffer[end] = '\0';
        int level = 6;
        std::size_t text = start;
        if (buffer[text] == '<') {
            std::size_t p = text + 1;
            unsigned value = 0;
            while (p < end && buffer[p] >= '0' && buffer[p] <= '9') {
                if (value <= 0x3FF)
                    value = value * 10 + static_cast<unsigned>(buffer[p] - '0');
                ++p;
            }
            if (p < end && buffer[p] == '>')
                ++p;
            level = value > 0x3FF ? 6 : static_cast<int>(value);
            text = p;
        }
        emit(context, level, buffer + text);
        start = end + 1;
    }
    return start;
}

} // namespace zx

// Sizes as short human-readable text: a count of display units, or a value scaled by
// 1024 with one decimal and a unit letter.
#include "common/human.h"

#include <cstdio>

// 20 digits of a 64-bit count and the terminator.
static constinit char human_buffer[21];

const char* make_human_readable_str(unsigned long long size, unsigned block_size,
                                    unsigned display_unit)
{
    static constexpr char units[] = "kMGT";
    unsigned long long value = size * block_size;
    if (value == 0) {
        human_buffer[0] = '0';
        human_buffer[1] = '\0';
        return human_buffer;
    }
    if (display_unit) {
        value = (value + display_unit / 2) / display_unit;
        snprintf(human_buffer, sizeof human_buffer, "%llu", value);
        return human_buffer;
    }
    int divisions = 0;
    int tenths = 0;
    while (value >= 1024 && divisions < 4) {
        tenths = static_cast<int>(((value % 1024) * 10 + 512) / 1024);
        value /= 1024;
        ++divisions;
        if (tenths == 10) {   // 1023.95k and up is 1.0M
            ++value;
            tenths = 0;
        }
    }
    // After a division the value is below 2^24 + 1 (the largest count over 1024^4), so
    // it fits 32 bits and the text fits the buffer.
    if (divisions)
        snprintf(human_buffer, sizeof human_buffer, "%u.%c%c", static_cast<unsigned>(value),
                 static_cast<char>('0' + tenths), units[divisions - 1]);
    else
        snprintf(human_buffer, sizeof human_buffer, "%llu", value);
    return human_buffer;
}

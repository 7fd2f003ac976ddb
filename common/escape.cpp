// Backslash escape decoding: octal and hexadecimal bytes and the C letter escapes.
#include "common/escape.h"

int zx_process_escape_sequence(const char** cursor)
{
    const char* p = *cursor;
    unsigned base = 8;
    int max_digits = 3;
    if (*p == 'x') {
        base = 16;
        max_digits = 2;
        ++p;
    }
    unsigned value = 0;
    int digits = 0;
    for (; digits < max_digits; ++digits, ++p) {
        unsigned d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            break;
        // \777 is \77 followed by "7": a byte holds no more.
        if (d >= base || value * base + d >= 256)
            break;
        value = value * base + d;
    }
    if (digits) {
        *cursor = p;
        return static_cast<signed char>(value);
    }
    if (base == 16)
        --p; // "\xg": the x is taken literally, like any unknown letter
    static constexpr char letters[] = "abfnrtv\\";
    static constexpr char bytes[] = {7, 8, 12, 10, 13, 9, 11, '\\'};
    for (int i = 0; letters[i]; ++i) {
        if (*p == letters[i]) {
            *cursor = p + 1;
            return bytes[i];
        }
    }
    *cursor = p;
    return '\\';
}

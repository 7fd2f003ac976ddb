// For the differential regex fuzz targets: the input is a flag byte (1 ERE, 2 case
// folding, 4 REG_NEWLINE), the pattern, a NUL, and the text (which may hold NULs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <regex.h>
#include <string>

struct regex_input {
    int cflags = 0;
    std::string pattern;
    std::string text;

    // False when the input has no NUL after the pattern, or a pattern longer than
    // max_pattern bytes.
    bool read(const std::uint8_t* data, std::size_t size, std::size_t max_pattern)
    {
        if (size < 2)
            return false;
        cflags = (data[0] & 1 ? REG_EXTENDED : 0) | (data[0] & 2 ? REG_ICASE : 0) |
                 (data[0] & 4 ? REG_NEWLINE : 0);
        std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
        std::size_t nul = rest.find('\0');
        if (nul == std::string::npos || nul > max_pattern)
            return false;
        pattern = rest.substr(0, nul);
        text = rest.substr(nul + 1);
        return true;
    }

    // Many repetitions, or large counts in an interval, make regcomp itself slow or huge;
    // that is the C library's, and such patterns are passed over.
    bool costly_for_regcomp(int max_repeats) const
    {
        int repeats = 0, digits = 0;
        for (char c : pattern) {
            repeats += c == '{' || c == '*' || c == '+' || c == '?';
            digits = c >= '0' && c <= '9' ? digits + 1 : 0;
            if (digits > 2)
                return true;
        }
        return repeats > max_repeats;
    }
};

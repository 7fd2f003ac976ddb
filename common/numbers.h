// Checked conversion of numeric arguments: malformed or out-of-range text ends the
// applet with its usage text. Values are 32-bit, as on the device.
#pragma once

#include <cstdint>

struct suffix_mult {
    const char* suffix;  // a single character, e.g. "k"; null ends the table
    std::uint32_t mult;
};

// An unsigned 32-bit value in [lower, upper], with an optional single-character
// multiplier suffix from the table (null for none).
std::uint32_t zx_xgetularg_bnd_sfx(const char* text, int base, unsigned long lower,
                                   unsigned long upper, const suffix_mult* suffixes);
std::uint32_t zx_xgetularg_bnd(const char* text, int base, unsigned long lower, unsigned long upper);
std::uint32_t zx_xgetularg10_bnd(const char* text, unsigned long lower, unsigned long upper);
std::uint32_t zx_xgetularg10(const char* text);

// A signed 32-bit value in [lower, upper]; a leading "-" is accepted.
std::int32_t zx_xgetlarg(const char* text, int base, long lower, long upper);

// Base 0 (0x hexadecimal, leading 0 octal). Always stores the value; returns 0 on
// success and 1 when the text is not exactly one 32-bit number.
[[nodiscard]] int safe_strtoul(const char* text, std::uint32_t* result);

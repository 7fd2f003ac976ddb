// Checked number parsers. The device's long is 32 bits: values outside the 32-bit
// range are refused here too, not only where long happens to be that small.
#include "common/numbers.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/diag.h"

constexpr unsigned long u32_max = 0xffffffffUL;

std::uint32_t zx_xgetularg_bnd_sfx(const char* text, int base, unsigned long lower,
                                   unsigned long upper, const suffix_mult* suffixes)
{
    if (text[0] == '-' || isspace(static_cast<unsigned char>(text[0])))
        zx_show_usage();
    int saved_errno = errno;
    errno = 0;
    char* end;
    unsigned long value = strtoul(text, &end, base);
    if (errno || end == text || value > u32_max)
        zx_show_usage();
    errno = saved_errno;
    if (suffixes) {
        for (; suffixes->suffix; ++suffixes) {
            if (strcmp(end, suffixes->suffix) != 0)
                continue;
            if (suffixes->mult && u32_max / suffixes->mult < value)
                zx_show_usage();
            // An empty suffix (a multiplier for the bare number) has nothing to step over.
            if (*end)
                ++end;
            value *= suffixes->mult;
            break;
        }
    }
    if (*end || value < lower || value > upper)
        zx_show_usage();
    return static_cast<std::uint32_t>(value);
}

std::uint32_t zx_xgetularg_bnd(const char* text, int base, unsigned long lower, unsigned long upper)
{
    return zx_xgetularg_bnd_sfx(text, base, lower, upper, nullptr);
}

std::uint32_t zx_xgetularg10_bnd(const char* text, unsigned long lower, unsigned long upper)
{
    return zx_xgetularg_bnd(text, 10, lower, upper);
}

std::uint32_t zx_xgetularg10(const char* text) { return zx_xgetularg10_bnd(text, 0, u32_max); }

std::int32_t zx_xgetlarg(const char* text, int base, long lower, long upper)
{
    if (isspace(static_cast<unsigned char>(text[0])))
        zx_show_usage();
    int saved_errno = errno;
    errno = 0;
    char* end;
    long value = strtol(text, &end, base);
    if (errno || end == text || *end || value < INT32_MIN || value > INT32_MAX || value < lower ||
        value > upper)
        zx_show_usage();
    errno = saved_errno;
    return static_cast<std::int32_t>(value);
}

int safe_strtoul(const char* text, std::uint32_t* result)
{
    int saved_errno = errno;
    errno = 0;
    char* end;
    unsigned long value = strtoul(text, &end, 0);
    // strtoul negates a "-" number in its own width: redo that in 32 bits, and refuse
    // a magnitude that does not fit, as a 32-bit strtoul does.
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    unsigned long magnitude = *p == '-' ? 0 - value : value;
    if (!errno && magnitude > u32_max)
        errno = ERANGE;
    if (errno == ERANGE)
        *result = static_cast<std::uint32_t>(u32_max);
    else
        *result = static_cast<std::uint32_t>(value);
    if (errno || end == text || *end)
        return 1;
    errno = saved_errno;
    return 0;
}

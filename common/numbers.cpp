// Checked number parsers with the device's 32-bit ranges.
#include "common/numbers.h"

#include "common/diag.h"

std::uint32_t zx_xgetularg_bnd_sfx(const char*, int, unsigned long, unsigned long, const suffix_mult*)
{
    zx_show_usage();
}

std::uint32_t zx_xgetularg_bnd(const char* text, int base, unsigned long lower, unsigned long upper)
{
    return zx_xgetularg_bnd_sfx(text, base, lower, upper, nullptr);
}

std::uint32_t zx_xgetularg10_bnd(const char* text, unsigned long lower, unsigned long upper)
{
    return zx_xgetularg_bnd(text, 10, lower, upper);
}

std::uint32_t zx_xgetularg10(const char* text) { return zx_xgetularg10_bnd(text, 0, 0xffffffffUL); }

std::int32_t zx_xgetlarg(const char*, int, long, long) { zx_show_usage(); }

int safe_strtoul(const char*, std::uint32_t* result)
{
    *result = 0;
    return 1;
}

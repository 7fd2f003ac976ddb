// The checked number parsers, with the device's 32-bit ranges, and safe_strtoul.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "child.h"
#include "common/numbers.h"

namespace {

// Rows of text go through the checked parsers, and each loop compares the result with the row. The
// parsers end the process on bad input, so those rows run inside EXPECT_EXIT, which looks for
// status 1 and the usage text. Rows that succeed run in the test process with errno set
// beforehand, to show that the call leaves it as it was. safe_strtoul reports failure through its
// return value instead, so its rows pair that value with the number stored.
class numbers : public zx_test::common_test {};

// Parsed results are unsigned, so a negative value in the wider long long can't be mistaken for
// one of them.
constexpr long long usage = -1; // the row expects the usage exit

// The null suffix ends the table. A match multiplies the number before it: 2m gives 2 * 60 = 120
// and 2k gives 2 * 1024 = 2048.
const suffix_mult minutes_and_kilo[] = {{"m", 60}, {"k", 1024}, {nullptr, 0}};

TEST_F(numbers, unsigned_parsers)
{
    struct row {
        const char* text;
        int base;
        unsigned long lower, upper;
        const suffix_mult* suffixes;
        long long want;
    };
    // A minus sign is refused even for -0, while a plus sign is accepted. The suffix must match
    // all the text after the digits, so 2mm and 2km fail. Overflow is judged after multiplying:
    // 4194303k is 4294966272 and fits in 32 bits, while 4194304k is 4294967296, one more than
    // ULONG_MAX. The bounds also apply to the product, so 3m is 180 and fails against an upper
    // limit of 100.
    const row rows[] = {
        {"12", 10, 0, 10, nullptr, usage},
        {"10", 10, 0, 10, nullptr, 10},
        {"0", 10, 1, 10, nullptr, usage},
        {" 5", 10, 0, 10, nullptr, usage},
        {"\t5", 10, 0, 10, nullptr, usage},
        {"-5", 10, 0, ULONG_MAX, nullptr, usage},
        {"-0", 10, 0, ULONG_MAX, nullptr, usage},
        {"+5", 10, 0, 10, nullptr, 5},
        {"", 10, 0, 10, nullptr, usage},
        {"+", 10, 0, 10, nullptr, usage},
        {"5x", 10, 0, 10, nullptr, usage},
        {"5 ", 10, 0, 10, nullptr, usage},
        {"4294967295", 10, 0, ULONG_MAX, nullptr, 4294967295LL},
        {"4294967296", 10, 0, ULONG_MAX, nullptr, usage},
        {"18446744073709551615", 10, 0, ULONG_MAX, nullptr, usage},
        {"18446744073709551616", 10, 0, ULONG_MAX, nullptr, usage},
        {"1f", 16, 0, ULONG_MAX, nullptr, 31},
        {"0x1f", 0, 0, ULONG_MAX, nullptr, 31},
        {"010", 0, 0, ULONG_MAX, nullptr, 8},
        {"9", 8, 0, ULONG_MAX, nullptr, usage},
        {"2m", 10, 0, ULONG_MAX, minutes_and_kilo, 120},
        {"2k", 10, 0, ULONG_MAX, minutes_and_kilo, 2048},
        {"2mm", 10, 0, ULONG_MAX, minutes_and_kilo, usage},
        {"2km", 10, 0, ULONG_MAX, minutes_and_kilo, usage},
        {"m", 10, 0, ULONG_MAX, minutes_and_kilo, usage},
        {"2x", 10, 0, ULONG_MAX, minutes_and_kilo, usage},
        {"2", 10, 0, ULONG_MAX, minutes_and_kilo, 2},
        {"4194303k", 10, 0, ULONG_MAX, minutes_and_kilo, 4294966272LL},
        {"4194304k", 10, 0, ULONG_MAX, minutes_and_kilo, usage},
        {"3m", 10, 0, 100, minutes_and_kilo, usage},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("\"") + r.text + "\" base " + std::to_string(r.base));
        if (r.want == usage) {
            EXPECT_EXIT(zx_xgetularg_bnd_sfx(r.text, r.base, r.lower, r.upper, r.suffixes),
                        testing::ExitedWithCode(1), zx_test::exactly(zx_test::usage_of_zentrix()));
            continue;
        }
        // An arbitrary nonzero value, so that a parser that cleared errno or left its own code
        // there would be noticed.
        errno = 42;
        EXPECT_EQ(zx_xgetularg_bnd_sfx(r.text, r.base, r.lower, r.upper, r.suffixes), r.want);
        EXPECT_EQ(errno, 42);
    }
    EXPECT_EQ(zx_xgetularg10("4294967295"), 4294967295u);
    // Lower and upper bound are equal here, which shows that both ends are inclusive.
    EXPECT_EQ(zx_xgetularg10_bnd("7", 7, 7), 7u);
    EXPECT_EQ(zx_xgetularg_bnd("ff", 16, 0, 255), 255u);
    EXPECT_EXIT(zx_xgetularg10("4294967296"), testing::ExitedWithCode(1), "No help available");
}

TEST_F(numbers, empty_suffix_multiplies_the_bare_number)
{
    // The empty suffix applies only when nothing follows the digits: 3 becomes 3 * 512 = 1536, but
    // 3c matches its own entry and stays 3. Without such an entry a bare number is not scaled.
    const suffix_mult blocks[] = {{"", 512}, {"b", 512}, {"c", 1}, {nullptr, 0}};
    EXPECT_EQ(zx_xgetularg_bnd_sfx("3", 10, 0, ULONG_MAX, blocks), 1536u);
    EXPECT_EQ(zx_xgetularg_bnd_sfx("3c", 10, 0, ULONG_MAX, blocks), 3u);
}

TEST_F(numbers, signed_parser)
{
    struct row {
        const char* text;
        int base;
        long lower, upper;
        long long want;
        // Negative numbers are valid results here, so a flag marks the rows that exit. Their want
        // is not read.
        bool dies;
    };
    // With a 32-bit long the limits are -2147483648 and 2147483647; both are accepted and the next
    // number beyond each is refused.
    const row rows[] = {
        {"-3", 10, -10, 10, -3, false},
        {"10", 10, -10, 10, 10, false},
        {"11", 10, -10, 10, 0, true},
        {"-11", 10, -10, 10, 0, true},
        {" 1", 10, -10, 10, 0, true},
        {"1x", 10, -10, 10, 0, true},
        {"", 10, -10, 10, 0, true},
        {"-", 10, -10, 10, 0, true},
        {"+7", 10, -10, 10, 7, false},
        {"-0x10", 16, LONG_MIN, LONG_MAX, -16, false},
        {"2147483647", 10, LONG_MIN, LONG_MAX, 2147483647LL, false},
        {"2147483648", 10, LONG_MIN, LONG_MAX, 0, true},
        {"-2147483648", 10, LONG_MIN, LONG_MAX, -2147483648LL, false},
        {"-2147483649", 10, LONG_MIN, LONG_MAX, 0, true},
        {"99999999999999999999", 10, LONG_MIN, LONG_MAX, 0, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("\"") + r.text + "\"");
        if (r.dies) {
            EXPECT_EXIT(zx_xgetlarg(r.text, r.base, r.lower, r.upper), testing::ExitedWithCode(1),
                        zx_test::exactly(zx_test::usage_of_zentrix()));
            continue;
        }
        errno = 42;
        EXPECT_EQ(zx_xgetlarg(r.text, r.base, r.lower, r.upper), r.want);
        EXPECT_EQ(errno, 42);
    }
}

TEST_F(numbers, safe_strtoul)
{
    struct row {
        const char* text;
        int ret;
        std::uint32_t stored;
    };
    // The base follows the prefix, so 010 is 8. Trailing text fails but still stores what was
    // read, as 12a stores 12. A negative number wraps: -4294967295 becomes 4294967296 - 4294967295
    // = 1. In -4294967296 the digits already overflow, so the maximum is stored and 1 is returned.
    const row rows[] = {
        {"0x10", 0, 16},
        {"010", 0, 8},
        {"10", 0, 10},
        {"12a", 1, 12},
        {"", 1, 0},
        {"x", 1, 0},
        {"4294967295", 0, 4294967295u},
        {"4294967296", 1, 4294967295u},
        {"99999999999999999999", 1, 4294967295u},
        {"-1", 0, 4294967295u},          // as a 32-bit strtoul negates it
        {"-4294967295", 0, 1},
        {"-4294967296", 1, 4294967295u},
        {" 7", 0, 7},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("\"") + r.text + "\"");
        // A start value that no row expects, which proves that the function stores something even
        // when it fails.
        std::uint32_t value = 12345;
        errno = 42;
        EXPECT_EQ(safe_strtoul(r.text, &value), r.ret);
        EXPECT_EQ(value, r.stored);
        // After a failure errno may hold anything; only success promises to leave it alone.
        if (r.ret == 0) {
            EXPECT_EQ(errno, 42);
        }
    }
}

} // namespace

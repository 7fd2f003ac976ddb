// Human-readable sizes: rounding of the tenths, the unit letters, display units.
#include <string>

#include <gtest/gtest.h>

#include "common/human.h"

namespace {

TEST(human, sizes_print_as_the_table_says)
{
    struct row {
        unsigned long long size;
        unsigned block;
        unsigned unit;
        const char* text;
    };
    const row rows[] = {
        {0, 1, 0, "0"},
        {5, 0, 0, "0"},
        {1023, 1, 0, "1023"},
        {1024, 1, 0, "1.0k"},
        {1536, 1, 0, "1.5k"},
        {2047, 1, 0, "2.0k"},
        {1048575, 1, 0, "1.0M"},    // the tenths round up to 10 and carry into M
        {1048576, 1, 0, "1.0M"},
        {3, 1024, 0, "3.0k"},
        {1ull << 40, 1, 0, "1.0T"},
        {1ull << 50, 1, 0, "1024.0T"},   // never beyond T
        {~0ull, 1, 0, "16777216.0T"},
        {1536, 1, 1024, "2"},
        {1535, 1, 1024, "1"},
        {10, 1024, 1048576, "0"},
        {~0ull, 1, 1, "18446744073709551615"},   // fills the buffer to its last byte
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.size) + " x " + std::to_string(r.block) + " / "
                     + std::to_string(r.unit));
        EXPECT_STREQ(make_human_readable_str(r.size, r.block, r.unit), r.text);
    }
}

TEST(human, one_static_buffer)
{
    const char* a = make_human_readable_str(1536, 1, 0);
    const char* b = make_human_readable_str(3, 1, 0);
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "3");
}

} // namespace

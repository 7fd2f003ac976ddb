// The stream editor's compiler routines: delimiter search, escape processing and the
// status of refused script lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text/sed.h"

namespace {

TEST(sed_find_delimiter, table)
{
    struct row {
        const char* text;
        char delimiter;
        int index;
    } rows[] = {
        {"abc/def", '/', 3},
        {"a\\/b/c", '/', 4},       // an escaped delimiter is skipped
        {"[/]/x", '/', 3},         // not inside brackets
        {"[]/]/x", '/', 4},        // ']' first in the brackets is a member
        {"[^]/]/x", '/', 5},       // and after '^'
        {"[[:alpha:]/]/", '/', 12},
        {"abc", '/', -1},
        {"[abc/", '/', -1},        // unterminated brackets hide the delimiter
        {"a\\", '/', -1},
        {"a,b", ',', 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(sed_find_delimiter(r.text, r.delimiter), r.index);
    }
}

TEST(sed_unescape, table)
{
    struct row {
        const char* src;
        char from, to;
        const char* out;
    } rows[] = {
        {"a\\nb", 'n', '\n', "a\nb"},
        {"a\\tb", 'n', '\n', "a\\tb"},     // other pairs stay
        {"a\\\\nb", 'n', '\n', "a\\\\nb"}, // an escaped backslash is one pair
        {"a\\bc\\\\", 0, 0, "abc\\"},      // with to 0 every pair loses its backslash
        {"trail\\", 0, 0, "trail\\"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.src);
        char dest[64];
        sed_unescape(dest, r.src, strlen(r.src), r.from, r.to);
        EXPECT_STREQ(dest, r.out);
    }
}

TEST(sed_compile_line, statuses)
{
    struct row {
        const char* line;
        sed_status status;
    } rows[] = {
        {"s/a/b/g", sed_status::ok},
        {"1,$p", sed_status::ok},
        {"/x/,/y/!{p}", sed_status::ok},
        {"1,", sed_status::no_address},
        {"1", sed_status::missing_command},
        {"1,2a x", sed_status::only_beginning_address},
        {"1,2c x", sed_status::ok},
        {"1,2w f", sed_status::one_address},
        {"r", sed_status::empty_filename},
        {"/abc", sed_status::unterminated_match},
        {"s/a/b", sed_status::bad_substitution},
        {"s", sed_status::bad_substitution},
        {"y/a/", sed_status::bad_substitution},
        {"s/a/b/x", sed_status::bad_substitution_option},
        {"s/a/b/65535", sed_status::ok},
        {"s/a/b/65536", sed_status::bad_substitution_option},
        {"s/a/b/0", sed_status::bad_substitution_option},
        {"k", sed_status::unsupported_command},
        {"s/\\(/x/", sed_status::bad_regex},
        {"/a/s//x/;b end;:end", sed_status::ok},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        sed.open_files = false;
        EXPECT_EQ(sed_compile_line(r.line), r.status);
        sed_free_script();
    }
    sed.quiet = false;
}

TEST(sed_compile_line, records)
{
    sed.open_files = false;
    ASSERT_EQ(sed_compile_line("2,$!s,a\\,b,[&],3p"), sed_status::ok);
    sed_cmd* c = sed.head;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cmd, 's');
    EXPECT_EQ(c->beg_line, 2);
    EXPECT_EQ(c->end_line, -1);
    EXPECT_TRUE(c->invert);
    EXPECT_TRUE(c->sub_p);
    EXPECT_EQ(c->which_match, 3);
    EXPECT_STREQ(c->string, "[&]");
    sed_free_script();

    // A line ending in a backslash waits for the next one; the two make one text.
    ASSERT_EQ(sed_compile_line("a\\"), sed_status::ok);
    EXPECT_EQ(sed.head, nullptr);
    ASSERT_EQ(sed_compile_line("one\\"), sed_status::ok);
    ASSERT_EQ(sed_compile_line("two"), sed_status::ok);
    ASSERT_NE(sed.head, nullptr);
    EXPECT_STREQ(sed.head->string, "one\ntwo");
    sed_free_script();

    ASSERT_EQ(sed_compile_line("#n"), sed_status::ok);
    EXPECT_TRUE(sed.quiet);
    sed.quiet = false;
    sed_free_script();
}

} // namespace

// The shortcuts of text_regex (plain text found with memmem, a required part as a
// prefilter, case-blind search) must give exactly what regexec gives.
#include <gtest/gtest.h>

#include <cstring>
#include <regex.h>
#include <string>

#include "text/text_regex.h"

namespace {

// Compares text_regex with the C library's regcomp and regexec on every pairing of the patterns
// and texts below, with and without REG_NEWLINE. Small separate tests then cover what that
// comparison leaves out: counted text with NUL bytes, fixed strings and a search that starts
// inside the text. Each expression is compiled first, then matched, then freed.
struct pattern_case {
    const char* pattern;
    int cflags;
};

// The special characters depend on the flags: "a{1}b" is a repetition with REG_EXTENDED, while the
// basic syntax writes it as \{ \}.
const pattern_case patterns[] = {
    {"abc", 0}, {"abc", REG_ICASE}, {"a.c", 0}, {"ab*c", 0}, {"ab\\{2\\}c", 0},
    {"a\\(bc\\)*d", 0}, {"x\\|abc", 0}, {"^abc", 0}, {"abc$", 0}, {"[ab]c", 0},
    {"a[[:alpha:]]c", 0}, {"ab+c", REG_EXTENDED}, {"ab?c", REG_EXTENDED}, {"(ab)+c", REG_EXTENDED},
    {"ab{2,3}c", REG_EXTENDED}, {"abc|x", REG_EXTENDED}, {"fla[sz]h kern", 0},
    {"FIRMWARE FLASH", REG_ICASE}, {"a b", REG_ICASE}, {"Q", REG_ICASE}, {"ab\\.c", 0},
    {"a*bc", 0}, {"*abc", 0}, {"abc\\1", 0}, {"\\(a\\)bc\\1", 0}, {"a{1}b", REG_EXTENDED},
    {"[0-9][0-9]*", 0}, {"[^a-c]", 0}, {"[[:upper:]]x*", 0}, {"^[]b]", 0}, {"[ab]*c", 0},
    {"[a-c]\\{2\\}", 0}, {"[ab]+", REG_EXTENDED}, {"[A-C]", REG_ICASE}, {"[[:punct:]]", 0},
};

const char* const texts[] = {
    "abc", "ABC", "xabcx", "ac", "abbc", "abbbc", "abcbcd", "ad", "x", "bc", "aXc", "flash kernel",
    "flazh kern", "firmware Flash", "A B", "q", "ab.c", "abxc", "bbc", "*abc", "abca", "aabca",
    "", "a{1}b", "ab", "x9y", "42", "]x", "...", "cc", "b]",
};

TEST(text_regex, agrees_with_regexec)
{
    for (const pattern_case& p : patterns) {
        // No text below contains a newline, so both passes must find the same matches although the
        // compile flags differ.
        for (int newline = 0; newline < 2; ++newline) {
            int cflags = p.cflags | (newline ? REG_NEWLINE : 0);
            regex_t plain;
            text_regex fast;
            int a = regcomp(&plain, p.pattern, cflags);
            int b = text_regex_compile(&fast, p.pattern, cflags);
            ASSERT_EQ(a == 0, b == 0) << p.pattern;
            if (a != 0)
                continue;
            for (const char* t : texts) {
                SCOPED_TRACE(std::string(p.pattern) + " on \"" + t + "\"");
                regmatch_t m1[10], m2[10];
                bool r1 = regexec(&plain, t, 10, m1, 0) == 0;
                bool r2 = text_regex_match(&fast, t, strlen(t), 10, m2);
                ASSERT_EQ(r1, r2);
                if (r1) {
                    EXPECT_EQ(m1[0].rm_so, m2[0].rm_so);
                    EXPECT_EQ(m1[0].rm_eo, m2[0].rm_eo);
                    // Without a group regexec sets this offset to -1, and a shortcut must do the
                    // same: "abc" on "xabcx" gives 1 to 4 for the match and -1 here.
                    EXPECT_EQ(m1[1].rm_so, m2[1].rm_so);
                }
            }
            regfree(&plain);
            text_regex_free(&fast);
        }
    }
}

TEST(text_regex, counted_text_with_nul_bytes)
{
    text_regex r;
    ASSERT_EQ(text_regex_compile(&r, "b.d", 0), 0);
    // No terminator, and a NUL at index 1: a search that stopped there would miss the match at 2.
    const char text[] = {'a', '\0', 'b', 'c', 'd'};
    regmatch_t m[1];
    ASSERT_TRUE(text_regex_match(&r, text, sizeof text, 1, m));
    EXPECT_EQ(m[0].rm_so, 2);
    text_regex_free(&r);
}

TEST(text_regex, fixed_string_finds_itself)
{
    text_regex r;
    text_regex_fixed(&r, "a.b");
    const char* t = "xxa.bxx";
    EXPECT_EQ(text_regex_find(&r, t, strlen(t)), t + 2);
    regmatch_t m[1];
    // The dot of a fixed string is an ordinary character, so "axb" must not match.
    EXPECT_FALSE(text_regex_match(&r, "axb", 3, 1, m));
    text_regex_free(&r);
}

} // namespace

namespace {

TEST(text_regex, match_from_keeps_the_context)
{
    struct row {
        const char* pattern;
        const char* text;
        std::size_t start;
        bool matched;
        int so;
    } rows[] = {
        {"^b", "ab", 1, false, 0},      // "^" is the start of the text, not of the search
        {"b", "ab", 1, true, 1},        // offsets count from the text
        {"b", "abab", 2, true, 3},
        {"a.", "abab", 1, true, 2},
        {"\\<b", "ab b", 1, true, 3},   // the word boundary sees the byte before start
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.pattern) + " in " + r.text);
        text_regex re;
        ASSERT_EQ(text_regex_compile(&re, r.pattern, 0), 0);
        regmatch_t m[1];
        bool got = text_regex_match_from(&re, r.text, strlen(r.text), r.start, 1, m);
        EXPECT_EQ(got, r.matched);
        // Offsets have a meaning only after a match; the 0 in the "^b" row is a filler.
        if (got && r.matched) {
            EXPECT_EQ(m[0].rm_so, r.so);
        }
        text_regex_free(&re);
    }
}

} // namespace

// Differential fuzz target for text_regex: its shortcuts (plain text by memmem, the
// required part as a prefilter, the plain texts of alternatives, case-blind search,
// whole-line forms such as "^ *$", the bit-parallel matcher of yes-or-no tests, searching
// from an offset) must give what regexec gives. Input: see regex_input.h.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex.h>
#include <string>

#include "regex_input.h"
#include "text/text_regex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    regex_input in;
    if (size > 512 || !in.read(data, size, size) || in.costly_for_regcomp(6))
        return 0;
    const std::string& pattern = in.pattern;
    const std::string& text = in.text;
    int cflags = in.cflags;
    // regexec without REG_STARTEND stops at a NUL: a text holding one is compared with
    // the counted form.
    int counted = text.find('\0') != std::string::npos ? REG_STARTEND : 0;

    regex_t plain;
    text_regex fast;
    int a = regcomp(&plain, pattern.c_str(), cflags);
    int b = text_regex_compile(&fast, pattern.c_str(), cflags);
    if ((a == 0) != (b == 0))
        abort();
    if (a != 0) {
        regfree(&plain);
        if (b == 0)
            text_regex_free(&fast);
        return 0;
    }
    regmatch_t m1[2], m2[2];
    m1[0].rm_so = 0;
    m1[0].rm_eo = static_cast<regoff_t>(text.size());
    bool r1 = regexec(&plain, text.c_str(), 2, m1, counted) == 0;
    bool r2 = text_regex_match(&fast, text.data(), text.size(), 2, m2);
    if (r1 != r2)
        abort();
    if (r1 && (m1[0].rm_so != m2[0].rm_so || m1[0].rm_eo != m2[0].rm_eo || m1[1].rm_so != m2[1].rm_so))
        abort();
    // A yes-or-no test (no positions wanted) may take the bit-parallel matcher.
    if (text_regex_match(&fast, text.data(), text.size(), 0, nullptr) != r1)
        abort();
    // From an offset: regexec with REG_STARTEND is the reference.
    std::size_t start = data[0] >> 3;
    if (start <= text.size()) {
        m1[0].rm_so = static_cast<regoff_t>(start);
        m1[0].rm_eo = static_cast<regoff_t>(text.size());
        r1 = regexec(&plain, text.c_str(), 2, m1, REG_STARTEND) == 0;
        r2 = text_regex_match_from(&fast, text.data(), text.size(), start, 2, m2);
        // The plain-text shortcut searches the rest as a string of its own, which only
        // an anchor or a word boundary could tell apart, and plain text has neither.
        if (r1 != r2)
            abort();
        if (r1 && (m1[0].rm_so != m2[0].rm_so || m1[0].rm_eo != m2[0].rm_eo))
            abort();
    }
    if (fast.literal || fast.required) {
        const char* hit = text_regex_find(&fast, text.data(), text.size());
        if (r1 && start == 0 && !hit)
            abort();   // every match holds the plain part
    }
    regfree(&plain);
    text_regex_free(&fast);
    return 0;
}

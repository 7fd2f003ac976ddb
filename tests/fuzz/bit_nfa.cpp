// Differential fuzz target for the bit-parallel matcher: wherever it takes a pattern and
// gives an answer, that answer must be regexec's. Input: a flag byte (1 ERE, 2 case
// folding, 4 REG_NEWLINE), the pattern, a NUL, the text (NUL bytes allowed: the matcher
// must then leave the answer to regexec).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex.h>
#include <string>

#include "text/bit_nfa.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || size > 600)
        return 0;
    int cflags = 0;
    if (data[0] & 1)
        cflags |= REG_EXTENDED;
    if (data[0] & 2)
        cflags |= REG_ICASE;
    if (data[0] & 4)
        cflags |= REG_NEWLINE;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t nul = rest.find('\0');
    if (nul == std::string::npos || nul > 80)
        return 0;
    std::string pattern = rest.substr(0, nul);
    std::string text = rest.substr(nul + 1);
    // Many repetitions, or large counts in an interval, make regcomp itself slow or
    // huge; that is the C library's.
    int repeats = 0, digits = 0;
    for (char c : pattern) {
        repeats += c == '{' || c == '*' || c == '+' || c == '?';
        digits = c >= '0' && c <= '9' ? digits + 1 : 0;
        if (digits > 2)
            return 0;
    }
    if (repeats > 8)
        return 0;

    regex_t re;
    if (regcomp(&re, pattern.c_str(), cflags) != 0)
        return 0;
    static bit_nfa n; // 2 KB: off the stack
    if (bit_nfa_compile(&n, pattern.c_str(), cflags)) {
        int ours = bit_nfa_search(&n, text.data(), text.size());
        // Up to a first NUL the text is a C string, which awk hands over as one.
        std::size_t c_length = strlen(text.c_str());
        int as_string = bit_nfa_search_string(&n, text.c_str(), c_length);
        if (c_length == text.size() && as_string != ours)
            abort();
        if (as_string >= 0) {
            int theirs = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
            if (as_string != theirs)
                abort();
        }
        if (ours >= 0) {
            regmatch_t m[1];
            m[0].rm_so = 0;
            m[0].rm_eo = static_cast<regoff_t>(text.size());
            int theirs = regexec(&re, text.c_str(), 1, m, REG_STARTEND) == 0;
            if (ours != theirs)
                abort();
        }
    }
    regfree(&re);
    return 0;
}

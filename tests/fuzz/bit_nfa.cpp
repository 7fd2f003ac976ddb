// Differential fuzz target for the bit-parallel matcher: wherever it takes a pattern and
// gives an answer, that answer must be regexec's. Input: see regex_input.h (NUL bytes in
// the text: the matcher must then leave the answer to regexec).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex.h>
#include <string>

#include "regex_input.h"
#include "text/bit_nfa.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    regex_input in;
    if (size > 600 || !in.read(data, size, 80) || in.costly_for_regcomp(8))
        return 0;
    const std::string& pattern = in.pattern;
    const std::string& text = in.text;
    int cflags = in.cflags;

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

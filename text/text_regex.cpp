// Regular expressions for sed and grep: regcomp/regexec over counted text, with plain
// text patterns searched by memmem.
#include "text/text_regex.h"

#include <cstdlib>
#include <cstring>

#include "common/xfuncs.h"

namespace {

// A pattern matches exactly its own bytes when it has none of the characters that mean
// something in the dialect, and case matters.
bool is_plain(const char* pattern, int cflags)
{
    if (!*pattern || (cflags & REG_ICASE))
        return false;
    const char* special = (cflags & REG_EXTENDED) ? "\\.[]*^$+?(){}|\n" : "\\.[]*^$\n";
    return pattern[strcspn(pattern, special)] == '\0';
}

} // namespace

int text_regex_compile(text_regex* r, const char* pattern, int cflags)
{
    r->literal = nullptr;
    r->literal_len = 0;
    int ret = regcomp(&r->re, pattern, cflags);
    if (ret == 0 && is_plain(pattern, cflags)) {
        r->literal = zx_xstrdup(pattern);
        r->literal_len = strlen(pattern);
    }
    return ret;
}

bool text_regex_match(const text_regex* r, const char* text, std::size_t len, std::size_t nmatch,
                      regmatch_t* m)
{
    if (r->literal) {
        const void* hit = memmem(text, len, r->literal, r->literal_len);
        if (!hit)
            return false;
        for (std::size_t i = 1; i < nmatch; ++i)
            m[i].rm_so = m[i].rm_eo = -1;
        if (nmatch) {
            m[0].rm_so = static_cast<regoff_t>(static_cast<const char*>(hit) - text);
            m[0].rm_eo = m[0].rm_so + static_cast<regoff_t>(r->literal_len);
        }
        return true;
    }
    regmatch_t whole[1];
    regmatch_t* target = nmatch ? m : whole;
    target[0].rm_so = 0;
    target[0].rm_eo = static_cast<regoff_t>(len);
    return regexec(&r->re, text, nmatch ? nmatch : 1, target, REG_STARTEND) == 0;
}

void text_regex_free(text_regex* r)
{
    regfree(&r->re);
    free(const_cast<char*>(r->literal));
    r->literal = nullptr;
}

// Regular expressions for sed and grep: regcomp/regexec over counted text, with plain
// text patterns searched by memmem.
#include "text/text_regex.h"

#include <cstdlib>
#include <cstring>

#include "common/xfuncs.h"
#include "text/bit_nfa.h"

namespace {

// A pattern matches exactly its own bytes when it has none of the characters that mean
// something in the dialect, and case matters.
bool is_plain(const char* pattern, int cflags)
{
    // An empty pattern is left to regexec, so a literal stored by text_regex_compile has at least
    // one byte.
    if (!*pattern)
        return false;
    // cflags only selects the dialect: "a+b" is plain in a basic expression but not in an extended
    // one. REG_ICASE does not rule a pattern out, because the literal search can fold case.
    const char* special = (cflags & REG_EXTENDED) ? "\\.[]*^$+?(){}|\n" : "\\.[]*^$\n";
    return pattern[strcspn(pattern, special)] == '\0';
}

// The longest run of plain characters that every match must contain, found without
// understanding the whole expression: only runs at the top level of a pattern without
// alternation count, and a character a repetition applies to is left out.
void find_required(const char* p, bool ere, std::size_t* start, std::size_t* len)
{
    *start = *len = 0;
    std::size_t run_start = 0, run_len = 0;
    // Counts the open groups. Text inside a group is not collected, since a repetition after the
    // group may make it optional, as in "(abc)?".
    int depth = 0;
    auto end_run = [&] {
        // On a tie the earlier run stays.
        if (run_len > *len) {
            *start = run_start;
            *len = run_len;
        }
        run_len = 0;
    };
    std::size_t i = 0;
    while (p[i]) {
        char c = p[i];
        if (c == '\\') {
            char n = p[i + 1];
            if (!n)
                break;
            // With alternation a match may come from the other branch, so no run found so far is
            // required.
            if (n == '|' && !ere) {
                *len = 0;
                return;
            }
            // In the basic dialect these repetitions are written with a backslash: "ab\?" keeps
            // only the a.
            if (!ere && (n == '?' || n == '+' || n == '{')) {
                if (run_len)
                    --run_len;
            }
            // An escaped character ends the run even if it stands for itself, because the caller
            // copies the run straight from the pattern and the backslash would come along.
            // "foo\.bars" gives the runs "foo" and "bars".
            end_run();
            if (!ere && n == '(')
                ++depth;
            if (!ere && n == ')')
                --depth;
            i += 2;
            // The interval is skipped to its end, or its digits would be collected as text.
            if (!ere && n == '{') {
                while (p[i] && !(p[i] == '\\' && p[i + 1] == '}'))
                    ++i;
                if (p[i])
                    i += 2;
            }
            continue;
        }
        if (c == '|' && ere) {
            *len = 0;
            return;
        }
        if (c == '[') {
            end_run();
            std::size_t j = i + 1;
            if (p[j] == '^')
                ++j;
            // A ']' in first place, also after '^', is a member and does not close the bracket.
            if (p[j] == ']')
                ++j;
            while (p[j] && p[j] != ']') {
                // A class such as [:alpha:] has a ']' of its own, so it is stepped over as a unit.
                if (p[j] == '[' && (p[j + 1] == ':' || p[j + 1] == '.' || p[j + 1] == '=')) {
                    char kind = p[j + 1];
                    j += 2;
                    while (p[j] && !(p[j] == kind && p[j + 1] == ']'))
                        ++j;
                    if (!p[j]) {
                        *len = 0;
                        return;
                    }
                    j += 2;
                    continue;
                }
                ++j;
            }
            if (!p[j]) {
                *len = 0;
                return;
            }
            i = j + 1;
            continue;
        }
        // The repeated character leaves the run: "abc*d" yields "ab". '+' is treated alike
        // although it demands one occurrence, which merely gives a shorter run.
        if (c == '*' || (ere && (c == '+' || c == '?' || c == '{'))) {
            if (run_len)
                --run_len;
            end_run();
            ++i;
            if (ere && c == '{') {
                while (p[i] && p[i] != '}')
                    ++i;
                if (p[i])
                    ++i;
            }
            continue;
        }
        if (ere && (c == '(' || c == ')')) {
            end_run();
            depth += c == '(' ? 1 : -1;
            ++i;
            continue;
        }
        if (c == '.' || c == '^' || c == '$' || c == '\n' || depth != 0) {
            end_run();
            ++i;
            continue;
        }
        // Only the start and the length are kept, so dropping the last character above is just a
        // decrement.
        if (!run_len)
            run_start = i;
        ++run_len;
        ++i;
    }
    end_run();
    // Unbalanced groups mean the depth could not be trusted along the way, so no run is reported.
    if (depth != 0)
        *len = 0;
}

} // namespace

// The bytes a bracket expression at p (just after its '[') can match, in the C locale;
// returns the index after its ']', or 0 when it holds what this does not follow.
std::size_t regex_bracket_set(const char* p, bool* set)
{
    static constexpr struct {
        const char* name;
        const char* ranges;   // pairs of first and last byte
    } classes[] = {
        {"alpha", "azAZ"}, {"digit", "09"}, {"alnum", "azAZ09"}, {"upper", "AZ"},
        {"lower", "az"}, {"space", "\t\r  "}, {"blank", "\t\t  "}, {"xdigit", "09afAF"},
        {"punct", "!/:@[`{~"}, {"print", " ~"}, {"graph", "!~"}, {"cntrl", "\x01\x1f\x7f\x7f"},
    };
    bool in[256] = {};
    std::size_t i = 0;
    bool negate = p[i] == '^';
    if (negate)
        ++i;
    bool first = true;
    while (p[i] && (p[i] != ']' || first)) {
        first = false;
        if (p[i] == '[' && (p[i + 1] == '.' || p[i + 1] == '='))
            return 0;
        if (p[i] == '[' && p[i + 1] == ':') {
            const char* end = strstr(p + i + 2, ":]");
            if (!end)
                return 0;
            std::size_t n = static_cast<std::size_t>(end - (p + i + 2));
            bool known = false;
            for (const auto& c : classes) {
                if (strlen(c.name) == n && strncmp(c.name, p + i + 2, n) == 0) {
                    for (const char* r = c.ranges; *r; r += 2)
                        for (unsigned b = static_cast<unsigned char>(r[0]); b <= static_cast<unsigned char>(r[1]); ++b)
                            in[b] = true;
                    known = true;
                    if (strcmp(c.name, "cntrl") == 0)
                        in[0] = true;   // NUL is a control character too
                }
            }
            if (!known)
                return 0;
            i = static_cast<std::size_t>(end - p) + 2;
            continue;
        }
        auto lo = static_cast<unsigned char>(p[i]);
        if (p[i + 1] == '-' && p[i + 2] && p[i + 2] != ']') {
            if (p[i + 2] == '[')
                return 0;
            auto hi = static_cast<unsigned char>(p[i + 2]);
            for (unsigned b = lo; b <= hi; ++b)
                in[b] = true;
            i += 3;
            continue;
        }
        in[lo] = true;
        ++i;
    }
    if (!p[i])
        return 0;
    for (unsigned b = 0; b < 256; ++b)
        set[b] = in[b] != negate;
    return i + 1;
}

namespace {

// When the pattern starts with a bracket expression that nothing makes optional, every
// match holds one of its bytes: that set, else null.
bool* first_byte_set(const char* p, int cflags)
{
    bool ere = cflags & REG_EXTENDED;
    // Ranges folded for case follow rules of the C library's own (a range up to 0xff
    // takes in '['): no set then.
    if ((cflags & REG_ICASE) || strstr(p, ere ? "|" : "\\|"))
        return nullptr;
    if (*p == '^')
        ++p;
    if (*p != '[')
        return nullptr;
    auto* set = static_cast<bool*>(xcalloc(256, sizeof(bool)));
    std::size_t n = regex_bracket_set(p + 1, set);
    const char* q = p + 1 + n;
    bool optional = *q == '*' || (ere && (*q == '?' || *q == '+' || *q == '{')) ||
                    (!ere && *q == '\\' && (q[1] == '{' || q[1] == '?' || q[1] == '+'));
    if (!n || optional) {
        free(set);
        return nullptr;
    }
    return set;
}

// The "^$" and "^C*$" forms (C a byte or a bracket expression; "+" too in ERE): sets
// r->whole_kind and r->whole_set. Not for a class under REG_ICASE. (With REG_NEWLINE,
// where "^" and "$" also match around a newline inside the text, only texts without
// one take the shortcut.)
void find_whole_line_form(text_regex* r, const char* p, int cflags)
{
    r->whole_newline = cflags & REG_NEWLINE;
    std::size_t n = strlen(p);
    if (n < 2 || p[0] != '^' || p[n - 1] != '$' || p[n - 2] == '\\')
        return;
    if (n == 2) {
        r->whole_kind = 1;
        return;
    }
    if (cflags & REG_ICASE)
        return;
    bool ere = cflags & REG_EXTENDED;
    auto* set = static_cast<bool*>(xcalloc(256, sizeof(bool)));
    std::size_t i = 1;
    if (p[i] == '[') {
        std::size_t used = regex_bracket_set(p + i + 1, set);
        if (!used) {
            free(set);
            return;
        }
        i += 1 + used;
    } else {
        const char* special = ere ? "\\.[]*^$+?(){}|" : "\\.[]*^$";
        if (!p[i] || strchr(special, p[i]) || p[i] == '\n') {
            free(set);
            return;
        }
        set[static_cast<unsigned char>(p[i])] = true;
        ++i;
    }
    unsigned char kind = p[i] == '*' ? 2 : (ere && p[i] == '+') ? 3 : 0;
    if (!kind || i + 2 != n) {
        free(set);
        return;
    }
    r->whole_kind = kind;
    r->whole_set = set;
}

// Whether text[0..len) is a whole-line match of r's form (r->whole_kind != 0): 1 yes,
// 0 no, -1 when regexec must tell (a NUL byte, whose class membership is the C
// library's own business, or a newline under REG_NEWLINE).
int whole_line_matches(const text_regex* r, const char* text, std::size_t len)
{
    if (r->whole_kind == 1) {
        if (len == 0)
            return 1;
        return r->whole_newline && memchr(text, '\n', len) ? -1 : 0;
    }
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    const bool* set = r->whole_set;
    int answer = r->whole_kind == 3 && len == 0 ? 0 : 1;
    for (std::size_t i = 0; i < len; ++i) {
        unsigned char c = t[i];
        if (c == 0 || (c == '\n' && r->whole_newline))
            return -1;
        if (!set[c])
            answer = 0;
    }
    return answer;
}

bool holds_byte_of(const bool* set, const char* text, std::size_t len)
{
    // Read as unsigned, bytes from 128 up index the upper half of the set instead of going
    // negative.
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    // Eight look-ups to a branch: most lines hold none of the bytes.
    for (; i + 8 <= len; i += 8)
        if (set[t[i]] | set[t[i + 1]] | set[t[i + 2]] | set[t[i + 3]] | set[t[i + 4]] | set[t[i + 5]] |
            set[t[i + 6]] | set[t[i + 7]])
            return true;
    for (; i < len; ++i)
        if (set[t[i]])
            return true;
    return false;
}

// Splits the pattern at its top-level alternation ("|" in ERE, "\\|" in BRE) and finds
// the plain text each alternative needs; false when any alternative needs none, or
// there are more of them than the list holds. The texts are new heap strings.
bool find_alternative_runs(const char* p, bool ere, regex_alternatives* alts)
{
    constexpr unsigned max = sizeof alts->text / sizeof alts->text[0];
    unsigned char* count = &alts->count;
    const char** text = alts->text;
    std::size_t* len = alts->len;
    *count = 0;
    std::size_t n = strlen(p);
    char* alt = static_cast<char*>(xmalloc(n + 1));
    std::size_t begin = 0;
    int depth = 0;
    bool ok = true;
    auto finish = [&](std::size_t end) {
        if (*count >= max) {
            ok = false;
            return;
        }
        memcpy(alt, p + begin, end - begin);
        alt[end - begin] = '\0';
        std::size_t start, l;
        find_required(alt, ere, &start, &l);
        if (!l) {
            ok = false;
            return;
        }
        text[*count] = zx_xstrndup(alt + start, l);
        len[*count] = l;
        ++*count;
    };
    std::size_t i = 0;
    while (ok && i < n) {
        char c = p[i];
        if (c == '\\') {
            char d = p[i + 1];
            if (!d)
                break;
            if (!ere && d == '(')
                ++depth;
            else if (!ere && d == ')')
                --depth;
            else if (!ere && d == '|' && depth == 0) {
                finish(i);
                begin = i + 2;
            }
            i += 2;
            continue;
        }
        if (c == '[') {
            bool set[256];
            std::size_t used = regex_bracket_set(p + i + 1, set);
            if (!used) {
                ok = false;
                break;
            }
            i += 1 + used;
            continue;
        }
        if (ere && c == '(')
            ++depth;
        else if (ere && c == ')')
            --depth;
        else if (ere && c == '|' && depth == 0) {
            finish(i);
            begin = i + 1;
        }
        ++i;
    }
    if (ok)
        finish(n);
    free(alt);
    if (!ok || *count < 2 || depth != 0) {
        for (unsigned k = 0; k < *count; ++k)
            free(const_cast<char*>(text[k]));
        *count = 0;
        return false;
    }
    return true;
}

// The set of a pattern that is exactly one bracket expression or one plain character.
bool* single_class_set(const char* p, int cflags)
{
    bool ere = cflags & REG_EXTENDED;
    if (cflags & (REG_ICASE | REG_NEWLINE))
        return nullptr;
    auto* set = static_cast<bool*>(xcalloc(256, sizeof(bool)));
    if (p[0] == '[') {
        std::size_t used = regex_bracket_set(p + 1, set);
        if (used && p[1 + used] == '\0')
            return set;
    } else if (p[0] && !p[1] && !strchr(ere ? "\\.[]*^$+?(){}|" : "\\.[]*^$", p[0]) && p[0] != '\n') {
        set[static_cast<unsigned char>(p[0])] = true;
        return set;
    }
    free(set);
    return nullptr;
}

// Only the ASCII capitals change; other bytes, including those above 127, stay as they are.
unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool equal_folded(const char* a, const char* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// How often a byte turns up in text, roughly (per mille, English prose and listings):
// the case-blind search looks for the needle's rarest byte.
unsigned byte_frequency(unsigned char c)
{
    static constexpr unsigned char letters[26] = {
        65, 12, 23, 35, 100, 18, 16, 50, 60, 2, 6, 33, 20, 57, 62, 14, 1, 50, 53, 75, 23, 8, 19, 2, 16, 1,
    };
    if (c >= 'a' && c <= 'z')
        return letters[c - 'a'];
    if (c >= 'A' && c <= 'Z')
        return letters[c - 'A'] / 16 + 1;
    if (c == ' ')
        return 180;
    if (c >= '0' && c <= '9')
        return 5;
    if (c == ',' || c == '.' || c == '\t' || c == '-' || c == '_' || c == '/')
        return 10;
    return 2;
}

// Case-blind search in the C locale: memchr for the needle's rarest byte (both cases of
// it for a letter), then a folded compare of the whole needle around each hit.
const char* find_folded(const char* text, std::size_t len, const char* needle, std::size_t n)
{
    if (n > len)
        return nullptr;
    std::size_t k = 0;
    unsigned best = ~0u;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char lo = fold(static_cast<unsigned char>(needle[i]));
        unsigned cost = byte_frequency(lo);
        if (lo >= 'a' && lo <= 'z')
            cost += byte_frequency(static_cast<unsigned char>(lo - 32));
        if (cost < best) {
            best = cost;
            k = i;
        }
    }
    unsigned char lo = fold(static_cast<unsigned char>(needle[k]));
    unsigned char up = lo >= 'a' && lo <= 'z' ? lo - 32 : lo;
    const char* p = text + k;
    const char* stop = text + (len - n) + k;   // the last place needle[k] can be
    while (p <= stop) {
        std::size_t span = static_cast<std::size_t>(stop - p) + 1;
        auto* a = static_cast<const char*>(memchr(p, lo, span));
        auto* b = up != lo ? static_cast<const char*>(memchr(p, up, a ? static_cast<std::size_t>(a - p) : span)) : nullptr;
        const char* c = b ? b : a;
        if (!c)
            return nullptr;
        if (equal_folded(c - k, needle, n))
            return c - k;
        p = c + 1;
    }
    return nullptr;
}

const char* find_text(const char* text, std::size_t len, const char* needle, std::size_t n, bool folded)
{
    if (folded)
        return find_folded(text, len, needle, n);
    return static_cast<const char*>(memmem(text, len, needle, n));
}

// Whether text holds the plain text of some alternative.
bool holds_an_alternative(const regex_alternatives* a, const char* text, std::size_t len, bool folded)
{
    for (unsigned i = 0; i < a->count; ++i)
        if (find_text(text, len, a->text[i], a->len[i], folded))
            return true;
    return false;
}

void free_alternatives(regex_alternatives* a)
{
    for (unsigned i = 0; i < a->count; ++i)
        free(const_cast<char*>(a->text[i]));
    a->count = 0;
}

} // namespace

void regex_hints_compute(regex_hints* h, const char* pattern, int cflags)
{
    h->alts.count = 0;
    if (!(cflags & REG_ICASE))
        find_alternative_runs(pattern, cflags & REG_EXTENDED, &h->alts);
    h->single_set = single_class_set(pattern, cflags);
}

bool regex_hints_exclude(const regex_hints* h, const char* text, std::size_t len)
{
    return h->alts.count && !holds_an_alternative(&h->alts, text, len, false);
}

void regex_hints_free(regex_hints* h)
{
    free_alternatives(&h->alts);
    free(const_cast<bool*>(h->single_set));
    h->single_set = nullptr;
}

void text_regex_fixed(text_regex* r, const char* text)
{
    // The text is borrowed, not copied, and has to outlive r. No expression is compiled; fixed
    // tells text_regex_free that there is nothing to release. Clearing also leaves fold_case
    // false.
    memset(r, 0, sizeof *r);
    r->fixed = true;
    r->literal = text;
    r->literal_len = strlen(text);
}

// For a literal, the hit is the match itself. For a required run it only shows where the run lies,
// and the expression still has to be matched.
const char* text_regex_find(const text_regex* r, const char* text, std::size_t len)
{
    if (r->literal)
        return find_text(text, len, r->literal, r->literal_len, r->fold_case);
    return find_text(text, len, r->required, r->required_len, r->fold_case);
}

int text_regex_compile(text_regex* r, const char* pattern, int cflags)
{
    r->byte_set = nullptr;
    r->literal = r->required = nullptr;
    r->literal_len = r->required_len = 0;
    r->fixed = false;
    r->whole_kind = 0;
    r->whole_set = nullptr;
    r->alts.count = 0;
    r->nfa = nullptr;
    int ret = regcomp(&r->re, pattern, cflags);
    if (ret != 0)
        return ret;
    auto* nfa = static_cast<bit_nfa*>(xmalloc(sizeof(bit_nfa)));
    if (bit_nfa_compile(nfa, pattern, cflags))
        r->nfa = nfa;
    else
        free(nfa);
    find_whole_line_form(r, pattern, cflags);
    r->fold_case = cflags & REG_ICASE;
    if (is_plain(pattern, cflags)) {
        r->literal = zx_xstrdup(pattern);
        r->literal_len = strlen(pattern);
        return 0;
    }
    r->fold_case = cflags & REG_ICASE;
    {
        std::size_t start, len;
        find_required(pattern, cflags & REG_EXTENDED, &start, &len);
        if (len) {
            r->required = zx_xstrndup(pattern + start, len);
            r->required_len = len;
        } else if (!find_alternative_runs(pattern, cflags & REG_EXTENDED, &r->alts)) {
            r->byte_set = first_byte_set(pattern, cflags);
        }
    }
    return 0;
}

bool text_regex_match(const text_regex* r, const char* text, std::size_t len, std::size_t nmatch,
                      regmatch_t* m)
{
    if (r->literal) {
        const char* hit = find_text(text, len, r->literal, r->literal_len, r->fold_case);
        if (!hit && r->literal_len)
            return false;
        for (std::size_t i = 1; i < nmatch; ++i)
            m[i].rm_so = m[i].rm_eo = -1;
        if (nmatch) {
            m[0].rm_so = hit ? static_cast<regoff_t>(hit - text) : 0;
            m[0].rm_eo = m[0].rm_so + static_cast<regoff_t>(r->literal_len);
        }
        return true;
    }
    int line_form = r->whole_kind ? whole_line_matches(r, text, len) : -1;
    if (line_form == 0)
        return false;
    if (line_form == 1) {
        if (nmatch) {
            m[0].rm_so = 0;
            m[0].rm_eo = static_cast<regoff_t>(len);
        }
        for (std::size_t i = 1; i < nmatch; ++i)
            m[i].rm_so = m[i].rm_eo = -1;
        return true;
    }
    if (r->required && !find_text(text, len, r->required, r->required_len, r->fold_case))
        return false;
    if (r->byte_set && !holds_byte_of(r->byte_set, text, len))
        return false;
    if (!nmatch && r->nfa) {
        int answer = bit_nfa_search(r->nfa, text, len);
        if (answer >= 0)
            return answer;
    }
    if (r->alts.count && !holds_an_alternative(&r->alts, text, len, r->fold_case))
        return false;
    regmatch_t whole[1];
    regmatch_t* target = nmatch ? m : whole;
    target[0].rm_so = 0;
    target[0].rm_eo = static_cast<regoff_t>(len);
    return regexec(&r->re, text, nmatch ? nmatch : 1, target, REG_STARTEND) == 0;
}

bool text_regex_match_from(const text_regex* r, const char* text, std::size_t len, std::size_t start,
                           std::size_t nmatch, regmatch_t* m)
{
    if (r->literal || !start) {
        if (!text_regex_match(r, text + start, len - start, nmatch, m))
            return false;
        for (std::size_t i = 0; i < nmatch; ++i) {
            if (m[i].rm_so >= 0) {
                m[i].rm_so += static_cast<regoff_t>(start);
                m[i].rm_eo += static_cast<regoff_t>(start);
            }
        }
        return true;
    }
    if (r->required && !find_text(text + start, len - start, r->required, r->required_len, r->fold_case))
        return false;
    if (r->byte_set && !holds_byte_of(r->byte_set, text + start, len - start))
        return false;
    if (r->alts.count && !holds_an_alternative(&r->alts, text + start, len - start, r->fold_case))
        return false;
    regmatch_t whole[1];
    regmatch_t* target = nmatch ? m : whole;
    target[0].rm_so = static_cast<regoff_t>(start);
    target[0].rm_eo = static_cast<regoff_t>(len);
    return regexec(&r->re, text, nmatch ? nmatch : 1, target, REG_STARTEND) == 0;
}

void text_regex_free(text_regex* r)
{
    if (r->fixed)
        return;
    regfree(&r->re);
    free(const_cast<char*>(r->literal));
    free(const_cast<char*>(r->required));
    free(const_cast<bool*>(r->byte_set));
    free(const_cast<bool*>(r->whole_set));
    free(r->nfa);
    r->nfa = nullptr;
    free_alternatives(&r->alts);
    r->literal = r->required = nullptr;
    r->byte_set = nullptr;
    r->whole_set = nullptr;
    r->whole_kind = 0;
}

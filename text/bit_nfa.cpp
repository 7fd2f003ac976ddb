// The bit-parallel matcher of bit_nfa.h. Bit i of the state word says "the items of an
// alternative up to item i have matched, ending at the current position": reading a byte
// moves every state one item on where the byte fits the next item (a shift and a mask),
// keeps repeated items where the byte fits them again, and then passes over optional
// items (the closure). A set bit of a last item is a match.
#include "text/bit_nfa.h"

#include <cstring>
#include <regex.h>

#include "text/text_regex.h"

namespace {

bool is_alnum(char c)
{
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

} // namespace

bool bit_nfa_compile(bit_nfa* n, const char* p, int cflags)
{
    std::memset(n, 0, sizeof *n);
    if (cflags & REG_ICASE)
        return false;
    const bool ere = cflags & REG_EXTENDED;
    n->newline_sensitive = cflags & REG_NEWLINE;
    if (!*p || (p[0] == '^' && !p[1])) {
        n->always = true;
        return true;
    }
    if (p[0] == '^' && p[1] == '$' && !p[2]) {
        n->empty_whole = true;
        return true;
    }
    unsigned items = 0;
    std::size_t i = 0;
    for (;;) { // one alternative per turn
        bool anchored = false;
        if (p[i] == '^') {
            anchored = true;
            ++i;
        }
        unsigned begin = items;
        bool at_end = false;
        for (;;) {
            char c = p[i];
            if (!c || (ere && c == '|'))
                break;
            if (c == '$') {
                // Only at the alternative's end is it an anchor ours to read.
                if (p[i + 1] && !(ere && p[i + 1] == '|'))
                    return false;
                at_end = true;
                ++i;
                break;
            }
            if (items == 64)
                return false;
            bool set[256];
            if (c == '[') {
                std::size_t used = regex_bracket_set(p + i + 1, set);
                if (!used)
                    return false;
                i += 1 + used;
            } else if (c == '.') {
                for (bool& b : set)
                    b = true;
                ++i;
            } else if (c == '\\') {
                char d = p[i + 1];
                // A back-reference, a word or buffer anchor, GNU's \w \s and the BRE
                // operators are not plain bytes.
                if (!d || is_alnum(d) || d == '\n' || std::strchr("(){}|+?<>`'", d))
                    return false;
                for (bool& b : set)
                    b = false;
                set[static_cast<unsigned char>(d)] = true;
                i += 2;
            } else {
                if (std::strchr(ere ? "*+?(){}^" : "*^", c))
                    return false; // an operator with nothing to apply to, a group, an anchor inside
                for (bool& b : set)
                    b = false;
                set[static_cast<unsigned char>(c)] = true;
                ++i;
            }
            // NUL never matches here: the search leaves texts with one to regexec, as it
            // does texts with a newline under REG_NEWLINE.
            set[0] = false;
            std::uint64_t bit = std::uint64_t{1} << items;
            for (unsigned b = 0; b < 256; ++b)
                if (set[b])
                    n->byte_mask[b] |= bit;
            char q = p[i];
            if (q == '*' || (ere && (q == '+' || q == '?'))) {
                if (q != '?')
                    n->repeat |= bit;
                if (q != '+')
                    n->optional |= bit;
                ++i;
                char r = p[i];
                if (r == '*' || (ere && (r == '+' || r == '?' || r == '{')) || (!ere && r == '\\' && p[i + 1] == '{'))
                    return false; // stacked operators
            } else if (ere && q == '{') {
                return false;
            } else if (!ere && q == '\\' && (p[i + 1] == '{' || p[i + 1] == '+' || p[i + 1] == '?')) {
                return false;
            }
            ++items;
        }
        if (items == begin)
            return false; // an empty alternative, or one of anchors only
        std::uint64_t first = std::uint64_t{1} << begin;
        std::uint64_t last = std::uint64_t{1} << (items - 1);
        n->first_of_alt |= first;
        (anchored ? n->first_anchored : n->first) |= first;
        (at_end ? n->last_anchored : n->last) |= last;
        if (anchored)
            n->anchored_items |= (last << 1) - first;
        if (!p[i]) {
            // An optional first item lets a later item begin a match: no skipping then.
            n->may_skip = !(n->optional & n->first);
            for (unsigned b = 0; b < 256; ++b)
                n->start_byte[b] = n->byte_mask[b] & n->first;
            return true;
        }
        if (!ere || p[i] != '|')
            return false;
        ++i;
        if (!p[i])
            return false;
    }
}

namespace {

// Passes over optional items: one whose predecessor matched has matched too. The
// predecessor of an alternative's first item is its start, which holds everywhere, or
// only at the text's start for an alternative with "^".
std::uint64_t closure(const bit_nfa* n, std::uint64_t d, bool at_start)
{
    for (std::uint64_t opt = n->optional; opt; opt &= opt - 1) {
        std::uint64_t bit = opt & (~opt + 1);
        bool before;
        if (bit & n->first_of_alt)
            before = at_start || !(bit & n->anchored_items);
        else
            before = d & (bit >> 1);
        if (before)
            d |= bit;
    }
    return d;
}

} // namespace

static int search(const bit_nfa* n, const char* text, std::size_t len, bool may_hold_nul)
{
    if (n->always)
        return 1;
    if (n->empty_whole && !n->newline_sensitive)
        return len == 0;
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    if ((may_hold_nul && std::memchr(t, 0, len))
        || (n->newline_sensitive && std::memchr(t, '\n', len)))
        return -1;
    if (n->empty_whole)
        return len == 0;
    std::uint64_t d = closure(n, 0, true);
    if (d & n->last)
        return 1;
    const std::uint64_t entry = n->first;
    const std::uint64_t not_first = ~n->first_of_alt;
    std::uint64_t start_entry = entry | n->first_anchored; // at the text's start only
    const bool simple = n->optional == 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (d == 0 && i > 0 && n->may_skip) {
            // Nothing alive: on to the next byte that can begin a match.
            const bool* start = n->start_byte;
            while (i + 4 <= len && !(start[t[i]] | start[t[i + 1]] | start[t[i + 2]] | start[t[i + 3]]))
                i += 4;
            while (i < len && !start[t[i]])
                ++i;
            if (i == len)
                break;
        }
        std::uint64_t mask = n->byte_mask[t[i]];
        d = ((((d << 1) & not_first) | start_entry) & mask) | (d & n->repeat & mask);
        start_entry = entry;
        if (!simple)
            d = closure(n, d, false);
        if (d & n->last)
            return 1;
    }
    return (d & n->last_anchored) != 0;
}

int bit_nfa_search(const bit_nfa* n, const char* text, std::size_t len)
{
    return search(n, text, len, true);
}

int bit_nfa_search_string(const bit_nfa* n, const char* text, std::size_t len)
{
    return search(n, text, len, false);
}

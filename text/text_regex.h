// A POSIX regular expression with a shortcut for patterns that are plain text: those
// are found with memmem, which gives the same match as regexec and is much faster.
#pragma once

#include <cstddef>
#include <regex.h>

// The alternatives of a pattern ("ab[0-9]+c|wlan[0-9]") when each of them needs plain
// text: a text holding none of those can hold no match.
struct regex_alternatives {
    unsigned char count;      // 0 when there is no such list
    const char* text[8];
    std::size_t len[8];
};

struct text_regex {
    regex_t re;
    const char* literal;      // the pattern when it holds no special character, else null
    std::size_t literal_len;
    const char* required;     // plain text every match contains (a prefilter), or null
    std::size_t required_len;
    const bool* byte_set;     // 256 entries: every match holds one of these bytes, or null
    bool fold_case;           // literal and required compare without regard to case
    bool fixed;               // a fixed string: no regex_t was compiled
    // Patterns anchored at both ends that are empty or one repeated byte class ("^$",
    // "^ *$", "^[ \t]*$", "^[0-9]+$" in ERE) match a whole line or nothing: decided by
    // a look at each byte, without regexec.
    unsigned char whole_kind; // 0 none, 1 empty ("^$"), 2 class repeated, any count
                              // ("*"), 3 class repeated at least once ("+")
    const bool* whole_set;    // 256 entries for kinds 2 and 3
    bool whole_newline;       // compiled with REG_NEWLINE: a text with a newline is
                              // left to regexec
    regex_alternatives alts;  // compared as literal and required compare
    // The bit-parallel matcher (bit_nfa.h) for yes-or-no tests, when the pattern is of
    // its shape; else null.
    struct bit_nfa* nfa;
};

// The bytes a bracket expression at p (just after its "[") matches in the C locale, as
// regcomp reads it (NUL counted in [:cntrl:]); the length up to after its "]", or 0 when
// it holds what this does not follow (collating elements, equivalence classes).
std::size_t regex_bracket_set(const char* p, bool* set);

// What a pattern's shape alone tells, for users that keep their own regex_t (awk):
// the plain text some alternative of every match needs, and whether the whole pattern
// is one byte class (a bracket expression or one plain character, no repetition), so
// that each match is exactly one byte of that set.
struct regex_hints {
    regex_alternatives alts;  // case matters: none for REG_ICASE patterns
    const bool* single_set;   // 256 entries, or null
};
void regex_hints_compute(regex_hints* h, const char* pattern, int cflags);
// True when text[0..len) can hold no match.
[[nodiscard]] bool regex_hints_exclude(const regex_hints* h, const char* text, std::size_t len);
void regex_hints_free(regex_hints* h);

// regcomp with the shortcut worked out; returns regcomp's code (0 on success).
[[nodiscard]] int text_regex_compile(text_regex* r, const char* pattern, int cflags);
// Matches text[0..len) (NUL bytes allowed) as one whole string; fills m[0..nmatch)
// with offsets from text, -1 for groups that took no part.
[[nodiscard]] bool text_regex_match(const text_regex* r, const char* text, std::size_t len,
                                    std::size_t nmatch, regmatch_t* m);
// The same over text[0..len) searching from start only: "^" and word boundaries still
// see what lies before start. Offsets in m count from text.
[[nodiscard]] bool text_regex_match_from(const text_regex* r, const char* text, std::size_t len,
                                         std::size_t start, std::size_t nmatch, regmatch_t* m);
void text_regex_free(text_regex* r);
// A fixed string matched as plain text (grep -F); the text must outlive r.
void text_regex_fixed(text_regex* r, const char* text);
// The first occurrence in text[0..len) of the plain text a match needs (the literal or
// the required part), or null when there is none. Only for r with either.
[[nodiscard]] const char* text_regex_find(const text_regex* r, const char* text, std::size_t len);

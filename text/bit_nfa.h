// A bit-parallel matcher for the simple regular expressions most scripts use: whether a
// text holds a match, for patterns that are alternatives of single-byte items (plain
// bytes, ".", bracket expressions), each item at most once repeated by "*", "+" or "?",
// with "^" and "$" at an alternative's ends. One 64-bit word holds every state, so a
// text is read once, a few operations a byte, with no backtracking. Anything outside
// that shape (groups, intervals, back-references, case folding) is left to regexec,
// which stays the reference: the differential fuzz target compares the two.
#pragma once

#include <cstddef>
#include <cstdint>

struct bit_nfa {
    std::uint64_t byte_mask[256]; // bit i: the byte may stand for item i
    std::uint64_t first;          // first item of each alternative without "^"
    std::uint64_t first_anchored; // first item of each alternative with "^"
    std::uint64_t repeat;         // items under "*" or "+"
    std::uint64_t last;           // last item of each alternative without "$"
    std::uint64_t last_anchored;  // last item of each alternative with "$"
    std::uint64_t optional;       // items under "*" or "?"
    std::uint64_t first_of_alt;   // the first item of every alternative
    std::uint64_t anchored_items; // every item of the alternatives with "^"
    bool start_byte[256];         // bytes that can begin a match of an alternative without "^"
    bool may_skip;                // with no state alive, bytes not in start_byte can be skipped
    bool always;                  // the pattern has no item and matches every text ("", "^")
    bool empty_whole;             // the pattern is "^$": it matches only the empty text
    bool newline_sensitive;       // compiled for REG_NEWLINE: texts with a newline are not ours
};

// Builds the matcher for a pattern of regcomp's dialect (cflags: REG_EXTENDED,
// REG_NEWLINE, REG_ICASE, REG_NOSUB); false when the pattern is not of the shape above.
[[nodiscard]] bool bit_nfa_compile(bit_nfa* n, const char* pattern, int cflags);

// Whether text[0..len) holds a match: 1 yes, 0 no, -1 when regexec must tell (a NUL
// byte, or a newline in a pattern compiled for REG_NEWLINE).
[[nodiscard]] int bit_nfa_search(const bit_nfa* n, const char* text, std::size_t len);
// The same for a C string of length len (no NUL byte to look for).
[[nodiscard]] int bit_nfa_search_string(const bit_nfa* n, const char* text, std::size_t len);

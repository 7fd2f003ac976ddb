// Option bits by name: the flag word of zx_getopt_ulflags has one bit per option letter,
// in the order of the letters in the option string, and these helpers compute a bit from
// the string and the letter at compile time instead of a hand-counted shift.
#pragma once

#include <cstdint>
#include <string_view>

namespace zx {

namespace detail {
// Never defined: calling it in a constant evaluation is what makes a bad letter a
// compile error.
void opt_bit_letter_is_not_an_option();
} // namespace detail

// The bit of `letter` in the flag word for option string `opts`: "+" or "-" at the start
// is skipped, every ":" belongs to the letter before it, the first letter is bit 0 and
// only the first 32 letters have a bit.
consteval std::uint32_t opt_bit(std::string_view opts, char letter)
{
    std::size_t i = 0;
    if (!opts.empty() && (opts[0] == '+' || opts[0] == '-'))
        i = 1;
    unsigned position = 0;
    for (; i < opts.size() && position < 32; ++i) {
        if (opts[i] == ':')
            continue;
        if (opts[i] == letter)
            return std::uint32_t{1} << position;
        ++position;
    }
    detail::opt_bit_letter_is_not_an_option();
    return 0;
}

// The bits of several letters ORed together: opt_bits("pdRfiar", "ar").
consteval std::uint32_t opt_bits(std::string_view opts, std::string_view letters)
{
    std::uint32_t mask = 0;
    for (char c : letters)
        mask |= opt_bit(opts, c);
    return mask;
}

// Bit 31 of the flag word: an option was given together with one it conflicts with.
inline constexpr std::uint32_t opt_conflict = std::uint32_t{1} << 31;

} // namespace zx

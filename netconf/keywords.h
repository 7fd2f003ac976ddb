// Packed keyword tables: the byte sequences that route, vconfig and smuxctl search, built
// at compile time from a readable list so that no length byte is counted by hand.
//
// Three entry shapes, each ended where a length steps onto a zero byte:
//   route:   [length][value] keyword NUL           length = the whole entry
//   value:   [value][length] keyword NUL           length = from this length byte to the next
//   command: [argc][code][length] keyword NUL      length = from this length byte to the next
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <strings.h>

namespace zx {

struct keyword {
    std::string_view word;
    unsigned char value;     // the value, or the command code
    unsigned char argc = 0;  // command tables: the argument count, program name included
};

enum class keyword_shape { route, value, command };

namespace detail {
// Never defined: reaching it in a constant evaluation makes a bad list a compile error.
void keyword_must_be_short_and_not_empty();

// Bytes before the length byte of an entry.
constexpr std::size_t keyword_lead(keyword_shape shape)
{
    return shape == keyword_shape::route ? 0 : shape == keyword_shape::value ? 1 : 2;
}

template <std::size_t N>
consteval std::size_t packed_size(const keyword (&list)[N], keyword_shape shape)
{
    std::size_t n = 0;
    for (const keyword& k : list)
        n += keyword_lead(shape) + 1 + (shape == keyword_shape::route ? 1 : 0) + k.word.size() + 1;
    // The zero bytes the last length steps onto: a whole empty entry head.
    return n + keyword_lead(shape) + 1;
}
} // namespace detail

// The packed bytes of `list` in the given shape.
template <const auto& List, keyword_shape Shape>
consteval auto pack_keywords()
{
    std::array<unsigned char, detail::packed_size(List, Shape)> out{};
    std::size_t at = 0;
    for (const keyword& k : List) {
        const std::size_t text = k.word.size() + 1;
        if (k.word.empty() || text + 3 > 255)
            detail::keyword_must_be_short_and_not_empty();
        switch (Shape) {
        case keyword_shape::route:
            out[at++] = static_cast<unsigned char>(2 + text);
            out[at++] = k.value;
            break;
        case keyword_shape::value:
            out[at++] = k.value;
            out[at++] = static_cast<unsigned char>(1 + text + 1);
            break;
        case keyword_shape::command:
            out[at++] = k.argc;
            out[at++] = k.value;
            out[at++] = static_cast<unsigned char>(1 + text + 2);
            break;
        }
        for (char c : k.word)
            out[at++] = static_cast<unsigned char>(c);
        out[at++] = 0;
    }
    return out;
}

// Route tables: the value of the entry whose keyword equals word exactly, or 0.
inline int packed_route_lookup(const unsigned char* table, const char* word)
{
    for (const unsigned char* p = table; *p; p += *p) {
        if (std::string_view(reinterpret_cast<const char*>(p + 2)) == word)
            return p[1];
    }
    return 0;
}

// Value and command tables: the length byte of the entry whose keyword equals word,
// ignoring case, or null. The value is p[-1]; a command's argc is p[-2].
inline const unsigned char* packed_find(const unsigned char* table, keyword_shape shape,
                                        const char* word)
{
    for (const unsigned char* p = table + detail::keyword_lead(shape); *p; p += *p) {
        if (strcasecmp(reinterpret_cast<const char*>(p + 1), word) == 0)
            return p;
    }
    return nullptr;
}

} // namespace zx

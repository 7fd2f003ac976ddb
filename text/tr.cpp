// tr: translates, deletes or squeezes the bytes of standard input onto standard output.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "common/escape.h"
#include "common/xfuncs.h"

namespace {

// Expands the STRING operands into ordered byte lists, turns those into a 256-entry translation
// map and two membership tables, then filters standard input through them block by block. List
// order matters only for the map, which pairs the two lists by position; deleting and squeezing
// ask only whether a byte is a member. The tables must be complete before the first read, since
// the loop only looks bytes up. Output gathers in one buffer, written when full and once more at
// the end.
constexpr std::size_t set_limit = 4096;
constexpr std::size_t io_block = 4096;

// A STRING expanded into the bytes it stands for; at most set_limit of them.
struct byte_list {
    unsigned char bytes[set_limit];
    std::size_t size = 0;

    void add(unsigned c)
    {
        // Bytes past the limit are dropped silently, so a long STRING is cut short instead of
        // overrunning the array.
        if (size < set_limit)
            bytes[size++] = static_cast<unsigned char>(c);
    }
    void add_range(unsigned first, unsigned last)
    {
        // Both ends are included, and a reversed range adds nothing: "a-c" gives a, b, c, while
        // "c-a" gives an empty list.
        for (unsigned c = first; c <= last && size < set_limit; ++c)
            add(c);
    }
};

// The classes of the C locale, written "[:name:]" inside a STRING.
struct char_class {
    const char* name;
    int (*test)(int);
};
// These tests work on ASCII ranges whatever the locale is. All of them are false above 127, so no
// class contains such a byte.
int is_blank(int c) { return c == ' ' || c == '\t'; }
int is_alnum(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int is_cntrl(int c) { return c < 32 || c == 127; }
int is_digit(int c) { return c >= '0' && c <= '9'; }
int is_graph(int c) { return c > 32 && c < 127; }
int is_lower(int c) { return c >= 'a' && c <= 'z'; }
int is_print(int c) { return c >= 32 && c < 127; }
int is_punct(int c) { return is_graph(c) && !is_alnum(c); }
int is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int is_upper(int c) { return c >= 'A' && c <= 'Z'; }
int is_xdigit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr char_class classes[] = {
    {"alnum", is_alnum}, {"alpha", is_alpha}, {"blank", is_blank}, {"cntrl", is_cntrl},
    {"digit", is_digit}, {"graph", is_graph}, {"lower", is_lower}, {"print", is_print},
    {"punct", is_punct}, {"space", is_space}, {"upper", is_upper}, {"xdigit", is_xdigit},
};

// One byte of the text at *p: a backslash escape or the character itself.
unsigned take_char(const char** p)
{
    // A backslash that ends the text has nothing to escape and is taken as itself.
    if (**p == '\\' && (*p)[1]) {
        ++*p;
        return static_cast<unsigned char>(zx_process_escape_sequence(p));
    }
    return static_cast<unsigned char>(*(*p)++);
}

// "[:name:]" at p: adds the class and returns the text after it, else null.
const char* take_class(const char* p, byte_list& out)
{
    if (p[0] != '[' || p[1] != ':')
        return nullptr;
    for (const char_class& c : classes) {
        std::size_t n = strlen(c.name);
        // The name must be followed at once by ":]". The tests run left to right and stop at the
        // first mismatch, so nothing is read past the terminating NUL.
        if (strncmp(p + 2, c.name, n) == 0 && p[2 + n] == ':' && p[3 + n] == ']') {
            // Members go in by ascending byte value, which lets "[:lower:]" and "[:upper:]" pair
            // up letter by letter in the map.
            for (unsigned b = 0; b < 256; ++b)
                if (c.test(static_cast<int>(b)))
                    out.add(b);
            // The 4 covers "[:" and ":]": for "[:digit:]" n is 5 and the text goes on after 9
            // characters.
            return p + 4 + n;
        }
    }
    return nullptr;
}

// Appends to out without clearing it. The forms are tried from the most specific to the least: a
// class, a bracketed range, a lone bracket, then a plain range or single byte.
void expand(const char* p, byte_list& out)
{
    while (*p) {
        if (const char* after = take_class(p, out)) {
            p = after;
            continue;
        }
        // "[a-z]": the character after the last is the closing bracket, whatever it is.
        if (*p == '[' && p[1] && p[2] == '-' && p[3] && p[4]) {
            // Works on a copy of the position, so that a failed attempt leaves p at the bracket
            // for the cases below.
            const char* q = p + 1;
            unsigned first = take_char(&q);
            if (*q == '-' && q[1]) {
                ++q;
                unsigned last = take_char(&q);
                // An escape as the last character can use up the text that p[4] promised; with no
                // closing character left, this is not a bracketed range.
                if (*q) {
                    out.add_range(first, last);
                    p = q + 1;
                    continue;
                }
            }
        }
        // A bracket that opens nothing stands for itself and never starts a range: "[-a" gives the
        // three bytes "[", "-" and "a".
        if (*p == '[') {
            out.add('[');
            ++p;
            continue;
        }
        unsigned c = take_char(&p);
        // A "-" at the very end is no range and is added as a plain byte on the next round.
        if (*p == '-' && p[1]) {
            ++p;
            out.add_range(c, take_char(&p));
            continue;
        }
        out.add(c);
    }
}

void write_or_die(const unsigned char* buffer, std::size_t size)
{
    if (zx_full_write(1, buffer, size) != static_cast<ssize_t>(size))
        zx_perror_msg_and_die(zx_msg_write_error);
}

} // namespace

int tr_main(int argc, char** argv)
{
    bool complement = false, del = false, squeeze = false;
    int index = 1;
    if (argc > 1 && argv[1][0] == '-') {
        for (const char* o = argv[1] + 1; *o; ++o) {
            if (*o == 'c')
                complement = true;
            else if (*o == 'd')
                del = true;
            else if (*o == 's')
                squeeze = true;
            else
                zx_show_usage();
        }
        index = 2;
    }
    if (index >= argc)
        zx_show_usage();

    unsigned char map[256];
    bool in_set1[256] = {}, in_set2[256] = {};
    // The map starts as the identity, so bytes outside STRING1 pass unchanged.
    for (unsigned i = 0; i < 256; ++i)
        map[i] = static_cast<unsigned char>(i);

    static byte_list list1, list2;
    expand(argv[index], list1);
    // Replaces the list by every byte it lacks, in ascending order. This must come before the map
    // and in_set1 are built, so that translating, deleting and squeezing all see the complement.
    if (complement) {
        bool seen[256] = {};
        for (std::size_t i = 0; i < list1.size; ++i)
            seen[list1.bytes[i]] = true;
        list1.size = 0;
        for (unsigned b = 0; b < 256; ++b)
            if (!seen[b])
                list1.add(b);
    }
    if (index + 1 < argc) {
        if (!argv[index + 1][0])
            zx_error_msg_and_die("STRING2 cannot be empty");
        expand(argv[index + 1], list2);
        std::size_t j = 0;
        unsigned char last = 0;
        // When STRING2 is shorter, its last byte serves for the rest: "abc" to "xy" maps a to x,
        // and both b and c to y. If STRING1 repeats a byte, its last pairing wins.
        for (std::size_t i = 0; i < list1.size; ++i) {
            if (j < list2.size)
                last = list2.bytes[j++];
            // An expansion can come out empty ("z-a"): nothing to translate to then.
            if (list2.size)
                map[list1.bytes[i]] = last;
        }
    }
    for (std::size_t i = 0; i < list1.size; ++i)
        in_set1[list1.bytes[i]] = true;
    for (std::size_t i = 0; i < list2.size; ++i)
        in_set2[list2.bytes[i]] = true;

    unsigned char in[io_block], out[io_block];
    std::size_t out_size = 0;
    // No byte equals -1, so the first output byte is never taken for a repeat.
    int last = -1;
    for (;;) {
        ssize_t n = read(0, in, sizeof in);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (!del && !squeeze) {
            // Plain translation: a table look-up per byte, no other test.
            for (std::size_t k = 0; k < static_cast<std::size_t>(n);) {
                // The buffer is emptied whenever it fills, so there is room for at least one byte
                // here and k always advances. With 1000 bytes pending, a block of 4096 is split
                // into 3096 and 1000.
                std::size_t chunk = sizeof out - out_size;
                if (chunk > static_cast<std::size_t>(n) - k)
                    chunk = static_cast<std::size_t>(n) - k;
                unsigned char* o = out + out_size;
                const unsigned char* from = in + k;
                std::size_t i = 0;
                for (; i + 4 <= chunk; i += 4) {
                    o[i] = map[from[i]];
                    o[i + 1] = map[from[i + 1]];
                    o[i + 2] = map[from[i + 2]];
                    o[i + 3] = map[from[i + 3]];
                }
                for (; i < chunk; ++i)
                    o[i] = map[from[i]];
                out_size += chunk;
                k += chunk;
                if (out_size == sizeof out) {
                    write_or_die(out, out_size);
                    out_size = 0;
                }
            }
            continue;
        }
        for (ssize_t k = 0; k < n; ++k) {
            unsigned char c = in[k];
            // A deleted byte leaves last alone, so equal bytes on either side of it still count as
            // neighbours: "aba" with -ds, "b" and "a" comes out as "a".
            if (del && in_set1[c])
                continue;
            unsigned char r = map[c];
            // Repeats are judged after translation: with -s, "ab" and "x", the input "ab" gives a
            // single x.
            if (squeeze && r == last && (in_set1[c] || in_set2[r]))
                continue;
            last = r;
            out[out_size++] = r;
            if (out_size == sizeof out) {
                write_or_die(out, out_size);
                out_size = 0;
            }
        }
    }
    // The last block fails like any other: a lost tail is not a success.
    if (out_size)
        write_or_die(out, out_size);
    return 0;
}

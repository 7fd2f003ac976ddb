// wc: counts the lines, words and bytes of files and the length of their longest line.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <cstring>

#include "common/getopt_ulflags.h"
#include "common/xfuncs.h"

namespace {

constexpr const char wc_opts[] = "lwcL";
constexpr auto opt_lines = zx::opt_bit(wc_opts, 'l');
constexpr auto opt_words = zx::opt_bit(wc_opts, 'w');
constexpr auto opt_bytes = zx::opt_bit(wc_opts, 'c');
constexpr auto opt_longest = zx::opt_bit(wc_opts, 'L');

enum count_index { count_lines, count_words, count_bytes, count_longest, count_total };

// What a byte does to the counters.
enum byte_kind : unsigned char {
    k_other,     // counts only as a byte
    k_word,      // printable, not blank: starts or continues a word
    k_blank,     // the blank: ends a word, advances the position
    k_tab,       // ends a word, position to the next multiple of 8
    k_newline,   // ends a word and a line
    k_vtab,      // ends a word, compares the position, keeps it
    k_return,    // form feed and carriage return: ends a word, compares, resets
};

constexpr auto byte_kinds = [] {
    struct table {
        byte_kind k[256];
    } t{};
    for (int c = 33; c < 127; ++c)
        t.k[c] = k_word;
    t.k[static_cast<unsigned char>(' ')] = k_blank;
    t.k[static_cast<unsigned char>('\t')] = k_tab;
    t.k[static_cast<unsigned char>('\n')] = k_newline;
    t.k[static_cast<unsigned char>('\v')] = k_vtab;
    t.k[static_cast<unsigned char>('\f')] = k_return;
    t.k[static_cast<unsigned char>('\r')] = k_return;
    return t;
}();

// Newlines in a block, a machine word at a time: a byte of w ^ "\n\n..." is zero
// exactly where the block holds a newline, and the high bit of each byte of
// ((x & 0x7f..) + 0x7f..) | x is set exactly where x is not zero.
unsigned long long count_newlines(const unsigned char* p, std::size_t n)
{
    using word = std::uintptr_t;
    constexpr word ones = ~word{0} / 0xff;
    constexpr word low7 = ones * 0x7f;
    constexpr word high = ones * 0x80;
    unsigned long long total = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Where the compiler has 16-byte vectors: a byte counter per lane, added up before
    // any lane can pass 255.
    typedef unsigned char v16 __attribute__((vector_size(16)));
    const v16 newline = v16{} + '\n';
    while (i + 16 <= n) {
        v16 acc = {};
        std::size_t stop = i + 16 * 255 < n ? i + 16 * 255 : n;
        for (; i + 16 <= stop; i += 16) {
            v16 v;
            memcpy(&v, p + i, 16);
            acc -= reinterpret_cast<v16>(v == newline);
        }
        for (int k = 0; k < 16; ++k)
            total += acc[k];
    }
#endif
    for (; i + sizeof(word) <= n; i += sizeof(word)) {
        word w;
        memcpy(&w, p + i, sizeof w);
        word x = w ^ (ones * '\n');
        word nonzero = ((x & low7) + low7) | x;
        // One bit per newline byte; the multiplication adds the bytes into the top one.
        total += ((((~nonzero & high) >> 7) * ones) >> ((sizeof(word) - 1) * 8));
    }
    for (; i < n; ++i)
        total += p[i] == '\n';
    return total;
}

struct counts {
    unsigned long long n[count_total] = {};
};

// Counts one stream; returns false on a read error.
bool count_stream(FILE* f, counts& c, bool lines_only)
{
    static unsigned char buffer[65536];
    unsigned long long lines = 0, words = 0, bytes = 0, longest = 0, pos = 0;
    bool in_word = false;
    std::size_t n;
    // Straight from the descriptor: the stream's own buffer would only copy twice.
    int fd = fileno(f);
    ssize_t got;
    bool failed = false;
    for (;;) {
        got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            failed = got < 0;
            break;
        }
        n = static_cast<std::size_t>(got);
        bytes += n;
        if (lines_only) {
            lines += count_newlines(buffer, n);
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
            switch (byte_kinds.k[buffer[i]]) {
            case k_other:
                break;
            case k_word:
                in_word = true;
                ++pos;
                break;
            case k_blank:
                words += in_word;
                in_word = false;
                ++pos;
                break;
            case k_tab:
                words += in_word;
                in_word = false;
                pos = (pos | 7) + 1;
                break;
            case k_newline:
                ++lines;
                [[fallthrough]];
            case k_return:
                words += in_word;
                in_word = false;
                if (pos > longest)
                    longest = pos;
                pos = 0;
                break;
            case k_vtab:
                words += in_word;
                in_word = false;
                if (pos > longest)
                    longest = pos;
                break;
            }
        }
    }
    // The end of the file ends a word and a line as a carriage return would.
    words += in_word;
    if (pos > longest)
        longest = pos;
    c.n[count_lines] = lines;
    c.n[count_words] = words;
    c.n[count_bytes] = bytes;
    c.n[count_longest] = longest;
    return !failed;
}

void print_counts(const counts& c, unsigned columns, const char* name)
{
    const char* fmt = "%7llu";
    for (int i = 0; i < count_total; ++i) {
        if (columns & (1u << i)) {
            zx_printf(fmt, c.n[i]);
            fmt = " %7llu";
        }
    }
    if (name == zx_msg_standard_input)
        zx_printf("\n");
    else
        zx_printf(" %s\n", name);
}

} // namespace

int wc_main(int argc, char** argv)
{
    static_assert(opt_lines == 1 && opt_words == 2 && opt_bytes == 4 && opt_longest == 8);
    unsigned columns = zx_getopt_ulflags(argc, argv, wc_opts);
    if (!columns)
        columns = opt_lines | opt_words | opt_bytes;
    // Lines and bytes alone need no look at the other bytes.
    bool lines_only = !(columns & (opt_words | opt_longest));

    static const char* const standard_input[] = {zx_msg_standard_input, nullptr};
    const char* const* operands = optind < argc ? argv + optind : standard_input;
    int status = 0;
    int files = 0;
    counts total;
    for (; *operands; ++operands) {
        const char* name = *operands;
        ++files;
        FILE* f = zx_wfopen_input(name);
        if (!f) {
            status = 1;
            continue;
        }
        counts c;
        if (!count_stream(f, c, lines_only)) {
            zx_perror_msg("%s", name);
            status = 1;
        }
        zx_fclose_nonstdin(f);
        for (int i = 0; i < count_longest; ++i)
            total.n[i] += c.n[i];
        if (c.n[count_longest] > total.n[count_longest])
            total.n[count_longest] = c.n[count_longest];
        print_counts(c, columns, name);
    }
    if (files > 1)
        print_counts(total, columns, "total");
    zx_fflush_stdout_and_exit(status);
}

// grep, egrep, fgrep: print the lines of files that match (or miss) a list of patterns,
// with names, numbers and context lines, or only counts or file names.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/getopt_ulflags.h"
#include "common/strutil.h"
#include "common/xfuncs.h"
#include "text/text_regex.h"

namespace {

// -x and -w come after the letters of the usage text, so those keep their bits.
constexpr const char grep_opts[] = "lnqvscFiHhe:f:LA:B:C:Exw";
constexpr auto opt_l = zx::opt_bit(grep_opts, 'l');
constexpr auto opt_n = zx::opt_bit(grep_opts, 'n');
constexpr auto opt_q = zx::opt_bit(grep_opts, 'q');
constexpr auto opt_v = zx::opt_bit(grep_opts, 'v');
constexpr auto opt_s = zx::opt_bit(grep_opts, 's');
constexpr auto opt_c = zx::opt_bit(grep_opts, 'c');
constexpr auto opt_F = zx::opt_bit(grep_opts, 'F');
constexpr auto opt_i = zx::opt_bit(grep_opts, 'i');
constexpr auto opt_H = zx::opt_bit(grep_opts, 'H');
constexpr auto opt_h = zx::opt_bit(grep_opts, 'h');
constexpr auto opt_e = zx::opt_bit(grep_opts, 'e');
constexpr auto opt_f = zx::opt_bit(grep_opts, 'f');
constexpr auto opt_L = zx::opt_bit(grep_opts, 'L');
constexpr auto opt_A = zx::opt_bit(grep_opts, 'A');
constexpr auto opt_B = zx::opt_bit(grep_opts, 'B');
constexpr auto opt_C = zx::opt_bit(grep_opts, 'C');
constexpr auto opt_E = zx::opt_bit(grep_opts, 'E');
constexpr auto opt_x = zx::opt_bit(grep_opts, 'x');
constexpr auto opt_w = zx::opt_bit(grep_opts, 'w');
// Bits follow the order of the letters, and colons take none: l is bit 0, L is the thirteenth
// letter and so bit 12, 0x1000. These checks catch a reordering of the option string.
static_assert(opt_l == 0x1 && opt_s == 0x10 && opt_h == 0x200 && opt_L == 0x1000 && opt_E == 0x10000);
static_assert(opt_e == 0x400 && opt_f == 0x800 && opt_A == 0x2000 && opt_B == 0x4000 && opt_C == 0x8000);

// One pattern: a fixed string (-F) or a compiled expression.
struct pattern {
    const char* text;
    std::size_t len;
    text_regex regex;
};

// A context line held back in case a later line is selected. The text is a heap copy, because the
// reader's buffer moves on, and it is not zero-terminated.
struct saved_line {
    char* text;       // null: the slot is empty
    std::size_t len;
};

constinit std::uint32_t opts = 0;
constinit pattern* patterns = nullptr;
constinit std::size_t pattern_count = 0;
// A balance of votes: -H adds one, -h takes one away, and more than one file operand adds one. So
// -h with several files ends at 0 and prints no names.
constinit int print_filenames = 0;       // names are printed when above 0
constinit unsigned long before_count = 0;
constinit unsigned long after_count = 0;
// A ring of before_count slots, allocated only when that count is not 0.
constinit saved_line* before_buffer = nullptr;
constinit unsigned long last_printed = 0; // not reset between files
constinit const char* cur_file = nullptr;

// Reads a stream in large blocks and hands out its lines (without the line end).
struct line_reader {
    int fd;
    char* buf;
    std::size_t cap;
    std::size_t start;
    std::size_t end;
    bool eof;
    bool error;
    // Raised on each refill, even when no byte moves, because new data also outdates a search that
    // had reached the old end.
    unsigned long generation;   // counts the times the buffer moved

    // The line points into buf and holds good only until the next call, which may move or
    // reallocate the buffer. A last line without a newline is handed out as well.
    bool next(const char** line, std::size_t* len)
    {
        for (;;) {
            if (start < end) {
                auto* nl = static_cast<char*>(memchr(buf + start, '\n', end - start));
                if (nl) {
                    *line = buf + start;
                    *len = static_cast<std::size_t>(nl - (buf + start));
                    start += *len + 1;
                    return true;
                }
                if (eof) {
                    *line = buf + start;
                    *len = end - start;
                    start = end;
                    return true;
                }
            } else if (eof) {
                return false;
            }
            // Keep the unfinished line, then read more after it.
            ++generation;
            // Moving the unfinished line to the front frees the space of lines already handed out,
            // so the buffer grows only when a single line fills it.
            if (start) {
                memmove(buf, buf + start, end - start);
                end -= start;
                start = 0;
            }
            // A full buffer would make read ask for 0 bytes, and its return of 0 would pass for
            // the end of the file.
            if (end == cap) {
                cap *= 2;
                buf = static_cast<char*>(xrealloc(buf, cap));
            }
            ssize_t n;
            do
                n = read(fd, buf + end, cap - end);
            while (n < 0 && errno == EINTR);
            // An error also ends the stream, so the bytes already read are still handed out before
            // grep_file reports it.
            if (n < 0)
                error = true;
            if (n <= 0)
                eof = true;
            else
                end += static_cast<std::size_t>(n);
        }
    }
};

bool is_word_char(char c)
{
    // Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 'a' (0x61). Bytes
    // outside ASCII do not count as word characters.
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
}

// -x: a match of the whole line; -w: a match with no word character next to it.
// POSIX matching is leftmost-longest, so the first match from the start covers the
// whole line whenever any match does.
bool strict_match(const pattern& p, const char* line, std::size_t len)
{
    // -x takes precedence over -w, which needs no check of its own here since a whole-line match
    // has no neighbours.
    if (opts & opt_x) {
        if (opts & opt_F)
            return len == p.len && memcmp(line, p.text, len) == 0;
        regmatch_t m[1];
        return text_regex_match(&p.regex, line, len, 1, m) && m[0].rm_so == 0 &&
               static_cast<std::size_t>(m[0].rm_eo) == len;
    }
    // Looks at successive matches until one has free edges: for "cat" in "concat cat" the hit at 3
    // follows 'n' and is refused, the one at 7 is accepted. The bound includes len so that an
    // empty match at the end of the line, or in an empty line, is tried.
    for (std::size_t from = 0; from <= len;) {
        std::size_t so, eo;
        if (opts & opt_F) {
            const void* hit = memmem(line + from, len - from, p.text, p.len);
            if (!hit)
                return false;
            so = static_cast<std::size_t>(static_cast<const char*>(hit) - line);
            eo = so + p.len;
        } else {
            regmatch_t m[1];
            if (!text_regex_match_from(&p.regex, line, len, from, 1, m))
                return false;
            // The offsets are used as counted from the start of the line, not from the search
            // position.
            so = static_cast<std::size_t>(m[0].rm_so);
            eo = static_cast<std::size_t>(m[0].rm_eo);
        }
        if ((so == 0 || !is_word_char(line[so - 1])) && (eo == len || !is_word_char(line[eo])))
            return true;
        // Moving one past the start, rather than to the end, also finds overlapping matches and
        // makes progress after an empty one.
        from = so + 1;
    }
    return false;
}

// One matching pattern is enough, so the order of the list does not matter. With no patterns at
// all it returns false for each line.
bool line_matches(const char* line, std::size_t len)
{
    if (opts & (opt_x | opt_w)) {
        for (std::size_t i = 0; i < pattern_count; ++i)
            if (strict_match(patterns[i], line, len))
                return true;
        return false;
    }
    for (std::size_t i = 0; i < pattern_count; ++i) {
        const pattern& p = patterns[i];
        if (opts & opt_F) {
            if (memmem(line, len, p.text, p.len) || !p.len)
                return true;
        } else {
            regmatch_t m[1];
            // No match positions are asked for, in keeping with the REG_NOSUB that grep_main sets
            // when neither -x nor -w is given.
            if (text_regex_match(&p.regex, line, len, 0, m))
                return true;
        }
    }
    return false;
}

// The decoration follows both the name and the number: ':' for a selected line, '-' for a context
// line.
void grep_print_line(const char* line, std::size_t len, unsigned long number, char decoration)
{
    if ((before_count || after_count) && last_printed && last_printed < number - 1)
        fputs_unlocked("--\n", stdout);
    last_printed = number;
    if (print_filenames > 0)
        zx_printf("%s%c", cur_file, decoration);
    if (opts & opt_n)
        zx_printf("%lu%c", number, decoration);
    // Written by length, so a zero byte inside the line does not cut it short.
    fwrite_unlocked(line, 1, len, stdout);
    putc_unlocked('\n', stdout);
}

// What grep_main needs to know about a file; stop_all means that -q has its answer and no further
// file matters.
enum class file_result { none_selected, selected, stop_all };

file_result grep_file(int fd)
{
    // Kept between files so that the buffer, with any growth, is reused. The positions and flags
    // are reset below, while generation simply runs on.
    static line_reader r;
    if (!r.buf) {
        r.cap = 1 << 16;
        r.buf = static_cast<char*>(xmalloc(r.cap));
    }
    r.fd = fd;
    r.start = r.end = 0;
    r.eof = r.error = false;
    // Drops context left from the previous file, which would otherwise be printed ahead of this
    // one's first selected line.
    for (unsigned long i = 0; i < before_count; ++i) {
        free(before_buffer[i].text);
        before_buffer[i].text = nullptr;
    }

    unsigned long linenum = 0, count = 0, after_left = 0, wpos = 0;
    const bool invert = opts & opt_v;
    // With one pattern holding plain text, the text is searched in the whole buffer:
    // lines before its next occurrence cannot match, and when nothing is printed for
    // them they are skipped without being looked at.
    const text_regex* needle = nullptr;
    if (pattern_count == 1) {
        needle = &patterns[0].regex;
        if (!needle->literal && !needle->required)
            needle = nullptr;
    }
    // Skipped lines are not counted in linenum, so skipping is ruled out where numbers or context
    // are printed. With -v the lines without the text are the very ones selected.
    const bool may_skip = !invert && !before_count && !after_count && !(opts & opt_n);
    std::size_t hint = 0;             // offset of the next occurrence in the buffer
    // A value that the reader's counter does not hold, so the first line starts a search.
    unsigned long hint_generation = ~0UL;
    const char* line;
    std::size_t len;
    while (r.next(&line, &len)) {
        ++linenum;
        bool candidate = true;
        if (needle) {
            auto offset = static_cast<std::size_t>(line - r.buf);
            // The hint is good until the buffer is refilled or the lines have moved past it; one
            // search can thus serve many lines. With no occurrence it is set to r.end, which lies
            // beyond the text of each line.
            if (hint_generation != r.generation || hint < offset) {
                const char* hit = text_regex_find(needle, line, r.end - offset);
                hint = hit ? static_cast<std::size_t>(hit - r.buf) : r.end;
                hint_generation = r.generation;
            }
            // True only if the occurrence begins before this line ends. Otherwise the line is a
            // miss and the regex is not run.
            candidate = hint < offset + len;
            if (!candidate && may_skip) {
                // Straight to the line that holds the occurrence, or past every whole
                // line of the buffer when it holds none.
                const char* from = r.buf + hint;
                // At the end of input even an unterminated last line can be dropped. Before that,
                // the walk back stops at the start of the unfinished line, which stays in the
                // buffer because its remaining bytes may complete an occurrence.
                if (hint == r.end && r.eof)
                    from = r.buf + r.end;
                else
                    while (from > line && from[-1] != '\n')
                        --from;
                r.start = static_cast<std::size_t>(from - r.buf);
                continue;
            }
        }
        if ((candidate && line_matches(line, len)) != invert) {
            if (opts & opt_q)
                return file_result::stop_all;
            // The count is still 0 here, so going on to the end of the function would print the
            // name of a file that did match.
            if (opts & opt_L)
                return file_result::selected;
            ++count;
            // One selected line settles it; the name is printed after the loop.
            if (opts & opt_l)
                break;
            if (opts & opt_c)
                continue;
            for (unsigned long i = 0; i < before_count; ++i) {
                saved_line& s = before_buffer[(wpos + i) % before_count];
                if (!s.text)
                    continue;
                grep_print_line(s.text, s.len, linenum - before_count + i, '-');
                free(s.text);
                s.text = nullptr;
            }
            // Each selected line restarts the trailing context, so neighbouring groups run
            // together.
            after_left = after_count;
            grep_print_line(line, len, linenum, ':');
            continue;
        }
        // A line printed as trailing context is not saved as well, or it would appear again before
        // the next match.
        if (after_left) {
            grep_print_line(line, len, linenum, '-');
            --after_left;
        } else if (before_count) {
            saved_line& s = before_buffer[wpos];
            free(s.text);
            s.text = static_cast<char*>(xmalloc(len + 1));
            memcpy(s.text, line, len);
            s.len = len;
            wpos = (wpos + 1) % before_count;
        }
    }
    if (r.error && !(opts & opt_s))
        zx_perror_msg("%s", cur_file);
    if (opts & opt_c) {
        if (print_filenames > 0)
            zx_printf("%s:", cur_file);
        zx_printf("%lu\n", count);
    }
    if ((opts & opt_l) && count)
        zx_printf("%s\n", cur_file);
    if ((opts & opt_L) && !count)
        zx_printf("%s\n", cur_file);
    return count ? file_result::selected : file_result::none_selected;
}

// strtoul turns "-1" into the largest unsigned long, which the limit then rejects; a number too
// large for the type is caught through errno.
unsigned long context_length(const char* text)
{
    errno = 0;
    char* end;
    unsigned long n = strtoul(text, &end, 10);
    // A count whose buffer would not fit in memory is as invalid as trailing junk.
    if (*end || errno || n > 0x7fffffffUL / sizeof(saved_line))
        zx_error_msg_and_die("invalid context length argument");
    return n;
}

} // namespace

int grep_main(int argc, char** argv)
{
    llist_t* pattern_list = nullptr;
    llist_t* pattern_files = nullptr;
    char* a_arg = nullptr;
    char* b_arg = nullptr;
    char* c_arg = nullptr;
    zx_opt_complementaly = "H-h:e*:f*:C-AB";
    // The pointers follow the order of the letters that take an argument: e, f, A, B, C.
    opts = zx_getopt_ulflags(argc, argv, grep_opts, &pattern_list, &pattern_files, &a_arg, &b_arg, &c_arg);
    if (opts & opt_A)
        after_count = context_length(a_arg);
    if (opts & opt_B)
        before_count = context_length(b_arg);
    // -C fills in only a side whose own bit is not set: with 3 here and just the A bit set,
    // after_count keeps its value and before_count becomes 3.
    if (c_arg) {
        unsigned long n = context_length(c_arg);
        if (!(opts & opt_A))
            after_count = n;
        if (!(opts & opt_B))
            before_count = n;
    }
    // These modes print no lines, so context and numbers have no use. Clearing them also lets
    // grep_file skip lines, and it must happen before the ring is allocated.
    if (opts & (opt_c | opt_l | opt_q | opt_L)) {
        before_count = after_count = 0;
        opts &= ~opt_n;
    }
    // Zeroed memory makes each slot start out empty.
    if (before_count)
        before_buffer = static_cast<saved_line*>(xcalloc(before_count, sizeof(saved_line)));
    if (opts & opt_H)
        ++print_filenames;
    if (opts & opt_h)
        --print_filenames;

    for (llist_t* f = pattern_files; f; f = f->link) {
        FILE* in = zx_xfopen(f->data, "r");
        while (char* line = zx_get_chomped_line_from_file(in))
            pattern_list = llist_add_to(pattern_list, line);
        fclose(in);
    }
    // An empty -f file gives no pattern at all: the first operand stays a file.
    if (!pattern_list && !(opts & (opt_e | opt_f))) {
        if (optind >= argc)
            zx_show_usage();
        // Moving optind on keeps the pattern out of the file operands counted and opened below.
        pattern_list = llist_add_to(pattern_list, argv[optind++]);
    }

    for (llist_t* p = pattern_list; p; p = p->link)
        ++pattern_count;
    // An empty list still gets one element, so the request is not for zero bytes; pattern_count
    // stays 0.
    patterns = static_cast<pattern*>(xcalloc(pattern_count ? pattern_count : 1, sizeof(pattern)));
    // -x and -w look at where the match lies.
    int cflags = (opts & (opt_x | opt_w)) ? 0 : REG_NOSUB;
    if (zx_applet_name[0] == 'e' || (opts & opt_E))
        cflags |= REG_EXTENDED;
    if (opts & opt_i)
        cflags |= REG_ICASE;
    std::size_t k = 0;
    for (llist_t* p = pattern_list; p; p = p->link, ++k) {
        patterns[k].text = p->data;
        patterns[k].len = strlen(p->data);
        // Each pattern is compiled once, before any line is read.
        if (opts & opt_F)
            text_regex_fixed(&patterns[k].regex, p->data);
        else if (text_regex_compile(&patterns[k].regex, p->data, cflags) != 0) {
            regex_t report;
            xregcomp(&report, p->data, cflags);
        }
    }

    static const char* const standard_input[] = {"-", nullptr};
    if (argc - optind > 1)
        ++print_filenames;
    // Both arrays end in a null pointer, which is what stops the loop.
    const char* const* files = optind < argc ? argv + optind : standard_input;
    bool any = false;
    for (; *files; ++files) {
        cur_file = *files;
        int fd = 0;
        if (strcmp(cur_file, "-") != 0) {
            fd = open(cur_file, O_RDONLY);
            // A file that cannot be opened is passed over and the others are still searched.
            if (fd < 0) {
                if (!(opts & opt_s))
                    zx_perror_msg("%s", cur_file);
                continue;
            }
        }
        file_result r = grep_file(fd);
        // Descriptor 0 stands for standard input and is left open.
        if (fd)
            close(fd);
        if (r == file_result::stop_all)
            zx_fflush_stdout_and_exit(0);
        if (r == file_result::selected)
            any = true;
    }
    // The status is 0 if a line was selected in at least one file, otherwise 1.
    zx_fflush_stdout_and_exit(any ? 0 : 1);
}

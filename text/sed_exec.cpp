// The stream editor's run: the pattern and hold spaces, the look-ahead line, the
// append queue and every command at run time.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/xfuncs.h"
#include "text/sed.h"

namespace {

// A line or a space of text; NUL bytes are part of it. no_newline marks the last line
// of a file that had no line end.
struct sed_text {
    // Null until something is stored. It must stay a malloc block, because read_line passes it to
    // getline, which may reallocate it and change cap.
    char* data;
    std::size_t len;
    std::size_t cap;
    bool no_newline;

    void reserve(std::size_t n)
    {
        // The extra byte is for the NUL kept after the text. Doubling starts at 128, so
        // reserve(300) on an empty text allocates 512.
        if (n + 1 > cap) {
            std::size_t c = cap ? cap : 128;
            while (c < n + 1)
                c *= 2;
            data = static_cast<char*>(xrealloc(data, c));
            cap = c;
        }
    }
    void assign(const char* s, std::size_t n)
    {
        reserve(n);
        // memmove because D passes the tail of this same buffer; that works only while n fits the
        // present capacity, since a reallocation would move the bytes s points to.
        memmove(data, s, n);
        len = n;
        data[len] = '\0';
    }
    void append(const char* s, std::size_t n)
    {
        reserve(len + n);
        memcpy(data + len, s, n);
        len += n;
        data[len] = '\0';
    }
    void append_char(char c)
    {
        reserve(len + 1);
        data[len++] = c;
        data[len] = '\0';
    }
};

// One queued text of a or r, written with a line end when the queue is flushed.
struct append_item {
    const char* text;
    std::size_t len;
    // True for file contents read by r, which are freed after writing; the text of a belongs to
    // its command record.
    bool owned;
};

constinit FILE* output = nullptr;      // standard output or the -i temporary file
constinit bool output_pending = false; // the pending line end of the output
constinit long linenum = 0;            // lines read over all inputs
// What an empty s expression refers to: the last own expression an s used, or the start address of
// a command that was selected. It borrows from the command records.
constinit text_regex* previous_regex = nullptr;
constinit bool substituted = false;    // for t
constinit sed_text pattern = {};
constinit sed_text hold = {};
constinit sed_text lookahead = {};
constinit sed_text scratch = {};       // where a substitution builds its result
constinit append_item* append_queue = nullptr;
constinit std::size_t append_count = 0;
constinit std::size_t append_cap = 0;

FILE* out_stream() { return output ? output : stdout; }

void queue_append(const char* text, std::size_t len, bool owned)
{
    if (append_count == append_cap) {
        append_cap = append_cap ? append_cap * 2 : 8;
        append_queue = static_cast<append_item*>(xrealloc(append_queue, append_cap * sizeof(append_item)));
    }
    append_queue[append_count++] = {text, len, owned};
}

void flush_append()
{
    for (std::size_t i = 0; i < append_count; ++i) {
        append_item& a = append_queue[i];
        output_pending = sed_write_line(out_stream(), output_pending, a.text, a.len, false);
        if (a.owned)
            free(const_cast<char*>(a.text));
    }
    append_count = 0;
}

// Reads one line into t; false at the end of the stream. The append queue is written
// before every read.
bool read_line(FILE* in, sed_text& t)
{
    flush_append();
    ssize_t n = getline(&t.data, &t.cap, in);
    if (n <= 0)
        return false;
    t.len = static_cast<std::size_t>(n);
    // n is at least 1 here, so the index is valid. "ab\n" gives len 2 with no_newline false; "ab"
    // at the end of a file gives len 2 with no_newline true.
    t.no_newline = t.data[t.len - 1] != '\n';
    if (!t.no_newline)
        t.data[--t.len] = '\0';
    return true;
}

void write_pattern(FILE* f, bool& pending, const sed_text& t)
{
    pending = sed_write_line(f, pending, t.data, t.len, t.no_newline);
}

// The whole file of r, queued as one text (its final line end dropped: the queue adds one).
void queue_file(const char* name)
{
    FILE* f = fopen(name, "r");
    if (!f)
        return;
    char* data = nullptr;
    std::size_t len = 0, cap = 0;
    char block[4096];
    std::size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) {
        if (len + n > cap) {
            cap = (len + n) * 2;
            data = static_cast<char*>(xrealloc(data, cap));
        }
        memcpy(data + len, block, n);
        len += n;
    }
    fclose(f);
    if (!len) {
        free(data);
        return;
    }
    // A file holding a single line end becomes an empty text, which the queue writes as one line
    // end again.
    if (data[len - 1] == '\n')
        --len;
    queue_append(data, len, true);
}

bool regex_matches(const text_regex* r, const sed_text& t)
{
    regmatch_t m[1];
    return text_regex_match(r, t.data, t.len, 0, m);
}

// s at run time: returns whether a replacement was made.
bool sed_substitute(sed_cmd* c)
{
    if (c->sub_match)
        previous_regex = c->sub_match;
    const text_regex* rx = previous_regex;
    if (!rx)
        zx_error_msg_and_die("No previous regexp.");
    regmatch_t m[10];
    const char* text = pattern.data;
    std::size_t len = pattern.len;
    if (!text_regex_match(rx, text, len, 10, m))
        return false;

    sed_text& out = scratch;
    out.len = 0;
    out.reserve(len);
    std::size_t pos = 0;
    unsigned count = 0;
    bool replaced = false;
    const char* rep = c->string;
    // At the top of each turn out holds the result for everything before pos, and the offsets in m
    // count from pos, not from the start of text. For s/a/b/2 on "aaa" the first a is copied with
    // pos 1, the second becomes b with pos 2 and ends the loop, and the rest is appended to give
    // "aba".
    for (;;) {
        std::size_t so = pos + static_cast<std::size_t>(m[0].rm_so);
        std::size_t eo = pos + static_cast<std::size_t>(m[0].rm_eo);
        if (so == eo && so == pos && count > 0) {
            // An empty match where the last one ended: step over one character.
            out.append_char(text[pos]);
            // Without this step pos would stay put and the same empty match would repeat for ever.
            // The index is in range because the loop goes on only while pos is below len.
            ++pos;
        } else {
            ++count;
            if (c->which_match && c->which_match != count) {
                out.append(text + pos, eo - pos);
                pos = eo;
            } else {
                out.append(text + pos, so - pos);
                for (const char* r = rep; *r; ++r) {
                    if (*r == '&') {
                        out.append(text + so, eo - so);
                    } else if (*r == '\\' && r[1]) {
                        ++r;
                        if (*r >= '1' && *r <= '9') {
                            const regmatch_t& g = m[*r - '0'];
                            if (g.rm_so >= 0)
                                out.append(text + pos + g.rm_so, static_cast<std::size_t>(g.rm_eo - g.rm_so));
                        } else {
                            out.append_char(*r);
                        }
                    } else {
                        out.append_char(*r);
                    }
                }
                pos = eo;
                replaced = true;
                if (c->which_match)
                    break;
            }
        }
        if (pos >= len)
            break;
        if (!text_regex_match(rx, text + pos, len - pos, 10, m))
            break;
    }
    out.append(text + pos, len - pos);
    // Reached without a replacement when the wanted match number does not exist, as with s/a/b/5
    // on "aaa"; the pattern space is unchanged and t will not jump on this command's account.
    if (!replaced)
        return false;
    // The flag has to be copied before the swap, as scratch still carries one from an earlier use.
    out.no_newline = pattern.no_newline;
    std::swap(pattern, scratch);
    substituted = true;
    if (c->sub_p)
        write_pattern(out_stream(), output_pending, pattern);
    if (c->file)
        write_pattern(c->file, c->no_newline, pattern);
    return true;
}

sed_cmd* find_label(const char* label)
{
    for (sed_cmd* c = sed.head; c; c = c->next)
        if (c->cmd == ':' && c->string && strcmp(c->string, label) == 0)
            return c;
    zx_error_msg_and_die("Can't find label for jump to `%s'", label);
}

// Whether the command is selected for this line; keeps its range state.
bool selected(sed_cmd* c, bool have_next)
{
    // The old state is saved because a range's end expression is not tried on the line that opened
    // the range, only from the next tested line on.
    bool was_in = c->in_match;
    bool matched;
    if (c->in_match)
        matched = true;
    else if (c->beg_line > 0)
        matched = linenum == c->beg_line;
    else if (c->beg_match || c->beg_line)
        matched = (c->beg_match && regex_matches(c->beg_match, pattern)) || (c->beg_line == -1 && !have_next);
    else
        matched = true;
    c->in_match = matched;
    if (matched) {
        if (!c->end_line && !c->end_match)
            c->in_match = false;
        else if (c->end_line > 0)
            c->in_match = linenum < c->end_line;
        else if (c->end_line == -1)
            c->in_match = have_next;
        else
            c->in_match = !(was_in && regex_matches(c->end_match, pattern));
    }
    // Inversion comes after the range is tracked, so ! changes which lines run the command but not
    // where the range begins and ends.
    bool runs = matched != c->invert;
    if (runs && c->beg_match)
        previous_regex = c->beg_match;
    return runs;
}

} // namespace

[[noreturn]] void sed_write_failed()
{
    fputs("Write failed.\n", stderr);
    exit(4);
}

// The line end missing from a file's last line is held back and written only if more output
// follows. After "a" without one and then "b" with one the stream holds "a\nb\n"; with nothing
// after "a" it stays without.
bool sed_write_line(FILE* stream, bool pending, const char* text, std::size_t len, bool no_newline)
{
    if (pending && putc_unlocked('\n', stream) == EOF)
        sed_write_failed();
    if (len && fwrite_unlocked(text, 1, len, stream) != len)
        sed_write_failed();
    if (!no_newline && putc_unlocked('\n', stream) == EOF)
        sed_write_failed();
    return no_newline;
}

// Clearing the pending flag keeps a line end owed to one file from starting the next. Null sends
// output to standard output again, so it must be passed before anything more is written once the
// stream is closed.
void sed_set_output(FILE* out)
{
    output = out;
    output_pending = false;
}

FILE* sed_output() { return out_stream(); }

// Each turn runs the command list over pattern while lookahead already holds the next line, which
// is how $ is recognised on a stream that cannot be rewound. linenum, hold and range states carry
// over from one call to the next, but the look-ahead does not cross streams, so $ holds on the
// last line of each one.
void sed_run_file(FILE* in)
{
    if (!read_line(in, pattern))
        return;
    bool have_next = read_line(in, lookahead);
    for (;;) {
        ++linenum;
        substituted = false;
        bool stop = false;   // q, n or N at the end: read no more of this stream
        bool print = !sed.quiet;
        sed_cmd* c = sed.head;
        while (c) {
            if (c->cmd == '}' || c->cmd == ':' || c->cmd == 'l') {
                c = c->next;
                continue;
            }
            if (c->cmd == '{') {
                bool runs = selected(c, have_next);
                if (!runs) {
                    sed_cmd* e = c->next;
                    while (e && e->cmd != '}')
                        e = e->next;
                    if (!e)
                        zx_error_msg_and_die("Unterminated {");
                    c = e;
                }
                c = c->next;
                continue;
            }
            if (!selected(c, have_next)) {
                c = c->next;
                continue;
            }
            sed_cmd* next = c->next;
            switch (c->cmd) {
            case '=':
                if (output_pending && putc_unlocked('\n', out_stream()) == EOF)
                    sed_write_failed();
                output_pending = false;
                if (fprintf(out_stream(), "%ld\n", linenum) < 0)
                    sed_write_failed();
                break;
            case 'a':
                queue_append(c->string, strlen(c->string), false);
                break;
            case 'b':
                next = c->string ? find_label(c->string) : nullptr;
                break;
            case 't':
                if (substituted) {
                    substituted = false;
                    next = c->string ? find_label(c->string) : nullptr;
                }
                break;
            case 'c':
                if (!c->in_match)
                    output_pending = sed_write_line(out_stream(), output_pending, c->string,
                                                    strlen(c->string), true);
                print = false;
                next = nullptr;
                break;
            case 'd':
                print = false;
                next = nullptr;
                break;
            case 'D': {
                auto* nl = static_cast<char*>(memchr(pattern.data, '\n', pattern.len));
                if (!nl) {
                    print = false;
                    next = nullptr;
                    break;
                }
                std::size_t cut = static_cast<std::size_t>(nl - pattern.data) + 1;
                // For "a\nb" cut is 2 and "b" remains. The script restarts on it with no read and
                // the same line number, so the queue is flushed here in place of the end of the
                // cycle.
                pattern.assign(pattern.data + cut, pattern.len - cut);
                flush_append();
                next = sed.head;
                break;
            }
            case 'g':
                pattern.assign(hold.data ? hold.data : "", hold.len);
                pattern.no_newline = false;
                break;
            case 'G':
                pattern.append_char('\n');
                pattern.append(hold.data ? hold.data : "", hold.len);
                pattern.no_newline = false;
                break;
            case 'h':
                hold.assign(pattern.data, pattern.len);
                break;
            case 'H':
                hold.append_char('\n');
                hold.append(pattern.data, pattern.len);
                break;
            case 'i':
                output_pending = sed_write_line(out_stream(), output_pending, c->string,
                                                strlen(c->string), true);
                break;
            case 'n':
                if (!have_next) {
                    // print is left as it is, so the current line is still written unless -n is
                    // set; N at the same point clears it and drops the text.
                    stop = true;
                    next = nullptr;
                    break;
                }
                if (!sed.quiet)
                    write_pattern(out_stream(), output_pending, pattern);
                // The read after this swap refills lookahead and flushes the queue, so text queued
                // by a before n follows the line written just above.
                std::swap(pattern, lookahead);
                have_next = read_line(in, lookahead);
                ++linenum;
                break;
            case 'N':
                if (!have_next) {
                    print = false;
                    stop = true;
                    next = nullptr;
                    break;
                }
                pattern.append_char('\n');
                pattern.append(lookahead.data, lookahead.len);
                // Both the text and the flag must be taken before the next read overwrites
                // lookahead.
                pattern.no_newline = lookahead.no_newline;
                have_next = read_line(in, lookahead);
                ++linenum;
                break;
            case 'p':
                write_pattern(out_stream(), output_pending, pattern);
                break;
            case 'P': {
                auto* nl = static_cast<char*>(memchr(pattern.data, '\n', pattern.len));
                if (nl)
                    output_pending = sed_write_line(out_stream(), output_pending, pattern.data,
                                                    static_cast<std::size_t>(nl - pattern.data), false);
                else
                    write_pattern(out_stream(), output_pending, pattern);
                break;
            }
            case 'q':
                have_next = false;
                stop = true;
                next = nullptr;
                break;
            case 'r':
                queue_file(c->string);
                break;
            case 's':
                sed_substitute(c);
                break;
            case 'w':
                if (c->file)
                    write_pattern(c->file, c->no_newline, pattern);
                break;
            case 'x':
                std::swap(pattern, hold);
                // On the first x the hold space has no buffer, and the commands that follow, such
                // as D with memchr, expect a real pointer.
                if (!pattern.data)
                    pattern.assign("", 0);
                pattern.no_newline = false;
                break;
            case 'y': {
                const auto* map = reinterpret_cast<const unsigned char*>(c->string);
                // The index is cast to unsigned char so that bytes from 0x80 up do not become
                // negative.
                for (std::size_t i = 0; i < pattern.len; ++i)
                    pattern.data[i] = static_cast<char>(map[static_cast<unsigned char>(pattern.data[i])]);
                break;
            }
            }
            c = next;
        }
        // The line goes out before the queue, which puts the text of a and r after it.
        if (print)
            write_pattern(out_stream(), output_pending, pattern);
        flush_append();
        if (stop || !have_next)
            break;
        std::swap(pattern, lookahead);
        have_next = read_line(in, lookahead);
    }
}

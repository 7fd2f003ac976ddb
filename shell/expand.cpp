// Word expansion: encoded words become the strings commands receive, through tilde
// expansion, parameter expansion with all its operators, command substitution,
// arithmetic, field splitting on IFS, pathname expansion and quote removal.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/xfuncs.h"
#include "shell/shell.h"

// Turns a parsed word's encoded text into finished strings. argstr walks the text once, appending
// to the stack's growing string at expand_dest and handing variables, command substitutions and
// arithmetic to their own functions; evalvar calls argstr again for an operand it needs. On the
// way, the offsets of output open to splitting are recorded as regions, which split_fields later
// cuts into fields before glob_field matches file names and unescape_in_place strips the marks.
// This state is static and shared, so expand_start must run before argstr for each new word.
struct split_region {
    size_t begin;
    size_t end;
    // Nonzero for output that is cut at NUL bytes alone, as a quoted "$@" is; zero for output cut
    // at IFS characters as well as at NULs.
    int nul_only;
};

static constinit split_region first_regions[8] = {};
// Points at the static array until a ninth region is needed, then at a heap block that is kept for
// later words.
static constinit split_region* regions = first_regions;
static constinit int region_count = 0;
static constinit int region_cap = 8;
constinit char* expand_dest = nullptr;
// The next command substitution to run. The text holds only a mark for each one, so the list has
// to advance past every mark met, including those in operands that are skipped.
static constinit node_list* next_backq = nullptr;
// Output offsets of the arithmetic expansions still open, innermost last. They are offsets because
// the string can move while it grows.
static constinit size_t arith_starts[64] = {};
static constinit int arith_depth = 0;
static constinit int arith_saved_heredoc = -1;

// Stops a here-document's streaming while an expansion works on offsets into its output.
struct heredoc_pause {
    // The member initialiser runs before either constructor body, so this holds the old descriptor
    // even when the body sets -1. The destructor puts it back on return and on an exception alike,
    // and nested pauses unwind in order.
    int saved = heredoc_out_fd;
    heredoc_pause() { heredoc_out_fd = -1; }
    explicit heredoc_pause(bool on) { if (on) heredoc_out_fd = -1; }
    ~heredoc_pause() { heredoc_out_fd = saved; }
    heredoc_pause(const heredoc_pause&) = delete;
    heredoc_pause& operator=(const heredoc_pause&) = delete;
};

#define dest expand_dest

// Positions that must outlive an append are kept as offsets from stack_next and turned back into
// pointers when needed, since growing the string hands back a new dest.
[[gnu::always_inline]] static inline size_t out_offset() { return dest - stack_next; }
[[gnu::always_inline]] static inline void put(int c)
{
    if (dest == stack_end) [[unlikely]]
        dest = stack_grow_string(dest);
    *dest++ = static_cast<char>(c);
}

// Copies n bytes a block at a time, as put would byte by byte: a here-document being
// expanded is handed over as each block fills.
static void put_run(const char* s, size_t n)
{
    while (n) {
        if (dest == stack_end)
            dest = stack_grow_string(dest);
        // Copies no more than the free room: with 10 bytes free and 25 to store, 10 go now and the
        // rest after the string has grown.
        size_t k = std::min(n, size_t(stack_end - dest));
        std::memcpy(dest, s, k);
        dest += k;
        s += k;
        n -= k;
    }
}

static void record_region(size_t begin, size_t end, int nul_only)
{
    // Empty output gives splitting nothing to cut, so it is dropped. An empty quoted "$@" region
    // is kept, because a single empty parameter must still produce a field.
    if (begin == end && !nul_only)
        return;
    if (region_count == region_cap) {
        int cap = region_cap * 2;
        auto* r = static_cast<split_region*>(shell_malloc(cap * sizeof(split_region)));
        std::memcpy(r, regions, region_count * sizeof(split_region));
        // The first array is static and must not be freed; only later, heap-allocated arrays are.
        if (regions != first_regions)
            std::free(regions);
        regions = r;
        region_cap = cap;
    }
    regions[region_count++] = {begin, end, nul_only};
}

static void drop_regions_from(size_t offset)
{
    // Regions are recorded in order of their start, so popping from the end is enough. Callers use
    // this when they rewrite the output from offset on and would otherwise leave regions
    // describing text that is gone.
    while (region_count > 0 && regions[region_count - 1].begin >= offset)
        --region_count;
}

// Tells which bytes of quoted text get a MARK_ESC when escapes are kept: the mark bytes 0x81 to
// 0x88, the backslash, and a set of characters that patterns or tilde handling could take as
// special.
static bool is_dq_control(unsigned char c)
{
    switch (c) {
    case '!': case '*': case '-': case '/': case ':': case '=': case '?': case '[': case ']':
    case '~': case '\\':
        return true;
    default:
        return c >= 0x81 && c <= 0x88;
    }
}

// The unquoted counterpart escapes only the mark bytes and the backslash, so that "*", "?" and "["
// from an unquoted value remain active in pathname expansion.
static bool is_base_control(unsigned char c) { return (c >= 0x81 && c <= 0x88) || c == '\\'; }

// Copies a value; when escapes are kept, bytes special in the applicable syntax get an
// escape so that pattern matching and quote removal see them as quoted.
static void put_value(const char* s, size_t n, int quoted, int keep)
{
    // Room for the worst case first, so that the loops below store without checks.
    char* d = stack_make_room(keep ? 2 * n : n, dest);
    // NUL bytes in the value are dropped in both branches, because a NUL in the output is reserved
    // for ending strings and separating parameters.
    if (!keep) {
        for (size_t i = 0; i < n; ++i)
            if (s[i])
                *d++ = s[i];
    } else {
        for (size_t i = 0; i < n; ++i) {
            auto c = static_cast<unsigned char>(s[i]);
            if (c == 0)
                continue;
            if (quoted ? is_dq_control(c) : is_base_control(c))
                *d++ = static_cast<char>(MARK_ESC);
            *d++ = static_cast<char>(c);
        }
    }
    dest = d;
}

static size_t put_number(long long v)
{
    char buf[32];
    size_t n = format_decimal(buf, v);
    dest = stack_put_bytes(buf, n, dest);
    return n;
}

static const char* argstr(const char* p, int flags);

// ---------------------------------------------------------------- patterns

// Patterns of literals, "*", "?" and backslash escapes are matched here the way fnmatch(3)
// with no flags matches them in the C locale; a pattern with a bracket expression is left
// to fnmatch. A trailing backslash matches nothing, as fnmatch has it.

// Whether the subject bytes from s match the items of p up to pend, which holds no "*"
// and has as many items as the subject has bytes there.
static bool match_fixed(const char* p, const char* pend, const char* s)
{
    // An escaped character is two pattern bytes but one item, so p takes an extra step over the
    // backslash while s moves by one. The caller has already rejected a trailing backslash, so the
    // byte after one is present.
    for (; p < pend; ++p, ++s) {
        if (*p == '?')
            continue;
        if (*p == '\\')
            ++p;
        if (*p != *s)
            return false;
    }
    return true;
}

// Matches the whole subject, whose length is n. The fixed tail after the last "*" is compared
// first against the subject's end, then the rest is matched from the left. For "a*b?" and "aXXbc"
// the tail has 2 items, so "b?" is tested against "bc" before "a*" is tried on "aXX".
bool shell_pattern_match(const char* pattern, const char* subject, size_t n)
{
    // One look at the pattern: its last "*", its end, and the items after that "*".
    const char* last_star = nullptr;
    size_t tail_items = 0;
    const char* q = pattern;
    for (; *q; ++q, ++tail_items) {
        // fnmatch takes no length, so the subject must end with a NUL at n. trim_value cuts its
        // copy short for this reason.
        if (*q == '[')
            return fnmatch(pattern, subject, 0) == 0;
        if (*q == '\\') {
            if (!*++q)
                return false;
        } else if (*q == '*') {
            last_star = q;
            // The loop's increment wraps this to 0, so the star itself is not counted among the
            // items after it.
            tail_items = static_cast<size_t>(-1);
        }
    }
    const char* pend = q;
    // Without a star the lengths must agree exactly. With one, the subject needs at least as many
    // bytes as the tail, which also keeps the subtraction for e from going before the subject's
    // start.
    if (last_star ? tail_items > n : tail_items != n)
        return false;
    const char* s = subject;
    const char* e = subject + n - tail_items;
    // The part after the last "*" has a fixed length: it matches the subject's end.
    if (!match_fixed(last_star ? last_star + 1 : pattern, pend, e))
        return false;
    if (!last_star)
        return true;
    // What comes before it, and the "*", by one pass that returns to the latest "*" on a
    // mismatch: exact for these items.
    const char* p = pattern;
    const char* star_p = nullptr;
    const char* star_s = nullptr;
    for (;;) {
        if (*p == '*') {
            while (*p == '*')
                ++p;
            // Past the last star the remaining bytes up to e can be anything, and the tail is
            // already known to match.
            if (p > last_star)
                return true;
            star_p = p;
            star_s = s;
            continue;
        }
        // The subject is used up while an item that needs a byte is still waiting before the last
        // star.
        if (s == e)
            return false;
        const char* item = p;
        if (*p == '\\')
            ++item;
        if (*p == '?' || *item == *s) {
            p = item + 1;
            ++s;
            continue;
        }
        if (!star_p)
            return false;
        // Lets the latest star take one more byte and retries what follows it. Earlier stars need
        // no second try, since their shortest match leaves the most room for the rest.
        p = star_p;
        s = ++star_s;
    }
}

// ---------------------------------------------------------------- tilde

static const char* expand_tilde(const char* p, int flags)
{
    // p is just past the "~".
    const char* start = p;
    const char* q = p;
    for (; *q; ++q) {
        // A colon ends the name only in assignments, where each part of a colon-separated list may
        // have its own tilde.
        if (*q == '/' || *q == MARK_ENDVAR || (*q == ':' && (flags & EXPAND_ASSIGN_TILDE)))
            break;
        // A quoted or expanded part in the name means this is no tilde prefix, so the "~" stays
        // literal.
        if (*q == MARK_ESC || *q == MARK_QUOTE || *q == MARK_VAR || *q == MARK_BACKQ ||
            *q == MARK_BACKQ_QUOTED || *q == MARK_ARITH) {
            put('~');
            return start;
        }
    }
    const char* home;
    static char home_buf[1024];
    if (q == start) {
        home = var_lookup("HOME");
    } else {
        size_t n = q - start;
        char name[256];
        if (n >= sizeof name) {
            put('~');
            return start;
        }
        std::memcpy(name, start, n);
        name[n] = '\0';
        // The password file is read directly: no name-service modules in a static binary.
        home = nullptr;
        if (FILE* f = std::fopen("/etc/passwd", "r")) {
            while (struct passwd* pw = fgetpwent(f)) {
                if (std::strcmp(pw->pw_name, name) == 0) {
                    home = pw->pw_dir;
                    break;
                }
            }
            if (home) {
                // The entry belongs to the password reader's own storage, so the directory is
                // copied out before the file is closed.
                std::snprintf(home_buf, sizeof home_buf, "%s", home);
                home = home_buf;
            }
            std::fclose(f);
        }
    }
    if (!home || !*home) {
        put('~');
        return start;
    }
    int keep = flags & (EXPAND_FULL | EXPAND_CASE);
    size_t n = std::strlen(home);
    dest = stack_make_room(n * 2, dest);
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(home[i]);
        // The directory is a finished value: its special bytes are escaped so that a "*" in it is
        // not taken as a wildcard later.
        if (keep && is_dq_control(c))
            put(MARK_ESC);
        put(c);
    }
    return q;
}

// ---------------------------------------------------------------- parameters

static const char* skip_operand(const char* p)
{
    int depth = 1;
    for (;;) {
        char c = *p++;
        switch (c) {
        case '\0':
            return p - 1;
        case MARK_ESC:
            if (*p)
                ++p;
            break;
        case MARK_VAR:
            // A plain variable has no end mark, so only the forms with an operator open a level
            // that a MARK_ENDVAR will close.
            if ((static_cast<unsigned char>(*p) & SUB_TYPE) != SUB_NORMAL)
                ++depth;
            ++p;
            break;
        case MARK_ENDVAR:
            if (--depth == 0)
                return p;
            break;
        case MARK_BACKQ:
        case MARK_BACKQ_QUOTED:
            // The skipped command is not run, but its list entry must be consumed; otherwise the
            // next substitution in the word would run this one's command.
            if (next_backq)
                next_backq = next_backq->next;
            break;
        default:
            break;
        }
    }
}

static int special_in(int quoted, unsigned char c) { return quoted ? is_dq_control(c) : is_base_control(c); }

// Appends the value of a parameter; returns its length in bytes, or -1 when unset.
static long varvalue(const char* name, size_t nl, int quoted, int flags, int keep)
{
    char c = name[0];
    if (nl == 1 && (c == '@' || c == '*')) {
        if (params.count == 0)
            return 0;
        // Holds the byte placed between parameters: a positive value is that character, -1 asks
        // for a NUL, and 0 means no separator except for a quoted "$@", which also gets a NUL.
        int sep;
        if (c == '@' && quoted && (flags & EXPAND_FULL)) {
            sep = 0;
        } else {
            const char* ifs = var_value(&var_ifs);
            // An unset IFS joins with a space, while an empty one yields 0, so a quoted "$*" then
            // runs its parameters together.
            sep = !ifs ? ' ' : static_cast<unsigned char>(ifs[0]);
            // Unquoted, the parameters stay separate fields even with an empty IFS: a NUL
            // byte separates them, and a NUL separates in every split region.
            if (sep == 0 && !quoted && (flags & EXPAND_FULL))
                sep = -1;
        }
        long len = 0;
        for (int i = 0; i < params.count; ++i) {
            if (i > 0 && (sep || (c == '@' && quoted && (flags & EXPAND_FULL)))) {
                if (sep <= 0) {
                    put('\0');
                } else {
                    // The separator gets the same escape as a value byte would, so that a quoted
                    // "$*" joined by "*" does not turn into a wildcard.
                    if (keep && special_in(quoted, sep))
                        put(MARK_ESC);
                    put(sep);
                }
                ++len;
            }
            size_t n = std::strlen(params.argv[i]);
            put_value(params.argv[i], n, quoted, keep);
            len += n;
        }
        return len;
    }
    if (nl == 1 && !(c >= '1' && c <= '9')) {
        switch (c) {
        case '#': return put_number(params.count);
        case '?': return put_number(exit_status);
        case '$': return put_number(shell_pid);
        case '!':
            if (!last_bg_pid)
                return -1;
            return put_number(last_bg_pid);
        case '-': {
            long n = 0;
            for (int i = OPT_COUNT - 1; i >= 0; --i)
                if (options[i]) {
                    put(option_names[i][0]);
                    ++n;
                }
            return n;
        }
        case '0': {
            size_t n = std::strlen(arg0);
            put_value(arg0, n, quoted, keep);
            return n;
        }
        default:
            break;
        }
    }
    const char* v;
    if (c >= '0' && c <= '9') {
        long idx = 0;
        for (size_t i = 0; i < nl; ++i) {
            // Parameter numbers may have several digits: "12" gives 1, then 1 * 10 + 2 = 12, which
            // reads argv[11]. The limit below stops the sum long before it could overflow and
            // treats such a number as unset.
            idx = idx * 10 + (name[i] - '0');
            if (idx > 1000000000)
                return -1;
        }
        if (idx == 0)
            v = arg0;
        else if (idx > params.count)
            return -1;
        else
            v = params.argv[idx - 1];
    } else {
        name_copy buf(name, nl);
        v = var_lookup(buf.text);
        if (!v)
            return -1;
    }
    size_t n = std::strlen(v);
    put_value(v, n, quoted, keep);
    return static_cast<long>(n);
}

[[noreturn]] static void param_not_set(const char* name, size_t nl, const char* msg, int colon)
{
    shell_fail("%.*s: %s%s", static_cast<int>(nl), name, msg ? msg : "parameter not set",
               msg ? "" : (colon ? " or null" : ""));
}

static void unescape_in_place(char* s, bool pattern, bool quoted_mode);

// Trims a prefix or suffix matched by the pattern from the value.
static void trim_value(size_t start, int type, const char* pattern_end_unused, int quoted, int keep,
                       size_t pattern_at)
{
    (void)pattern_end_unused;
    char* value = stack_next + start;
    char* pattern = stack_next + pattern_at;
    // Matching works on the real characters, so the escapes that varvalue added are removed here
    // and put back by put_value at the end.
    if (keep)
        unescape_in_place(value, false, false);
    unescape_in_place(pattern, true, quoted);
    size_t vl = std::strlen(value);
    // The value is copied out: the result is written back where it stands. The pattern
    // stays in place, past it: nothing is written there until the matching is done.
    name_copy copy(value, vl);
    char* v = copy.text;
    const char* pat = pattern;
    size_t cut_begin = 0, cut_end = vl; // the part that stays
    switch (type) {
    case SUB_TRIM_LEFT:
    case SUB_TRIM_LEFT_MAX: {
        bool longest = type == SUB_TRIM_LEFT_MAX;
        // Tries prefixes from the shortest up, or from the longest down. For the value "a.b.c" and
        // the pattern "*.", the shortest match is "a.", leaving "b.c"; the longest is "a.b.",
        // leaving "c". With no match the cut stays at 0 and the whole value remains.
        for (size_t i = 0; i <= vl; ++i) {
            size_t len = longest ? vl - i : i;
            char save = v[len];
            // The prefix is ended in place for the time of the match and the byte restored
            // afterwards, which avoids a copy per attempt.
            v[len] = '\0';
            bool m = shell_pattern_match(pat, v, len);
            v[len] = save;
            if (m) {
                cut_begin = len;
                break;
            }
        }
        break;
    }
    default: {
        bool longest = type == SUB_TRIM_RIGHT_MAX;
        for (size_t i = 0; i <= vl; ++i) {
            // Suffixes need no temporary NUL, as they share the value's end. For "a.b.c" and ".*",
            // the shortest match starts at 3 and leaves "a.b"; the longest starts at 1 and leaves
            // "a".
            size_t at = longest ? i : vl - i;
            if (shell_pattern_match(pat, v + at, vl - at)) {
                cut_end = at;
                break;
            }
        }
        break;
    }
    }
    // Only now may the output be wound back, because the pattern lay past this point and would be
    // overwritten by the result.
    dest = stack_next + start;
    put_value(v + cut_begin, cut_end - cut_begin, quoted, keep);
}

// Expands one variable whose mark argstr has just consumed: a subtype byte, the name, "=", then
// any operand up to its MARK_ENDVAR. The value is appended first and its length tells whether it
// counts as set; each operator then keeps it, winds the output back to start, or rewrites it.
// Returns where argstr should resume.
static const char* evalvar(const char* p, int flags)
{
    int subtype = static_cast<unsigned char>(*p++);
    int type = subtype & SUB_TYPE;
    int quoted = subtype & SUB_QUOTED ? 1 : 0;
    int colon = subtype & SUB_COLON;
    const char* name = p;
    while (*p != '=')
        ++p;
    size_t nl = p - name;
    ++p;
    int keep = flags & (EXPAND_FULL | EXPAND_CASE);
    // Only a plain value may be streamed out of a here-document as it grows.
    heredoc_pause pause(type != SUB_NORMAL);
    size_t start = out_offset();
    // Tells whether the result may be split: unquoted values, and a quoted "$@" with at least one
    // parameter. A here-document is never split, so no regions are recorded while one is
    // streaming.
    int easy = (!quoted || (nl == 1 && name[0] == '@' && params.count > 0)) && heredoc_out_fd < 0;
    long len = varvalue(name, nl, quoted, flags, keep);
    // With the colon form an empty value counts as unset: for x="" the length is 0, so ${x:-y}
    // uses y while ${x-y} keeps the empty value.
    int set = len >= 0 && !(colon && len == 0);
    // The operand inherits whether marks are kept, but not the assignment flags, so "=" and ":"
    // inside it do not start new tilde prefixes.
    int operand_flags = (flags & (EXPAND_FULL | EXPAND_CASE)) | EXPAND_TILDE | (quoted ? EXPAND_QWORD : EXPAND_WORD);
    switch (type) {
    case SUB_NORMAL:
        if (len < 0 && opt_nounset)
            param_not_set(name, nl, nullptr, 0);
        if (easy)
            record_region(start, out_offset(), quoted);
        return p;
    case SUB_MINUS:
        if (set) {
            if (easy)
                record_region(start, out_offset(), quoted);
            return skip_operand(p);
        }
        dest = stack_next + start;
        // The operand is expanded straight into the output in place of the value, and argstr
        // records the regions itself, so none is added here.
        return argstr(p, operand_flags);
    case SUB_PLUS:
        dest = stack_next + start;
        if (set)
            return argstr(p, operand_flags);
        return skip_operand(p);
    case SUB_ASSIGN:
    case SUB_QUESTION: {
        if (set) {
            if (easy)
                record_region(start, out_offset(), quoted);
            return skip_operand(p);
        }
        dest = stack_next + start;
        bool empty_operand = *p == MARK_ENDVAR;
        // Expanded without marks, because the text becomes a variable's value or a message and not
        // part of a word that is processed further.
        const char* after = argstr(p, 0);
        put('\0');
        // Copied off the growing string, which is wound back to start before the text is used.
        char* text = shell_strdup(stack_next + start);
        dest = stack_next + start;
        if (type == SUB_QUESTION) {
            char* msg = empty_operand ? nullptr : text;
            std::fflush(stdout);
            param_not_set(name, nl, msg, colon);
        }
        try {
            name_copy nbuf(name, nl);
            var_set(nbuf.text, text, 0);
        } catch (shell_exception&) {
            std::free(text);
            throw;
        }
        std::free(text);
        // The operand's own regions describe text that the assigned variable's value is about to
        // replace, so they go before that value is appended and recorded.
        drop_regions_from(start);
        dest = stack_next + start;
        varvalue(name, nl, quoted, flags, keep);
        if (easy)
            record_region(start, out_offset(), quoted);
        return after;
    }
    case SUB_LENGTH: {
        if (len < 0 && opt_nounset)
            param_not_set(name, nl, nullptr, 0);
        dest = stack_next + start;
        // The value was appended only to measure it; its digits take its place. An unset name
        // counts as 0 unless nounset stops it first.
        put_number(len < 0 ? 0 : len);
        record_region(start, out_offset(), quoted);
        return skip_operand(p);
    }
    default: {
        if (len < 0) {
            if (opt_nounset)
                param_not_set(name, nl, nullptr, 0);
            return skip_operand(p);
        }
        // Ends the value so that the pattern can follow it in the same string. With start at 10
        // and a value of 3 bytes, the NUL is at 13 and the pattern begins at 14.
        put('\0');
        size_t pattern_at = out_offset();
        const char* after = argstr(p, EXPAND_CASE | (quoted ? EXPAND_QWORD : 0));
        put('\0');
        // Expanding the pattern may have recorded regions inside it, and the pattern is not part
        // of the result.
        drop_regions_from(start);
        trim_value(start, type, nullptr, quoted, keep, pattern_at);
        if (easy || !quoted)
            record_region(start, out_offset(), quoted);
        return after;
    }
    }
}

// ---------------------------------------------------------------- command substitution

static void expand_backquote(int quoted, int flags)
{
    node* cmd = next_backq ? next_backq->n : nullptr;
    if (next_backq)
        next_backq = next_backq->next;
    size_t start = out_offset();
    int keep = flags & (EXPAND_FULL | EXPAND_CASE);
    if (cmd) {
        heredoc_pause pause;
        hold_interrupts();
        int pip[2];
        if (pipe(pip) < 0) {
            release_interrupts();
            shell_fail("Pipe call failed");
        }
        job* j = job_create(1);
        // No node for the job: its listing text would be built in the stack's free
        // space, where this word's expansion is growing.
        if (fork_job(j, nullptr, FORK_NOJOB) == 0) {
            force_release_interrupts();
            close(pip[0]);
            // If the pipe's write end already is descriptor 1, duplicating and closing it would
            // leave the child with no output.
            if (pip[1] != 1) {
                dup2(pip[1], 1);
                close(pip[1]);
            }
            opt_errexit = 0;
            run_tree(cmd, EVAL_EXIT);
            raise_exception(EXC_EXIT);
        }
        // The parent must give up its write end, or the read loop would never see the end of the
        // output.
        close(pip[1]);
        char buf[128];
        for (;;) {
            ssize_t n = safe_read(pip[0], buf, sizeof buf);
            if (n <= 0)
                break;
            put_value(buf, n, quoted, keep);
        }
        close(pip[0]);
        // Waiting comes after the reading: a child that fills the pipe would otherwise block while
        // the parent waits for it.
        back_status = job_wait(j);
        release_interrupts();
    }
    // Strips newlines but stops at start, so newlines that came before the substitution survive:
    // "a\n\n" from the command becomes "a". The streaming pause is what keeps start valid while
    // the output is read.
    while (out_offset() > start && dest[-1] == '\n')
        --dest;
    if (!quoted)
        record_region(start, out_offset(), 0);
}

// ---------------------------------------------------------------- arithmetic

static void expand_arith(int flags)
{
    if (arith_depth == 0)
        return;
    size_t at = arith_starts[--arith_depth];
    // The outermost expression has ended, so a here-document may stream again; inner ones must
    // leave it paused.
    if (arith_depth == 0)
        heredoc_out_fd = arith_saved_heredoc;
    int quoted = stack_next[at + 1] == '"';
    put('\0');
    char* expr = stack_next + at + 2;
    if (flags & (EXPAND_FULL | EXPAND_CASE))
        unescape_in_place(expr, false, false);
    // Expansions within the expression recorded regions over text that the result replaces.
    drop_regions_from(at);
    long long v;
    {
        // Out of the stack's free space, which assignments in the expression may use.
        name_copy copy(expr, std::strlen(expr));
        v = arith_or_fail(copy.text);
    }
    dest = stack_next + at;
    put_number(v);
    if (!quoted)
        record_region(at, out_offset(), 0);
}

// ---------------------------------------------------------------- the text walker

static bool is_quoted_all_params(const char* p)
{
    return p[0] == MARK_VAR && static_cast<unsigned char>(p[1]) == (SUB_NORMAL | SUB_QUOTED) && p[2] == '@' &&
           p[3] == '=' && p[4] == MARK_QUOTE;
}

// The bytes the text walker acts on; a run of any others is copied as it stands.
consteval std::array<bool, 256> make_walker_stops()
{
    // NUL is a stop byte so that the copying loop in argstr ends with the text; ":" and "=" are
    // stops because a tilde may follow them in assignments.
    std::array<bool, 256> stop{};
    stop[0] = stop[':'] = stop['='] = true;
    for (int c = 0x81; c <= 0x88; ++c)
        stop[c] = true;
    return stop;
}
constexpr std::array<bool, 256> walker_stops = make_walker_stops();

// Walks encoded text up to its NUL or the MARK_ENDVAR that closes an operand, and appends the
// expansion. It returns at the NUL but just past an end mark, so a caller in the middle of a word
// continues correctly in both cases. With EXPAND_FULL or EXPAND_CASE, quote and escape marks stay
// in the output for the later passes.
static const char* argstr(const char* p, int flags)
{
    int keep = flags & (EXPAND_FULL | EXPAND_CASE);
    int inquotes = 0;
    if (flags & EXPAND_TILDE) {
        const char* q = p;
        if ((flags & EXPAND_QWORD) && *q == MARK_ESC)
            ++q;
        if (*q == '~')
            p = expand_tilde(q + 1, flags);
    }
    size_t literal_start = out_offset();
    // Literal text is open to splitting only within an unquoted operand, such as the "a b" in
    // ${x-a b}. Every case that changes quoting or appends an expansion must flush first and reset
    // literal_start after, so that the region covers literal bytes alone.
    auto flush_literal = [&]() {
        if ((flags & EXPAND_WORD) && !inquotes)
            record_region(literal_start, out_offset(), 0);
    };
    for (;;) {
        char c = *p++;
        switch (c) {
        case '\0':
            flush_literal();
            return p - 1;
        case MARK_ENDVAR:
            flush_literal();
            return p;
        case MARK_ESC:
            flush_literal();
            if (!*p)
                break;
            if (keep)
                put(MARK_ESC);
            put(*p++);
            literal_start = out_offset();
            continue;
        case MARK_QUOTE:
            flush_literal();
            // A lone "$@" in quotes is handled without writing quote marks. Marks would make the
            // text non-empty, and with no parameters it has to give no field at all.
            if (!inquotes && (flags & EXPAND_FULL) && is_quoted_all_params(p)) {
                size_t start = out_offset();
                varvalue("@", 1, 1, flags, keep);
                // Recorded as split at NULs only; with no parameters there is no region, and so no
                // field.
                if (params.count > 0)
                    record_region(start, out_offset(), 1);
                // Skips the five bytes just tested: the variable mark, its subtype, the name, "="
                // and the closing quote.
                p += 5;
                literal_start = out_offset();
                continue;
            }
            inquotes = !inquotes;
            if (keep)
                put(MARK_QUOTE);
            literal_start = out_offset();
            continue;
        case MARK_VAR:
            flush_literal();
            p = evalvar(p, flags);
            literal_start = out_offset();
            continue;
        case MARK_BACKQ:
        case MARK_BACKQ_QUOTED:
            flush_literal();
            expand_backquote(c == MARK_BACKQ_QUOTED, flags);
            literal_start = out_offset();
            continue;
        case MARK_ARITH:
            flush_literal();
            if (arith_depth == 0) {
                // The expression is evaluated from its start offset: no streaming inside it.
                arith_saved_heredoc = heredoc_out_fd;
                heredoc_out_fd = -1;
            }
            if (arith_depth < 64)
                arith_starts[arith_depth++] = out_offset();
            put(MARK_ARITH);
            // Keeps the quote flag that follows the mark, since expand_arith reads it back at one
            // past the start offset. A space stands in when the text ends here, so that the offset
            // still holds.
            put(*p ? *p++ : ' ');
            literal_start = out_offset();
            continue;
        case MARK_ENDARITH:
            flush_literal();
            expand_arith(flags);
            literal_start = out_offset();
            continue;
        case ':':
            put(c);
            if ((flags & (EXPAND_ASSIGN_TILDE | EXPAND_AFTER_EQUAL)) == (EXPAND_ASSIGN_TILDE | EXPAND_AFTER_EQUAL) &&
                *p == '~')
                p = expand_tilde(p + 1, flags);
            continue;
        case '=':
            put(c);
            // Only the first "=" of an assignment allows a tilde. It also switches on the colon
            // case, so in PATH=~/a:~/b both are expanded. The flag is set in this call's own copy.
            if ((flags & EXPAND_ASSIGN_TILDE) && !(flags & EXPAND_AFTER_EQUAL)) {
                flags |= EXPAND_AFTER_EQUAL;
                if (*p == '~')
                    p = expand_tilde(p + 1, flags);
            }
            continue;
        default: {
            // The run includes the byte already read, which is why it starts one back.
            const char* run = p - 1;
            while (!walker_stops[static_cast<unsigned char>(*p)])
                ++p;
            put_run(run, size_t(p - run));
            continue;
        }
        }
    }
}

// ---------------------------------------------------------------- quote removal

static void unescape_in_place(char* s, bool pattern, bool quoted_mode)
{
    char* w = s;
    bool inq = false;
    bool prev_backslash = false;
    for (char* r = s; *r;) {
        char c = *r++;
        if (c == MARK_QUOTE) {
            inq = !inq;
            continue;
        }
        if (c == MARK_ESC) {
            if (!*r)
                break;
            char e = *r++;
            // A slash gets no backslash, because glob_walk cuts the pattern at slashes and would
            // leave a stray one on the component before. After a plain backslash no second is
            // added, since that one already quotes this byte.
            if (pattern && e != '/' && !prev_backslash && (!quoted_mode || inq))
                *w++ = '\\';
            *w++ = e;
            prev_backslash = false;
            continue;
        }
        prev_backslash = c == '\\';
        *w++ = c;
    }
    *w = '\0';
}

char* unescape_copy(const char* s)
{
    char* c = stack_copy_string(s);
    unescape_in_place(c, false, false);
    return c;
}

// ---------------------------------------------------------------- splitting and globbing

static bool is_ifs_white(char c) { return c == ' ' || c == '\t' || c == '\n'; }

static void add_field(field_list* list, char* text)
{
    auto* f = static_cast<field*>(stack_alloc(sizeof(field)));
    f->next = nullptr;
    f->text = text;
    *list->tail = f;
    list->tail = &f->next;
}

// Cuts the text into fields in place by writing NULs over separators, so the fields point into str
// and it must stay allocated as long as they do. Text outside the regions is never cut and joins
// the fields beside it.
static void split_fields(char* str, size_t total, field_list* out)
{
    if (region_count == 0) {
        // Nothing to split gives one field, or none when an unquoted expansion came out empty. A
        // literal "" still counts, because its quote marks are in the text.
        if (*str)
            add_field(out, str);
        return;
    }
    const char* ifs = ifs_value();
    auto in_ifs = [&](char ch) { return ch != '\0' && std::strchr(ifs, ch) != nullptr; };
    char* start = str;
    int last_nul_only = 0;
    for (int i = 0; i < region_count; ++i) {
        split_region r = regions[i];
        if (r.end > total)
            r.end = total;
        char* p = str + r.begin;
        char* end = str + r.end;
        if (p < start)
            p = start;
        last_nul_only = r.nul_only;
        while (p < end) {
            char* sep_at = p;
            char ch = *p;
            int width = 1;
            // An escaped character is judged by the byte after its mark and passed over as a pair;
            // otherwise an escaped IFS character in an unquoted value would go unnoticed.
            if (ch == MARK_ESC && p + 1 < end) {
                ch = p[1];
                width = 2;
            }
            bool is_sep = r.nul_only ? ch == '\0' : (ch == '\0' || in_ifs(ch));
            if (!is_sep) {
                p += width;
                continue;
            }
            bool white = ch != '\0' && is_ifs_white(ch);
            // IFS white space at the start of a field is dropped instead of ending an empty one.
            if (white && !r.nul_only && sep_at == start) {
                p += width;
                start = p;
                continue;
            }
            *sep_at = '\0';
            // A NUL outside a quoted "$@" separates the parameters of an unquoted $* or
            // $@ under an empty IFS: an empty parameter there gives no field.
            if (ch != '\0' || r.nul_only || sep_at != start)
                add_field(out, start);
            p += width;
            if (!r.nul_only) {
                // One separator is any white space plus at most one other IFS character. With IFS
                // set to " :", "a : b" gives "a" and "b", while "a::b" gives "a", an empty field
                // and "b", since the second colon ends the loop.
                bool took_nonwhite = !white;
                while (p < end) {
                    char c2 = *p;
                    int w2 = 1;
                    if (c2 == MARK_ESC && p + 1 < end) {
                        c2 = p[1];
                        w2 = 2;
                    }
                    if (!in_ifs(c2))
                        break;
                    if (is_ifs_white(c2)) {
                        p += w2;
                        continue;
                    }
                    if (took_nonwhite)
                        break;
                    took_nonwhite = true;
                    p += w2;
                }
            }
            start = p;
        }
    }
    // The remaining text is the last field. After a quoted "$@" it is added even when empty: the
    // parameters "a" and "" leave start at the end of the text, and the second field must still
    // appear.
    if (*start || last_nul_only)
        add_field(out, start);
    else if (start < str + total && start == str)
        add_field(out, start);
}

// A cheap test that spares most words the directory search. Escaped characters are skipped, so
// only unquoted wildcards count.
static bool has_glob_chars(const char* s)
{
    for (; *s; ++s) {
        if (*s == MARK_ESC) {
            if (!s[1])
                break;
            ++s;
            continue;
        }
        if (*s == '*' || *s == '?' || *s == '[')
            return true;
    }
    return false;
}

struct path_buffer {
    char* buf;
    size_t len;
    size_t cap;
    void ensure(size_t n)
    {
        if (len + n + 1 <= cap)
            return;
        size_t c = cap * 2;
        // Doubles until the new text and its NUL fit; cap must be nonzero on entry or this would
        // not end. glob_field starts it at 2048 or more.
        while (c < len + n + 1)
            c *= 2;
        buf = static_cast<char*>(shell_realloc(buf, c));
        cap = c;
    }
    void append(const char* s, size_t n)
    {
        ensure(n);
        std::memcpy(buf + len, s, n);
        len += n;
        buf[len] = '\0';
    }
};

struct match_list {
    char** items;
    int count;
    int cap;
    void add(const char* s)
    {
        if (count == cap) {
            cap = cap ? cap * 2 : 16;
            items = static_cast<char**>(shell_realloc(items, cap * sizeof(char*)));
        }
        items[count++] = shell_strdup(s);
    }
};

// Whether a pattern component (up to n bytes) holds a wildcard.
static bool component_is_wild(const char* s, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == '*' || c == '?')
            return true;
        if (c == '[') {
            size_t j = i + 1;
            if (j < n && s[j] == '!')
                ++j;
            // A "]" right after "[" or "[!" is a member of the set and does not close it. "[]" is
            // therefore no wildcard, while "[]a]" is one.
            if (j < n && s[j] == ']')
                ++j;
            for (; j < n; ++j) {
                if (s[j] == '\\') {
                    ++j;
                    continue;
                }
                if (s[j] == ']')
                    return true;
            }
        }
    }
    return false;
}

// Appends a component without wildcards as a real file name, so "a\*b" becomes "a*b". The result
// is never longer than the input, so one check for room covers the loop.
static void copy_unbackslashed(path_buffer* pb, const char* s, size_t n)
{
    pb->ensure(n);
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '\\' && i + 1 < n)
            ++i;
        pb->buf[pb->len++] = s[i];
    }
    pb->buf[pb->len] = '\0';
}

static void glob_walk(path_buffer* pb, const char* pat, bool matched_before, match_list* out)
{
    // Copy fixed leading components.
    for (;;) {
        const char* slash = std::strchr(pat, '/');
        size_t n = slash ? size_t(slash - pat) : std::strlen(pat);
        if (component_is_wild(pat, n))
            break;
        if (!slash) {
            copy_unbackslashed(pb, pat, n);
            struct stat st;
            // Without an earlier wildcard the name is left to glob_field as plain text. After one,
            // the file has to exist, and lstat accepts a symbolic link even if its target is
            // missing.
            if (matched_before && lstat(pb->buf, &st) == 0)
                out->add(pb->buf);
            return;
        }
        copy_unbackslashed(pb, pat, n);
        pb->append("/", 1);
        pat = slash + 1;
    }
    const char* slash = std::strchr(pat, '/');
    size_t n = slash ? size_t(slash - pat) : std::strlen(pat);
    char* comp = static_cast<char*>(shell_malloc(n + 1));
    std::memcpy(comp, pat, n);
    comp[n] = '\0';
    size_t base_len = pb->len;
    DIR* d = opendir(base_len ? pb->buf : ".");
    if (!d) {
        std::free(comp);
        return;
    }
    // Names that begin with a dot match only when the component itself begins with a literal dot,
    // whether or not it is escaped.
    bool want_dot = comp[0] == '.' || (comp[0] == '\\' && comp[1] == '.');
    // A pending interrupt ends the search early, so the handle and the component copy are still
    // released below.
    while (!interrupt_pending) {
        struct dirent* e = readdir(d);
        if (!e)
            break;
        if (e->d_name[0] == '.' && !want_dot)
            continue;
        if (fnmatch(comp, e->d_name, 0) != 0)
            continue;
        // Each entry starts again from the directory's own prefix, dropping the name appended for
        // the previous one.
        pb->len = base_len;
        pb->append(e->d_name, std::strlen(e->d_name));
        if (!slash) {
            out->add(pb->buf);
        } else {
            pb->append("/", 1);
            size_t keep_len = pb->len;
            glob_walk(pb, slash + 1, true, out);
            pb->len = keep_len;
        }
    }
    closedir(d);
    std::free(comp);
    pb->len = base_len;
    // Accessed through pb, since an append further down may have moved the buffer.
    if (pb->buf)
        pb->buf[base_len] = '\0';
}

static int compare_strings(const void* a, const void* b)
{
    return std::strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

// Replaces a field by its sorted matches, or keeps it with the quoting removed when nothing
// matches. The pattern is made from a copy, because text is still needed with its marks for that
// second case.
static void glob_field(char* text, field_list* out)
{
    char* pat = shell_strdup(text);
    unescape_in_place(pat, true, false);
    size_t plen = std::strlen(pat);
    path_buffer pb{nullptr, 0, 0};
    pb.cap = plen + 1 > 2048 ? plen + 1 : 2048;
    match_list m{nullptr, 0, 0};
    try {
        pb.buf = static_cast<char*>(shell_malloc(pb.cap));
        pb.buf[0] = '\0';
        glob_walk(&pb, pat, false, &m);
    } catch (shell_exception&) {
        std::free(pb.buf);
        std::free(pat);
        for (int i = 0; i < m.count; ++i)
            std::free(m.items[i]);
        std::free(m.items);
        throw;
    }
    std::free(pb.buf);
    std::free(pat);
    if (m.count == 0) {
        unescape_in_place(text, false, false);
        add_field(out, text);
        return;
    }
    std::qsort(m.items, m.count, sizeof(char*), compare_strings);
    for (int i = 0; i < m.count; ++i) {
        // Matches move to the shell's stack, where the other fields live, so that their heap
        // copies can be freed at once.
        add_field(out, stack_copy_string(m.items[i]));
        std::free(m.items[i]);
    }
    std::free(m.items);
}

// ---------------------------------------------------------------- entry points

static void expand_start(node* word)
{
    next_backq = word->list;
    region_count = 0;
    arith_depth = 0;
    dest = stack_string_start();
}

// Expands one word and appends its fields to out. Without out, the result stays as an unfinished
// string ending at expand_dest, with no NUL and with any marks the flags kept, for the caller to
// use.
void expand_word(node* word, field_list* out, int flags)
{
    expand_start(word);
    argstr(word->text, flags);
    if (!out)
        return;
    // Taken before the NUL is added, so that splitting does not treat the terminator as part of
    // the text.
    size_t total = out_offset();
    put('\0');
    // The string has to be claimed before splitting, because add_field allocates from the same
    // stack and would overwrite it.
    char* s = stack_take_string(dest);
    if (flags & (EXPAND_FULL | EXPAND_RECORD)) {
        // Split first into a separate list: one field can become many file names, and these must
        // go to out in the field's place.
        field_list tmp{nullptr, &tmp.first};
        split_fields(s, total, &tmp);
        for (field* f = tmp.first; f; f = f->next) {
            if (!opt_noglob && has_glob_chars(f->text)) {
                glob_field(f->text, out);
            } else {
                unescape_in_place(f->text, false, false);
                add_field(out, f->text);
            }
        }
        return;
    }
    if (flags & EXPAND_REDIR)
        unescape_in_place(s, false, false);
    add_field(out, s);
}

// Expands a here-document body; the stack writes out what has grown past 1024 bytes
// as it goes, and the rest is written at the end.
char* expand_heredoc(node* doc, int fd)
{
    {
        // Saves the descriptor for the whole expansion; the next line replaces the -1 it set.
        // Streaming is thus off again before the remainder is written, even if an expansion
        // throws.
        heredoc_pause restore;
        heredoc_out_fd = fd;
        expand_start(doc);
        // No flags means no marks are kept and no regions are split, so the output can be written
        // as it stands.
        argstr(doc->text, 0);
    }
    size_t n = out_offset();
    if (n)
        (void)zx_full_write(fd, stack_next, n);
    return nullptr;
}

bool match_case_pattern(node* pattern, const char* subject)
{
    // Gives back the stack space used by the pattern on return, so a long list of cases does not
    // pile up memory.
    stack_mark_guard mark;
    expand_start(pattern);
    argstr(pattern->text, EXPAND_TILDE | EXPAND_CASE);
    put('\0');
    char* pat = stack_take_string(dest);
    // Quoted characters become backslash escapes, so a quoted "*" in a case pattern matches only a
    // real star.
    unescape_in_place(pat, true, false);
    return shell_pattern_match(pat, subject, std::strlen(subject));
}

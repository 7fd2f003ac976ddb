// The stream editor's script compiler: script lines to the list of command records.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/strutil.h"
#include "common/xfuncs.h"
#include "text/sed.h"

// Turns script text into the linked list of command records that the run walks. sed_compile_line
// joins lines ended by a backslash, then hands the text to a loop that reads one command at a
// time: addresses, an optional "!", the command character and its arguments. The parsers share a
// cursor passed by pointer and move it past what they used. A refusal comes back as a status, with
// details left in the global state for sed_die_status. Records belong to the list as soon as they
// are made, and sed_free_script releases them with what they hold.
constinit sed_state sed = {};

namespace {

constexpr const char command_separators[] = "; \n\r\t\v";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

const char* skip_blanks(const char* p)
{
    while (is_blank(*p))
        ++p;
    return p;
}

// A plain search for the next unescaped delimiter: no brackets in replacements and y.
int find_plain_delimiter(const char* text, char delimiter)
{
    for (int i = 0; text[i]; ++i) {
        if (text[i] == '\\') {
            if (!text[++i])
                return -1;
        } else if (text[i] == delimiter) {
            return i;
        }
    }
    return -1;
}

char* unescaped_copy(const char* src, std::size_t len, char from, char to)
{
    char* dest = static_cast<char*>(xmalloc(len + 1));
    sed_unescape(dest, src, len, from, to);
    return dest;
}

// Compiles into a new heap object that the command record then owns. On failure *out is untouched,
// and a copy of the pattern goes to the global state because the callers free theirs before the
// status reaches sed_die_status.
sed_status compile_regex(text_regex** out, const char* pattern, int cflags)
{
    auto* r = static_cast<text_regex*>(xcalloc(1, sizeof(text_regex)));
    if (text_regex_compile(r, pattern, cflags) != 0) {
        free(r);
        sed.error_pattern = zx_xstrdup(pattern);
        sed.error_cflags = cflags;
        return sed_status::bad_regex;
    }
    *out = r;
    return sed_status::ok;
}

// One address at *pp: a line number, "$", or /re/ and \cREc. Returns whether one was
// there; *pp moves past it.
sed_status get_address(const char** pp, int* line, text_regex** regex, bool* found)
{
    const char* p = *pp;
    *found = false;
    if (*p >= '0' && *p <= '9') {
        // strtoul moves p past the digits itself. A number too large for the int field is held at
        // INT_MAX, so 99999999999 becomes 2147483647 instead of wrapping to a small or negative
        // line.
        unsigned long n = strtoul(p, const_cast<char**>(&p), 10);
        *line = n > INT_MAX ? INT_MAX : static_cast<int>(n);
        *found = true;
    } else if (*p == '$') {
        *line = -1;
        ++p;
        *found = true;
    } else if (*p == '/' || (*p == '\\' && p[1])) {
        char delimiter = '/';
        if (*p == '\\')
            delimiter = *++p;
        ++p;
        int end = sed_find_delimiter(p, delimiter);
        if (end < 0)
            return sed_status::unterminated_match;
        char* pattern = unescaped_copy(p, static_cast<std::size_t>(end), 'n', '\n');
        // REG_NEWLINE lets ^ and $ match at line ends inside a pattern space joined by N; the s
        // command compiles without it, so there they do not.
        sed_status s = compile_regex(regex, pattern, sed.regex_type | REG_NEWLINE);
        free(pattern);
        if (s != sed_status::ok)
            return s;
        p += end + 1;
        *found = true;
    }
    *pp = p;
    return sed_status::ok;
}

// Opening for writing truncates the file while the script is compiled, even if no line ever
// selects the command. The null given when files are not opened is tested for before the run
// writes.
FILE* open_write_file(const char* name)
{
    return sed.open_files ? zx_xfopen(name, "w") : nullptr;
}

// The file name of r, w and the s flag w: the rest of this line of the script.
sed_status take_filename(const char** pp, char** name)
{
    const char* p = skip_blanks(*pp);
    // Only a line end stops the name, so in "w out; p" the file is called "out; p" and no p
    // command follows.
    std::size_t n = strcspn(p, "\n");
    if (!n)
        return sed_status::empty_filename;
    *name = zx_xstrndup(p, n);
    *pp = p + n;
    return sed_status::ok;
}

sed_status parse_substitution(sed_cmd* c, const char** pp)
{
    const char* p = *pp;
    char delimiter = *p;
    if (!delimiter)
        return sed_status::bad_substitution;
    const char* re = p + 1;
    int re_len = sed_find_delimiter(re, delimiter);
    if (re_len < 0)
        return sed_status::bad_substitution;
    const char* rep = re + re_len + 1;
    int rep_len = find_plain_delimiter(rep, delimiter);
    if (rep_len < 0)
        return sed_status::bad_substitution;
    char* pattern = unescaped_copy(re, static_cast<std::size_t>(re_len), 'n', '\n');
    // Only \n is turned into a line end here. Pairs such as \1 and \& stay as they are for
    // sed_substitute to interpret on each match.
    c->string = unescaped_copy(rep, static_cast<std::size_t>(rep_len), 'n', '\n');
    p = rep + rep_len + 1;

    // Later matches are searched for from the middle of the text, where ^ could match again. An
    // expression starting with ^ therefore keeps which_match at 1 whatever g or number follows:
    // s/^a/b/g on "aaa" gives "baa".
    bool anchored = pattern[0] == '^';
    int cflags = sed.regex_type;
    c->which_match = 1;
    sed_status status = sed_status::ok;
    while (status == sed_status::ok && *p && *p != ';' && *p != '}' && *p != '\n') {
        if (*p >= '0' && *p <= '9') {
            char* end;
            unsigned long n = strtoul(p, &end, 10);
            // 65536 cut to 16 bits would read as "every match"; 0 is no match at all.
            if (n == 0 || n > 65535 || end - p > 5)
                status = sed_status::bad_substitution_option;
            else if (!anchored)
                c->which_match = static_cast<std::uint16_t>(n);
            p = end;
            continue;
        }
        switch (*p) {
        case 'g':
            if (!anchored)
                c->which_match = 0;
            break;
        case 'p':
            c->sub_p = true;
            break;
        case 'I':
            cflags |= REG_ICASE;
            break;
        case 'w': {
            ++p;
            char* name;
            status = take_filename(&p, &name);
            if (status == sed_status::ok) {
                c->file = open_write_file(name);
                free(name);
            }
            continue;
        }
        case ' ':
        case '\t':
            break;
        default:
            status = sed_status::bad_substitution_option;
            continue;
        }
        ++p;
    }
    if (status == sed_status::ok && pattern[0])
        status = compile_regex(&c->sub_match, pattern, cflags);
    free(pattern);
    *pp = p;
    return status;
}

// Copies text of y up to len, turning backslash pairs of the delimiter, 'n' and the
// backslash into the character they stand for.
std::size_t y_string(char* dest, const char* src, int len, char delimiter)
{
    std::size_t n = 0;
    for (int i = 0; i < len; ++i) {
        if (src[i] == '\\' && i + 1 < len) {
            char next = src[i + 1];
            if (next == delimiter || next == '\\' || next == 'n') {
                dest[n++] = next == 'n' ? '\n' : next;
                ++i;
                continue;
            }
        }
        dest[n++] = src[i];
    }
    return n;
}

sed_status parse_transliteration(sed_cmd* c, const char** pp)
{
    const char* p = *pp;
    char delimiter = *p;
    if (!delimiter)
        return sed_status::bad_substitution;
    const char* from = p + 1;
    int from_len = find_plain_delimiter(from, delimiter);
    if (from_len < 0)
        return sed_status::bad_substitution;
    const char* to = from + from_len + 1;
    int to_len = find_plain_delimiter(to, delimiter);
    if (to_len < 0)
        return sed_status::bad_substitution;
    char* a = static_cast<char*>(xmalloc(static_cast<std::size_t>(from_len) + 1));
    char* b = static_cast<char*>(xmalloc(static_cast<std::size_t>(to_len) + 1));
    std::size_t na = y_string(a, from, from_len, delimiter);
    std::size_t nb = y_string(b, to, to_len, delimiter);
    // The pairs become a byte map; the first pair of a from character decides.
    auto* map = static_cast<unsigned char*>(xmalloc(256));
    bool taken[256] = {};
    // Starting from the identity map leaves unlisted bytes unchanged. Pairing stops at the shorter
    // list: y/abc/xy/ maps a to x and b to y and leaves c alone, while y/aa/bc/ maps a to b.
    for (unsigned i = 0; i < 256; ++i)
        map[i] = static_cast<unsigned char>(i);
    for (std::size_t k = 0; k < na && k < nb; ++k) {
        auto f = static_cast<unsigned char>(a[k]);
        if (!taken[f]) {
            taken[f] = true;
            map[f] = static_cast<unsigned char>(b[k]);
        }
    }
    free(a);
    free(b);
    // This is a table of 256 bytes with no terminator, so string functions must not be used on it;
    // sed_free_script frees it like the other strings.
    c->string = reinterpret_cast<char*>(map);
    *pp = to + to_len + 1;
    return sed_status::ok;
}

sed_status parse_command_args(sed_cmd* c, const char** pp)
{
    const char* p = *pp;
    switch (c->cmd) {
    case 's':
        return parse_substitution(c, pp);
    case 'y':
        return parse_transliteration(c, pp);
    case 'a':
    case 'i':
    case 'c': {
        if (c->cmd != 'c' && (c->end_line || c->end_match))
            return sed_status::only_beginning_address;
        p = skip_blanks(p);
        // For "a\" followed by the line "hello", sed_compile_line has already replaced the
        // backslash with a line end, so what is skipped here is that line end; in the one-line
        // form "a\hello" it is the backslash.
        if (*p == '\\' || *p == '\n')
            ++p;
        std::size_t n = strlen(p);
        c->string = unescaped_copy(p, n, 0, 0);
        *pp = p + n;
        return sed_status::ok;
    }
    case 'r':
    case 'w': {
        if (c->end_line || c->end_match)
            return sed_status::one_address;
        sed_status s = take_filename(&p, &c->string);
        if (s != sed_status::ok)
            return s;
        if (c->cmd == 'w')
            c->file = open_write_file(c->string);
        *pp = p;
        return sed_status::ok;
    }
    case ':':
    case 'b':
    case 't': {
        p = skip_blanks(p);
        std::size_t n = strcspn(p, command_separators);
        // Without a label string stays null, which b and t take as a jump to the end of the
        // script.
        if (n)
            c->string = zx_xstrndup(p, n);
        *pp = p + n;
        return sed_status::ok;
    }
    }
    // strchr would also find the terminator, so this test relies on compile_text having refused an
    // empty command before calling.
    if (strchr("dDgGhHlnNpPqx={}", c->cmd))
        return sed_status::ok;
    sed.error_char = c->cmd;
    return sed_status::unsupported_command;
}

sed_status compile_text(const char* p)
{
    for (;;) {
        p += strspn(p, command_separators);
        if (!*p)
            return sed_status::ok;
        if (*p == '#') {
            if (p[1] == 'n')
                sed.quiet = true;
            p += strcspn(p, "\n\r");
            continue;
        }
        auto* c = static_cast<sed_cmd*>(xcalloc(1, sizeof(sed_cmd)));
        // Linked at once, so a refused line leaves nothing unowned behind.
        if (sed.tail)
            sed.tail->next = c;
        else
            sed.head = c;
        sed.tail = c;

        bool found;
        sed_status s = get_address(&p, &c->beg_line, &c->beg_match, &found);
        if (s != sed_status::ok)
            return s;
        // A comma counts only after a first address; once it is read the second address is
        // required, so "2,p" ends in no_address.
        if (found && *p == ',') {
            ++p;
            s = get_address(&p, &c->end_line, &c->end_match, &found);
            if (s != sed_status::ok)
                return s;
            if (!found)
                return sed_status::no_address;
        }
        p = skip_blanks(p);
        if (*p == '!') {
            c->invert = true;
            p = skip_blanks(p + 1);
        }
        if (!*p)
            return sed_status::missing_command;
        c->cmd = *p++;
        s = parse_command_args(c, &p);
        if (s != sed_status::ok)
            return s;
    }
}

} // namespace

// Brackets are stepped over whole because a delimiter inside them is ordinary text: in "[/]x/y"
// with delimiter / the result is 4, not 1. An escaped character is skipped the same way outside
// brackets, while inside them a backslash has no special meaning. Text that ends within a bracket
// or after a backslash gives -1.
int sed_find_delimiter(const char* text, char delimiter)
{
    for (int i = 0; text[i]; ++i) {
        char c = text[i];
        if (c == '\\') {
            if (!text[++i])
                return -1;
            continue;
        }
        if (c == '[') {
            int j = i + 1;
            if (text[j] == '^')
                ++j;
            if (text[j] == ']')
                ++j;
            // Inside the brackets "[:alpha:]" and its kin hold a ']' of their own.
            while (text[j] && text[j] != ']') {
                if (text[j] == '[' && (text[j + 1] == ':' || text[j + 1] == '.' || text[j + 1] == '=')) {
                    char kind = text[j + 1];
                    int k = j + 2;
                    while (text[k] && !(text[k] == kind && text[k + 1] == ']'))
                        ++k;
                    if (!text[k])
                        return -1;
                    // Lands after the class's own ]: for "[[:alpha:]/]" k stops at 8 and j becomes
                    // 10, the slash, which is still inside the set.
                    j = k + 2;
                    continue;
                }
                ++j;
            }
            if (!text[j])
                return -1;
            i = j;
            continue;
        }
        if (c == delimiter)
            return i;
    }
    return -1;
}

void sed_unescape(char* dest, const char* src, std::size_t len, char from, char to)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (src[i] == '\\' && i + 1 < len) {
            if (!to) {
                dest[n++] = src[++i];
                continue;
            }
            if (src[i + 1] == from) {
                dest[n++] = to;
                ++i;
                continue;
            }
            // Both characters go over together, so the second cannot start a pair of its own:
            // backslash, backslash, n stays three characters instead of yielding a backslash and a
            // line end.
            dest[n++] = src[i++];
            dest[n++] = src[i];
            continue;
        }
        dest[n++] = src[i];
    }
    dest[n] = '\0';
}

// A line ending in a backslash is held without it and joined to the next call's line by a line
// end. The caller must finish with an empty line, as sed_main does, or text still held would not
// be compiled.
sed_status sed_compile_line(const char* line)
{
    char* joined = nullptr;
    if (sed.pending_text) {
        zx_xasprintf(&joined, "%s\n%s", sed.pending_text, line);
        free(sed.pending_text);
        sed.pending_text = nullptr;
        line = joined;
    }
    std::size_t n = strlen(line);
    if (n && line[n - 1] == '\\') {
        sed.pending_text = zx_xstrndup(line, n - 1);
        free(joined);
        return sed_status::ok;
    }
    sed_status s = compile_text(line);
    free(joined);
    return s;
}

void sed_die_status(sed_status status)
{
    switch (status) {
    case sed_status::ok:
        break;
    case sed_status::no_address:
        zx_error_msg_and_die("get_address: no address found in string\n");
    case sed_status::missing_command:
        zx_error_msg_and_die("missing command");
    case sed_status::only_beginning_address:
        zx_error_msg_and_die("only a beginning address can be specified for edit commands");
    case sed_status::one_address:
        zx_error_msg_and_die("Command only uses one address");
    case sed_status::empty_filename:
        zx_error_msg_and_die("Empty filename");
    case sed_status::unterminated_match:
        zx_error_msg_and_die("unterminated match expression");
    case sed_status::bad_substitution:
        zx_error_msg_and_die("bad format in substitution expression");
    case sed_status::bad_substitution_option:
        zx_error_msg_and_die("bad option in substitution expression");
    case sed_status::unsupported_command:
        zx_error_msg_and_die("Unsupported command %c", sed.error_char);
    case sed_status::bad_regex: {
        regex_t re;
        // Compiling the refused pattern again through xregcomp lets that routine report the regex
        // error; the generic message below is reached only if it returns.
        xregcomp(&re, sed.error_pattern, sed.error_cflags);
        break;
    }
    }
    zx_error_msg_and_die("bad script");
}

void sed_free_script()
{
    for (sed_cmd* c = sed.head; c;) {
        sed_cmd* next = c->next;
        for (text_regex* r : {c->beg_match, c->end_match, c->sub_match}) {
            if (r) {
                text_regex_free(r);
                free(r);
            }
        }
        // The applet's finish_output closes these streams first and clears the field, so a stream
        // is not closed twice.
        if (c->file)
            fclose(c->file);
        free(c->string);
        free(c);
        c = next;
    }
    free(sed.pending_text);
    free(sed.error_pattern);
    // tail must be cleared with head, or the next compiled command would be linked to a freed
    // record.
    sed.head = sed.tail = nullptr;
    sed.pending_text = sed.error_pattern = nullptr;
}

// The awk builtin functions, printf formatting and the substitution of sub, gsub and
// gensub.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <sys/wait.h>

#include "common/xfuncs.h"
#include "text/awk.h"

namespace {

// A growable output text.
struct text_buffer {
    // Null until the first reserve; after an append it is always NUL-terminated at length. The
    // struct has no destructor, so the function holding the buffer must free the text or hand it
    // on.
    char* data;
    size_t length;
    // Allocated bytes, with the one for the terminator counted.
    size_t capacity;
};

// Makes room for more bytes and a terminator. Growth at least doubles the capacity, so many
// one-byte appends stay cheap: an empty buffer asked for 10 bytes gets 0 * 2 + 10 + 64 = 74. The
// block may move, so pointers into data must be taken after this call.
void reserve(text_buffer* b, size_t more)
{
    if (b->length + more + 1 <= b->capacity)
        return;
    size_t capacity = b->capacity * 2 + more + 64;
    b->data = static_cast<char*>(xrealloc(b->data, capacity));
    b->capacity = capacity;
}

// The text must not lie inside the buffer itself, since reserve may move the block before the
// copy. Appending zero bytes is useful too: it turns a fresh buffer into a valid empty string.
void append(text_buffer* b, const char* text, size_t length)
{
    reserve(b, length);
    memcpy(b->data + b->length, text, length);
    b->length += length;
    b->data[b->length] = '\0';
}

// Passes the text to the caller, who must free it or give it to a value; an untouched buffer
// yields an allocated empty string, so the caller need not tell the cases apart.
char* finish(text_buffer* b)
{
    if (!b->data)
        return zx_xstrdup("");
    return b->data;
}

awk_value* set_number(awk_value* tmp, double d)
{
    awk_assign_number(tmp, d);
    return tmp;
}

// The text must come from the heap, as the value frees it later.
awk_value* set_text_owned(awk_value* tmp, char* text)
{
    awk_assign_text_owned(tmp, text);
    return tmp;
}

// The variable an array argument names.
awk_value* array_argument(awk_node* n)
{
    // A node with a left operand is more than a bare name and cannot stand for a whole array;
    // neither can a constant.
    if (!n->a && awk_class(n) == AWK_C_VAR && awk_detail(n) != AWK_V_CONSTANT)
        return n->u.var;
    // Parameters are found through the running call's frame, so the same node names a different
    // value in each call.
    if (!n->a && awk_class(n) == AWK_C_PARAM)
        return &awk_g->frame[n->u.index];
    awk_fail("Not an array");
}

struct array_store {
    awk_table* table;
};

// Array keys are texts, so piece 1 is stored under "1". The piece is assigned as input text that
// may be a number, which lets "10" and "9" from a split line compare as numbers.
void store_piece(int index, const char* piece, size_t length, void* context)
{
    auto* c = static_cast<array_store*>(context);
    char key[16];
    snprintf(key, sizeof key, "%d", index);
    awk_assign_strnum(&awk_table_get(c->table, key)->value, piece, length);
}

int split_builtin(awk_node* args)
{
    awk_temp t;
    awk_value* v = awk_eval(args, &t);
    // The copy is needed because the text may be an element of the array being filled, as in
    // split(a[1], a), and would vanish when the table is cleared.
    char* text = zx_xstrdup(awk_value_text(v));
    awk_table* table = awk_array_of(array_argument(args->next));
    awk_node* sep = args->next->next;
    awk_splitter splitter{};
    awk_splitter* chosen;
    if (sep) {
        // A literal's expression belongs to the program tree: it is borrowed here and must not be
        // freed below.
        if (awk_class(sep) == AWK_C_REGEX) {
            splitter.is_regex = true;
            splitter.re = sep->u.re;
        } else {
            awk_temp s;
            const char* sep_text = awk_value_text(awk_eval(sep, &s));
            // A single character splits literally, without a regular expression. An empty
            // separator stores 0, which splits between every character.
            if (strlen(sep_text) < 2) {
                splitter.ch = sep_text[0];
            } else {
                splitter.is_regex = true;
                splitter.re = awk_regex_new(sep_text);
            }
        }
        chosen = &splitter;
    } else {
        // Without a third argument the current value of FS decides, read anew at each call.
        awk_make_splitter(&splitter, awk_value_text(awk_g->fs));
        chosen = &splitter;
    }
    // Cleared only after the text and the separator have been evaluated, because either may read
    // the array's old elements.
    awk_table_clear(table);
    array_store c{table};
    int n = awk_split_text(text, chosen, store_piece, &c);
    // Frees an expression made for this call, whether from a separator text or from FS, and spares
    // the literal of the program.
    if (chosen->is_regex && !(sep && awk_class(sep) == AWK_C_REGEX))
        awk_regex_free(chosen->re);
    free(text);
    return n;
}

// Copies the replacement of sub and gsub for one match: & inserts the match; a backslash
// run before it is halved, an odd run making the & literal.
void put_replacement(text_buffer* out, const char* repl, const char* base, const regmatch_t* m)
{
    // By example: \& gives a literal &, \\& gives one backslash and the match, and \\\& gives one
    // backslash and a literal &.
    for (const char* p = repl; *p;) {
        if (*p == '\\') {
            const char* q = p;
            while (*q == '\\')
                ++q;
            size_t run = q - p;
            // Backslashes that do not lead up to an & are ordinary text and are copied without
            // halving.
            if (*q != '&') {
                append(out, p, run);
                p = q;
                continue;
            }
            for (size_t i = 0; i < run / 2; ++i)
                append(out, "\\", 1);
            if (run % 2) {
                append(out, q, 1);
                p = q + 1;
                continue;
            }
            // After an even run, p is at the &, which the next test replaces by the match.
            p = q;
        }
        if (*p == '&') {
            // Match offsets count from base, the place where this search began, not from the start
            // of the whole source.
            append(out, base + m[0].rm_so, m[0].rm_eo - m[0].rm_so);
            ++p;
            continue;
        }
        append(out, p, 1);
        ++p;
    }
}

} // namespace

// The replacement of gensub: as for sub, and a digit after an odd backslash run inserts
// that group (0 the whole match).
static void put_replacement_gensub(text_buffer* out, const char* repl, const char* base,
                                   const regmatch_t* m)
{
    for (const char* p = repl; *p;) {
        if (*p == '\\') {
            const char* q = p;
            while (*q == '\\')
                ++q;
            size_t run = q - p;
            bool special = *q == '&' || (*q >= '0' && *q <= '9');
            if (!special) {
                append(out, p, run);
                p = q;
                continue;
            }
            // Half of the run is written in either case; its parity then decides whether the
            // following character is special.
            for (size_t i = 0; i < run / 2; ++i)
                append(out, "\\", 1);
            if (run % 2 == 0) {
                p = q;
                if (*p == '&') {
                    append(out, base + m[0].rm_so, m[0].rm_eo - m[0].rm_so);
                    ++p;
                } else {
                    append(out, p, 1); // an even run before a digit: the digit itself
                    ++p;
                }
                continue;
            }
            // An odd run: "\&" is a literal '&', "\N" inserts group N.
            if (*q == '&') {
                append(out, "&", 1);
            } else {
                // The digit can be 0 to 9, so m must hold ten entries, as the array in
                // awk_substitute does.
                int g = *q - '0';
                // A group that took no part in the match has the offset -1 and inserts nothing.
                if (m[g].rm_so >= 0)
                    append(out, base + m[g].rm_so, m[g].rm_eo - m[g].rm_so);
            }
            p = q + 1;
            continue;
        }
        if (*p == '&') {
            append(out, base + m[0].rm_so, m[0].rm_eo - m[0].rm_so);
            ++p;
            continue;
        }
        append(out, p, 1);
        ++p;
    }
}

// gsub of one byte class by a replacement without "&" or backslashes: every byte of the
// set becomes that text, in one pass over the source.
static int substitute_class_constant(const bool* set, const char* repl, const char* source,
                                     awk_value* dest)
{
    // The bytes index tables of 256 entries, so they must be unsigned; a plain char above 127
    // could be a negative index.
    const auto* s = reinterpret_cast<const unsigned char*>(source);
    size_t rlen = strlen(repl);
    if (rlen == 1) {
        // One byte for one byte: a translation table (kept for the next record).
        static constinit bool map_set[256] = {};
        static constinit char map_repl = 0;
        static constinit bool map_ready = false;
        static constinit unsigned char map[256] = {};
        // The set is compared by content, not by address, so another expression's set is noticed
        // even if it sits in the same memory. Being static, the table is shared by every call and
        // is rebuilt whenever the set or the replacement byte changes.
        if (!map_ready || map_repl != repl[0] || memcmp(map_set, set, sizeof map_set) != 0) {
            for (unsigned b = 0; b < 256; ++b)
                map[b] = set[b] ? static_cast<unsigned char>(repl[0]) : static_cast<unsigned char>(b);
            memcpy(map_set, set, sizeof map_set);
            map_repl = repl[0];
            map_ready = true;
        }
        size_t len = strlen(source), count = 0;
        auto* out = static_cast<unsigned char*>(xmalloc(len + 1));
        // Counting and translating run together without a branch for each byte; the price is a
        // copy that is thrown away when nothing matched.
        for (size_t i = 0; i < len; ++i) {
            unsigned char c = s[i];
            count += set[c];
            out[i] = map[c];
        }
        out[len] = '\0';
        // With no match dest is left alone, the same rule awk_substitute follows for sub and gsub.
        if (!count) {
            free(out);
            return 0;
        }
        awk_assign_text_owned(dest, reinterpret_cast<char*>(out));
        return count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
    }
    // This first pass finds the length and the number of hits, so the output can be allocated once
    // at its exact size.
    size_t count = 0, len = 0;
    for (; s[len]; ++len)
        count += set[s[len]];
    if (!count)
        return 0;
    // Replacing "-" by "::" in "a-b-c" needs 5 - 2 + 2 * 2 + 1 = 8 bytes: seven for "a::b::c" and
    // the terminator. An empty replacement deletes the bytes.
    auto* out = static_cast<char*>(xmalloc(len - count + count * rlen + 1));
    char* o = out;
    for (size_t i = 0; i < len; ++i) {
        if (!set[s[i]]) {
            *o++ = static_cast<char>(s[i]);
            continue;
        }
        if (rlen == 1)
            *o++ = repl[0];
        else {
            memcpy(o, repl, rlen);
            o += rlen;
        }
    }
    *o = '\0';
    awk_assign_text_owned(dest, out);
    return count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
}

// With how 0 every match is replaced, otherwise only match number how. The return value counts the
// matches seen, including those copied unchanged before the chosen one. The callers pass a copy as
// source, because assigning dest replaces its text.
int awk_substitute(regex_t* re, const bool* single_set, const char* repl, int how, const char* source,
                   awk_value* dest, bool gensub_mode)
{
    // The shortcut leaves dest unassigned without a match, but gensub must deliver its text even
    // then, so it takes the general loop. An & or a backslash needs expanding for each match.
    if (single_set && how == 0 && !gensub_mode && !strpbrk(repl, "&\\"))
        return substitute_class_constant(single_set, repl, source, dest);
    text_buffer out{};
    // Makes out.data non-null, so even an empty source ends as a valid empty text.
    append(&out, "", 0);
    const char* p = source;
    const char* end = source + strlen(source);
    int count = 0;
    int eflags = 0;
    bool after_match = false; // the previous match was not empty and ended at p
    for (;;) {
        regmatch_t m[10];
        if (single_set) {
            // One byte class: the next byte of the set is the match, one byte long.
            const char* q = p;
            while (*q && !single_set[static_cast<unsigned char>(*q)])
                ++q;
            if (!*q)
                break;
            m[0].rm_so = static_cast<regoff_t>(q - p);
            m[0].rm_eo = m[0].rm_so + 1;
            // Marks all groups as unset, as regexec does for groups that are not there, so a \1 in
            // a gensub replacement inserts nothing.
            for (int g = 1; g < 10; ++g)
                m[g].rm_so = m[g].rm_eo = -1;
        } else if (regexec(re, p, 10, m, eflags) != 0) {
            break;
        }
        // Replacing b* by "-" in "abc" gives "-a-c-": the empty match before c comes right after
        // the match of b and is passed over, while the one at the end counts.
        if (m[0].rm_so == 0 && m[0].rm_eo == 0 && after_match) {
            // No empty match right after a match: move on one character.
            if (p >= end)
                break;
            append(&out, p, 1);
            ++p;
            after_match = false;
            // The search now starts inside the text, so ^ must not match at p.
            eflags = REG_NOTBOL;
            continue;
        }
        ++count;
        append(&out, p, m[0].rm_so);
        if (how == 0 || count == how) {
            if (gensub_mode)
                put_replacement_gensub(&out, repl, p, m);
            else
                put_replacement(&out, repl, p, m);
        } else {
            append(&out, p + m[0].rm_so, m[0].rm_eo - m[0].rm_so);
        }
        bool empty = m[0].rm_so == m[0].rm_eo;
        const char* next = p + m[0].rm_eo;
        // An empty match would be found again at the same place forever, so the byte after it is
        // copied and stepped over. At the end of the text there is no such byte, and the loop
        // stops.
        if (empty) {
            if (next >= end) {
                p = end;
                break;
            }
            append(&out, next, 1);
            next += 1;
        }
        after_match = !empty;
        p = next;
        eflags = REG_NOTBOL;
        if (how && count == how)
            break;
        if (p > end)
            break;
    }
    // Copies what follows the last match, or the whole source when there was none.
    append(&out, p, end - p);
    // Without a match a field keeps its text: assigning it would rebuild the record.
    if (count || gensub_mode)
        awk_assign_text_owned(dest, finish(&out));
    else
        free(out.data);
    return count;
}

// snprintf of one conversion straight into the output, growing it when too small.
template <class T>
static void put_formatted(text_buffer* out, const char* format, T value)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    // A first guess of 64 bytes suits short conversions. snprintf returns the full length without
    // the terminator, so a result equal to room was already cut and is printed again after
    // growing. The type of value must agree with the conversion in format.
    reserve(out, 64);
    size_t room = out->capacity - out->length;
    int n = snprintf(out->data + out->length, room, format, value);
    if (n < 0)
        awk_fail("Invalid format specifier");
    if (static_cast<size_t>(n) >= room) {
        reserve(out, n);
        snprintf(out->data + out->length, n + 1, format, value);
    }
#pragma GCC diagnostic pop
    out->length += n;
    out->data[out->length] = '\0';
}

// The integer a %d or %x conversion prints: through 64 bits, so byte counters above
// 2 GB print as they are.
static long long format_integer(awk_value* arg)
{
    double d = awk_value_number(arg);
    // NaN becomes 0 and huge values stop at the ends of the 64-bit range, because casting a double
    // outside that range is undefined. Fractions are cut toward zero: -5.7 gives -5.
    return !(d == d) ? 0 : d >= 9.2e18 ? 9223372036854775807LL
         : d <= -9.2e18 ? -9223372036854775807LL - 1 : static_cast<long long>(d);
}

// The usual conversions written here, not by snprintf: %s with a precision, and the
// integer letters without one, under the flags '-' and '0' and a width. Returns false
// for a piece of another shape (the same text either way).
static bool quick_piece(text_buffer* out, const char* piece, size_t length, char letter,
                        awk_value* arg)
{
    // Nothing may be written to out before the last return of false, since format_piece then
    // formats the same piece again through snprintf.
    bool left = false, zero = false;
    const char* p = piece + 1;
    for (; *p == '-' || *p == '0'; ++p)
        (*p == '-' ? left : zero) = true;
    size_t width = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        width = width * 10 + static_cast<unsigned>(*p - '0');
        // Stopping here also keeps the multiplication from overflowing, however many digits the
        // width has.
        if (width > 1u << 20)
            return false;
    }
    const char* body;
    size_t body_length;
    // Enough for 64 bits in octal, the longest form at 22 digits. No terminator is stored, as
    // body_length carries the length.
    char digits[24];
    bool negative = false;
    if (letter == 's') {
        if (zero)
            return false;
        body = awk_value_text(arg);
        body_length = strlen(body);
        if (*p == '.') {
            size_t precision = 0;
            for (++p; *p >= '0' && *p <= '9'; ++p) {
                precision = precision * 10 + static_cast<unsigned>(*p - '0');
                if (precision > 1u << 20)
                    return false;
            }
            // A precision can shorten the text but not lengthen it: "%.2s" of "hello" prints "he".
            if (precision < body_length)
                body_length = precision;
        }
    } else if (strchr("diuxXo", letter) && *p != '.') {
        long long v = format_integer(arg);
        unsigned long long u = static_cast<unsigned long long>(v);
        // Negating in unsigned arithmetic gives the right magnitude even for the lowest 64-bit
        // value, which has no positive counterpart. The other letters print a negative number's
        // bit pattern, so %x of -1 is sixteen f digits.
        if ((letter == 'd' || letter == 'i') && v < 0) {
            negative = true;
            u = 0 - u;
        }
        unsigned base = letter == 'o' ? 8 : letter == 'x' || letter == 'X' ? 16 : 10;
        const char* set = letter == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        char* d = digits + sizeof digits;
        // The digits are produced from the last to the first, filling the array backwards. Testing
        // after the step makes 0 print as one digit.
        do {
            *--d = set[u % base];
            u /= base;
        } while (u);
        body = d;
        body_length = digits + sizeof digits - d;
    } else {
        return false;
    }
    if (p != piece + length - 1)
        return false; // flags this does not take ('+', ' ', '#', a second '.')
    // The sign counts toward the width: "%05d" of -42 uses 3 places and pads 2. Spaces go before
    // the sign but zeros after it, giving "-0042"; with '-' the zero flag is ignored and the
    // spaces go last.
    size_t used = body_length + negative;
    size_t pad = width > used ? width - used : 0;
    reserve(out, used + pad);
    char* o = out->data + out->length;
    if (!left && !zero) {
        memset(o, ' ', pad);
        o += pad;
    }
    if (negative)
        *o++ = '-';
    if (!left && zero) {
        memset(o, '0', pad);
        o += pad;
    }
    memcpy(o, body, body_length);
    o += body_length;
    if (left) {
        memset(o, ' ', pad);
        o += pad;
    }
    *o = '\0';
    out->length = o - out->data;
    return true;
}

// One piece of a printf format (flags, width, precision and the letter) with its
// argument; the piece was checked to hold exactly one conversion and no '*' or '$'.
static void format_piece(text_buffer* out, const char* piece, size_t length, char letter,
                         awk_value* arg, bool quick = true)
{
    if (quick && quick_piece(out, piece, length, letter, arg))
        return;
    char small[72];
    // The integer branch puts "ll" before the letter, which takes two more bytes, and the
    // terminator one.
    char* format = length + 3 <= sizeof small ? small : static_cast<char*>(xmalloc(length + 3));
    memcpy(format, piece, length);
    format[length] = '\0';
    if (letter == 'c') {
        // A number prints the byte with that code, so 65 gives "A", while a text prints its first
        // byte. Code 0 adds a NUL byte that out->length still counts.
        if (awk_value_numeric(arg) && (arg->flags & (AWK_NUM | AWK_STRNUM))) {
            put_formatted(out, format, awk_to_int32(awk_value_number(arg)) & 0xff);
        } else {
            const char* t = awk_value_text(arg);
            if (!t[0]) { // an empty text prints nothing (padded as %s would be)
                format[length - 1] = 's';
                put_formatted(out, format, "");
            } else {
                put_formatted(out, format, static_cast<int>(static_cast<unsigned char>(t[0])));
            }
        }
    } else if (letter == 's') {
        put_formatted(out, format, awk_value_text(arg));
    } else if (letter == 'd' || letter == 'i' || letter == 'o' || letter == 'u' || letter == 'x'
               || letter == 'X') {
        // format_integer returns a long long, so "%5x" is rewritten to "%5llx" to match it.
        format[length - 1] = 'l';
        format[length] = 'l';
        format[length + 1] = letter;
        format[length + 2] = '\0';
        put_formatted(out, format, format_integer(arg));
    } else if (letter == 'e' || letter == 'E' || letter == 'f' || letter == 'g' || letter == 'G') {
        put_formatted(out, format, awk_value_number(arg));
    } else {
        awk_fail("Invalid format specifier");
    }
    if (format != small)
        free(format);
}

// The piece must end in its conversion letter, which is read from the last byte. The caller owns
// the returned text.
char* awk_format_piece(const char* piece, size_t length, awk_value* arg, bool quick)
{
    text_buffer out{};
    append(&out, "", 0);
    format_piece(&out, piece, length, piece[length - 1], arg, quick);
    return out.data;
}

// Literal text with "%%" as "%".
static void append_literal(text_buffer* out, const char* p, const char* end)
{
    // The second sign of a "%%" pair is skipped, so "50%%" becomes "50%"; a lone '%' stays.
    for (; p < end; ++p) {
        append(out, p, 1);
        if (*p == '%' && p + 1 < end && p[1] == '%')
            ++p;
    }
}

char* awk_format(awk_node* args, size_t* length)
{
    awk_temp first;
    // Evaluating the arguments may assign to the variable that holds the format, so the walk below
    // runs over a copy.
    char* format = zx_xstrdup(awk_value_text(awk_eval(args, &first)));
    text_buffer out{};
    append(&out, "", 0);
    awk_node* arg = args->next;
    const char* p = format;
    while (*p) {
        const char* q = p;
        // Pairs of "%%" are stepped over together. A '%' at the very end is followed by the
        // terminator and stops the loop, so the step of two cannot jump past the end.
        while (*q && !(q[0] == '%' && q[1] != '%'))
            q += q[0] == '%' ? 2 : 1;
        if (!*q) {
            append_literal(&out, p, q);
            if (arg)
                arg = arg->next;
            break;
        }
        // q is at the conversion's '%': flags, width and precision, then the letter.
        const char* r = q + 1;
        // The test for the end comes first because strchr also finds the terminator and would let
        // r run on.
        while (*r && strchr("-+ #0", *r))
            ++r;
        while (*r >= '0' && *r <= '9')
            ++r;
        if (*r == '.') {
            ++r;
            while (*r >= '0' && *r <= '9')
                ++r;
        }
        bool letter = (*r >= 'a' && *r <= 'z') || (*r >= 'A' && *r <= 'Z');
        if (!letter) {
            if (!*r) { // "%5" at the end: no conversion, the text as it is
                append_literal(&out, p, r);
                break;
            }
            awk_fail("Invalid format specifier");
        }
        // Only the literal part before q may hold "%%": hand snprintf a clean piece.
        append_literal(&out, p, q);
        awk_temp t;
        // A conversion without an argument left formats this empty temporary. Arguments beyond the
        // last conversion are not evaluated.
        awk_value* v = &t;
        if (arg) {
            v = awk_eval(arg, &t);
            arg = arg->next;
        }
        format_piece(&out, q, r + 1 - q, *r, v);
        p = r + 1;
    }
    free(format);
    *length = out.length;
    // The caller owns the text and needs the length with it, as %c may have put NUL bytes inside.
    return out.data;
}

// Creates the variable when the program has not mentioned it, so the result is usable at once.
static awk_value* global(const char* name)
{
    return &awk_table_get(awk_g->globals, name)->value;
}

awk_value* awk_call_builtin(awk_node* n, awk_value* tmp)
{
    awk_state* g = awk_g;
    int count = n->u.index;
    // The minimum takes the top two bits of the word, so it can be 0 to 3. The line is set first
    // because the error message reports it.
    if (awk_class(n) == AWK_C_BUILTIN && count < static_cast<int>(awk_word_min_args(n->word))) {
        g->line = n->line;
        awk_fail("Too few arguments for builtin");
    }
    awk_node* a1 = n->a;
    awk_node* a2 = a1 ? a1->next : nullptr;
    awk_node* a3 = a2 ? a2->next : nullptr;
    auto number_of = [](awk_node* arg) {
        if (!arg)
            return 0.0;
        awk_temp t;
        return awk_value_number(awk_eval(arg, &t));
    };
    switch (awk_detail(n)) {
    case B_ATAN2: {
        // Evaluated in a statement of its own, since C++ does not fix the order of function
        // arguments and both may have side effects.
        double y = number_of(a1);
        return set_number(tmp, atan2(y, number_of(a2)));
    }
    case B_COS: return set_number(tmp, cos(number_of(a1)));
    case B_EXP: return set_number(tmp, exp(number_of(a1)));
    case B_LOG: return set_number(tmp, log(number_of(a1)));
    case B_SIN: return set_number(tmp, sin(number_of(a1)));
    case B_SQRT: return set_number(tmp, sqrt(number_of(a1)));
    case B_INT: return set_number(tmp, trunc(number_of(a1)));
    // The divisor is one more than the largest rand result, so the quotient stays below 1; the 1.0
    // makes the sum a double, which cannot overflow as an int would.
    case B_RAND: return set_number(tmp, rand() / (RAND_MAX + 1.0));
    case B_SRAND: {
        unsigned previous = g->prev_seed;
        // Going through long long gives negative seeds a defined wrap to unsigned; a negative
        // double cast directly to unsigned would be undefined.
        unsigned seed = a1 ? static_cast<unsigned>(static_cast<long long>(number_of(a1)))
                           : static_cast<unsigned>(time(nullptr));
        srand(seed);
        g->prev_seed = seed;
        return set_number(tmp, previous);
    }
    case B_SYSTIME: return set_number(tmp, static_cast<double>(time(nullptr)));
    case B_LENGTH: {
        if (!a1)
            return set_number(tmp, strlen(awk_value_text(awk_record_value())));
        unsigned c = awk_class(a1);
        // A bare name may be an array, whose length is its number of items, so this is settled
        // before anything is read as text. A parameter is followed through its links to the
        // caller's variable until an array turns up.
        if (!a1->a && ((c == AWK_C_VAR && awk_detail(a1) == AWK_V_GLOBAL) || c == AWK_C_PARAM)) {
            awk_value* v = c == AWK_C_VAR ? a1->u.var : &g->frame[a1->u.index];
            while ((v->flags & AWK_CHILD) && !(v->flags & AWK_ARRAY))
                v = v->link.parent;
            if (v->flags & AWK_ARRAY)
                return set_number(tmp, v->link.array->items);
        }
        awk_temp t;
        return set_number(tmp, strlen(awk_value_text(awk_eval(a1, &t))));
    }
    case B_SYSTEM: {
        awk_temp t;
        const char* cmd = a1 ? awk_value_text(awk_eval(a1, &t)) : "";
        // Output still buffered here must leave before the command writes its own, or the two
        // would appear in the wrong order. An empty command does only this flush.
        awk_flush_all();
        if (!*cmd)
            return set_number(tmp, 0);
        if (g->sandbox)
            return set_number(tmp, -1);
        int status = system(cmd);
        // A normal exit gives its status, and death by a signal gives 256 plus the number, so
        // signal 9 reads as 265.
        double r = status == -1 ? -1
                 : WIFEXITED(status) ? WEXITSTATUS(status)
                 : WIFSIGNALED(status) ? 256 + WTERMSIG(status) : status;
        return set_number(tmp, r);
    }
    case B_FFLUSH: {
        if (!a1) {
            fflush(stdout);
            return set_number(tmp, 0);
        }
        awk_temp t;
        const char* name = awk_value_text(awk_eval(a1, &t));
        awk_item* it = *name ? awk_table_find(g->streams, name) : nullptr;
        auto* s = it ? static_cast<awk_stream*>(it->value.link.payload) : nullptr;
        // An empty or unknown name, or an input stream, flushes everything instead.
        if (s && s->is_output)
            fflush(s->file);
        else
            awk_flush_all();
        return set_number(tmp, 0);
    }
    case B_CLOSE: {
        awk_temp t;
        const char* name = a1 ? awk_value_text(awk_eval(a1, &t)) : "";
        char* copy = zx_xstrdup(name);
        int r = awk_close_stream(copy);
        free(copy);
        return set_number(tmp, r);
    }
    case B_INDEX: {
        awk_temp t;
        awk_value* sv = awk_eval(a1, &t);
        // Evaluating the second argument may change the variable behind the first, so its text is
        // copied beforehand.
        char* s = zx_xstrdup(awk_value_text(sv));
        awk_temp u;
        const char* needle = awk_value_text(awk_eval(a2, &u));
        double r = 0;
        // An empty needle would be found at the start; the result is kept at 0 for it.
        if (*needle) {
            const char* hit = g->icase ? strcasestr(s, needle) : strstr(s, needle);
            r = hit ? static_cast<double>(hit - s + 1) : 0;
        }
        free(s);
        return set_number(tmp, r);
    }
    case B_MATCH: {
        awk_temp t;
        char* s = zx_xstrdup(awk_value_text(awk_eval(a1, &t)));
        awk_temp u;
        regex_t* re = awk_regex_for(a2, &u);
        regmatch_t m;
        // These values stand when nothing matches. For /o+/ in "foobar" the match covers offsets 1
        // to 3, so RSTART is 2 and RLENGTH is 2.
        double start = 0, length = -1;
        if (regexec(re, s, 1, &m, 0) == 0) {
            start = m.rm_so + 1;
            length = m.rm_eo - m.rm_so;
        }
        free(s);
        awk_assign_number(global("RSTART"), start);
        awk_assign_number(global("RLENGTH"), length);
        return set_number(tmp, start);
    }
    case B_SPLIT:
        return set_number(tmp, split_builtin(a1));
    case B_SUBSTR: {
        awk_temp t;
        awk_value* sv = awk_eval(a1, &t);
        // The text is copied only when evaluating a position or length might change it, which
        // spares long texts a copy for plain arguments. A value already in t belongs to this call.
        if (sv != &t && !(a2->pure && (!a3 || a3->pure))) {
            awk_copy(&t, sv);
            sv = &t;
        }
        const char* s = awk_value_text(sv);
        size_t length = strlen(s);
        double m = number_of(a2);
        // Positions count from 1: substr("hello", 2, 3) starts at offset 1 with 4 bytes left,
        // takes 3 of them and returns "ell". A start outside the text and a length beyond its end
        // are clamped.
        long long start = awk_to_int32(m - 1);
        if (start < 0)
            start = 0;
        if (start > static_cast<long long>(length))
            start = static_cast<long long>(length);
        long long want = static_cast<long long>(length) - start;
        if (a3) {
            long long asked = awk_to_int32(number_of(a3));
            if (asked < 0)
                asked = 0;
            if (asked < want)
                want = asked;
        }
        // Asked for again because the other arguments were evaluated after the first pointer was
        // taken.
        s = awk_value_text(sv);
        return set_text_owned(tmp, zx_xstrndup(s + start, static_cast<size_t>(want)));
    }
    case B_SPRINTF: {
        if (!a1)
            return set_text_owned(tmp, zx_xstrdup(""));
        size_t length;
        return set_text_owned(tmp, awk_format(a1, &length));
    }
    case B_STRFTIME: {
        awk_temp t;
        char* format = zx_xstrdup(a1 ? awk_value_text(awk_eval(a1, &t))
                                     : "%a %b %d %H:%M:%S %Z %Y");
        time_t when = a2 ? static_cast<time_t>(number_of(a2)) : time(nullptr);
        char buffer[241];
        struct tm tm_value;
        // Stays 0 when the time cannot be converted, and strftime returns 0 when its result does
        // not fit; the terminator then makes the result an empty text.
        size_t written = 0;
        if (localtime_r(&when, &tm_value))
            written = strftime(buffer, sizeof buffer, format, &tm_value);
        buffer[written] = '\0';
        free(format);
        return set_text_owned(tmp, zx_xstrdup(buffer));
    }
    case B_TOLOWER:
    case B_TOUPPER: {
        awk_temp t;
        char* s = zx_xstrdup(awk_value_text(awk_eval(a1, &t)));
        for (char* p = s; *p; ++p)
            *p = static_cast<char>(awk_detail(n) == B_TOLOWER ? tolower(static_cast<unsigned char>(*p))
                                                       : toupper(static_cast<unsigned char>(*p)));
        return set_text_owned(tmp, s);
    }
    case B_SUB:
    case B_GSUB:
    case B_GENSUB: {
        awk_temp rt;
        awk_regex* source_re = awk_regex_source(a1, &rt);
        regex_t* re = awk_regex_get(source_re);
        // The byte set is case-sensitive, so it is unusable while case is ignored and the compiled
        // expression does the matching.
        const bool* single_set = awk_g->icase ? nullptr : source_re->hints.single_set;
        awk_temp r;
        char* repl = zx_xstrdup(awk_value_text(awk_eval(a2, &r)));
        int how = awk_detail(n) == B_SUB ? 1 : 0;
        // The target is the fourth argument of gensub, after the match number, but the third of
        // sub and gsub.
        awk_node* target_node = awk_detail(n) == B_GENSUB ? (a3 ? a3->next : nullptr) : a3;
        if (awk_detail(n) == B_GENSUB) {
            awk_temp h;
            awk_value* hv = awk_eval(a3, &h);
            double d = awk_value_number(hv);
            how = awk_to_int32(d);
            // A negative number is treated as 0, which replaces every match.
            if (how < 0)
                how = 0;
        }
        int result;
        if (awk_detail(n) == B_GENSUB) {
            // gensub leaves its target as it is and puts the new text in tmp, so any expression
            // may be the target.
            awk_temp t;
            char* source = zx_xstrdup(target_node ? awk_value_text(awk_eval(target_node, &t))
                                                  : awk_value_text(awk_record_value()));
            result = awk_substitute(re, single_set, repl, how, source, tmp, true);
            (void)result;
            free(source);
            free(repl);
            return tmp;
        }
        // sub and gsub write back, so the target is evaluated as a place to assign to; without one
        // it is $0. The text is copied next because the assignment replaces it.
        awk_value* dest = target_node ? awk_lvalue(target_node) : awk_record_value();
        char* source = zx_xstrdup(awk_value_text(dest));
        result = awk_substitute(re, single_set, repl, how, source, dest, false);
        free(source);
        free(repl);
        return set_number(tmp, result);
    }
    }
    awk_fail("Internal error");
}

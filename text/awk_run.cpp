// The awk run time: values and their conversions, hash tables, records and fields,
// streams, the evaluation of every node, the main loop and the applet's command line.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sys/resource.h>
#include <unistd.h>

#include "common/escape.h"
#include "common/strutil.h"
#include "common/xfuncs.h"
#include "text/awk.h"

// Executes a compiled awk program held as linked nodes: awk_main applies the options, compiles the
// sources and fills ARGV, then awk_run_program runs BEGIN, the rules over the input records, and
// END. awk_run walks statements and awk_eval computes expressions, handing back either the
// caller's temporary or a pointer to a live value. Shared state hangs off awk_g, which awk_start
// must create first. $0 and the fields are kept in step lazily: fields_valid says the fields match
// $0, record_stale that $0 must be rebuilt from them, and a write to a value flagged AWK_SPECIAL
// goes through awk_special_changed, which sets these marks.
extern char** environ;

constinit awk_state* awk_g = nullptr;


// --- errors ------------------------------------------------------------------

void awk_fail(const char* message)
{
    zx_error_msg_and_die("%s:%i: %s", awk_g->source, awk_g->line, message);
}

// Measures the stack in use as the distance between a local of this call and the address saved at
// start-up, taken in whichever direction is positive, so it works whether the stack grows down or
// up.
void awk_check_stack()
{
    char here;
    size_t used = static_cast<size_t>(awk_g->stack_base > &here ? awk_g->stack_base - &here
                                                                : &here - awk_g->stack_base);
    if (used > awk_g->stack_limit) [[unlikely]]
        awk_fail("Nesting too deep");
}

// --- hash tables ---------------------------------------------------------------

static unsigned hash_name(const char* name)
{
    // The hash is a base-63 polynomial that wraps in unsigned arithmetic: "ab" gives 97 * 63 + 98
    // = 6209, bucket 48 of 61. Each byte goes through signed char, so bytes above 127 hash alike
    // whether plain char is signed or not. Bucket order is also the order in which for-in visits
    // keys, so a change here changes program output.
    unsigned h = 0;
    for (const char* p = name; *p; ++p)
        h = h * 63 + static_cast<unsigned>(static_cast<int>(static_cast<signed char>(*p)));
    return h;
}

awk_table* awk_table_new()
{
    auto* t = static_cast<awk_table*>(xmalloc(sizeof(awk_table)));
    t->buckets = 61;
    t->items = 0;
    t->bucket = static_cast<awk_item**>(xcalloc(t->buckets, sizeof(awk_item*)));
    return t;
}

// Moves the table to the next larger size in the list. The items themselves are relinked, not
// copied, so pointers to them and to their values stay valid while the table grows. Only the order
// within the chains changes.
static void table_grow(awk_table* t)
{
    // Past 65521 buckets the table keeps growing: an array of a million keys must not
    // turn every lookup into a walk down a chain of hundreds.
    static constexpr unsigned sizes[] = {251, 1021, 4093, 16381, 65521, 262139, 1048573,
                                         4194301, 16777213};
    unsigned next = 0;
    for (unsigned s : sizes) {
        if (s > t->buckets) {
            next = s;
            break;
        }
    }
    // At the largest size the table stays as it is and the chains simply grow longer.
    if (!next)
        return;
    auto** fresh = static_cast<awk_item**>(xcalloc(next, sizeof(awk_item*)));
    for (unsigned i = 0; i < t->buckets; ++i) {
        for (awk_item* it = t->bucket[i]; it;) {
            awk_item* following = it->next;
            unsigned b = it->hash % next;
            it->next = fresh[b];
            fresh[b] = it;
            it = following;
        }
    }
    free(t->bucket);
    t->bucket = fresh;
    t->buckets = next;
}

// Looks a name up without creating it. The "in" operator relies on this, since testing for a key
// must not add the key. The stored hash is compared first, so strcmp runs only on a likely match.
awk_item* awk_table_find(awk_table* t, const char* name)
{
    unsigned h = hash_name(name);
    for (awk_item* it = t->bucket[h % t->buckets]; it; it = it->next)
        if (it->hash == h && strcmp(it->name, name) == 0)
            return it;
    return nullptr;
}

// Returns the item of that name, creating it when it is absent. A new item is zeroed, so its value
// counts as unset, and the name is copied into the tail of the item's own allocation. Merely
// reading an element therefore makes it exist.
awk_item* awk_table_get(awk_table* t, const char* name)
{
    unsigned h = hash_name(name);
    for (awk_item* it = t->bucket[h % t->buckets]; it; it = it->next)
        if (it->hash == h && strcmp(it->name, name) == 0)
            return it;
    // Large tables keep short chains: a lookup in a big array walks two items, not ten.
    if ((t->items + 1) / t->buckets > (t->buckets < 16381 ? 10u : 2u))
        table_grow(t);
    size_t length = strlen(name);
    auto* it = static_cast<awk_item*>(xcalloc(1, sizeof(awk_item) + length + 1));
    memcpy(it->name, name, length + 1);
    it->hash = h;
    // The bucket must be computed again here, because table_grow may have changed the number of
    // buckets since the lookup above. The first growth comes with the 671st item: 671 / 61 is 11,
    // which is more than 10.
    unsigned b = h % t->buckets;
    it->next = t->bucket[b];
    t->bucket[b] = it;
    ++t->items;
    return it;
}

static void free_item(awk_item* it)
{
    // A value that is an array owns its table, so the items, the bucket array and the table go
    // before the item. A stream's payload is not touched: awk_close_stream frees the stream itself
    // before it removes the name.
    if (it->value.flags & AWK_ARRAY) {
        awk_table_clear(it->value.link.array);
        free(it->value.link.array->bucket);
        free(it->value.link.array);
    }
    awk_clear(&it->value);
    free(it);
}

void awk_table_remove(awk_table* t, const char* name)
{
    unsigned h = hash_name(name);
    // The loop keeps the address of the pointer that leads to the item, so unlinking the first
    // item of a chain needs no special case.
    for (awk_item** link = &t->bucket[h % t->buckets]; *link; link = &(*link)->next) {
        awk_item* it = *link;
        if (it->hash == h && strcmp(it->name, name) == 0) {
            *link = it->next;
            --t->items;
            free_item(it);
            return;
        }
    }
}

// Empties the table but keeps its bucket array at the size it has grown to. The table stays
// usable, and a caller that wants it gone must still free the buckets and the table.
void awk_table_clear(awk_table* t)
{
    for (unsigned i = 0; i < t->buckets; ++i) {
        for (awk_item* it = t->bucket[i]; it;) {
            awk_item* following = it->next;
            free_item(it);
            it = following;
        }
        t->bucket[i] = nullptr;
    }
    t->items = 0;
}

// --- values --------------------------------------------------------------------

static constexpr uint16_t kept_flags = AWK_ARRAY | AWK_SPECIAL | AWK_CHILD | AWK_FIELD;

// Inlined even at -Os: it runs several times for every record.
[[gnu::always_inline]] static inline void drop_text(awk_value* v)
{
    // A text marked AWK_FIELDBUF lies in a buffer shared with others (the field buffer, a stream's
    // buffer or the record buffer), so only the pointer is forgotten. Other texts are owned by the
    // value and freed. Code that replaces a text must come through here first, or it leaks an
    // owned text or leaves the mark on the new one.
    if (v->text && !(v->flags & AWK_FIELDBUF))
        free(v->text);
    v->text = nullptr;
    v->flags &= ~AWK_FIELDBUF;
}

// Leaves an assigned value with no text. The flags in kept_flags tell what the value is rather
// than what it holds, so a cleared field is still a field and an array mark survives.
// awk_special_changed is not called.
void awk_clear(awk_value* v)
{
    drop_text(v);
    v->flags = (v->flags & kept_flags) | AWK_ASSIGNED;
    v->number = 0;
}

// Converts without the undefined behaviour of casting an out-of-range double: NaN gives 0, 3e9
// gives 2147483647, -3e9 gives -2147483648, and -2.9 is cut to -2.
int32_t awk_to_int32(double d)
{
    if (!(d == d))
        return 0;
    if (d >= 2147483647.0)
        return 2147483647;
    if (d <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int32_t>(d);
}

// The conversion letter of a number format with exactly one conversion, or 0.
static char number_format_letter(const char* format)
{
    // The format comes from the awk program and goes to snprintf with a single number, so it must
    // take exactly one. "%.6g" gives 'g' and "%d%%" gives 'd', while "%s", "%d %d", "%*d", a lone
    // trailing "%" and a text with no conversion at all give 0.
    char letter = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        if (letter)
            return 0;
        ++p;
        while (*p && strchr("-+ #0", *p))
            ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        if (!*p || !strchr("diouxXeEfgG", *p))
            return 0;
        letter = *p;
    }
    return letter;
}

// With integer_check a number that fits an int32 exactly is printed as an integer whatever the
// format says: 3.0 gives "3" even under "%.2f". 0.5 goes through the format, and so does 3e9,
// because the clamped integer no longer equals it; "%.6g" then gives "3e+09".
void awk_format_number(char* buffer, size_t size, const char* format, double d, bool integer_check)
{
    if (integer_check) {
        int32_t i = awk_to_int32(d);
        if (static_cast<double>(i) == d) {
            snprintf(buffer, size, "%d", i);
            return;
        }
    }
    char letter = number_format_letter(format);
    if (!letter)
        awk_fail("Invalid format specifier");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The argument type must match the letter, so integer conversions get an int and the rest a
    // double. An int passed for "%g", or a double for "%d", would be undefined behaviour.
    if (strchr("diouxX", letter))
        snprintf(buffer, size, format, awk_to_int32(d));
    else
        snprintf(buffer, size, format, d);
#pragma GCC diagnostic pop
}

// Returns a text that belongs to the value and lasts only until the value next changes. AWK_CACHED
// means "the other form is ready": on a number that its text is stored, on a text that its number
// is. A text once cached is kept, so a later change of CONVFMT does not alter it.
const char* awk_value_text(awk_value* v)
{
    if (v->flags & AWK_NUM) {
        if (!(v->flags & AWK_CACHED)) {
            char buffer[241]; // number texts are at most 240 bytes
            // CONVFMT holding a number is formatted with the default, not with itself.
            const char* format = v == awk_g->convfmt ? "%.6g" : awk_value_text(awk_g->convfmt);
            awk_format_number(buffer, sizeof buffer, format, v->number, true);
            drop_text(v);
            v->text = zx_xstrdup(buffer);
            v->flags |= AWK_CACHED;
        }
        return v->text;
    }
    return v->text ? v->text : "";
}

// strtod for awk: decimal numbers only (no hexadecimal, infinity or NaN words).
double awk_text_number(const char* text, const char** end)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    const char* q = p;
    if (*q == '+' || *q == '-')
        ++q;
    if (!((*q >= '0' && *q <= '9') || (*q == '.' && q[1] >= '0' && q[1] <= '9'))) {
        *end = text;
        return 0;
    }
    // For "0x1A" the number is the leading 0 and the text ends at the "x". This must be caught
    // before strtod, which would accept the hexadecimal form and return 26.
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
        *end = q + 1;
        return 0;
    }
    // Up to 15 digits with no exponent, the common input: the digits as an integer are
    // exact in a double, and so is 10 to the power of the fraction's length, so their
    // quotient (one rounding) is what strtod returns.
    static constexpr double powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // "3.14" becomes digits 314 with 2 of them in the fraction, so the result is 314 / 100. On
    // very long input digits may wrap around, which does no harm: more than 15 digits go to strtod
    // below and this sum is dropped.
    uint64_t digits = 0;
    int count = 0;
    const char* r = q;
    for (; *r >= '0' && *r <= '9'; ++r, ++count)
        digits = digits * 10 + static_cast<unsigned>(*r - '0');
    int fraction = 0;
    if (*r == '.') {
        for (++r; *r >= '0' && *r <= '9'; ++r, ++fraction)
            digits = digits * 10 + static_cast<unsigned>(*r - '0');
    }
    // A following "e" may start an exponent, so "1e5" is left to strtod, which also finds the
    // right end for a text such as "1e" that has no exponent after all.
    if (count + fraction <= 15 && *r != 'e' && *r != 'E') {
        double d = static_cast<double>(digits);
        if (fraction)
            d /= powers[fraction];
        *end = r;
        return *p == '-' ? -d : d;
    }
    char* e;
    double d = strtod(p, &e);
    *end = e;
    return d;
}

// Also settles whether input text counts as a number, which is left open until somebody asks. "3 "
// keeps AWK_STRNUM because only blanks follow the number; "3x" still yields 3 but loses the flag
// and from then on compares as text. An empty or wordy text yields 0 and loses it as well.
double awk_value_number(awk_value* v)
{
    if (v->flags & (AWK_NUM | AWK_CACHED))
        return v->number;
    double d = 0;
    if (v->text && *v->text) {
        const char* end;
        d = awk_text_number(v->text, &end);
        if (v->flags & AWK_STRNUM) {
            if (end == v->text) {
                v->flags &= ~AWK_STRNUM;
            } else {
                while (*end == ' ' || *end == '\t' || *end == '\n')
                    ++end;
                if (*end)
                    v->flags &= ~AWK_STRNUM;
            }
        }
    } else {
        v->flags &= ~AWK_STRNUM;
    }
    v->number = d;
    v->flags |= AWK_CACHED;
    return d;
}

// The call to awk_value_number must come first, because it is what removes AWK_STRNUM from input
// text that does not look like a number. A value never assigned counts as numeric.
bool awk_value_numeric(awk_value* v)
{
    awk_value_number(v);
    return (v->flags & (AWK_NUM | AWK_STRNUM)) || !(v->flags & AWK_ASSIGNED);
}

// Where a text came from decides its truth. A field holding "0" is numeric and so false, while the
// string constant "0" is a non-empty text and so true. An unset value is false.
bool awk_value_true(awk_value* v)
{
    if (awk_value_numeric(v))
        return awk_value_number(v) != 0;
    return v->text && *v->text;
}

// Takes over a heap text, which the value will later free. The value's old text is released first,
// so the new one must not be that same block. The number is left alone: with AWK_CACHED cleared,
// it is worked out again on demand.
void awk_assign_text_owned(awk_value* v, char* text)
{
    drop_text(v);
    v->text = text;
    v->flags = (v->flags & kept_flags) | AWK_ASSIGNED;
    if (v->flags & AWK_SPECIAL)
        awk_special_changed(v);
}

void awk_assign_text(awk_value* v, const char* text)
{
    awk_assign_text_owned(v, zx_xstrdup(text));
}

// Stores input text (a field, a record, an argument) that may turn out to be a number. The source
// need not end in a NUL, and it is copied before the old text is dropped, so it may lie inside the
// target's own text.
void awk_assign_strnum(awk_value* v, const char* text, size_t length)
{
    char* copy = static_cast<char*>(xmalloc(length + 1));
    memcpy(copy, text, length);
    copy[length] = '\0';
    drop_text(v);
    v->text = copy;
    v->flags = (v->flags & kept_flags) | AWK_ASSIGNED | AWK_STRNUM;
    if (v->flags & AWK_SPECIAL)
        awk_special_changed(v);
}

// The short path is open only to values with no text, no shared buffer and no side effects; the
// rest drop their old text and may have to tell awk_special_changed.
void awk_assign_number(awk_value* v, double number)
{
    if (!(v->flags & (AWK_SPECIAL | AWK_FIELDBUF)) && !v->text) [[likely]] {
        // No text to drop, nothing to tell: most counters and temporaries.
        v->number = number;
        v->flags = (v->flags & kept_flags) | AWK_ASSIGNED | AWK_NUM;
        return;
    }
    drop_text(v);
    v->number = number;
    v->flags = (v->flags & kept_flags) | AWK_ASSIGNED | AWK_NUM;
    if (v->flags & AWK_SPECIAL)
        awk_special_changed(v);
}

void awk_copy(awk_value* dst, awk_value* src)
{
    // Assigning a value to itself still counts as a change for special values. This is how $1 = $1
    // makes $0 stale, so that it is rebuilt with the current OFS.
    if (dst == src) {
        if (dst->flags & AWK_SPECIAL)
            awk_special_changed(dst);
        return;
    }
    if (src->flags & AWK_ARRAY)
        awk_fail("Not an array");
    // The text is duplicated before the target's text is dropped, since the two may be tied
    // together. AWK_ASSIGNED is copied along with the rest, so a copy of an unset variable is
    // itself still unset and compares both as 0 and as "".
    char* text = src->text ? zx_xstrdup(src->text) : nullptr;
    drop_text(dst);
    dst->text = text;
    dst->number = src->number;
    dst->flags = (dst->flags & kept_flags)
        | (src->flags & (AWK_NUM | AWK_CACHED | AWK_STRNUM | AWK_ASSIGNED));
    if (dst->flags & AWK_SPECIAL)
        awk_special_changed(dst);
}

// Moves a temporary's contents into dst (the temporary is left empty).
static void move_value(awk_value* dst, awk_value* src)
{
    // A text in a shared buffer cannot change owners, so it is copied. Other texts are handed over
    // by pointer, which saves an allocation for each computed result.
    if (src->flags & AWK_FIELDBUF) {
        awk_copy(dst, src);
        return;
    }
    drop_text(dst);
    dst->text = src->text;
    src->text = nullptr;
    dst->number = src->number;
    dst->flags = (dst->flags & kept_flags)
        | (src->flags & (AWK_NUM | AWK_CACHED | AWK_STRNUM | AWK_ASSIGNED));
    if (dst->flags & AWK_SPECIAL)
        awk_special_changed(dst);
}

// Finds the table behind a value, making one if the value is not yet an array. A parameter linked
// to a caller's variable is followed to that variable first, so when a function fills an untyped
// argument, the elements land in the caller's variable. Special values cannot become arrays.
awk_table* awk_array_of(awk_value* v)
{
    while ((v->flags & AWK_CHILD) && !(v->flags & AWK_ARRAY))
        v = v->link.parent;
    if (!(v->flags & AWK_ARRAY)) {
        if (v->flags & AWK_SPECIAL)
            awk_fail("Not an array");
        drop_text(v);
        v->flags |= AWK_ARRAY;
        v->link.array = awk_table_new();
    }
    return v->link.array;
}

// --- regular expressions ----------------------------------------------------------

awk_regex* awk_regex_new(const char* source)
{
    auto* re = static_cast<awk_regex*>(xcalloc(1, sizeof(awk_regex)));
    re->source = zx_xstrdup(source);
    // The exact form is compiled at once; the case-folded and test-only forms wait for first use,
    // so a program that leaves IGNORECASE alone does not pay for them.
    xregcomp(&re->exact, source, REG_EXTENDED);
    regex_hints_compute(&re->hints, source, REG_EXTENDED);
    return re;
}

// Picks the form for the current IGNORECASE setting, with match positions available. Splitters
// need those, so they must use this form and not the one from awk_regex_test.
regex_t* awk_regex_get(awk_regex* re)
{
    if (!awk_g->icase)
        return &re->exact;
    if (!re->has_folded) {
        xregcomp(&re->folded, re->source, REG_EXTENDED | REG_ICASE);
        re->has_folded = true;
    }
    return &re->folded;
}

// The same choice with REG_NOSUB, for callers that only ask whether the text matches. regexec
// reports no positions for these forms.
regex_t* awk_regex_test(awk_regex* re)
{
    if (!awk_g->icase) {
        if (!re->has_test) {
            xregcomp(&re->test, re->source, REG_EXTENDED | REG_NOSUB);
            re->has_test = true;
        }
        return &re->test;
    }
    if (!re->has_test_folded) {
        xregcomp(&re->test_folded, re->source, REG_EXTENDED | REG_ICASE | REG_NOSUB);
        re->has_test_folded = true;
    }
    return &re->test_folded;
}

void awk_regex_free(awk_regex* re)
{
    regfree(&re->exact);
    if (re->has_folded)
        regfree(&re->folded);
    if (re->has_test)
        regfree(&re->test);
    if (re->has_test_folded)
        regfree(&re->test_folded);
    regex_hints_free(&re->hints);
    free(re->nfa);
    free(re->source);
    free(re);
}

// Texts used as regular expressions, compiled once each (a small round-robin cache).
static constexpr int regex_cache_size = 8;
struct regex_cache_entry {
    awk_regex* re;
};
static constinit regex_cache_entry regex_cache[regex_cache_size] = {};
static constinit int regex_cache_next = 0;

// The result belongs to the cache and lives only until its slot is reused: the ninth distinct text
// takes the slot of the first and frees its expression. A caller must use the expression before it
// evaluates others, not keep it.
static awk_regex* dynamic_regex(const char* text)
{
    for (auto& e : regex_cache)
        if (e.re && strcmp(e.re->source, text) == 0)
            return e.re;
    regex_cache_entry& slot = regex_cache[regex_cache_next];
    regex_cache_next = (regex_cache_next + 1) % regex_cache_size;
    if (slot.re)
        awk_regex_free(slot.re);
    slot.re = awk_regex_new(text);
    return slot.re;
}

regex_t* awk_regex_for(awk_node* n, awk_temp* scratch)
{
    if (awk_class(n) == AWK_C_REGEX)
        return awk_regex_get(n->u.re);
    return awk_regex_get(dynamic_regex(awk_value_text(awk_eval(n, scratch))));
}

regex_t* awk_regex_test_for(awk_node* n, awk_temp* scratch)
{
    return awk_regex_test(awk_regex_source(n, scratch));
}

// A regular expression literal gives its own compiled form; any other node is evaluated and its
// text looked up in the cache. The cache keeps its own copy of the text, so scratch has to live
// only as long as this call.
awk_regex* awk_regex_source(awk_node* n, awk_temp* scratch)
{
    if (awk_class(n) == AWK_C_REGEX)
        return n->u.re;
    return dynamic_regex(awk_value_text(awk_eval(n, scratch)));
}

static bool regex_matches(awk_regex* re, const char* text, size_t len);

bool awk_regex_matches(awk_regex* re, const char* text)
{
    return regex_matches(re, text, strlen(text));
}

// The same for a text whose length is known.
static bool regex_matches(awk_regex* re, const char* text, size_t len)
{
    // The quick matchers are built from the case-sensitive source, so with IGNORECASE on they are
    // skipped. nfa_tried makes a pattern that bit_nfa_compile turns down get only one attempt.
    if (!awk_g->icase) {
        if (!re->nfa_tried) {
            re->nfa_tried = true;
            auto* n = static_cast<bit_nfa*>(xmalloc(sizeof(bit_nfa)));
            if (bit_nfa_compile(n, re->source, REG_EXTENDED))
                re->nfa = n;
            else
                free(n);
        }
        if (re->nfa) {
            // A negative answer means the matcher could not decide for this text, and regexec
            // below has the last word.
            int answer = bit_nfa_search_string(re->nfa, text, len);
            if (answer >= 0)
                return answer;
        } else if (re->hints.alts.count && regex_hints_exclude(&re->hints, text, len)) {
            return false;
        }
    }
    // With no positions wanted, zero match slots are passed.
    return regexec(awk_regex_test(re), text, 0, nullptr, 0) == 0;
}

// --- splitters and fields -----------------------------------------------------------

static constinit awk_splitter fs_splitter = {' ', false, nullptr};
static constinit awk_splitter rs_splitter = {'\n', false, nullptr};

// A text of at most one character is a literal separator, even "|" or "."; a longer one is an
// extended regular expression. An empty text gives character 0, which means one field per
// character for FS and paragraph mode for RS.
void awk_make_splitter(awk_splitter* s, const char* text)
{
    if (s->re) { // splitters built here own their expression
        awk_regex_free(s->re);
        s->re = nullptr;
    }
    s->is_regex = false;
    if (strlen(text) < 2) {
        s->ch = text[0];
        return;
    }
    s->is_regex = true;
    s->re = awk_regex_new(text);
}

[[gnu::always_inline]] static inline bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Cuts text into pieces and passes each to store with an index starting at 1; returns how many
// there were. An empty text has no pieces. Paragraph mode is read from RS, not from the splitter
// passed in, because there a line end separates fields as well.
int awk_split_text(const char* text, awk_splitter* s,
                   void (*store)(int, const char*, size_t, void*), void* context)
{
    int n = 0;
    bool paragraph = rs_splitter.ch == 0 && !rs_splitter.is_regex;
    if (s->is_regex) {
        regex_t* re = awk_regex_get(s->re);
        const char* p = text;
        if (!*p)
            return 0;
        // In paragraph mode a line end also ends a piece.
        auto store_range = [&](const char* from, const char* to) {
            if (paragraph) {
                for (const char* nl;
                     (nl = static_cast<const char*>(memchr(from, '\n', to - from)));) {
                    store(++n, from, nl - from, context);
                    from = nl + 1;
                }
            }
            store(++n, from, to - from, context);
        };
        int flags = 0;
        bool after_separator = false;
        for (;;) {
            if (!*p) {
                if (after_separator)
                    store(++n, p, 0, context); // "a:" has an empty last piece
                return n;
            }
            regmatch_t m;
            if (regexec(re, p, 1, &m, flags) != 0) {
                store_range(p, p + strlen(p));
                return n;
            }
            // From the second search on, p is no longer the start of the text, and without
            // REG_NOTBOL a "^" in the separator would match after each piece.
            flags = REG_NOTBOL;
            if (m.rm_so == m.rm_eo) {
                // An empty match at the start makes a one-character piece; one further on
                // ends the piece there.
                const char* piece_end = m.rm_so == 0 ? p + 1 : p + m.rm_so;
                store_range(p, piece_end);
                p = piece_end;
                after_separator = false;
                continue;
            }
            store_range(p, p + m.rm_so);
            p += m.rm_eo;
            after_separator = true;
        }
    }
    char ch = s->ch;
    if (ch == ' ') {
        const char* p = text;
        for (;;) {
            while (is_blank(*p))
                ++p;
            if (!*p)
                return n;
            const char* start = p;
            while (*p && !is_blank(*p))
                ++p;
            store(++n, start, p - start, context);
        }
    }
    // An empty separator makes each byte a piece of its own, so "abc" gives three.
    if (ch == 0) {
        for (const char* p = text; *p; ++p)
            store(++n, p, 1, context);
        return n;
    }
    if (!*text)
        return n;
    const char* p = text;
    bool fold = awk_g->icase;
    char lower = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    char upper = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    for (;;) {
        const char* q = p;
        if (fold || paragraph) {
            while (*q && !(fold ? (*q == lower || *q == upper) : *q == ch)
                   && !(paragraph && *q == '\n'))
                ++q;
        } else {
            // The plain case needs no look at letter case or line ends. A separator at the very
            // end still leaves an empty last piece: "a:b:" split at ':' gives "a", "b" and "".
            q = strchr(p, ch);
            if (!q)
                q = p + strlen(p);
        }
        store(++n, p, q - p, context);
        if (!*q)
            return n;
        p = q + 1;
    }
}

// Stands for a field past NF that is only read. It was never assigned, so it equals both 0 and "",
// and reading $9 of a short record neither creates the field nor changes NF. It is shared, so it
// must not be handed out for writing.
static constinit awk_value empty_field = {};
static constexpr int max_fields = 1 << 24;

static void ensure_field_slots(int n)
{
    awk_state* g = awk_g;
    if (n <= g->nfields)
        return;
    if (n > max_fields)
        zx_error_msg_and_die("%s", zx_msg_memory_exhausted);
    // Geometric growth: a record of many fields must not re-grow the array per field.
    int count = n + 16;
    if (count < g->nfields * 2)
        count = g->nfields * 2 > max_fields + 16 ? max_fields + 16 : g->nfields * 2;
    // Only the array of pointers moves when it grows. The values sit in separate blocks that stay
    // put, so a pointer to a field obtained earlier stays valid. Starting from none, a request for
    // field 1 gives 17 slots, and one for field 18 gives 34.
    g->fields = static_cast<awk_value**>(xrealloc(g->fields, count * sizeof(awk_value*)));
    auto* block = static_cast<awk_value*>(xcalloc(count - g->nfields, sizeof(awk_value)));
    for (int i = g->nfields; i < count; ++i) {
        awk_value* v = &block[i - g->nfields];
        v->flags = AWK_SPECIAL | AWK_FIELD;
        v->link.index = i + 1;
        g->fields[i] = v;
    }
    g->nfields = count;
}

struct split_context {
    char* out;
};

// Copies one piece to the field buffer and points the field at it. The buffer must already be
// large enough, as awk_split_record makes sure before splitting. AWK_STRNUM lets a field such as
// "10" compare as a number later.
static void store_field(int index, const char* piece, size_t length, void* context)
{
    auto* c = static_cast<split_context*>(context);
    ensure_field_slots(index);
    awk_value* v = awk_g->fields[index - 1];
    drop_text(v);
    memcpy(c->out, piece, length);
    c->out[length] = '\0';
    v->text = c->out;
    c->out += length + 1;
    v->flags = AWK_SPECIAL | AWK_FIELD | AWK_ASSIGNED | AWK_STRNUM | AWK_FIELDBUF;
}

// Splits $0 only when something needs the fields, so a program that never looks at them or at NF
// does not pay for it. Code that reads the fields or NF must call this first.
void awk_split_record()
{
    awk_state* g = awk_g;
    if (g->fields_valid)
        return;
    g->fields_valid = true;
    const char* text = g->record.flags & AWK_NUM ? awk_value_text(&g->record)
                                                 : (g->record.text ? g->record.text : "");
    size_t text_length = strlen(text);
    // The worst case is one field per byte, each with its own NUL: "abc" split into characters
    // takes 6 bytes, and 8 are reserved.
    size_t need = 2 * text_length + 2;
    if (need > g->field_buf_size) {
        // Fields still point into the old buffer: they are all rewritten below.
        free(g->field_buf);
        g->field_buf_size = need + need / 2;
        g->field_buf = static_cast<char*>(xmalloc(g->field_buf_size));
    }
    int n = 0;
    if (fs_splitter.ch == ' ' && !fs_splitter.is_regex) {
        // The default separator, the common case: the record copied whole, each field
        // ended in the copy by a NUL in place of the blank after it.
        char* p = static_cast<char*>(memcpy(g->field_buf, text, text_length + 1));
        for (;;) {
            while (is_blank(*p))
                ++p;
            if (!*p)
                break;
            if (++n > g->nfields)
                ensure_field_slots(n);
            awk_value* v = g->fields[n - 1];
            drop_text(v);
            v->text = p;
            v->flags = AWK_SPECIAL | AWK_FIELD | AWK_ASSIGNED | AWK_STRNUM | AWK_FIELDBUF;
            // The first test settles ordinary characters with one comparison; only control
            // characters and the space itself reach the full check for a blank.
            while (static_cast<unsigned char>(*p) > ' ' || (*p && !is_blank(*p)))
                ++p;
            if (!*p)
                break;
            *p++ = '\0';
        }
    } else {
        split_context c{g->field_buf};
        n = awk_split_text(text, &fs_splitter, store_field, &c);
    }
    g->field_count = n;
    drop_text(g->nf);
    // NF is written directly, not through awk_assign_number: NF is special, and
    // awk_special_changed would take this for an assignment by the program and mark $0 stale.
    g->nf->number = n;
    g->nf->flags = (g->nf->flags & kept_flags) | AWK_NUM | AWK_ASSIGNED;
}

void awk_rebuild_record()
{
    awk_state* g = awk_g;
    const char* ofs = awk_value_text(g->ofs);
    size_t ofs_length = strlen(ofs);
    size_t total = 1;
    // The first pass turns numeric fields into text and caches it, so the second pass sees the
    // same lengths. One separator too many is counted, which does no harm. For "a" and "bc" with
    // OFS "-" the total is 1 + 2 + 3 = 6, and "a-bc" needs 5.
    for (int i = 0; i < g->field_count; ++i)
        total += strlen(awk_value_text(g->fields[i])) + ofs_length;
    char* text = static_cast<char*>(xmalloc(total));
    char* out = text;
    for (int i = 0; i < g->field_count; ++i) {
        if (i) {
            memcpy(out, ofs, ofs_length);
            out += ofs_length;
        }
        const char* t = awk_value_text(g->fields[i]);
        size_t length = strlen(t);
        memcpy(out, t, length);
        out += length;
    }
    *out = '\0';
    // The record is stored without calling awk_special_changed, which would mark the fields
    // invalid. They are what the text was just built from and must stay as they are.
    drop_text(&g->record);
    g->record.text = text;
    g->record.flags = (g->record.flags & kept_flags) | AWK_ASSIGNED | AWK_STRNUM;
    g->record_stale = false;
}

// $0 must be read through here or after a check of record_stale, or changes made to single fields
// would be missed.
awk_value* awk_record_value()
{
    if (awk_g->record_stale)
        awk_rebuild_record();
    return &awk_g->record;
}

// Reads field n for an expression. The count check matters for more than the result: slots past
// field_count may still hold pointers left by an earlier, longer record.
awk_value* awk_field(int n)
{
    awk_state* g = awk_g;
    if (n == 0)
        return awk_record_value();
    if (n < 0)
        awk_fail("Access to negative field");
    awk_split_record();
    if (n > g->field_count)
        return &empty_field;
    return g->fields[n - 1];
}

// Makes NF fields exist (new ones empty), dropping those beyond.
static void set_field_count(int n)
{
    awk_state* g = awk_g;
    if (n < 0)
        awk_fail("Access to negative field");
    ensure_field_slots(n);
    // Each new field gets an empty text of its own and counts as assigned, unlike a field past NF
    // that is merely read. Fields dropped by a smaller n keep their slots for later use.
    for (int i = g->field_count; i < n; ++i) {
        awk_value* v = g->fields[i];
        drop_text(v);
        v->flags = AWK_SPECIAL | AWK_FIELD | AWK_ASSIGNED;
        v->text = nullptr;
        v->number = 0;
        v->flags &= ~AWK_ASSIGNED;
        v->flags |= AWK_ASSIGNED;
        v->text = zx_xstrdup("");
    }
    g->field_count = n;
    drop_text(g->nf);
    g->nf->number = n;
    g->nf->flags = (g->nf->flags & kept_flags) | AWK_NUM | AWK_ASSIGNED;
    g->record_stale = true;
}

// Returns a field for writing, extending the record if needed: with "a b" in $0, asking for $5
// sets NF to 5 and makes $3 to $5 empty. $0 is brought up to date first, since the caller may read
// the old value before changing it.
awk_value* awk_field_lvalue(int n)
{
    awk_state* g = awk_g;
    if (n == 0) {
        awk_record_value();
        return &g->record;
    }
    if (n < 0)
        awk_fail("Access to negative field");
    awk_split_record();
    if (n > g->field_count)
        set_field_count(n);
    return g->fields[n - 1];
}

// Carries out the side effects of an assignment, after the value has been stored. $0 invalidates
// the fields, a field or NF makes $0 stale, FS and RS rebuild their splitters, and IGNORECASE
// updates the flag the matchers read. A direct store to one of these values must do the same work
// itself.
void awk_special_changed(awk_value* v)
{
    awk_state* g = awk_g;
    if (v == &g->record) {
        g->fields_valid = false;
        g->record_stale = false;
        return;
    }
    if (v->flags & AWK_FIELD) {
        int n = static_cast<int>(v->link.index);
        if (n > g->field_count)
            set_field_count(n);
        g->record_stale = true;
        return;
    }
    if (v == g->nf) {
        awk_split_record();
        double d = awk_value_number(v);
        if (d < 0)
            awk_fail("Access to negative field");
        if (d > max_fields)
            zx_error_msg_and_die("%s", zx_msg_memory_exhausted);
        set_field_count(static_cast<int>(d));
        return;
    }
    if (v == g->fs) {
        awk_split_record(); // the current record keeps the separator it was read with
        awk_make_splitter(&fs_splitter, awk_value_text(v));
        return;
    }
    if (v == g->rs) {
        awk_make_splitter(&rs_splitter, awk_value_text(v));
        return;
    }
    if (v == g->ignorecase)
        g->icase = awk_value_true(v);
}

// --- streams ----------------------------------------------------------------

static awk_stream* new_stream(FILE* file, int fd, bool is_pipe, bool is_output)
{
    auto* s = static_cast<awk_stream*>(xcalloc(1, sizeof(awk_stream)));
    s->file = file;
    s->fd = fd;
    s->is_pipe = is_pipe;
    s->is_output = is_output;
    return s;
}

void awk_flush_all()
{
    fflush(nullptr);
}

static void set_errno_var(int err)
{
    awk_assign_number(awk_g->errno_var, err);
}

static void detach_record(awk_stream* s);

// Refills the stream's buffer; returns false at the end of the data or on an error.
static bool refill(awk_stream* s, bool* error)
{
    if (s->eof)
        return false;
    // $0 may still point into this buffer, so it has to be moved out before memmove or xrealloc
    // below changes the bytes under it.
    detach_record(s); // the buffer is about to move
    if (s->start) {
        memmove(s->buffer, s->buffer + s->start, s->length);
        s->start = 0;
    }
    size_t need = s->length + 128;
    if (s->size <= need) {
        // At least 128 bytes must be free for the read. The buffer starts at 65536 bytes; once
        // 65408 are filled with no record end found, it grows to 65536 + 32768 + 80 = 98384. One
        // byte beyond size is always allocated for the closing NUL.
        size_t size = need + need / 2 + 80;
        if (size < 65536)
            size = 65536;
        s->buffer = static_cast<char*>(xrealloc(s->buffer, size + 1));
        s->size = size;
    }
    awk_flush_all(); // before waiting for input, everything printed so far goes out
    // Data comes straight from the descriptor, past the FILE's own buffer, so nothing else may
    // read this FILE through stdio.
    ssize_t n = safe_read(s->fd, s->buffer + s->length, s->size - s->length);
    if (n < 0) {
        *error = true;
        return false;
    }
    if (n == 0) {
        s->eof = true;
        return false;
    }
    s->length += n;
    s->buffer[s->length] = '\0';
    return true;
}

// $0 read from a stream is its text in the stream's buffer, cut there by a NUL (not
// owned); it moves into a buffer of its own before that buffer moves or goes away.
static constinit char* record_buffer = nullptr;
static constinit size_t record_capacity = 0;

// The length of the record last read into $0, for as long as its text stays where it
// was read (the buffer neither moved nor freed): a test of $0 need not measure it.
static constinit const char* read_record_text = nullptr;
static constinit size_t read_record_length = 0;

static void detach_record(awk_stream* s)
{
    read_record_text = nullptr; // this buffer is about to move or go away
    awk_value* record = &awk_g->record;
    auto at = reinterpret_cast<uintptr_t>(record->text);
    auto from = reinterpret_cast<uintptr_t>(s->buffer);
    // Only a $0 whose text lies inside this very buffer needs moving. A text it owns, or one
    // already in record_buffer, falls outside the range or lacks the flag and stays.
    if (!(record->flags & AWK_FIELDBUF) || !s->buffer || at < from || at > from + s->size)
        return;
    size_t length = strlen(record->text);
    if (length + 1 > record_capacity) {
        record_capacity = length + 1 + length / 2 + 64;
        free(record_buffer);
        record_buffer = static_cast<char*>(xmalloc(record_capacity));
    }
    memcpy(record_buffer, record->text, length + 1);
    record->text = record_buffer;
}

// The record is data[0..length) of the stream's buffer; the byte after it (a separator
// already seen, or the NUL past the data) becomes its end.
[[gnu::always_inline]] static inline void assign_record_text(awk_value* target, char* data,
                                                            size_t length)
{
    awk_state* g = awk_g;
    // Targets other than $0 get a copy of their own, because a variable must outlive the buffer's
    // contents. For $0 the copy is saved.
    if (target != &g->record) {
        awk_assign_strnum(target, data, length);
        return;
    }
    drop_text(target);
    data[length] = '\0';
    target->text = data;
    read_record_text = data;
    read_record_length = length;
    target->flags = (target->flags & kept_flags) | AWK_ASSIGNED | AWK_STRNUM | AWK_FIELDBUF;
    g->fields_valid = false; // what awk_special_changed does for $0
    g->record_stale = false;
}

// RT is assigned only when the separator differs from the last one.
static void set_rt_slow(const char* separator, size_t length)
{
    awk_value* rt = awk_g->rt;
    if (!(rt->flags & AWK_NUM) && rt->text && strlen(rt->text) == length
        && memcmp(rt->text, separator, length) == 0)
        return;
    char* text = static_cast<char*>(xmalloc(length + 1));
    memcpy(text, separator, length);
    text[length] = '\0';
    awk_assign_text_owned(rt, text);
}

[[gnu::always_inline]] static inline void set_rt(const char* separator, size_t length)
{
    awk_value* rt = awk_g->rt;
    const char* old = rt->text;
    if (length == 1 && old && old[0] == separator[0] && old[0] && !old[1]
        && !(rt->flags & AWK_NUM)) [[likely]]
        return; // the same newline as the record before
    set_rt_slow(separator, length);
}

// Returns 1 with a record in target, 0 at the end of the data, and -1 on a read error with ERRNO
// set. The quick path serves a one-character RS when the buffer already holds a whole record; the
// loop below handles paragraphs, regular expressions and records that need more data.
int awk_read_record(awk_stream* s, awk_value* target)
{
    if (rs_splitter.ch && !rs_splitter.is_regex && s->length) [[likely]] {
        // One character ends records (a newline, mostly) and the buffer holds one.
        char* data = s->buffer + s->start;
        auto* q = static_cast<char*>(memchr(data, rs_splitter.ch, s->length));
        if (q) [[likely]] {
            size_t record_end = q - data;
            // RT must be taken before the record is stored, since assign_record_text overwrites
            // the first byte of the separator with a NUL.
            set_rt(q, 1);
            assign_record_text(target, data, record_end);
            s->start += record_end + 1;
            s->length -= record_end + 1;
            return 1;
        }
    }
    bool error = false;
    bool paragraph = rs_splitter.ch == 0 && !rs_splitter.is_regex;
    size_t scanned = 0; // bytes already searched without a separator (character RS)
    bool searched_at_end = false; // searched again once the end of the data was seen
    for (;;) {
        char* data = s->buffer ? s->buffer + s->start : nullptr;
        size_t length = s->length;
        if (paragraph && data) {
            // In paragraph mode leading line ends belong to no record. If nothing else is in the
            // buffer, more is read, because the run of line ends may continue.
            size_t skip = 0;
            while (skip < length && data[skip] == '\n')
                ++skip;
            s->start += skip;
            s->length -= skip;
            data += skip;
            length -= skip;
            if (!length && !s->eof) {
                if (refill(s, &error))
                    continue;
                if (error)
                    break;
            }
        }
        size_t record_end = 0, sep_end = 0;
        bool found = false;
        if (data && length) {
            if (paragraph) {
                for (size_t i = scanned; i + 1 < length; ++i) {
                    if (data[i] == '\n' && data[i + 1] == '\n') {
                        size_t j = i + 2;
                        while (j < length && data[j] == '\n')
                            ++j;
                        if (j == length && !s->eof)
                            break; // the run may go on: read more first
                        record_end = i;
                        sep_end = j;
                        found = true;
                        break;
                    }
                }
            } else if (rs_splitter.is_regex) {
                regmatch_t m[1];
                m[0].rm_so = 0;
                m[0].rm_eo = static_cast<regoff_t>(length);
                if (regexec(awk_regex_get(rs_splitter.re), data, 1, m, REG_STARTEND) == 0
                    && m[0].rm_eo > m[0].rm_so
                    && (static_cast<size_t>(m[0].rm_eo) < length || s->eof)) {
                    record_end = m[0].rm_so;
                    sep_end = m[0].rm_eo;
                    found = true;
                }
            } else {
                auto* q = static_cast<char*>(memchr(data + scanned, rs_splitter.ch, length - scanned));
                if (q) {
                    record_end = q - data;
                    sep_end = record_end + 1;
                    found = true;
                } else {
                    // Remembers how far the search has come, so after a refill only the new bytes
                    // are searched. The offset counts from the record's start, so it stays right
                    // when refill moves the data.
                    scanned = length;
                }
            }
        }
        if (found) {
            set_rt(data + record_end, sep_end - record_end);
            assign_record_text(target, data, record_end);
            s->start += sep_end;
            s->length -= sep_end;
            return 1;
        }
        if (refill(s, &error))
            continue;
        if (error)
            break;
        if (rs_splitter.is_regex && !searched_at_end && s->length) {
            searched_at_end = true; // at the end, a match may reach the last byte
            continue;
        }
        // What is left after the last separator is a final record, for instance a last line with
        // no line end. With nothing left, the input is over. Paragraph mode strips the closing
        // line ends from the record and puts them in RT.
        if (!s->length)
            return 0;
        data = s->buffer + s->start;
        length = s->length;
        size_t end = length;
        if (paragraph)
            while (end && data[end - 1] == '\n')
                --end;
        set_rt(data + end, length - end);
        assign_record_text(target, data, end);
        s->start += length;
        s->length = 0;
        return 1;
    }
    set_errno_var(errno);
    return -1;
}

static awk_stream* find_stream(const char* name)
{
    awk_item* it = awk_table_find(awk_g->streams, name);
    return it ? static_cast<awk_stream*>(it->value.link.payload) : nullptr;
}

static awk_stream* find_stream_for(const char* name, bool output);

// A name stays open after its first use, so a second print to the same file continues it instead
// of truncating it again. The kind matters only when the stream is opened: '|' runs a command, 'a'
// appends and anything else starts the file afresh.
awk_stream* awk_output_stream(const char* name, int kind)
{
    awk_stream* s = find_stream_for(name, true);
    if (s)
        return s;
    FILE* file;
    if (awk_g->sandbox) {
        file = zx_xfopen("/dev/null", "w");
    } else if (kind == '|') {
        // What was printed so far goes out before the command starts, so it appears ahead of the
        // command's own output.
        awk_flush_all();
        file = popen(name, "w");
        if (!file)
            zx_perror_msg_and_die("popen");
    } else {
        file = zx_xfopen(name, kind == 'a' ? "a" : "w");
    }
    s = new_stream(file, fileno(file), kind == '|', true);
    awk_table_get(awk_g->streams, name)->value.link.payload = s;
    return s;
}

// A name open the other way round is closed first, so that nothing is written into a
// stream opened for reading (or read from one opened for writing) and lost.
static awk_stream* find_stream_for(const char* name, bool output)
{
    awk_stream* s = find_stream(name);
    if (s && s->is_output != output && s->file != stdin && s->file != stdout
        && s->file != stderr) {
        awk_close_stream(name);
        return nullptr;
    }
    return s;
}

// Returns a null pointer with errno set when the file or command cannot be opened; getline turns
// that into -1 and ERRNO and does not end the program.
static awk_stream* input_stream(const char* name, bool command)
{
    awk_stream* s = find_stream_for(name, false);
    if (s)
        return s;
    FILE* file;
    if (command && awk_g->sandbox) {
        errno = EPERM;
        return nullptr;
    }
    if (command) {
        awk_flush_all();
        file = popen(name, "r");
    } else if (strcmp(name, "-") == 0) {
        file = stdin;
    } else {
        file = awk_g->sandbox ? fopen("/dev/null", "r") : fopen(name, "r");
    }
    if (!file)
        return nullptr;
    s = new_stream(file, fileno(file), command, false);
    awk_table_get(awk_g->streams, name)->value.link.payload = s;
    return s;
}

// Maps a wait status to close()'s result: exit code 3 gives 3, and a command killed by signal 9
// gives 256 + 9 = 265, which no ordinary exit code can reach.
static int wait_status(int status)
{
    if (status == -1)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 256 + WTERMSIG(status);
    return status;
}

// Closes a stream by the name it was opened with; a name that is not open gives 0. The standard
// streams stay open: output is only flushed and input is left alone.
int awk_close_stream(const char* name)
{
    awk_stream* s = find_stream(name);
    if (!s)
        return 0;
    int result = 0;
    if (s->file == stdout || s->file == stderr || s->file == stdin) {
        result = s->is_output ? zx_fflush(s->file) : 0;
        if (!s->is_output) {
            // Reading standard input again goes on where this left off.
            return 0;
        }
        return result;
    }
    errno = 0;
    if (s->is_pipe)
        result = wait_status(pclose(s->file));
    else
        result = s->is_output ? zx_fclose(s->file) : fclose(s->file);
    if (result)
        set_errno_var(errno);
    // $0 may have been read from this stream, so it is moved out before the buffer is freed.
    detach_record(s);
    free(s->buffer);
    free(s);
    awk_table_remove(awk_g->streams, name);
    return result;
}

// --- evaluation --------------------------------------------------------------

// The text of a list of values joined with SUBSEP (a subscript list, a comma node).
static const char* joined_text(awk_node* list, awk_value* scratch)
{
    const char* subsep = awk_value_text(awk_g->subsep);
    size_t sep_length = strlen(subsep);
    char* text = zx_xstrdup("");
    size_t length = 0;
    // Evaluates the list from left to right and appends each text, with SUBSEP before all but the
    // first. The subscript [1,2] becomes "1", SUBSEP, "2" as a single key. The result belongs to
    // scratch.
    for (awk_node* p = list; p; p = p->next) {
        awk_temp t;
        const char* piece = awk_value_text(awk_eval(p, &t));
        size_t piece_length = strlen(piece);
        text = static_cast<char*>(xrealloc(text, length + sep_length + piece_length + 1));
        if (p != list) {
            memcpy(text + length, subsep, sep_length);
            length += sep_length;
        }
        memcpy(text + length, piece, piece_length + 1);
        length += piece_length;
    }
    awk_assign_text_owned(scratch, text);
    return scratch->text;
}

const char* awk_subscript(awk_node* n, awk_temp* scratch)
{
    return awk_value_text(awk_eval(n, scratch));
}

static awk_value* param_slot(int index)
{
    return &awk_g->frame[index];
}

// Finds or creates the element. The table copies the key, so scratch may go away on return while
// the element's value stays valid until it is deleted.
static awk_value* element(awk_value* array_var, awk_node* subscript)
{
    awk_table* t = awk_array_of(array_var);
    awk_temp scratch;
    return &awk_table_get(t, awk_subscript(subscript, &scratch))->value;
}

static int field_index(awk_node* n)
{
    double d;
    // NF is kept off the direct path because its number is right only once the record has been
    // split, and an element because it must be looked up first.
    if (awk_class(n) == AWK_C_VAR && !(awk_detail(n) & (AWK_V_NF | AWK_V_ELEMENT))
        && (n->u.var->flags & (AWK_NUM | AWK_CACHED))) {
        d = n->u.var->number; // $1, $i: a constant or a variable holding a number
    } else {
        awk_temp t;
        d = awk_value_number(awk_eval(n, &t));
    }
    if (d < 0)
        awk_fail("Access to negative field");
    // Any index beyond the limit becomes limit + 1, which avoids an overflowing cast. Reading such
    // a field gives the empty field, and writing it ends with the out-of-memory message in
    // ensure_field_slots.
    if (d > max_fields)
        return max_fields + 1;
    return static_cast<int>(d);
}

awk_value* awk_lvalue(awk_node* n)
{
    switch (awk_class(n)) {
    case AWK_C_VAR:
        if (n->a)
            return element(n->u.var, n->a);
        if (n->u.var->flags & AWK_ARRAY)
            awk_fail("Not an array");
        // The record is split before NF is written. If the split were left until after the
        // assignment, it would store the field count over the new value.
        if (awk_detail(n) == AWK_V_NF)
            awk_split_record();
        else if (awk_detail(n) == AWK_V_CONSTANT)
            awk_fail("Possible syntax error");
        return n->u.var;
    case AWK_C_PARAM:
        if (n->a)
            return element(param_slot(n->u.index), n->a);
        return param_slot(n->u.index);
    case AWK_C_FIELD: {
        int i = field_index(n->a);
        return awk_field_lvalue(i);
    }
    default:
        awk_fail("Possible syntax error");
    }
}

// Two values compare as numbers only if both are numeric. Input fields "10" and "9" compare as 10
// > 9, but a field "10" and the string constant "9" compare as text, where "10" comes first.
// IGNORECASE affects only the text comparison.
static int compare_values(awk_value* l, awk_value* r)
{
    if (l->flags & r->flags & AWK_NUM) { // i <= NF and the like: two numbers
        double a = l->number, b = r->number;
        return a < b ? -1 : a > b ? 1 : 0;
    }
    if (awk_value_numeric(l) && awk_value_numeric(r)) {
        double a = awk_value_number(l), b = awk_value_number(r);
        return a < b ? -1 : a > b ? 1 : 0;
    }
    const char* a = awk_value_text(l);
    const char* b = awk_value_text(r);
    return awk_g->icase ? strcasecmp(a, b) : strcmp(a, b);
}

// The operator is the node's detail character, where '&' stands for raising to a power. fmod keeps
// the sign of the left side, so -7 % 3 is -1.
static double arithmetic(char op, double a, double b)
{
    switch (op) {
    case '+': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    case '/':
        if (b == 0)
            awk_fail("Division by zero");
        return a / b;
    case '%':
        if (b == 0)
            awk_fail("Division by zero");
        return fmod(a, b);
    case '&': return pow(a, b);
    }
    awk_fail("Possible syntax error");
}


// A result into a temporary: inline for the usual empty one.
[[gnu::always_inline]] static inline awk_value* set_number(awk_value* tmp, double d)
{
    if (!(tmp->flags & (AWK_SPECIAL | AWK_FIELDBUF)) && !tmp->text) [[likely]] {
        tmp->number = d;
        tmp->flags = (tmp->flags & kept_flags) | AWK_ASSIGNED | AWK_NUM;
    } else {
        awk_assign_number(tmp, d);
    }
    return tmp;
}

static awk_value* call_function(awk_node* n, awk_value* tmp)
{
    awk_state* g = awk_g;
    awk_func* f = n->u.fn;
    if (!f->defined)
        awk_fail("Call to undefined function");
    awk_check_stack();
    int count = f->params;
    // One block holds the parameters and, in its last slot, the return value. It is zeroed, so
    // parameters with no argument start out unset and serve as local variables. Arguments beyond
    // the parameter count are not evaluated.
    auto* frame = static_cast<awk_value*>(xcalloc(count + 1, sizeof(awk_value)));
    int i = 0;
    for (awk_node* arg = n->a; arg && i < count; arg = arg->next, ++i) {
        awk_value* slot = &frame[i];
        awk_value* source = nullptr;
        unsigned c = awk_class(arg);
        if (arg->a) {
        } else if (c == AWK_C_VAR && awk_detail(arg) == AWK_V_GLOBAL
                   && !(arg->u.var->flags & AWK_SPECIAL)) {
            source = arg->u.var;
        } else if (c == AWK_C_PARAM) {
            source = param_slot(arg->u.index);
        }
        if (source) {
            // A plain variable may turn out to be an array, perhaps only when the callee uses it
            // as one, so the slot keeps a link to it. If it is not an array now, its value is
            // copied too, and scalar changes in the callee do not reach the caller.
            slot->flags = AWK_CHILD;
            slot->link.parent = source;
            awk_value* root = source;
            while ((root->flags & AWK_CHILD) && !(root->flags & AWK_ARRAY))
                root = root->link.parent;
            if (!(root->flags & AWK_ARRAY)) {
                slot->text = source->text ? zx_xstrdup(source->text) : nullptr;
                slot->number = source->number;
                slot->flags |= source->flags & (AWK_NUM | AWK_CACHED | AWK_STRNUM | AWK_ASSIGNED);
            }
            continue;
        }
        awk_temp t;
        awk_value* v = awk_eval(arg, &t);
        if (v == &t)
            move_value(slot, &t);
        else
            awk_copy(slot, v);
    }
    awk_value* saved_frame = g->frame;
    awk_value* saved_result = g->call_result;
    const char* saved_source = g->source;
    int saved_line = g->line;
    // The frame is switched only after all arguments are evaluated, since they refer to the
    // caller's own parameters.
    g->frame = frame;
    g->call_result = &frame[count];
    awk_run(f->body, &frame[count]);
    move_value(tmp, &frame[count]);
    // Source and line are restored too, so an error later in the calling statement is reported at
    // the caller's place and not inside the function.
    g->frame = saved_frame;
    g->call_result = saved_result;
    g->source = saved_source;
    g->line = saved_line;
    for (int j = 0; j < count; ++j) {
        awk_value* slot = &frame[j];
        // Only arrays made in the function's own locals are freed here. An array reached through a
        // link carries its mark on the caller's variable, never on the linked slot, so the
        // caller's data is not touched.
        if ((slot->flags & AWK_ARRAY) && slot->link.array) {
            awk_table_clear(slot->link.array);
            free(slot->link.array->bucket);
            free(slot->link.array);
        }
        drop_text(slot);
    }
    free(frame);
    return tmp;
}

static void close_main_input();

// Serves getline without a file: it reads on through the remaining input files and returns 0 only
// when the last one is used up. NR and FNR are left to the caller.
static int main_getline(awk_value* target)
{
    awk_state* g = awk_g;
    for (;;) {
        if (!g->main_input && !awk_open_next_input())
            return 0;
        int r = awk_read_record(g->main_input, target);
        if (r != 0)
            return r;
        close_main_input();
    }
}

[[gnu::always_inline]] static inline void increment(awk_value* v)
{
    // A number with AWK_CACHED also holds a text, which would be out of date after the change, so
    // that case takes the full assignment.
    if ((v->flags & (AWK_NUM | AWK_CACHED)) == AWK_NUM)
        v->number += 1; // the common case: a plain number, no text to drop
    else
        awk_assign_number(v, awk_value_number(v) + 1);
}

[[gnu::always_inline]] static inline void count_record()
{
    increment(awk_g->nr);
    increment(awk_g->fnr);
}

static bool eval_true(awk_node* n);
static bool compare(awk_node* n);

[[gnu::always_inline]] static inline double number(awk_value* v)
{
    return v->flags & (AWK_NUM | AWK_CACHED) ? v->number : awk_value_number(v);
}


// A plain variable or a constant, the most common operand, read without a call.
[[gnu::always_inline]] static inline awk_value* eval(awk_node* n, awk_value* tmp)
{
    constexpr uint32_t plain_mask = awk_word(0, 0, 0xff, AWK_V_NF | AWK_V_ELEMENT);
    if ((n->word & plain_mask) == awk_word(0, 0, AWK_C_VAR, 0)) [[likely]]
        return n->u.var;
    // fields_valid must hold here, because NF gets its number only when the record is split;
    // otherwise awk_eval does the split.
    if ((n->word & plain_mask) == awk_word(0, 0, AWK_C_VAR, AWK_V_NF) && awk_g->fields_valid)
        return n->u.var; // NF of a record already split
    return awk_eval(n, tmp);
}

// The same for a plain variable assigned to.
[[gnu::always_inline]] static inline awk_value* lvalue(awk_node* n)
{
    constexpr uint32_t class_mask = awk_word(0, 0, 0xff, 0x7f);
    if ((n->word & class_mask) == awk_word(0, 0, AWK_C_VAR, AWK_V_GLOBAL) && !n->a
        && !(n->u.var->flags & AWK_ARRAY)) [[likely]]
        return n->u.var;
    return awk_lvalue(n);
}

// The increment or decrement of an operator node ('P', 'p': up; 'M', 'm': down);
// returns the old value.
static double step(awk_node* n)
{
    // Upper-case letters are the prefix forms and lower-case ones the postfix forms. This function
    // treats both alike and returns the old value; awk_eval picks the result, so with x at 5, x++
    // gives 5 and ++x gives 6.
    unsigned d = awk_detail(n);
    awk_value* v = lvalue(n->a);
    double old = number(v);
    double now = d == 'P' || d == 'p' ? old + 1 : old - 1;
    if ((v->flags & (AWK_NUM | AWK_CACHED | AWK_SPECIAL)) == AWK_NUM)
        v->number = now; // a plain number: no text to drop, nothing to tell
    else
        awk_assign_number(v, now);
    return old;
}

// A comparison node's result.
static bool compare(awk_node* n)
{
    awk_temp t;
    awk_value* left = eval(n->a, &t);
    // The left value may be a variable itself, not a copy. If the right side can change it, it is
    // copied first: with i at 1, i == i++ compares 1 with 1, while the bare pointer would read 2.
    // A right side marked pure needs no copy.
    if (left != &t && !n->b->pure) {
        awk_copy(&t, left);
        left = &t;
    }
    awk_temp u;
    awk_value* right = eval(n->b, &u);
    int c = compare_values(left, right);
    switch (awk_detail(n)) {
    case 0: return c <= 0;
    case 1: return c > 0;
    case 2: return c < 0;
    case 3: return c >= 0;
    case 4: return c != 0;
    default: return c == 0;
    }
}

// The truth of a condition, without a temporary value for the common shapes.
static bool eval_true(awk_node* n)
{
    awk_check_stack_fast();
    switch (awk_class(n)) {
    case AWK_C_REGEX: { // /re/ alone: a test of $0
        awk_value* record = awk_g->record_stale ? awk_record_value() : &awk_g->record;
        const char* text = record->flags & AWK_NUM ? awk_value_text(record)
                         : record->text ? record->text : "";
        // When $0 still lies where it was read, its length is known and strlen is saved. The
        // pointer comparison is enough, since read_record_text is cleared before that buffer moves
        // or is freed.
        return regex_matches(n->u.re, text,
                             text == read_record_text ? read_record_length : strlen(text));
    }
    case AWK_C_AND:
        // && and || stop here as soon as the left side decides, so side effects on the right
        // happen only when that side is reached. awk_eval comes through here for both operators.
        return eval_true(n->a) && eval_true(n->b);
    case AWK_C_OR:
        return eval_true(n->a) || eval_true(n->b);
    case AWK_C_UNARY:
        if (awk_detail(n) == '!')
            return !eval_true(n->a);
        break;
    case AWK_C_COMPARE:
        return compare(n);
    default:
        break;
    }
    awk_temp t;
    return awk_value_true(awk_eval(n, &t));
}

// Returns tmp when the result was computed, or else a pointer to the variable, element or field
// itself. A caller must not modify such a live value, and must copy it before evaluating anything
// that might change it.
awk_value* awk_eval(awk_node* n, awk_value* tmp)
{
    awk_check_stack_fast(); // long operator chains nest as deep as the text is long
    awk_state* g = awk_g;
    switch (awk_class(n)) {
    case AWK_C_VAR: {
        unsigned d = awk_detail(n);
        if (!(d & (AWK_V_NF | AWK_V_ELEMENT))) [[likely]]
            return n->u.var;
        if (d & AWK_V_ELEMENT)
            return element(n->u.var, n->a);
        awk_split_record();
        return n->u.var;
    }
    case AWK_C_PARAM:
        if (n->a)
            return element(param_slot(n->u.index), n->a);
        return param_slot(n->u.index);
    case AWK_C_FIELD:
        return awk_field(field_index(n->a));
    case AWK_C_ASSIGN: {
        awk_temp t;
        // The right side is evaluated before the target is located. A computed result is moved
        // rather than copied, and the target itself is returned, so a = b = 1 passes the stored
        // value along.
        awk_value* v = eval(n->b, &t);
        awk_value* dst = lvalue(n->a);
        if (v == &t)
            move_value(dst, &t);
        else
            awk_copy(dst, v);
        return dst;
    }
    case AWK_C_ARITH_ASSIGN: {
        awk_temp t;
        double right = number(eval(n->b, &t));
        awk_value* dst = lvalue(n->a);
        awk_assign_number(dst, arithmetic(static_cast<char>(awk_detail(n)),
                                          number(dst), right));
        return dst;
    }
    case AWK_C_CONDITIONAL:
        if (awk_class(n->b) != AWK_C_COLON)
            awk_fail("Possible syntax error");
        // Only the chosen branch is evaluated, so side effects in the other one do not happen.
        return awk_eval(eval_true(n->a) ? n->b->a : n->b->b, tmp);
    case AWK_C_OR:
    case AWK_C_AND:
        return set_number(tmp, eval_true(n) ? 1 : 0);
    case AWK_C_COMMA:
        joined_text(n->a, tmp);
        return tmp;
    case AWK_C_IN: {
        awk_temp scratch;
        const char* key = awk_subscript(n->a, &scratch);
        awk_value* array_var = awk_class(n->b) == AWK_C_PARAM ? param_slot(n->b->u.index)
                                                             : n->b->u.var;
        awk_table* t = awk_array_of(array_var);
        return set_number(tmp, awk_table_find(t, key) ? 1 : 0);
    }
    case AWK_C_MATCH: {
        awk_temp t;
        awk_value* left = eval(n->a, &t);
        if (left != &t && !n->b->pure) {
            awk_copy(&t, left);
            left = &t;
        }
        const char* text = awk_value_text(left);
        awk_temp u;
        bool m = awk_regex_matches(awk_regex_source(n->b, &u), text);
        // For the negated operator the result is turned round: the two truth values must differ
        // for a 1.
        return set_number(tmp, (awk_detail(n) == '!') != m ? 1 : 0);
    }
    case AWK_C_REGEX:
        return set_number(tmp, awk_regex_matches(n->u.re, awk_value_text(awk_record_value())) ? 1 : 0);
    case AWK_C_COMPARE:
        return set_number(tmp, compare(n) ? 1 : 0);
    case AWK_C_CONCAT: {
        awk_temp t;
        awk_value* left = eval(n->a, &t);
        if (left != &t && !n->b->pure) {
            awk_copy(&t, left);
            left = &t;
        }
        const char* a = awk_value_text(left);
        size_t la = strlen(a);
        awk_temp u;
        const char* b = awk_value_text(eval(n->b, &u));
        a = awk_value_text(left);
        size_t lb = strlen(b);
        char* text = static_cast<char*>(xmalloc(la + lb + 1));
        // The first copy leaves out the NUL and the second brings it along: "ab" and "c" need 2 +
        // 1 + 1 = 4 bytes.
        memcpy(text, a, la);
        memcpy(text + la, b, lb + 1);
        awk_assign_text_owned(tmp, text);
        return tmp;
    }
    case AWK_C_ARITH: {
        awk_temp t;
        double a = number(eval(n->a, &t));
        awk_temp u;
        double b = number(eval(n->b, &u));
        return set_number(tmp, arithmetic(static_cast<char>(awk_detail(n)), a, b));
    }
    case AWK_C_UNARY: {
        unsigned d = awk_detail(n);
        if (d <= '-') { // '!', '+', '-'; the increments are letters
            awk_temp t;
            awk_value* v = eval(n->a, &t);
            if (d == '!')
                return set_number(tmp, awk_value_true(v) ? 0 : 1);
            return set_number(tmp, d == '-' ? -awk_value_number(v) : awk_value_number(v));
        }
        double old = step(n);
        double now = d == 'P' || d == 'p' ? old + 1 : old - 1;
        return set_number(tmp, d == 'P' || d == 'M' ? now : old);
    }
    case AWK_C_CALL:
        return call_function(n, tmp);
    case AWK_C_BUILTIN:
    case AWK_C_SIMPLE:
    case AWK_C_SPRINTF:
        return awk_call_builtin(n, tmp);
    case AWK_C_GETLINE: {
        if (n->b) {
            awk_temp t;
            const char* name = awk_value_text(eval(n->b, &t));
            awk_stream* s = input_stream(name, false);
            if (!s) {
                set_errno_var(errno);
                return set_number(tmp, -1);
            }
            // The stream is opened before the target is located, so a failed open does not create
            // an array element for the target. This form leaves NR and FNR alone; only getline
            // from the main input counts records.
            awk_value* target = n->a ? lvalue(n->a) : &g->record;
            return set_number(tmp, awk_read_record(s, target));
        }
        awk_value* target = n->a ? lvalue(n->a) : &g->record;
        int r = main_getline(target);
        if (r > 0)
            count_record();
        return set_number(tmp, r);
    }
    case AWK_C_CMD_GETLINE: {
        awk_temp t;
        const char* name = awk_value_text(eval(n->b, &t));
        awk_stream* s = input_stream(name, true);
        if (!s) {
            set_errno_var(errno);
            return set_number(tmp, -1);
        }
        awk_value* target = n->a ? lvalue(n->a) : &g->record;
        return set_number(tmp, awk_read_record(s, target));
    }
    default:
        awk_fail("Possible syntax error");
    }
}

static FILE* print_target(awk_node* n)
{
    if (!n->b)
        return stdout;
    awk_temp t;
    const char* name = awk_value_text(eval(n->b, &t));
    return awk_output_stream(name, awk_detail(n))->file;
}

// The line of a print, assembled whole before anything is written: a failing argument
// leaves no half line behind.
static constinit char* line_buffer = nullptr;
static constinit size_t line_capacity = 0;

static void line_append(size_t* length, const char* text)
{
    size_t n = strlen(text);
    if (*length + n + 1 > line_capacity) {
        line_capacity = (*length + n + 1) * 2;
        line_buffer = static_cast<char*>(xrealloc(line_buffer, line_capacity));
    }
    memcpy(line_buffer + *length, text, n);
    *length += n;
}

static void print_statement(awk_node* n)
{
    awk_state* g = awk_g;
    size_t length = 0;
    if (!n->a) {
        line_append(&length, awk_value_text(awk_record_value()));
    } else {
        for (awk_node* arg = n->a; arg; arg = arg->next) {
            if (arg != n->a)
                line_append(&length, awk_value_text(g->ofs));
            awk_temp t;
            awk_value* v = eval(arg, &t);
            if (v->flags & AWK_NUM) {
                char buffer[241];
                // print formats numbers with OFMT straight into a local buffer, past any text
                // cached under CONVFMT. With OFMT "%.2f", 3.14159 prints as 3.14, while whole
                // numbers such as 3 still print as 3.
                awk_format_number(buffer, sizeof buffer, awk_value_text(g->ofmt), v->number, true);
                line_append(&length, buffer);
            } else {
                line_append(&length, awk_value_text(v));
            }
        }
    }
    line_append(&length, awk_value_text(g->ors));
    FILE* out = print_target(n);
    fwrite(line_buffer, 1, length, out);
    // Error output and pipes are flushed at once, so a message or a command's input does not wait
    // in a buffer.
    if (out == stderr || (n->b && awk_detail(n) == '|'))
        fflush(out);
}

// The key lists of the for-in walks running in one sequence, innermost last.
namespace {
struct walk {
    char** keys;
    size_t count;
    size_t position;
};
struct walk_stack {
    walk* items;
    int count;
    int capacity;
    walk_stack() : items(nullptr), count(0), capacity(0) {}
    ~walk_stack()
    {
        // Frees the key lists of loops left early by return, next or nextfile, which skip the
        // normal pop at the end of a walk.
        if (!items) [[likely]]
            return;
        while (count)
            pop();
        free(items);
    }
    walk_stack(const walk_stack&) = delete;
    walk_stack& operator=(const walk_stack&) = delete;
    void pop()
    {
        free(items[--count].keys); // the key texts follow the pointers in the same block
    }
};
} // namespace

static void start_walk(walk_stack* walks, awk_node* n)
{
    awk_value* array_var = awk_class(n->b) == AWK_C_PARAM ? param_slot(n->b->u.index)
                                                         : n->b->u.var;
    awk_table* t = awk_array_of(array_var);
    // The keys are copied (the body may delete elements), all into one block: a walk
    // over a large array costs one allocation, not one per key.
    size_t count = t->items;
    // The block starts with count + 1 pointers, followed by the key texts. For the keys "a" and
    // "bc" with 8-byte pointers that is 24 + 2 + 3 = 29 bytes. Freeing the pointer array frees the
    // lot, so keys must not be freed one by one.
    size_t bytes = (count + 1) * sizeof(char*);
    for (unsigned b = 0; b < t->buckets; ++b)
        for (awk_item* it = t->bucket[b]; it; it = it->next)
            bytes += strlen(it->name) + 1;
    auto** keys = static_cast<char**>(xmalloc(bytes));
    char* text = reinterpret_cast<char*>(keys + count + 1);
    size_t k = 0;
    for (unsigned b = 0; b < t->buckets; ++b)
        for (awk_item* it = t->bucket[b]; it && k < count; it = it->next) {
            size_t length = strlen(it->name) + 1;
            memcpy(text, it->name, length);
            keys[k++] = text;
            text += length;
        }
    if (walks->count == walks->capacity) {
        walks->capacity = walks->capacity * 2 + 4;
        walks->items = static_cast<walk*>(xrealloc(walks->items, walks->capacity * sizeof(walk)));
    }
    walks->items[walks->count++] = {keys, k, 0};
}

awk_value* awk_run(awk_node* n, awk_value* result)
{
    // Sequences nest only through function calls, which check the stack.
    awk_state* g = awk_g;
    walk_stack walks;
    while (n) {
        // next inside a function sets the flag and ends only that function's sequence. This check
        // then stops each calling sequence in turn, until the main loop takes the next record.
        if (g->next_flag) [[unlikely]]
            break;
        g->line = n->line;
        switch (awk_class(n)) {
        case AWK_C_EXPR: {
            awk_node* e = n->a;
            if (awk_class(e) == AWK_C_UNARY && awk_detail(e) > '-') { // i++ and the like
                step(e);
            } else {
                awk_temp t;
                awk_eval(e, &t);
            }
            n = n->next;
            break;
        }
        case AWK_C_BRANCH:
            // A node with no condition is a plain jump. Otherwise the jump to b is taken when the
            // condition's truth equals the one the node asks for.
            if (!n->a || eval_true(n->a) == (awk_detail(n) == AWK_B_IF_TRUE))
                n = n->b;
            else
                n = n->next;
            break;
        case AWK_C_TEST: {
            awk_node* p = n->a;
            bool run;
            if (awk_class(p) == AWK_C_COMMA) { // a range: its state is in the word
                constexpr uint32_t in_range = awk_word(0, AWK_O_IN_RANGE, 0, 0);
                // While the range is open, the start pattern is not tested. The end pattern is
                // tested on the same record that opens the range, so a record matching both makes
                // a range of one record. The bit stays in the node between records.
                run = (n->word & in_range) || eval_true(p->a);
                if (run) {
                    n->word |= in_range;
                    if (eval_true(p->a->next))
                        n->word &= ~in_range;
                }
            } else {
                run = eval_true(p);
            }
            n = run ? n->next : n->b;
            break;
        }
        case AWK_C_PRINT:
            print_statement(n);
            n = n->next;
            break;
        case AWK_C_PRINTF: {
            size_t length;
            char* text = awk_format(n->a, &length);
            FILE* out = print_target(n);
            fwrite(text, 1, length, out);
            free(text);
            if (out == stderr || (n->b && awk_detail(n) == '|'))
                fflush(out);
            n = n->next;
            break;
        }
        case AWK_C_SOURCE:
            g->source = n->u.source;
            n = n->next;
            break;
        case AWK_C_WALK_START:
            start_walk(&walks, n);
            n = n->next;
            break;
        case AWK_C_WALK_STEP: {
            walk& w = walks.items[walks.count - 1];
            // Keys were listed when the loop began, so elements added meanwhile are not visited
            // and deleted ones still are.
            if (w.position == w.count) {
                walks.pop();
                n = n->b;
                break;
            }
            // The key is assigned as plain text, not as possible input number, so a loop variable
            // holding "9" compares with 10 as text and is not less than it.
            awk_assign_text(awk_lvalue(n->a), w.keys[w.position++]);
            n = n->next;
            break;
        }
        case AWK_C_BREAK:
            // Leaving a for-in early jumps past the step that would drop its key list, so the list
            // is dropped here. A continue goes on with the same walk and must not drop it.
            if (awk_detail(n) == AWK_BREAK_WALK)
                walks.pop();
            n = n->b;
            break;
        case AWK_C_CONTINUE:
            n = n->b;
            break;
        case AWK_C_NEXTFILE:
            g->nextfile = true;
            [[fallthrough]];
        case AWK_C_NEXT:
            g->next_flag = true;
            n = nullptr;
            break;
        case AWK_C_EXIT:
            // Without an operand the status of an earlier exit stays (exit in END after
            // exit 3 in BEGIN still ends with 3).
            if (n->a) {
                awk_temp t;
                g->exit_status = awk_to_int32(awk_value_number(awk_eval(n->a, &t)));
            }
            // awk_finish ends the process and does not return, so control cannot run on into the
            // next case.
            awk_finish(g->exit_status);
        case AWK_C_RETURN:
            if (n->a) {
                awk_temp t;
                awk_value* v = awk_eval(n->a, &t);
                if (v == &t)
                    move_value(result, &t);
                else
                    awk_copy(result, v);
            }
            n = nullptr;
            break;
        case AWK_C_DELETE: {
            awk_node* target = n->a;
            awk_value* var = awk_class(target) == AWK_C_PARAM ? param_slot(target->u.index)
                                                              : target->u.var;
            awk_table* t = awk_array_of(var);
            if (target->a) {
                awk_temp scratch;
                awk_table_remove(t, awk_subscript(target->a, &scratch));
            } else {
                // Deleting a whole array only empties it; the variable stays an array.
                awk_table_clear(t);
            }
            n = n->next;
            break;
        }
        default:
            awk_fail("Possible syntax error");
        }
    }
    return result;
}

// --- main loop ---------------------------------------------------------------

static void close_main_input()
{
    awk_state* g = awk_g;
    if (!g->main_input)
        return;
    if (g->main_input->file && g->main_input->file != stdin)
        fclose(g->main_input->file);
    // The last record must outlive the file, for END still sees $0, so it is moved out before the
    // buffer is freed.
    detach_record(g->main_input);
    free(g->main_input->buffer);
    free(g->main_input);
    g->main_input = nullptr;
}

int awk_open_next_input()
{
    awk_state* g = awk_g;
    close_main_input();
    for (;;) {
        // ARGIND, ARGC and ARGV are read afresh for each file, so a program can add, remove or
        // blank out operands while it runs. With ARGC at 3, operands 1 and 2 are used. Deleted and
        // empty ones are skipped.
        double argind = awk_value_number(g->argind);
        if (!(argind + 1 < awk_value_number(g->argc)))
            break;
        awk_assign_number(g->argind, argind + 1);
        char key[32];
        snprintf(key, sizeof key, "%d", awk_to_int32(argind + 1));
        awk_item* it = awk_table_find(awk_array_of(g->argv), key);
        if (!it)
            continue;
        const char* name = awk_value_text(&it->value);
        if (!*name)
            continue;
        // An operand of the form name=value is applied when its turn comes, so it affects only the
        // files after it.
        if (awk_is_assignment(name)) {
            char* copy = zx_xstrdup(name);
            awk_command_assignment(copy);
            free(copy);
            continue;
        }
        FILE* file = strcmp(name, "-") == 0 ? stdin : zx_xfopen(name, "r");
        g->main_input = new_stream(file, fileno(file), false, false);
        g->input_opened = true;
        awk_assign_text(g->filename, name);
        awk_assign_number(g->fnr, 0);
        return 1;
    }
    // Standard input is read only if no operand named a file, and only once. input_opened
    // remembers both, so a later call does not start over.
    if (g->input_opened)
        return 0;
    g->input_opened = true;
    g->main_input = new_stream(stdin, 0, false, false);
    awk_assign_text(g->filename, "-");
    awk_assign_number(g->fnr, 0);
    return 1;
}

void awk_finish(int status)
{
    awk_state* g = awk_g;
    g->exit_status = status;
    // END runs once: an exit inside END comes back here with end_running set and goes straight to
    // closing the streams. The next marks are cleared first, or awk_run would stop at the first
    // statement of END.
    if (!g->end_running) {
        g->end_running = true;
        g->next_flag = false;
        g->nextfile = false;
        awk_temp result;
        if (g->first_source)
            g->source = g->first_source;
        awk_run(g->end, &result);
    }
    fflush(stdout);
    awk_table* t = g->streams;
    for (unsigned b = 0; b < t->buckets; ++b)
        for (awk_item* it = t->bucket[b]; it; it = it->next) {
            auto* s = static_cast<awk_stream*>(it->value.link.payload);
            // pclose waits for each command, so awk does not finish before the commands it feeds.
            // An output file whose last data cannot be written is reported and turns the exit
            // status into 1.
            if (s && s->is_pipe)
                pclose(s->file);
            else if (s && s->file != stdout && s->file != stderr && s->file != stdin
                     && (s->is_output ? zx_fclose(s->file) : fclose(s->file)) != 0
                     && s->is_output) {
                zx_perror_msg("%s", it->name);
                status = 1;
            }
        }
    zx_fflush_stdout_and_exit(status);
}

void awk_run_program()
{
    awk_state* g = awk_g;
    if (g->first_source)
        g->source = g->first_source;
    awk_temp result;
    awk_run(g->begin, &result);
    g->next_flag = false;
    // With only BEGIN rules the input is never opened. A program with END but no main rules still
    // reads it all, so that NR and $0 are right in END.
    if (!g->main && !g->end)
        awk_finish(0);
    for (;;) {
        if (!g->main_input && !awk_open_next_input())
            break;
        g->nextfile = false;
        for (;;) {
            int r = awk_read_record(g->main_input, &g->record);
            if (r < 0)
                awk_fail(strerror(errno));
            if (r == 0)
                break;
            g->next_flag = false;
            count_record();
            g->source = g->first_source;
            awk_run(g->main, &result);
            // A getline in the rules may have used up and closed the main input, so the pointer is
            // checked before reading on. It may also have moved to the next file, which is why the
            // stream is taken from g for each record.
            if (g->nextfile || !g->main_input)
                break;
        }
        close_main_input();
    }
    awk_finish(0);
}

// --- start-up -------------------------------------------------------------------

static awk_value* special(const char* name)
{
    return &awk_table_get(awk_g->globals, name)->value;
}

static void add_standard_stream(const char* name, FILE* file, bool output)
{
    awk_table_get(awk_g->streams, name)->value.link.payload =
        new_stream(file, fileno(file), false, output);
}

void awk_start(char* stack_base)
{
    auto* g = static_cast<awk_state*>(xcalloc(1, sizeof(awk_state)));
    awk_g = g;
    g->stack_base = stack_base;
    struct rlimit rl;
    size_t limit = 8u << 20;
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < limit)
        limit = rl.rlim_cur;
    // Part of the stack is held back for calls made after the last check. A limit of 8 MB allows
    // 8388608 - 524288 = 7864320 bytes; a stack of 1 MB or less may be used up to half. An
    // unlimited or larger stack is treated as 8 MB.
    g->stack_limit = limit > (1u << 20) ? limit - (512u << 10) : limit / 2;
    g->source = "cmd. line";
    g->globals = awk_table_new();
    g->functions = awk_table_new();
    g->streams = awk_table_new();
    g->convfmt = special("CONVFMT");
    awk_assign_text(g->convfmt, "%.6g");
    g->ofmt = special("OFMT");
    awk_assign_text(g->ofmt, "%.6g");
    g->fs = special("FS");
    awk_assign_text(g->fs, " ");
    // The special mark is set after the first assignment, here and for RS, NF and IGNORECASE. With
    // the mark already on, the assignment would run awk_special_changed while g is still half
    // filled in; the splitters are set directly below.
    g->fs->flags |= AWK_SPECIAL;
    g->ofs = special("OFS");
    awk_assign_text(g->ofs, " ");
    g->ors = special("ORS");
    awk_assign_text(g->ors, "\n");
    g->rs = special("RS");
    awk_assign_text(g->rs, "\n");
    g->rs->flags |= AWK_SPECIAL;
    g->rt = special("RT");
    g->filename = special("FILENAME");
    g->subsep = special("SUBSEP");
    awk_assign_text(g->subsep, "\034");
    g->argind = special("ARGIND");
    awk_assign_number(g->argind, 0);
    g->argc = special("ARGC");
    awk_assign_number(g->argc, 0);
    g->argv = special("ARGV");
    awk_array_of(g->argv);
    g->errno_var = special("ERRNO");
    awk_assign_number(g->errno_var, 0);
    g->fnr = special("FNR");
    awk_assign_number(g->fnr, 0);
    g->nr = special("NR");
    awk_assign_number(g->nr, 0);
    g->nf = special("NF");
    awk_assign_number(g->nf, 0);
    g->nf->flags |= AWK_SPECIAL;
    g->ignorecase = special("IGNORECASE");
    awk_assign_number(g->ignorecase, 0);
    g->ignorecase->flags |= AWK_SPECIAL;
    g->environ_var = special("ENVIRON");
    awk_table* env = awk_array_of(g->environ_var);
    for (char** e = environ; e && *e; ++e) {
        const char* eq = strchr(*e, '=');
        if (!eq)
            continue;
        char* name = zx_xstrndup(*e, eq - *e);
        // Environment values count as input text, so a variable holding "10" compares as a number.
        awk_assign_strnum(&awk_table_get(env, name)->value, eq + 1, strlen(eq + 1));
        free(name);
    }
    g->record.flags = AWK_SPECIAL;
    // Before the first record there are no fields and NF is 0, which already agrees with an empty
    // $0, so there is nothing to split.
    g->fields_valid = true;
    fs_splitter = {' ', false, nullptr};
    rs_splitter = {'\n', false, nullptr};
    // These names are registered as open streams, so a print to "/dev/stderr" uses the process's
    // own stream instead of opening the path.
    add_standard_stream("/dev/stdin", stdin, false);
    add_standard_stream("/dev/stdout", stdout, true);
    add_standard_stream("/dev/stderr", stderr, true);
}

static char* read_program_file(const char* name)
{
    FILE* f = strcmp(name, "-") == 0 ? stdin : zx_xfopen(name, "r");
    size_t size = 0, capacity = 4096;
    char* text = static_cast<char*>(xmalloc(capacity));
    for (;;) {
        // Keeps at least 2048 bytes free before each read; one of them is held back for the NUL
        // put after the last byte.
        if (capacity - size < 2048) {
            capacity *= 2;
            text = static_cast<char*>(xrealloc(text, capacity));
        }
        size_t n = fread(text + size, 1, capacity - size - 1, f);
        if (n == 0)
            break;
        size += n;
    }
    if (ferror(f))
        zx_perror_msg_and_die("%s", name);
    text[size] = '\0';
    if (f != stdin)
        fclose(f);
    // Texts end at a NUL byte: one inside the file would silently drop the rest of the
    // program, so it is refused where it stands.
    if (const char* nul = static_cast<const char*>(memchr(text, 0, size))) {
        int line = 1;
        for (const char* p = text; p < nul; ++p)
            line += *p == '\n';
        awk_g->source = name;
        awk_g->line = line;
        awk_fail("Unexpected token");
    }
    return text;
}

int awk_main(int argc, char** argv)
{
    char stack_marker;
    // The address of a local in this outermost function marks where stack use is counted from, so
    // awk_check_stack covers nearly all the calls below it.
    awk_start(&stack_marker);
    awk_state* g = awk_g;
    bool have_file = false;
    optind = 1;
    opterr = 1;
    int c;
    char** programs = nullptr;
    int program_count = 0;
    while ((c = getopt(argc, argv, "F:v:f:W:")) != -1) {
        switch (c) {
        case 'F': {
            // Four extra bytes hold "FS=" and the NUL. Written as an assignment, -F takes the same
            // path as -v FS=.
            char* text = static_cast<char*>(xmalloc(strlen(optarg) + 4));
            strcpy(text, "FS=");
            strcat(text, optarg);
            awk_command_assignment(text);
            free(text);
            break;
        }
        case 'v':
            if (!awk_is_assignment(optarg))
                zx_show_usage();
            awk_command_assignment(optarg);
            break;
        case 'f':
            have_file = true;
            // Program files are only collected here and compiled after all the options are read,
            // in the order given, so together they form one program.
            programs = static_cast<char**>(xrealloc(programs, (program_count + 1) * sizeof(char*)));
            programs[program_count++] = optarg;
            break;
        case 'W':
            zx_error_msg("Warning: unrecognized option '-W %s' ignored", optarg);
            break;
        default:
            zx_show_usage();
        }
    }
    if (have_file) {
        for (int i = 0; i < program_count; ++i) {
            char* text = read_program_file(programs[i]);
            awk_compile_source(text, programs[i]);
        }
    } else {
        if (optind >= argc)
            zx_show_usage();
        // Without -f the first operand is the program text, and stepping optind past it keeps it
        // out of ARGV.
        awk_compile_source(argv[optind++], "cmd. line");
    }
    free(programs);
    // ARGC counts the operands plus ARGV[0]. For awk 'prog' f1 f2, argc is 4 and optind is now 2,
    // so ARGC is 3. Keys are the decimal texts "1", "2" and so on, the form in which
    // awk_open_next_input looks them up.
    awk_assign_number(g->argc, argc - optind + 1);
    awk_table* args = awk_array_of(g->argv);
    awk_assign_text(&awk_table_get(args, "0")->value, "awk");
    for (int i = optind; i < argc; ++i) {
        char key[32];
        snprintf(key, sizeof key, "%d", i - optind + 1);
        awk_assign_strnum(&awk_table_get(args, key)->value, argv[i], strlen(argv[i]));
    }
    awk_run_program();
}

// expr: evaluates an expression given as separate arguments and prints its value.
#include "text/expr.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex.h>

#include "common/xfuncs.h"

// Every text the evaluation makes, freed together at the end.
struct expr_arena {
    expr_arena* next;
    // The text begins in this byte and runs on past the struct; new_text allocates the struct plus
    // the size asked for, so there is room for it.
    char text[1];
};

namespace {

// Either a 32-bit integer or a text, told apart by is_int. Arguments enter as texts, even "12",
// and are converted only where an operator needs a number. For an integer text is null, so go
// through to_text unless is_int has been checked.
struct value {
    bool is_int;
    std::int32_t number;
    const char* text;
};

// State shared by reference across the recursive descent, one function per precedence level from
// or_expr (loosest) down to primary. After a failure the functions still return some value, so
// callers test failed() after each operand before using it.
struct parser {
    char** args;
    int count;
    int pos;
    bool warn;
    expr_error error;
    const char* regex_message;
    bool warned_caret;
    expr_arena** arena;

    [[nodiscard]] bool failed() const { return error != expr_error::none; }
    // The first error wins; later calls while the recursion unwinds do not replace it.
    void fail(expr_error e)
    {
        if (!failed())
            error = e;
    }
    [[nodiscard]] const char* peek() const { return pos < count ? args[pos] : nullptr; }
    // The argument at the parse position when it is exactly op; then it is consumed.
    bool take(const char* op)
    {
        if (pos < count && strcmp(args[pos], op) == 0) {
            ++pos;
            return true;
        }
        return false;
    }
    // The size must include the terminating zero, and the bytes come back uninitialised. Nothing
    // is freed before expr_release, so values can be copied and dropped without tracking who owns
    // their text.
    char* new_text(std::size_t size)
    {
        auto* a = static_cast<expr_arena*>(xmalloc(sizeof(expr_arena) + size));
        a->next = *arena;
        *arena = a;
        return a->text;
    }
};

// Keeps the low 32 bits, so results wrap: 2147483647 + 1 becomes -2147483648.
value int_value(std::int64_t n) { return {true, static_cast<std::int32_t>(static_cast<std::uint32_t>(n)), nullptr}; }
value text_value(const char* t) { return {false, 0, t}; }

// A text holding a whole decimal number (leading white space allowed), clamped to
// the 32-bit range as strtol clamps it on the device.
bool to_int(const value& v, std::int32_t* out)
{
    if (v.is_int) {
        *out = v.number;
        return true;
    }
    if (!*v.text)
        return false;
    char* end;
    errno = 0;
    long long n = strtoll(v.text, &end, 10);
    // The first test catches texts without digits, such as "abc", the second catches leftovers, as
    // in "12x".
    if (end == v.text || *end)
        return false;
    if (n > INT32_MAX)
        n = INT32_MAX;
    if (n < INT32_MIN)
        n = INT32_MIN;
    *out = static_cast<std::int32_t>(n);
    return true;
}

const char* to_text(parser& p, const value& v)
{
    if (!v.is_int)
        return v.text;
    // The longest result, "-2147483648", is 11 characters plus the terminating zero.
    char* t = p.new_text(12);
    snprintf(t, 12, "%d", v.number);
    return t;
}

// The notion of null behind "&" and "|": integer 0, an empty text or exactly "0". The text "00" is
// not null. expr_main applies the same test for the exit status.
bool is_null(const value& v)
{
    if (v.is_int)
        return v.number == 0;
    return !*v.text || strcmp(v.text, "0") == 0;
}

value or_expr(parser& p);

// The kind of result depends on the pattern. Without a group it is the matched length, or 0; with
// one it is the text of the first group, or "". So "abc123" against "[a-z]*" gives 3, and against
// "\([a-z]*\)" gives "abc".
value match(parser& p, const value& s, const value& r)
{
    const char* text = to_text(p, s);
    const char* pattern = to_text(p, r);
    if (pattern[0] == '^') {
        p.warned_caret = true;
        if (p.warn)
            fprintf(stderr,
                    "warning: unportable BRE: `%s': using `^' as the first character\n"
                    "of a basic regular expression is not portable; it is being ignored",
                    pattern);
    }
    re_pattern_buffer re;
    // Zeroed fields tell the library that it has no buffer or translation table yet and that
    // re_match must allocate the registers itself.
    memset(&re, 0, sizeof re);
    // re_compile_pattern takes no syntax argument but reads this global, so it has to be set
    // first.
    re_syntax_options = RE_SYNTAX_POSIX_BASIC;
    if (const char* msg = re_compile_pattern(pattern, strlen(pattern), &re)) {
        p.regex_message = msg;
        p.fail(expr_error::bad_regex);
        regfree(&re);
        return int_value(0);
    }
    re_registers regs;
    // If re_match fills in no registers, the free calls below then get null.
    memset(&regs, 0, sizeof regs);
    int len = static_cast<int>(strlen(text));
    // re_match tries offset 0 only and returns the length matched, or a negative number. The
    // pattern is thus anchored at the start: "xabc" against "abc" gives 0.
    int matched = re_match(&re, text, len, 0, &regs);
    value result;
    if (re.re_nsub > 0) {
        result = text_value("");
        // A group that took no part in the match has start -1, and the result stays "".
        if (matched >= 0 && regs.num_regs > 1 && regs.start[1] >= 0) {
            std::size_t n = regs.end[1] - regs.start[1];
            char* t = p.new_text(n + 1);
            memcpy(t, text + regs.start[1], n);
            t[n] = 0;
            result = text_value(t);
        }
    } else {
        result = int_value(matched >= 0 ? matched : 0);
    }
    // The register arrays belong to the caller; regfree releases only the compiled pattern.
    free(regs.start);
    free(regs.end);
    regfree(&re);
    return result;
}

// "quote", "length", "match", "index", "substr", "(" ... ")" or a plain argument.
value primary(parser& p)
{
    // Lets the keywords below read several operands in a row and check for failure once.
    if (p.failed())
        return int_value(0);
    const char* a = p.peek();
    if (!a || strcmp(a, ")") == 0) {
        p.fail(expr_error::syntax_error);
        return int_value(0);
    }
    ++p.pos;
    // The next argument is taken as it stands, so "quote length" yields the text "length".
    if (strcmp(a, "quote") == 0) {
        if (!p.peek()) {
            p.fail(expr_error::syntax_error);
            return int_value(0);
        }
        return text_value(p.args[p.pos++]);
    }
    if (strcmp(a, "length") == 0) {
        // Keyword operands are primaries, so "length abc : x" groups as (length abc) : x.
        value x = primary(p);
        if (p.failed())
            return x;
        return int_value(static_cast<std::int64_t>(strlen(to_text(p, x))));
    }
    if (strcmp(a, "match") == 0) {
        value s = primary(p);
        value r = primary(p);
        if (p.failed())
            return s;
        return match(p, s, r);
    }
    if (strcmp(a, "index") == 0) {
        value s = primary(p);
        value c = primary(p);
        if (p.failed())
            return s;
        const char* st = to_text(p, s);
        // Finds the first byte of st that occurs in the set: "hello" with "ol" stops at offset 2
        // and gives 3. With no hit it stops on the terminating zero, which gives 0.
        std::size_t at = strcspn(st, to_text(p, c));
        return int_value(st[at] ? static_cast<std::int64_t>(at) + 1 : 0);
    }
    if (strcmp(a, "substr") == 0) {
        value s = primary(p);
        value pv = primary(p);
        value lv = primary(p);
        if (p.failed())
            return s;
        const char* st = to_text(p, s);
        std::int64_t size = static_cast<std::int64_t>(strlen(st));
        std::int32_t pos, len;
        if (!to_int(pv, &pos) || !to_int(lv, &len) || pos < 1 || pos > size || len <= 0)
            return text_value("");
        // What is left from pos on caps the length: for "hello", 4 and 9, n is 5 - 3 = 2 and the
        // result is "lo".
        std::int64_t n = size - (pos - 1);
        if (len < n)
            n = len;
        char* t = p.new_text(static_cast<std::size_t>(n) + 1);
        memcpy(t, st + pos - 1, static_cast<std::size_t>(n));
        t[n] = 0;
        return text_value(t);
    }
    if (strcmp(a, "(") == 0) {
        value v = or_expr(p);
        if (!p.failed() && !p.take(")"))
            p.fail(expr_error::syntax_error);
        return v;
    }
    return text_value(a);
}

value colon_expr(parser& p)
{
    value v = primary(p);
    while (!p.failed() && p.take(":")) {
        value r = primary(p);
        if (p.failed())
            break;
        v = match(p, v, r);
    }
    return v;
}

// Both sides as integers, or the error of a side that is none.
bool numbers(parser& p, const value& a, const value& b, std::int64_t* x, std::int64_t* y)
{
    std::int32_t i, j;
    if (!to_int(a, &i) || !to_int(b, &j)) {
        p.fail(expr_error::non_numeric_argument);
        return false;
    }
    *x = i;
    *y = j;
    return true;
}

// The loop groups from the left: 20 / 2 / 5 is 2.
value mul_expr(parser& p)
{
    value v = colon_expr(p);
    for (;;) {
        if (p.failed())
            return v;
        char op;
        if (p.take("*"))
            op = '*';
        else if (p.take("/"))
            op = '/';
        else if (p.take("%"))
            op = '%';
        else
            return v;
        value w = colon_expr(p);
        std::int64_t x, y;
        if (p.failed() || !numbers(p, v, w, &x, &y))
            return v;
        if (op != '*' && y == 0) {
            p.fail(expr_error::division_by_zero);
            return v;
        }
        // In 64 bits the most negative value divided by -1 does not trap.
        v = int_value(op == '*' ? x * y : op == '/' ? x / y : x % y);
    }
}

value add_expr(parser& p)
{
    value v = mul_expr(p);
    for (;;) {
        if (p.failed())
            return v;
        bool plus;
        if (p.take("+"))
            plus = true;
        else if (p.take("-"))
            plus = false;
        else
            return v;
        value w = mul_expr(p);
        std::int64_t x, y;
        if (p.failed() || !numbers(p, v, w, &x, &y))
            return v;
        v = int_value(plus ? x + y : x - y);
    }
}

value compare_expr(parser& p)
{
    // The index is the case number in the switch below, so change both together. take compares
    // whole arguments, so "<" cannot swallow "<=".
    static constexpr const char* ops[] = {"<", "<=", "=", "==", "!=", ">=", ">"};
    value v = add_expr(p);
    for (;;) {
        if (p.failed())
            return v;
        int op = -1;
        for (int i = 0; i < 7; ++i)
            if (p.take(ops[i])) {
                op = i;
                break;
            }
        if (op < 0)
            return v;
        value w = add_expr(p);
        if (p.failed())
            return v;
        std::int32_t x, y;
        int c;
        // Numeric only if both sides are integers, otherwise bytewise: 10 is above 9, but "10"
        // sorts below "9a".
        if (to_int(v, &x) && to_int(w, &y))
            c = x < y ? -1 : x > y;
        else
            c = strcmp(to_text(p, v), to_text(p, w));
        bool r = false;
        switch (op) {
        case 0: r = c < 0; break;
        case 1: r = c <= 0; break;
        case 2:
        case 3: r = c == 0; break;
        case 4: r = c != 0; break;
        case 5: r = c >= 0; break;
        case 6: r = c > 0; break;
        }
        v = int_value(r);
    }
}

// Yields the left value unless either side is null, then 0: 3 & 5 is 3.
value and_expr(parser& p)
{
    value v = compare_expr(p);
    while (!p.failed() && p.take("&")) {
        value w = compare_expr(p);
        if (p.failed())
            break;
        if (is_null(v) || is_null(w))
            v = int_value(0);
    }
    return v;
}

// Both sides are evaluated even when the left one decides, so 1 | 1 / 0 still fails with division
// by zero.
value or_expr(parser& p)
{
    value v = and_expr(p);
    while (!p.failed() && p.take("|")) {
        value w = and_expr(p);
        if (p.failed())
            break;
        if (is_null(v))
            v = w;
    }
    return v;
}

} // namespace

// A text result may point into the arena or straight at an argument, so args must outlive it too.
// The value fields are filled in even on failure; check error first.
expr_result expr_evaluate(char** args, int count, bool warn, expr_arena** arena)
{
    expr_result r{};
    if (count < 1) {
        r.error = expr_error::too_few_arguments;
        return r;
    }
    parser p{args, count, 0, warn, expr_error::none, nullptr, false, arena};
    value v = or_expr(p);
    // Arguments left over are an error: "1 2" stops at position 1 of 2.
    if (!p.failed() && p.pos != count)
        p.fail(expr_error::syntax_error);
    r.error = p.error;
    r.regex_message = p.regex_message;
    r.warned_caret = p.warned_caret;
    r.is_int = v.is_int;
    r.number = v.number;
    r.text = v.text;
    return r;
}

void expr_release(expr_arena* arena)
{
    while (arena) {
        expr_arena* next = arena->next;
        free(arena);
        arena = next;
    }
}

// Prints the value and exits with 0, or with 1 when the value is null.
int expr_main(int argc, char** argv)
{
    expr_arena* arena = nullptr;
    expr_result r = expr_evaluate(argv + 1, argc - 1, true, &arena);
    switch (r.error) {
    case expr_error::none:
        break;
    case expr_error::too_few_arguments:
        zx_error_msg_and_die("too few arguments");
    case expr_error::syntax_error:
        zx_error_msg_and_die("syntax error");
    case expr_error::non_numeric_argument:
        zx_error_msg_and_die("non-numeric argument");
    case expr_error::division_by_zero:
        zx_error_msg_and_die("division by zero");
    case expr_error::bad_regex:
        zx_error_msg_and_die("%s", r.regex_message);
    }
    bool null;
    if (r.is_int) {
        zx_printf("%d\n", r.number);
        null = r.number == 0;
    } else {
        puts(r.text);
        null = !*r.text || strcmp(r.text, "0") == 0;
    }
    zx_fflush_stdout_and_exit(null ? 1 : 0);
}

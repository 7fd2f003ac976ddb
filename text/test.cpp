// test and [: evaluate a condition on files, texts and integers; the answer is the status.
#include "text/test.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "common/diag.h"

namespace {

// Decides a condition given as an argument list and turns the answer into an exit status.
// test_main drops the closing "]" when run as "[", then test_evaluate hands the arguments to
// by_count, which settles short lists by their count and passes the rest to a recursive-descent
// grammar: or_expr, and_expr, not_expr, primary. Both routes end in the same unary and binary
// operator code. A parser record carries the read position and the first error; once an error is
// set the boolean answer means nothing, so test_main looks at the error before the value.
enum token_kind : unsigned char { t_operand, t_unary, t_binary, t_not, t_and, t_or, t_lparen, t_rparen };

struct token {
    std::string_view name;
    token_kind kind;
};

// The operators, sorted by name for the binary search; anything else is an operand.
constexpr token tokens[] = {
    {"!", t_not},     {"!=", t_binary}, {"(", t_lparen},  {")", t_rparen},  {"-G", t_unary},
    {"-L", t_unary},  {"-O", t_unary},  {"-S", t_unary},  {"-a", t_and},    {"-b", t_unary},
    {"-c", t_unary},  {"-d", t_unary},  {"-e", t_unary},  {"-ef", t_binary}, {"-eq", t_binary},
    {"-f", t_unary},  {"-g", t_unary},  {"-ge", t_binary}, {"-gt", t_binary}, {"-h", t_unary},
    {"-k", t_unary},  {"-le", t_binary}, {"-lt", t_binary}, {"-n", t_unary},  {"-ne", t_binary},
    {"-nt", t_binary}, {"-o", t_or},     {"-ot", t_binary}, {"-p", t_unary},  {"-r", t_unary},
    {"-s", t_unary},  {"-t", t_unary},  {"-u", t_unary},  {"-w", t_unary},  {"-x", t_unary},
    {"-z", t_unary},  {"<", t_binary},  {"=", t_binary},  {">", t_binary},
};

// The comparison is strict, so a duplicate name is refused as well as a misplaced one. Either
// would make the binary search in kind_of unreliable.
consteval bool tokens_sorted()
{
    for (std::size_t i = 1; i < std::size(tokens); ++i)
        if (!(tokens[i - 1].name < tokens[i].name))
            return false;
    return true;
}
static_assert(tokens_sorted(), "the operator table must stay sorted");

token_kind kind_of(const char* arg)
{
    std::string_view a(arg);
    const token* t = std::lower_bound(std::begin(tokens), std::end(tokens), a,
                                      [](const token& x, std::string_view y) { return x.name < y; });
    // lower_bound gives the first name not less than the argument, so a miss lands on a neighbour:
    // "-eg" stops at "-eq". Only the equality test tells a hit from that.
    return t != std::end(tokens) && t->name == a ? t->kind : t_operand;
}

// The position is the index of the next unread argument. The error and its detail are set
// together, and the detail is null or points into the argument texts, so it lives no longer than
// they do.
struct parser {
    char** args;
    int count;
    int pos;
    test_error error;
    const char* detail;

    [[nodiscard]] bool failed() const { return error != test_error::none; }
    // Only the first failure is kept; later ones, often its consequences, do not replace its
    // detail.
    void fail(test_error e, const char* d)
    {
        if (!failed()) {
            error = e;
            detail = d;
        }
    }
    // Past the end this answers t_operand, the same as for an ordinary word, so callers ask at_end
    // as well.
    [[nodiscard]] token_kind peek() const { return pos < count ? kind_of(args[pos]) : t_operand; }
    [[nodiscard]] bool at_end() const { return pos >= count; }
};

// An integer operand: white space around a decimal number, the empty text is 0.
long long get_number(parser& p, const char* text)
{
    errno = 0;
    char* end;
    long long n = strtoll(text, &end, 10);
    // Only ERANGE counts: some C libraries also set errno when there are no digits, and the empty
    // text must still give 0.
    if (errno == ERANGE) {
        p.fail(test_error::out_of_range, text);
        return 0;
    }
    // strtoll skips white space only in front, so trailing blanks are stepped over here: " 12 "
    // gives 12, while "12x" stops at the x and fails.
    while (*end == ' ' || (*end >= '\t' && *end <= '\r'))
        ++end;
    if (*end)
        p.fail(test_error::bad_number, text);
    return n;
}

bool in_groups(gid_t gid)
{
    if (gid == getgid() || gid == getegid())
        return true;
    // The supplementary groups are read once and kept for the life of the process; -1 means not
    // read yet. A failed read is stored as 0 groups and is not tried again.
    static int ngroups = -1;
    static gid_t* groups;
    if (ngroups < 0) {
        ngroups = getgroups(0, nullptr);
        if (ngroups > 0) {
            groups = static_cast<gid_t*>(malloc(sizeof(gid_t) * ngroups));
            if (!groups || getgroups(ngroups, groups) < 0)
                ngroups = 0;
        } else {
            ngroups = 0;
        }
    }
    for (int i = 0; i < ngroups; ++i)
        if (groups[i] == gid)
            return true;
    return false;
}

// The access a file grants the effective user: mode is 4 (read), 2 (write) or 1 (execute).
bool may_access(const struct stat& st, unsigned mode)
{
    uid_t euid = geteuid();
    if (euid == 0) {
        // Root may read and write whatever the mode bits say, but execution needs at least one of
        // the three x bits.
        if (mode != 1)
            return true;
        return st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH);
    }
    // Just one class of bits decides, with no fall-through: the owner of a file with mode 0077 is
    // refused although everyone else is granted. The shift picks the class, so read for the owner
    // is 4 << 6, or 0400.
    if (st.st_uid == euid)
        return st.st_mode & (mode << 6);
    if (in_groups(st.st_gid))
        return st.st_mode & (mode << 3);
    return st.st_mode & mode;
}

bool unary(parser& p, const char* op, const char* arg)
{
    struct stat st;
    switch (op[1]) {
    case 'z':
        return !*arg;
    case 'n':
        return *arg;
    case 't': {
        long long fd = get_number(p, arg);
        // The range is checked before the cast, since 4294967297 cut down to an int would ask
        // about descriptor 1.
        return !p.failed() && fd >= 0 && fd <= INT32_MAX && isatty(static_cast<int>(fd));
    }
    case 'h':
    case 'L':
        // lstat looks at the link itself; the stat below follows it and could never report a link.
        return lstat(arg, &st) == 0 && S_ISLNK(st.st_mode);
    }
    // A file that cannot be examined makes the remaining tests false, not an error.
    if (stat(arg, &st) != 0)
        return false;
    switch (op[1]) {
    case 'r': return may_access(st, 4);
    case 'w': return may_access(st, 2);
    case 'x': return may_access(st, 1);
    case 'e': return true;
    case 'f': return S_ISREG(st.st_mode);
    case 'd': return S_ISDIR(st.st_mode);
    case 'c': return S_ISCHR(st.st_mode);
    case 'b': return S_ISBLK(st.st_mode);
    case 'p': return S_ISFIFO(st.st_mode);
    case 'S': return S_ISSOCK(st.st_mode);
    case 's': return st.st_size > 0;
    case 'u': return st.st_mode & S_ISUID;
    case 'g': return st.st_mode & S_ISGID;
    case 'k': return st.st_mode & S_ISVTX;
    case 'O': return st.st_uid == geteuid();
    case 'G': return st.st_gid == getegid();
    }
    return false;
}

bool binary(parser& p, const char* a, const char* op, const char* b)
{
    if (op[0] != '-') {
        // Texts compare byte by byte, so "10" < "9" is true here while 10 -lt 9 is false.
        int c = strcmp(a, b);
        switch (op[0]) {
        case '=': return c == 0;
        case '!': return c != 0;
        case '<': return c < 0;
        default: return c > 0;
        }
    }
    std::string_view o(op + 1);
    if (o == "nt" || o == "ot" || o == "ef") {
        struct stat sa, sb;
        // Both files must exist: -nt is false when the second one is missing, however new the
        // first is.
        if (stat(a, &sa) != 0 || stat(b, &sb) != 0)
            return false;
        if (o == "ef")
            return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
        auto newer = [](const struct stat& x, const struct stat& y) {
            return x.st_mtim.tv_sec > y.st_mtim.tv_sec ||
                   (x.st_mtim.tv_sec == y.st_mtim.tv_sec && x.st_mtim.tv_nsec > y.st_mtim.tv_nsec);
        };
        // "-ot" is "-nt" with the files swapped; equal times, down to the nanosecond, make both
        // false.
        return o == "nt" ? newer(sa, sb) : newer(sb, sa);
    }
    long long x = get_number(p, a);
    long long y = get_number(p, b);
    if (p.failed())
        return false;
    if (o == "eq") return x == y;
    if (o == "ne") return x != y;
    if (o == "ge") return x >= y;
    if (o == "gt") return x > y;
    if (o == "le") return x <= y;
    return x < y;
}

bool or_expr(parser& p);

bool primary(parser& p)
{
    if (p.failed())
        return false;
    if (p.at_end()) {
        p.fail(test_error::argument_expected, nullptr);
        return false;
    }
    const char* a = p.args[p.pos];
    // A second token that is a binary operator makes a comparison, whatever the first
    // one is: "( = (" and "-h = -h" compare texts.
    if (p.pos + 2 < p.count && kind_of(p.args[p.pos + 1]) == t_binary) {
        p.pos += 3;
        return binary(p, a, p.args[p.pos - 2], p.args[p.pos - 1]);
    }
    token_kind k = kind_of(a);
    if (k == t_lparen) {
        ++p.pos;
        bool v = or_expr(p);
        if (p.failed())
            return false;
        if (p.at_end() || kind_of(p.args[p.pos]) != t_rparen) {
            p.fail(test_error::closing_paren, nullptr);
            return false;
        }
        ++p.pos;
        return v;
    }
    if (k == t_unary) {
        if (p.pos + 1 >= p.count) {
            p.fail(test_error::argument_expected, a);
            return false;
        }
        p.pos += 2;
        return unary(p, a, p.args[p.pos - 1]);
    }
    // The comparison case above needs three arguments, so a binary operator seen here has no right
    // operand: "x =" fails and names "=".
    if (p.pos + 1 < p.count && kind_of(p.args[p.pos + 1]) == t_binary) {
        p.fail(test_error::argument_expected, p.args[p.pos + 1]);
        return false;
    }
    ++p.pos;
    // Whatever is left counts as a plain text, even a stray operator, and is true when not empty.
    return *a;
}

bool not_expr(parser& p)
{
    // "!" before a binary operator is the first operand of a comparison.
    if (!p.at_end() && p.peek() == t_not &&
        !(p.pos + 2 < p.count && kind_of(p.args[p.pos + 1]) == t_binary)) {
        ++p.pos;
        return !not_expr(p);
    }
    return primary(p);
}

bool and_expr(parser& p)
{
    bool v = not_expr(p);
    if (!p.failed() && !p.at_end() && p.peek() == t_and) {
        ++p.pos;
        // The right side is parsed before the values are combined. Skipping it when v is false
        // would leave its arguments unread, and grammar would report them as unknown operands.
        // or_expr does the same.
        bool w = and_expr(p);
        return v && w;
    }
    return v;
}

bool or_expr(parser& p)
{
    bool v = and_expr(p);
    if (!p.failed() && !p.at_end() && p.peek() == t_or) {
        ++p.pos;
        bool w = or_expr(p);
        return v || w;
    }
    return v;
}

bool is(const char* arg, const char* text)
{
    return strcmp(arg, text) == 0;
}

// The grammar over args[0..count), for what the argument-count rules leave to it.
bool grammar(parser& p, char** args, int count)
{
    // A fresh parser starts at 0 because args may be a tail of the full list, after by_count has
    // taken off a "!". Its error is then copied to the caller's parser.
    parser g{args, count, 0, test_error::none, nullptr};
    bool v = or_expr(g);
    // For "x y" the grammar consumes x and stops, so y is reported as the unknown operand.
    if (!g.failed() && g.pos < count)
        g.fail(test_error::unknown_operand, args[g.pos]);
    p.fail(g.error, g.detail);
    return v;
}

// Up to four arguments the count decides what they mean; a binary operator in the
// middle of three is a comparison whatever the others are. Past four, the grammar.
bool by_count(parser& p, char** a, int n)
{
    switch (n) {
    case 0:
        return false;
    case 1:
        // A lone argument is never taken as an operator: "-f" or "!" by itself is true.
        return a[0][0] != 0;
    case 2:
        if (is(a[0], "!"))
            return a[1][0] == 0;
        if (kind_of(a[0]) == t_unary)
            return unary(p, a[0], a[1]);
        break;
    case 3:
        // The middle argument is looked at before "!" and the parentheses, so "! = !" compares two
        // texts and "( = )" is a false comparison, not a group.
        switch (kind_of(a[1])) {
        case t_binary:
            return binary(p, a[0], a[1], a[2]);
        case t_and:
            return a[0][0] && a[2][0];
        case t_or:
            return a[0][0] || a[2][0];
        default:
            break;
        }
        if (is(a[0], "!"))
            return !by_count(p, a + 1, 2);
        if (is(a[0], "(") && is(a[2], ")"))
            return a[1][0] != 0;
        break;
    case 4:
        if (is(a[0], "!"))
            return !by_count(p, a + 1, 3);
        // The parentheses are removed and the two inside follow the two-argument rules, so "( ! x
        // )" negates x.
        if (is(a[0], "(") && is(a[3], ")"))
            return by_count(p, a + 1, 2);
        break;
    }
    return grammar(p, a, n);
}

} // namespace

test_result test_evaluate(char** args, int count)
{
    parser p{args, count, 0, test_error::none, nullptr};
    bool v = by_count(p, args, count);
    return {p.error, p.detail, v};
}

int test_main(int argc, char** argv)
{
    if (zx_applet_name[0] == '[') {
        if (argc < 2 || strcmp(argv[argc - 1], "]") != 0)
            zx_error_msg_and_die("missing ]");
        // Dropping the "]" can leave no arguments at all: "[ ]" evaluates an empty list, which is
        // false.
        --argc;
    }
    test_result r = test_evaluate(argv + 1, argc - 1);
    switch (r.error) {
    case test_error::none:
        break;
    case test_error::argument_expected:
        if (r.detail)
            zx_error_msg_and_die("%s: argument expected", r.detail);
        zx_error_msg_and_die("argument expected");
    case test_error::closing_paren:
        zx_error_msg_and_die("closing paren expected");
    case test_error::unknown_operand:
        zx_error_msg_and_die("%s: %s", r.detail, "unknown operand");
    case test_error::out_of_range:
        zx_error_msg_and_die("%s: out of range", r.detail);
    case test_error::bad_number:
        zx_error_msg_and_die("%s: bad number", r.detail);
    }
    // Exit statuses run opposite to booleans: 0 for true, 1 for false.
    return r.value ? 0 : 1;
}

// Shell arithmetic: an operator-precedence evaluator over signed 64-bit values with
// wrap-around, variables read and assigned inside expressions, and the let builtin.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/shell.h"

namespace {

// Evaluates C-style integer expressions in one scan over two stacks, one of operands and one of
// waiting operators. eval_text reads the tokens and calls apply when a waiting operator must act
// first; apply reads variables through lookup and writes them through store. lookup runs eval_text
// again on a variable's text, and a chain of names at file level stops cycles. Failures come back
// as negative codes, which arith_or_fail turns into shell errors. An operator code holds its
// precedence in the low five bits and a distinguishing number above: OP_LE, 107, is 3 * 32 + 11.
enum : unsigned char {
    OP_LPAREN = 0, OP_COMMA = 1, OP_ASSIGN = 2, OP_AND_ASSIGN = 34, OP_OR_ASSIGN = 66,
    OP_XOR_ASSIGN = 98, OP_ADD_ASSIGN = 130, OP_SUB_ASSIGN = 162, OP_SHL_ASSIGN = 194,
    OP_SHR_ASSIGN = 226, OP_MUL_ASSIGN = 3, OP_DIV_ASSIGN = 35, OP_REM_ASSIGN = 67,
    OP_COND = 4, OP_COND_SEP = 36, OP_LOR = 5, OP_LAND = 6, OP_BOR = 7, OP_BXOR = 8,
    OP_BAND = 9, OP_EQ = 10, OP_NE = 42, OP_LT = 11, OP_GT = 43, OP_GE = 75, OP_LE = 107,
    OP_SHL = 12, OP_SHR = 44, OP_ADD = 13, OP_SUB = 45, OP_MUL = 14, OP_DIV = 46,
    OP_REM = 78, OP_POW = 47, OP_BNOT = 16, OP_LNOT = 48, OP_NEG = 17, OP_PLUS = 49,
    OP_PREINC = 18, OP_PREDEC = 50, OP_POSTINC = 19, OP_POSTDEC = 51, OP_NUM = 20,
    OP_RPAREN = 52
};

struct spelling {
    char text[4];
    unsigned char op;
};
// Grouped by first character, longest first within a group: the first that matches is
// the longest operator at that place.
constexpr spelling spellings[] = {
    {"!=", OP_NE}, {"!", OP_LNOT}, {"%=", OP_REM_ASSIGN}, {"%", OP_REM},
    {"&&", OP_LAND}, {"&=", OP_AND_ASSIGN}, {"&", OP_BAND}, {"(", OP_LPAREN},
    {")", OP_RPAREN}, {"*=", OP_MUL_ASSIGN}, {"**", OP_POW}, {"*", OP_MUL},
    {"+=", OP_ADD_ASSIGN}, {"++", OP_POSTINC}, {"+", OP_ADD}, {",", OP_COMMA},
    {"-=", OP_SUB_ASSIGN}, {"--", OP_POSTDEC}, {"-", OP_SUB}, {"/=", OP_DIV_ASSIGN},
    {"/", OP_DIV}, {":", OP_COND_SEP}, {"<<=", OP_SHL_ASSIGN}, {"<<", OP_SHL},
    {"<=", OP_LE}, {"<", OP_LT}, {"==", OP_EQ}, {"=", OP_ASSIGN},
    {">>=", OP_SHR_ASSIGN}, {">>", OP_SHR}, {">=", OP_GE}, {">", OP_GT},
    {"?", OP_COND}, {"^=", OP_XOR_ASSIGN}, {"^", OP_BXOR}, {"||", OP_LOR},
    {"|=", OP_OR_ASSIGN}, {"|", OP_BOR}, {"~", OP_BNOT},
};

consteval bool spellings_grouped()
{
    for (std::size_t i = 1; i < std::size(spellings); ++i) {
        unsigned char a = spellings[i - 1].text[0], b = spellings[i].text[0];
        if (a > b || (a == b && std::char_traits<char>::length(spellings[i - 1].text) <
                                    std::char_traits<char>::length(spellings[i].text)))
            return false;
    }
    return true;
}
static_assert(spellings_grouped(), "operators grouped by first character, longest first");

// Index of the first spelling of each first character (std::size(spellings) for none).
consteval std::array<unsigned char, 128> make_first_spelling()
{
    std::array<unsigned char, 128> index{};
    for (auto& i : index)
        i = static_cast<unsigned char>(std::size(spellings));
    for (std::size_t i = std::size(spellings); i-- > 0;)
        index[static_cast<unsigned char>(spellings[i].text[0])] = static_cast<unsigned char>(i);
    return index;
}
constexpr std::array<unsigned char, 128> first_spelling = make_first_spelling();

constexpr int prec(unsigned char op) { return op & 0x1f; }
// Puts plain and compound assignment on one level, so that a chain groups from the right. In x +=
// y = 3 the raw levels 3 and 2 would apply += first, and = would then find a plain value on its
// left.
constexpr int cmp_prec(unsigned char op) { return prec(op) == 3 ? 2 : prec(op); }
// Assignment, the conditional and ** group from the right: 2**3**2 is 2**9, or 512, not 8**2.
constexpr bool right_assoc(unsigned char op)
{
    int p = cmp_prec(op);
    return p == 2 || p == 4 || p == 15;
}

// An entry of the operand stack. name points into the expression text without a closing zero, so
// name_len goes with it and the text must outlive the evaluation. cond marks a pair made by ":",
// with the first choice in value and the other in second.
struct operand {
    int64_t value;
    const char* name; // a variable reference while not null
    int name_len;
    int cond;
    int64_t second;
};

// The variables now being expanded. The links live in the stack frames of lookup, so a link must
// be taken off before its frame ends.
struct guard_link {
    const guard_link* prev;
    const char* name;
};
constinit const guard_link* recursion_guard = nullptr;
constinit int recursion_count = 0;

enum { ERR_SYNTAX = -1, ERR_DIV = -2, ERR_EXP = -3, ERR_LOOP = -5 };

// Marks on the operator stack for "&&", "||" and "?:", which evaluate only the operand
// they need: the operand not taken is parsed (its syntax errors count) but nothing in it
// is looked up, assigned or divided.
enum : unsigned char {
    MARK_SKIPPING = 1,  // this operator began skipping its right side: stop when it applies
    MARK_THEN_DEAD = 2, // "?" with a false condition, and its ":"
    MARK_ELSE_DEAD = 4, // "?" with a true condition, and its ":"
};

int64_t eval_text(const char* expr, int* err);

// Square and multiply, wrapping modulo 2^64. For 3**5 the exponent bits are 101: r becomes 3, base
// goes to 9 and then 81, and r ends as 243. An exponent of 0 gives 1.
uint64_t power(uint64_t base, uint64_t exp)
{
    uint64_t r = 1;
    while (exp) {
        if (exp & 1)
            r *= base;
        base *= base;
        exp >>= 1;
    }
    return r;
}

// A decimal number without sign or leading zero (or "0" itself), as strtoull reads it in
// base 0 (wrapping past 64 bits is strtoull's clamp): the common case read without it.
// Returns the end, or null when the text is not of that form at p.
const char* read_decimal(const char* p, uint64_t* value)
{
    if (*p < '1' || *p > '9') {
        if (*p == '0' && !(p[1] >= '0' && p[1] <= '9') && p[1] != 'x' && p[1] != 'X') {
            *value = 0;
            return p + 1;
        }
        return nullptr;
    }
    uint64_t v = 0;
    // (The limit is a constant: the compiler, optimising for size, would divide here.)
    constexpr uint64_t last_safe = UINT64_MAX / 10, last_digit = UINT64_MAX % 10;
    for (; *p >= '0' && *p <= '9'; ++p) {
        unsigned d = static_cast<unsigned>(*p - '0');
        if (v >= last_safe && (v > last_safe || d > last_digit)) {
            v = UINT64_MAX; // strtoull's answer for a number out of range
            while (*p >= '0' && *p <= '9')
                ++p;
            break;
        }
        v = v * 10 + d;
    }
    *value = v;
    return p;
}

// Whether text is one decimal number read_decimal takes, perhaps after a "-", and
// nothing else: a variable holding it needs no evaluation.
bool plain_number(const char* text, int64_t* value)
{
    bool negative = *text == '-';
    uint64_t v;
    const char* end = read_decimal(text + negative, &v);
    if (!end || *end || v == UINT64_MAX)
        return false;
    *value = static_cast<int64_t>(negative ? 0 - v : v);
    return true;
}

int lookup(operand* o)
{
    if (!o->name)
        return 0;
    name_copy copy(o->name, size_t(o->name_len));
    const char* buf = copy.text;
    const char* v = var_lookup(buf);
    if (!v) {
        o->value = 0;
        return 0;
    }
    if (plain_number(v, &o->value))
        return 0;
    for (const guard_link* g = recursion_guard; g; g = g->prev)
        if (std::strcmp(g->name, buf) == 0)
            return ERR_LOOP;
    if (recursion_count > 100)
        return ERR_LOOP;
    guard_link link{recursion_guard, buf};
    recursion_guard = &link;
    ++recursion_count;
    int err = 0;
    // A copy: an assignment in the text may replace the variable's value while it is read.
    name_copy text(v, std::strlen(v));
    int64_t r = eval_text(text.text, &err);
    --recursion_count;
    recursion_guard = link.prev;
    if (err)
        return err;
    o->value = r;
    return 0;
}

int store(operand* o, int64_t v)
{
    if (!o->name)
        return ERR_SYNTAX;
    name_copy name(o->name, size_t(o->name_len));
    char buf[32];
    format_decimal(buf, static_cast<long long>(v));
    var_set(name.text, buf, 0);
    return 0;
}

// An operator applied inside an operand not taken: the same syntax checks, no effects.
int apply_skipped(unsigned char op, operand* stack, int* depth)
{
    operand* top = &stack[*depth - 1];
    int p = prec(op);
    if (p >= 16) {
        if ((p == 18 || p == 19) && !top->name)
            return ERR_SYNTAX;
        top->value = 0;
        top->name = nullptr;
        return 0;
    }
    if (*depth < 2)
        return ERR_SYNTAX;
    operand* right = top;
    operand* left = &stack[*depth - 2];
    if (op == OP_COND ? !right->cond : right->cond)
        return ERR_SYNTAX;
    if ((p == 2 || p == 3) && !left->name)
        return ERR_SYNTAX;
    --*depth;
    if (op == OP_COND_SEP) {
        if (*depth <= 1)
            return ERR_SYNTAX;
        left->cond = 1;
    } else {
        left->cond = 0;
    }
    left->value = 0;
    left->second = 0;
    left->name = nullptr;
    return 0;
}

int apply(unsigned char op, operand* stack, int* depth, bool live, unsigned char mark)
{
    if (*depth == 0)
        return ERR_SYNTAX;
    if (!live)
        return apply_skipped(op, stack, depth);
    operand* top = &stack[*depth - 1];
    int p = prec(op);
    // The right operand is read unless the operator did not need it.
    bool right_unused = (mark & MARK_SKIPPING) && (op == OP_LAND || op == OP_LOR);
    bool right_dead = right_unused || (op == OP_COND_SEP && (mark & MARK_ELSE_DEAD));
    int err = right_dead ? 0 : lookup(top);
    if (err)
        return err;
    if (p >= 16) {
        uint64_t v = static_cast<uint64_t>(top->value);
        int64_t result;
        switch (op) {
        case OP_NEG: result = static_cast<int64_t>(0 - v); break;
        case OP_LNOT: result = top->value == 0; break;
        case OP_BNOT: result = static_cast<int64_t>(~v); break;
        case OP_PREINC: case OP_POSTINC: result = static_cast<int64_t>(v + 1); break;
        case OP_PREDEC: case OP_POSTDEC: result = static_cast<int64_t>(v - 1); break;
        default: result = top->value; break;
        }
        if (p == 18 || p == 19) {
            if ((err = store(top, result)))
                return err;
            if (op == OP_POSTINC)
                result = static_cast<int64_t>(static_cast<uint64_t>(result) - 1);
            else if (op == OP_POSTDEC)
                result = static_cast<int64_t>(static_cast<uint64_t>(result) + 1);
        }
        top->value = result;
        top->name = nullptr;
        return 0;
    }
    if (*depth < 2)
        return ERR_SYNTAX;
    operand* right = top;
    operand* left = &stack[*depth - 2];
    if (op == OP_COND) {
        if (!right->cond)
            return ERR_SYNTAX;
    } else if (right->cond) {
        return ERR_SYNTAX;
    }
    --*depth;
    bool left_dead = op == OP_COND_SEP && (mark & MARK_THEN_DEAD);
    if (op != OP_ASSIGN && !left_dead && (err = lookup(left)))
        return err;
    int64_t L = left->value, R = right_dead ? 0 : right->value;
    uint64_t uL = static_cast<uint64_t>(L), uR = static_cast<uint64_t>(R);
    int64_t result;
    switch (op) {
    case OP_BOR: case OP_OR_ASSIGN: result = L | R; break;
    case OP_BAND: case OP_AND_ASSIGN: result = L & R; break;
    case OP_BXOR: case OP_XOR_ASSIGN: result = L ^ R; break;
    case OP_LOR: result = right_unused ? 1 : (L || R); break;
    case OP_LAND: result = right_unused ? 0 : (L && R); break;
    case OP_EQ: result = L == R; break;
    case OP_NE: result = L != R; break;
    case OP_LT: result = L < R; break;
    case OP_GT: result = L > R; break;
    case OP_LE: result = L <= R; break;
    case OP_GE: result = L >= R; break;
    case OP_SHL: case OP_SHL_ASSIGN: result = static_cast<int64_t>(uL << (uR & 63)); break;
    case OP_SHR: case OP_SHR_ASSIGN: result = L >> (uR & 63); break;
    case OP_ADD: case OP_ADD_ASSIGN: result = static_cast<int64_t>(uL + uR); break;
    case OP_SUB: case OP_SUB_ASSIGN: result = static_cast<int64_t>(uL - uR); break;
    case OP_MUL: case OP_MUL_ASSIGN: result = static_cast<int64_t>(uL * uR); break;
    case OP_ASSIGN: case OP_COMMA: result = R; break;
    case OP_COND_SEP:
        if (*depth <= 1)
            return ERR_SYNTAX;
        left->cond = 1;
        left->second = R;
        if (mark & (MARK_THEN_DEAD | MARK_ELSE_DEAD))
            left->name = nullptr; // the branch taken is read; the other is not a value
        return 0;
    case OP_COND:
        result = L ? R : right->second;
        break;
    case OP_POW:
        if (R < 0)
            return ERR_EXP;
        result = static_cast<int64_t>(power(uL, uR));
        break;
    case OP_DIV: case OP_DIV_ASSIGN: case OP_REM: case OP_REM_ASSIGN:
        if (R == 0)
            return ERR_DIV;
        if (R == -1) {
            // The most negative value divided by -1 is itself, with remainder 0.
            result = (op == OP_DIV || op == OP_DIV_ASSIGN) ? static_cast<int64_t>(0 - uL) : 0;
            break;
        }
        result = (op == OP_DIV || op == OP_DIV_ASSIGN) ? L / R : L % R;
        break;
    default:
        return ERR_SYNTAX;
    }
    if (p == 2 || p == 3) {
        if ((err = store(left, result)))
            return err;
    }
    left->value = result;
    left->name = nullptr;
    left->cond = 0;
    return 0;
}

[[gnu::always_inline]] inline bool is_name_start(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
[[gnu::always_inline]] inline bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Operand and operator stacks: on the C stack for the common short expression, on the
// heap for long ones.
struct eval_buffers {
    static constexpr size_t SMALL = 64;
    operand small_nums[SMALL / 2 + 2];
    unsigned char small_ops[SMALL + 3];
    unsigned char small_marks[SMALL + 3];
    operand* nums;
    unsigned char* ops;
    unsigned char* marks; // beside ops: MARK_* of each operator
    explicit eval_buffers(size_t len)
    {
        if (len <= SMALL) {
            nums = small_nums;
            ops = small_ops;
            marks = small_marks;
            return;
        }
        nums = static_cast<operand*>(shell_malloc((len / 2 + 2) * sizeof(operand)));
        ops = static_cast<unsigned char*>(std::malloc(2 * (len + 3)));
        if (!ops) {
            std::free(nums);
            shell_fail("memory exhausted");
        }
        marks = ops + len + 3;
    }
    ~eval_buffers()
    {
        if (nums != small_nums) {
            std::free(nums);
            std::free(ops);
        }
    }
    eval_buffers(const eval_buffers&) = delete;
    eval_buffers& operator=(const eval_buffers&) = delete;
};

int64_t eval_text(const char* expr, int* err)
{
    size_t len = std::strlen(expr);
    eval_buffers b(len);
    int ndepth = 0, odepth = 0;
    int skipping = 0; // operators on the stack that are skipping an operand
    // Pops the top operator and applies it.
    auto pop_apply = [&]() {
        --odepth;
        unsigned char mark = b.marks[odepth];
        if (mark & MARK_SKIPPING)
            --skipping;
        return apply(b.ops[odepth], b.nums, &ndepth, skipping == 0, mark);
    };
    b.marks[odepth] = 0;
    b.ops[odepth++] = OP_LPAREN;
    unsigned char last = OP_LPAREN;
    bool any = false;
    const char* p = expr;
    *err = 0;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n')
            ++p;
        unsigned char op;
        if (*p == '\0') {
            if (!any)
                return 0;
            op = OP_RPAREN;
            if (last == OP_POSTINC || last == OP_POSTDEC)
                last = OP_NUM;
        } else if (is_name_start(*p)) {
            const char* s = p;
            while (is_name_char(*p))
                ++p;
            if (ndepth > int(len / 2 + 1)) {
                *err = ERR_SYNTAX;
                return 0;
            }
            b.nums[ndepth++] = {0, s, static_cast<int>(p - s), 0, 0};
            last = OP_NUM;
            any = true;
            continue;
        } else if (*p >= '0' && *p <= '9') {
            // Unsigned, so that the text of the most negative value reads back as itself.
            uint64_t u;
            long long v;
            if (const char* q = read_decimal(p, &u)) {
                v = static_cast<long long>(u);
                p = q;
            } else {
                char* end;
                errno = 0;
                v = static_cast<long long>(std::strtoull(p, &end, 0));
                if (end == p)
                    ++end;
                p = end;
            }
            if (ndepth > int(len / 2 + 1)) {
                *err = ERR_SYNTAX;
                return 0;
            }
            b.nums[ndepth++] = {v, nullptr, 0, 0, 0};
            last = OP_NUM;
            any = true;
            continue;
        } else {
            const spelling* sp = nullptr;
            auto c = static_cast<unsigned char>(p[0]);
            for (std::size_t i = c < 128 ? first_spelling[c] : std::size(spellings);
                 i < std::size(spellings) && spellings[i].text[0] == p[0]; ++i) {
                const spelling& s = spellings[i];
                if (s.text[1] && (s.text[1] != p[1] || (s.text[2] && s.text[2] != p[2])))
                    continue;
                sp = &s;
                break;
            }
            if (!sp) {
                *err = ERR_SYNTAX;
                return 0;
            }
            p += std::strlen(sp->text);
            op = sp->op;
            any = true;
            if (last == OP_POSTINC || last == OP_POSTDEC)
                last = OP_NUM;
            if (last != OP_NUM) {
                if (op == OP_ADD)
                    op = OP_PLUS;
                else if (op == OP_SUB)
                    op = OP_NEG;
                else if (op == OP_POSTINC)
                    op = OP_PREINC;
                else if (op == OP_POSTDEC)
                    op = OP_PREDEC;
            }
        }
        int pr = prec(op);
        if (op == OP_RPAREN) {
            if (last != OP_NUM) {
                *err = ERR_SYNTAX;
                return 0;
            }
            for (;;) {
                if (odepth == 0) {
                    *err = ERR_SYNTAX;
                    return 0;
                }
                if (b.ops[odepth - 1] == OP_LPAREN) {
                    --odepth;
                    break;
                }
                if ((*err = pop_apply()))
                    return 0;
            }
            if (*p == '\0' && odepth == 0) {
                if (ndepth != 1) {
                    *err = ERR_SYNTAX;
                    return 0;
                }
                if ((*err = lookup(&b.nums[0])))
                    return 0;
                if (b.nums[0].cond) {
                    *err = ERR_SYNTAX;
                    return 0;
                }
                return b.nums[0].value;
            }
            if (odepth == 0) {
                *err = ERR_SYNTAX;
                return 0;
            }
            last = OP_NUM;
            continue;
        }
        if (pr >= 1 && pr <= 15) {
            if (last != OP_NUM) {
                *err = ERR_SYNTAX;
                return 0;
            }
            while (odepth > 0) {
                unsigned char top = b.ops[odepth - 1];
                int tp = cmp_prec(top), np = cmp_prec(op);
                if (tp < np || (tp == np && right_assoc(op))) {
                    // A ":" meeting a ":" closes the conditional below first: in
                    // a ? b ? c : d : e the inner b ? c : d is complete here.
                    if (op != OP_COND_SEP || top != OP_COND_SEP)
                        break;
                    if ((*err = pop_apply()))
                        return 0;
                    if (odepth > 0 && b.ops[odepth - 1] == OP_COND && (*err = pop_apply()))
                        return 0;
                    continue;
                }
                if ((*err = pop_apply()))
                    return 0;
            }
        } else if (last == OP_NUM && op != OP_POSTINC && op != OP_POSTDEC) {
            // An operand followed by a prefix operator or "(".
            *err = ERR_SYNTAX;
            return 0;
        }
        if (odepth >= int(len + 2)) {
            *err = ERR_SYNTAX;
            return 0;
        }
        unsigned char mark = 0;
        if (op == OP_LAND || op == OP_LOR || op == OP_COND) {
            // The left operand (the condition) is complete: read it now, once.
            if (skipping == 0 && ndepth > 0) {
                operand* left = &b.nums[ndepth - 1];
                if ((*err = lookup(left)))
                    return 0;
                left->name = nullptr;
                bool truth = left->value != 0;
                if (op == OP_COND)
                    mark = truth ? MARK_ELSE_DEAD : MARK_THEN_DEAD | MARK_SKIPPING;
                else if (truth == (op == OP_LOR))
                    mark = MARK_SKIPPING;
            }
        } else if (op == OP_COND_SEP && odepth > 0 && b.ops[odepth - 1] == OP_COND) {
            // The "then" operand is complete: stop skipping it, or start on the "else".
            unsigned char& q = b.marks[odepth - 1];
            if (q & MARK_SKIPPING) {
                q &= static_cast<unsigned char>(~MARK_SKIPPING);
                --skipping;
            }
            mark = q & (MARK_THEN_DEAD | MARK_ELSE_DEAD);
            if (q & MARK_ELSE_DEAD)
                mark |= MARK_SKIPPING;
        }
        if (mark & MARK_SKIPPING)
            ++skipping;
        b.marks[odepth] = mark;
        b.ops[odepth++] = op;
        last = op;
    }
}

} // namespace

size_t format_decimal(char* buf, long long v)
{
    char digits[24];
    char* d = digits + sizeof digits;
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    // Digits past the low nine by 64-bit division (a library call on the 32-bit target),
    // the low nine by multiplying with the reciprocal of ten, exact below 2^32 (a size
    // build would divide instead).
    uint32_t low;
    if (u >= 1000000000) {
        low = static_cast<uint32_t>(u % 1000000000);
        u /= 1000000000;
        for (int i = 0; i < 9; ++i) {
            uint32_t q = static_cast<uint32_t>((uint64_t{low} * 0xCCCCCCCDu) >> 35);
            *--d = static_cast<char>('0' + (low - q * 10));
            low = q;
        }
    }
    low = static_cast<uint32_t>(u);
    while (u >= 1000000000) {
        *--d = static_cast<char>('0' + u % 10);
        u /= 10;
        low = static_cast<uint32_t>(u);
    }
    do {
        uint32_t q = static_cast<uint32_t>((uint64_t{low} * 0xCCCCCCCDu) >> 35);
        *--d = static_cast<char>('0' + (low - q * 10));
        low = q;
    } while (low);
    if (v < 0)
        *--d = '-';
    auto n = static_cast<size_t>(digits + sizeof digits - d);
    std::memcpy(buf, d, n);
    buf[n] = '\0';
    return n;
}

int64_t arith_eval(const char* expr, int* err)
{
    // A failure that leaves a nested lookup by exception skips its clean-up, and the chain would
    // then point into ended stack frames. lookup must call eval_text and not this function, since
    // the reset would hide a cycle.
    recursion_guard = nullptr;
    recursion_count = 0;
    return eval_text(expr, err);
}

int64_t arith_or_fail(const char* expr)
{
    hold_interrupts();
    int err = 0;
    int64_t v = arith_eval(expr, &err);
    // Released before the switch, so that reporting an error does not leave the hold in place.
    release_interrupts();
    switch (err) {
    case 0: return v;
    case ERR_EXP: shell_fail("exponent less than 0");
    case ERR_DIV: shell_fail("divide by zero");
    case ERR_LOOP: shell_fail("expression recursion loop detected");
    default: shell_fail("Syntax error: %s", expr);
    }
}

// The value of the last argument sets the status, turned round: let 1 0 returns 1 and let 0 5
// returns 0.
int let_builtin(int argc, char** argv)
{
    if (argc < 2)
        shell_fail("expression expected");
    int64_t v = 0;
    for (int i = 1; i < argc; ++i)
        v = arith_or_fail(argv[i]);
    return v == 0;
}

// The awk front end: the scanner's token classes and its refusal of unexpected ones, the
// compiler's grouping by operator priorities, the instruction words of the nodes it makes,
// the sequences of a program, and every syntax error with its location.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/diag.h"
#include "tests/unit/common/child.h"
#include "text/awk.h"
#include "text/awk_lex.h"

namespace {

// Checks three stages of the awk front end: the token classes given by the scanner, the trees and
// instruction words made by the expression compiler, and the node sequences that
// awk_compile_source leaves in awk_g. The scanner's state is in the global awk_lex, so
// awk_lex_start comes before the first token of a text is read. A refused token ends the process,
// so cases that may be refused run in a child, which prints its result for the parent to compare.
// The tests that follow node links compile in the test process itself.
class awk_front : public zx_test::common_test {
protected:
    void SetUp() override
    {
        common_test::SetUp();
        // The expected error texts begin with "awk: ", which is this name.
        zx_applet_name = "awk";
        char marker;
        awk_start(&marker);
    }
};

// The tokens of a text, each read with the given expected classes, as "class:text" items
// (the text of names, strings and regular expressions; the class in hex).
std::string scan_tokens(const char* text, uint32_t expected)
{
    awk_lex_start(text);
    std::string out;
    // The bound stops the listing if the scanner never gives AWK_T_EOF. Such a listing lacks the
    // final 1000000 and so matches no row.
    for (int i = 0; i < 16; ++i) {
        uint32_t t = awk_read_token(expected);
        char item[64];
        snprintf(item, sizeof item, "%s%x", out.empty() ? "" : " ", t);
        out += item;
        // Other classes show no text, so a number appears as 20000000 whatever its value; tests
        // that care about the value read awk_lex->number.
        if (t & (AWK_T_VARIABLE | AWK_T_ARRAY | AWK_T_FUNCTION | AWK_T_STRING | AWK_T_REGEX))
            out += std::string(":") + awk_lex->string;
        if (t == AWK_T_EOF)
            break;
    }
    return out;
}

// The same in a child, so that a refused token shows as a message in the result.
std::string tokens(const char* text, uint32_t expected)
{
    // The text is printed after the whole scan, so a refused token leaves out empty and the result
    // is the message alone, without the tokens read before it.
    zx_test::child_result c = zx_test::run_in_child([&] {
        fputs(scan_tokens(text, expected).c_str(), stdout);
    });
    return c.out + c.err;
}

TEST_F(awk_front, token_classes)
{
    // The low thirty bits, up to 20000000 for numbers, the highest class in the table.
    constexpr uint32_t all = 0x3fffffff;
    struct row {
        const char* text;
        // Two operands side by side get a concatenation, class 40, between them when AWK_T_BINARY
        // is expected, as "length index" shows. Rows that want the bare tokens take that class
        // out.
        uint32_t expected;
        const char* classes;
    } rows[] = {
        {"x", all, "2000000:x 1000000"},
        {"x [1]", all, "4000000:x 20000000 800 1000000"},   // "[" after blanks: an array
        {"f(1)", all, "8000000:f 1 20000000 2 1000000"},    // "(" right after: a call
        {"f (1)", all & ~AWK_T_BINARY, "2000000:f 1 20000000 2 1000000"},
        {"length index in getline", all,
         "80000 40 80000 80 100000 1000000"},
        {"inx BEGINx printfx", all & ~AWK_T_BINARY,        // keywords need a word end
         "2000000:inx 2000000:BEGINx 2000000:printfx 1000000"},
        {"BEGIN END func function", all, "400000 800000 200000 200000 1000000"},
        {"if while else print", all, "10000 20000 40000 10000 1000000"},
        {"/a\\/b/", AWK_T_REGEX | AWK_T_EOF, "4:a\\/b 1000000"},
        {"/", AWK_T_BINARY | AWK_T_EOF, "40 1000000"},      // no regex expected: division
        {">", AWK_T_REDIRECT | AWK_T_BINARY | AWK_T_EOF, "8 1000000"},
        {">", AWK_T_BINARY | AWK_T_EOF, "40 1000000"},
        {">= >", AWK_T_REDIRECT | AWK_T_BINARY | AWK_T_EOF, "40 8 1000000"},
        {"|| |", AWK_T_REDIRECT | AWK_T_BINARY | AWK_T_EOF, "40 8 1000000"},
        {"| ", AWK_T_PIPE | AWK_T_EOF, "200 1000000"},
        {"++", AWK_T_POSTFIX | AWK_T_PREFIX | AWK_T_EOF, "10 1000000"},
        {"++ $", AWK_T_PREFIX | AWK_T_EOF, "20 20 1000000"},
        {"- !", AWK_T_UNARY | AWK_T_EOF, "400 400 1000000"},
        {"-", AWK_T_UNARY | AWK_T_BINARY | AWK_T_EOF, "40 1000000"},
        {"( ) ] { } ; ,", all, "1 2 800 1000 2000 4000 100 1000000"},
        {"\"a\\tb\" 1.5e3", AWK_T_STRING | AWK_T_NUMBER | AWK_T_EOF,
         "10000000:a\tb 20000000 1000000"},
        {"x # comment\ny", all & ~AWK_T_BINARY, "2000000:x 8000 2000000:y 1000000"},
        {"x \\\ny", all & ~AWK_T_BINARY, "2000000:x 2000000:y 1000000"}, // continued line
        {"x +\ny", all, "2000000:x 40 2000000:y 1000000"}, // a line end after an operator
        {"x ,\n\ny", all, "2000000:x 100 2000000:y 1000000"},
        {"{\n}\n\n;\n", all, "1000 2000 4000 1000000"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(tokens(r.text, r.expected), r.classes);
    }
}

TEST_F(awk_front, concatenation_is_inserted_between_operands)
{
    // One set serves for each read, so an operator and a new operand are both acceptable after an
    // operand. That is the case in which the scanner must supply the missing operator: "x y" gives
    // x, 40, y.
    constexpr uint32_t after = AWK_T_AFTER_OPERAND | AWK_T_EOF | AWK_T_OPERAND
        | AWK_T_RBRACKET | AWK_T_RPAREN;
    struct row {
        const char* text;
        const char* classes;
    } rows[] = {
        {"x y", "2000000:x 40 2000000:y 1000000"},
        {"1 \"s\"", "20000000 40 10000000:s 1000000"},
        {"a[1] $2", "4000000:a 20000000 800 40 20 20000000 1000000"},
        {"(x) !y", "1 2000000:x 2 40 400 2000000:y 1000000"},
        {"x++ y", "2000000:x 10 40 2000000:y 1000000"},
        {"x - y", "2000000:x 40 2000000:y 1000000"}, // a binary minus, no concatenation
        {"length x", "80000 40 2000000:x 1000000"},  // a built-in without parentheses
        {"length (x)", "80000 1 2000000:x 2 1000000"}, // but "(" opens its arguments
        {"/a/ x", "4:a 40 2000000:x 1000000"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(tokens(r.text, after), r.classes);
    }
    // Class 40 is shared by the binary operators, so the word of the second token is what tells an
    // inserted concatenation from, say, a minus.
    awk_lex_start("x y");
    awk_read_token(after);
    awk_read_token(after);
    // Priority 35 lies between 29 for "+" and 39 for comparisons. That is why "a b + c" groups as
    // (cat a (+ b c)) and "a < b c" as (< a (cat b c)).
    EXPECT_EQ(awk_lex->word, awk_word(35, 0xf, AWK_C_CONCAT, 0));
}

TEST_F(awk_front, push_back_returns_the_token_again)
{
    awk_lex_start("x 1");
    EXPECT_EQ(awk_read_token(AWK_T_VARIABLE), AWK_T_VARIABLE);
    awk_push_back_token();
    EXPECT_EQ(awk_read_token(AWK_T_VARIABLE), AWK_T_VARIABLE);
    EXPECT_EQ(awk_read_token(AWK_T_NUMBER | AWK_T_BINARY), AWK_T_BINARY); // concatenation
    // The scanner has already read the 1 and holds it behind the inserted concatenation. Pushing
    // the concatenation back must not lose that held token: the next two reads give the operator
    // and then the number, with its value intact.
    awk_push_back_token();
    EXPECT_EQ(awk_read_token(AWK_T_BINARY), AWK_T_BINARY);
    EXPECT_EQ(awk_read_token(AWK_T_NUMBER), AWK_T_NUMBER); // the saved token
    EXPECT_EQ(awk_lex->number, 1);
}

// A token outside the expected classes ends the program with the message and location.
TEST_F(awk_front, unexpected_class_fails)
{
    struct row {
        const char* text;
        uint32_t expected;
        const char* message;
    } rows[] = {
        {"x", AWK_T_NUMBER, "awk: cmd. line:1: Unexpected token\n"},
        {"\n\n  (", AWK_T_NUMBER, "awk: cmd. line:3: Unexpected token\n"},
        {"\n", AWK_T_NUMBER, "awk: cmd. line:2: Unexpected end of string\n"}, // skipped
        {"x\n", AWK_T_VARIABLE, "awk: cmd. line:1: Unexpected end of string\n"},
        {"", AWK_T_NUMBER, "awk: cmd. line:1: Unexpected end of string\n"},
        {"print", AWK_T_VARIABLE, "awk: cmd. line:1: Unexpected token\n"}, // keywords always
        {"@", AWK_T_VARIABLE, "awk: cmd. line:1: Unexpected token\n"},
        {"1.5.", AWK_T_NUMBER, "awk: cmd. line:1: Unexpected token\n"},
        {"\"ab\ncd\"", AWK_T_STRING, "awk: cmd. line:1: Unexpected end of string\n"},
        {"\"ab", AWK_T_STRING, "awk: cmd. line:1: Unexpected end of string\n"},
        {"/ab\n/", AWK_T_REGEX, "awk: cmd. line:1: Unexpected end of string\n"},
        {"/ab\\", AWK_T_REGEX, "awk: cmd. line:1: Unexpected end of string\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        zx_test::child_result c = zx_test::run_in_child([&] {
            awk_lex_start(r.text);
            awk_read_token(r.expected);
            // The row "x\n" needs a second read, as its first one succeeds with x. For "print" and
            // "@" the first read already ends the child.
            if (r.expected == AWK_T_VARIABLE)
                awk_read_token(r.expected);
        });
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(c.err, r.message);
    }
}

// The tree of an expression: operators by their detail character (or a name), with
// their operands in parentheses.
std::string tree(awk_node* n)
{
    // An absent operand keeps its place in the output: "getline < \"f\"" has no variable and gives
    // (getline - "f").
    if (!n)
        return "-";
    // This is a character for classes such as arithmetic and unary operators. Comparisons and
    // built-ins use the detail as a number and read it again below.
    char detail = static_cast<char>(awk_detail(n));
    switch (awk_class(n)) {
    case AWK_C_VAR:
        if (awk_detail(n) == AWK_V_CONSTANT) {
            awk_value* v = n->u.var;
            // Numbers are printed bare and texts in quotes, so the constants 1 and "1" stay
            // distinct in the tree.
            if (v->flags & AWK_NUM) {
                char b[32];
                snprintf(b, sizeof b, "%g", v->number);
                return b;
            }
            return std::string("\"") + v->text + "\"";
        }
        // A variable node points to its value and carries no name. The name is found by comparing
        // addresses with the value inside each item of the table of globals, so equal contents
        // cannot cause a wrong match. A subscript hangs on the node's a link.
        for (unsigned i = 0; i < awk_g->globals->buckets; ++i)
            for (awk_item* it = awk_g->globals->bucket[i]; it; it = it->next)
                if (&it->value == n->u.var)
                    return n->a ? std::string(it->name) + "[" + tree(n->a) + "]" : it->name;
        return "?";
    case AWK_C_REGEX: return std::string("/") + n->u.re->source + "/";
    case AWK_C_FIELD: return "($ " + tree(n->a) + ")";
    case AWK_C_COMMA: {
        std::string s = "(,";
        // The parts of a comma list are chained by next instead of using a and b, so a list may
        // have more than two.
        for (awk_node* p = n->a; p; p = p->next)
            s += " " + tree(p);
        return s + ")";
    }
    case AWK_C_COMPARE: {
        // The order must follow the detail numbers of the comparisons: 3 is ">=" and 5 is "==", as
        // instruction_words also expects.
        static const char* names[] = {"<=", ">", "<", ">=", "!=", "=="};
        return std::string("(") + names[awk_detail(n)] + " " + tree(n->a) + " " + tree(n->b)
            + ")";
    }
    // Increments have letters as details: p after the operand and P before it, so "$1++" gives (p
    // ($ 1)) and "++$2" gives (P ($ 2)).
    case AWK_C_UNARY: return std::string("(") + detail + " " + tree(n->a) + ")";
    case AWK_C_ASSIGN: return "(= " + tree(n->a) + " " + tree(n->b) + ")";
    case AWK_C_ARITH_ASSIGN:
        // The detail of a power is '&', so "a **= b" would print as (&= a b).
        return std::string("(") + detail + "= " + tree(n->a) + " " + tree(n->b) + ")";
    case AWK_C_CONCAT: return "(cat " + tree(n->a) + " " + tree(n->b) + ")";
    case AWK_C_AND: return "(&& " + tree(n->a) + " " + tree(n->b) + ")";
    case AWK_C_OR: return "(|| " + tree(n->a) + " " + tree(n->b) + ")";
    case AWK_C_IN: return "(in " + tree(n->a) + " " + tree(n->b) + ")";
    case AWK_C_MATCH: return std::string("(") + detail + " " + tree(n->a) + " " + tree(n->b) + ")";
    case AWK_C_CONDITIONAL: return "(? " + tree(n->a) + " " + tree(n->b) + ")";
    case AWK_C_COLON: return "(: " + tree(n->a) + " " + tree(n->b) + ")";
    // Here and in the command form, a is the variable that receives the line and b is the source,
    // whatever their order in the program text.
    case AWK_C_GETLINE: return "(getline " + tree(n->a) + " " + tree(n->b) + ")";
    case AWK_C_CMD_GETLINE: return "(|getline " + tree(n->a) + " " + tree(n->b) + ")";
    case AWK_C_ARITH: return std::string("(") + detail + " " + tree(n->a) + " " + tree(n->b) + ")";
    case AWK_C_BUILTIN:
    case AWK_C_SIMPLE:
    case AWK_C_SPRINTF: {
        // Built-ins are shown by number: "substr(s, 2)" gives (builtin20 s 2), and "length"
        // without arguments gives (builtin9).
        std::string s = "(builtin" + std::to_string(awk_detail(n));
        for (awk_node* p = n->a; p; p = p->next)
            s += " " + tree(p);
        return s + ")";
    }
    // An unforeseen class shows its number in the tree, so the comparison fails with a hint of
    // what was met.
    default: return "<" + std::to_string(awk_class(n)) + ">";
    }
}

// The nodes exist in the process that compiled them, so a caller in a child must print what it
// needs before the child ends.
awk_node* compile_here(const char* text)
{
    awk_lex_start(text);
    awk_node* n = awk_compile_expression(AWK_T_EOF);
    EXPECT_EQ(awk_read_token(AWK_T_EOF), AWK_T_EOF); // the terminator is left to the caller
    return n;
}

// The tree of an expression compiled in a child (or the message it fails with).
std::string compiled_tree(const char* text)
{
    zx_test::child_result c = zx_test::run_in_child([&] {
        fputs(tree(compile_here(text)).c_str(), stdout);
    });
    return c.out + c.err;
}

uint32_t compiled_word(const char* text)
{
    zx_test::child_result c = zx_test::run_in_child([&] {
        printf("%x", compile_here(text)->word);
    });
    // A refused expression prints nothing to out, and strtoul turns that into 0. This check tells
    // the refusal from a real word.
    EXPECT_EQ(c.err, "");
    return static_cast<uint32_t>(strtoul(c.out.c_str(), nullptr, 16));
}

// A lower priority number binds tighter, and its parity gives the direction. Comparisons have 39,
// which is odd, so "x == 1 == 0" groups from the left as (== (== x 1) 0). Assignments have 74,
// which is even, so "a=b=1" groups from the right as (= a (= b 1)).
TEST_F(awk_front, priorities_and_grouping)
{
    struct row {
        const char* text;
        // A conditional is two nodes, with ":" as the right operand of "?". In "a?b?c:d:e" the
        // first ":" closes the inner "?", giving (? b (: c d)), and that whole tree becomes the
        // left side of the outer ":".
        const char* tree;
    } rows[] = {
        {"2^3^2", "(& (& 2 3) 2)"},              // priority 15 is odd: left to right
        {"2**3**2", "(& (& 2 3) 2)"},
        {"-2^2", "(- (& 2 2))"},                 // unary minus binds looser than "^"
        {"2^-1*3", "(* (& 2 (- 1)) 3)"},
        {"1-2-3", "(- (- 1 2) 3)"},
        {"1+2*3%4", "(+ 1 (% (* 2 3) 4))"},
        {"a=b=1", "(= a (= b 1))"},              // assignments: right to left
        {"a+=b-=2", "(+= a (-= b 2))"},
        {"a?b:c?d:e", "(? a (: b (? c (: d e))))"},
        {"a?b?c:d:e", "(? a (: (? b (: c d)) e))"},
        {"x = a || b ? 1 : 2", "(= x (? (|| a b) (: 1 2)))"},
        {"a||b&&c", "(|| a (&& b c))"},
        {"a&&b||c", "(|| (&& a b) c)"},
        {"a b c", "(cat (cat a b) c)"},
        {"1 2", "(cat 1 2)"},
        {"a < b c", "(< a (cat b c))"},          // concatenation binds tighter
        {"a b + c", "(cat a (+ b c))"},
        {"a ~ b c", "(~ a (cat b c))"},
        {"!a ~ /x/", "(~ (! a) /x/)"},
        {"$i++", "(p ($ i))"},                   // "$" binds tightest
        {"$1++ + ++$2", "(+ (p ($ 1)) (P ($ 2)))"},
        {"$NF-1", "(- ($ NF) 1)"},
        {"-x++", "(- (p x))"},
        {"k in a && 1", "(&& (in k a) 1)"},
        {"(i, j) in a", "(in (, i j) a)"},
        {"a[i, j]", "a[(, i j)]"},
        {"x == 1 == 0", "(== (== x 1) 0)"},
        {"getline line < \"f\" \"g\"", "(getline line (cat \"f\" \"g\"))"},
        {"getline < \"f\" > 0", "(> (getline - \"f\") 0)"},
        {"\"cmd\" x | getline v", "(|getline v (cat \"cmd\" x))"},
        {"\"cmd\" | getline > 0", "(> (|getline - \"cmd\") 0)"},
        {"substr(s, 2) length", "(cat (builtin20 s 2) (builtin9))"},
        {"f (1)", "(cat f 1)"},                  // a blank before "(": no call
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(compiled_tree(r.text), r.tree);
    }
}

TEST_F(awk_front, instruction_words)
{
    // The flags name the operands evaluated before the operation itself. An assignment has R
    // alone, since its left side is a target. "&&", "||" and "?" have none, since the first
    // operand's result decides what is evaluated next.
    constexpr uint32_t L = AWK_O_EVAL_LEFT, R = AWK_O_EVAL_RIGHT, LN = AWK_O_NUMBER_LEFT;
    struct row {
        const char* text;
        // The fields are priority, flags, class and detail. The two BUILTIN rows hold packed
        // argument rules in place of the priority: substr has 2 << 6 | 1 << 3 | 7, which is 143,
        // and gensub has 3 << 6 | 2 << 3 | 6, which is 214. In the lowest three bits, 1, 2 and 4
        // stand for arguments 1, 2 and 3.
        uint32_t word;
    } rows[] = {
        {"a + b", awk_word(29, L | R | LN, AWK_C_ARITH, '+')},
        {"a ^ b", awk_word(15, L | R | LN, AWK_C_ARITH, '&')},
        {"a ** b", awk_word(15, L | R | LN, AWK_C_ARITH, '&')},
        {"a >= b", awk_word(39, L | R, AWK_C_COMPARE, 3)},
        {"a == b", awk_word(39, L | R, AWK_C_COMPARE, 5)},
        {"a !~ b", awk_word(45, L | AWK_O_TEXT_LEFT, AWK_C_MATCH, '!')},
        {"a **= b", awk_word(74, R, AWK_C_ARITH_ASSIGN, '&')},
        {"a = b", awk_word(74, R, AWK_C_ASSIGN, 0)},
        {"a && b", awk_word(55, 0, AWK_C_AND, 0)},
        {"a || b", awk_word(59, 0, AWK_C_OR, 0)},
        {"k in a", awk_word(49, 0, AWK_C_IN, 0)},
        {"-a", awk_word(19, L | LN, AWK_C_UNARY, '-')},
        {"a--", awk_word(9, 0, AWK_C_UNARY, 'm')},
        {"--a", awk_word(9, 0, AWK_C_UNARY, 'M')},
        {"$a", awk_word(5, L | LN, AWK_C_FIELD, 0)},
        {"a ? b : c", awk_word(64, 0, AWK_C_CONDITIONAL, 0)},
        {"x", awk_word(0, 0, AWK_C_VAR, AWK_V_GLOBAL)},
        {"NF", awk_word(0, 0, AWK_C_VAR, AWK_V_NF)},
        {"\"s\"", awk_word(0, 0, AWK_C_VAR, AWK_V_CONSTANT)},
        {"/re/", awk_word(0, 0, AWK_C_REGEX, 0)},
        {"length", awk_word(0, L | AWK_O_TEXT_LEFT, AWK_C_SIMPLE, B_LENGTH)},
        {"sprintf(\"x\")", awk_word(0, 0, AWK_C_SPRINTF, B_SPRINTF)},
        // argument rules: minimum 2; text of argument 1; evaluate arguments 1, 2, 3
        {"substr(s, 1)", awk_word(2 << 6 | 1 << 3 | 7, 0, AWK_C_BUILTIN, B_SUBSTR)},
        // minimum 3; text of argument 2; evaluate 2 and 3 (the regex is passed as a node)
        {"gensub(/a/, \"b\", \"g\")", awk_word(3 << 6 | 2 << 3 | 6, 0, AWK_C_BUILTIN, B_GENSUB)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(compiled_word(r.text), r.word);
    }
    // The minimum is unpacked from the word, while the number of arguments actually written is
    // kept in u.index of the node. A call with optional arguments may have more than the minimum.
    zx_test::child_result c = zx_test::run_in_child([] {
        awk_node* sub = compile_here("sub(/a/, \"b\")");
        printf("%u %d", awk_word_min_args(sub->word), sub->u.index);
    });
    EXPECT_EQ(c.out, "2 2"); // the minimum and the argument count
}

// The classes of a sequence's nodes, in the order of their next links.
std::string classes(awk_node* n)
{
    std::string s;
    // The bound ends the walk should the next links ever form a ring. Loops in a program jump
    // through b, so a sound sequence ends with a null next.
    for (int i = 0; n && i < 40; n = n->next, ++i) {
        char b[8];
        snprintf(b, sizeof b, "%s%x", s.empty() ? "" : " ", awk_class(n));
        s += b;
    }
    return s;
}

TEST_F(awk_front, program_sequences)
{
    // Compiled in the test process because the checks below compare node addresses, which have no
    // meaning outside the process that made them.
    awk_compile_source("BEGIN { x = 1 }\n/a/ { print > \"f\" }\n$1, $2\nEND { exit }\n"
                       "function f(a, b) { return a }\nBEGIN { y = 2 }",
                       "cmd. line");
    // several BEGIN actions join in order
    EXPECT_EQ(classes(awk_g->begin), "2 2");
    EXPECT_EQ(classes(awk_g->end), "a");
    // a test, its action, a range test and the printing of a rule without action
    EXPECT_EQ(classes(awk_g->main), "d 4 d 4");
    awk_node* test = awk_g->main;
    EXPECT_EQ(test->b, test->next->next); // a failed test skips the action
    // The detail keeps the kind of redirection: ">" is stored as 'w'.
    EXPECT_EQ(awk_detail(test->next), 'w');
    EXPECT_EQ(awk_class(test->next->next->a), AWK_C_COMMA); // the range's two patterns
    auto* f = static_cast<awk_func*>(awk_table_find(awk_g->functions, "f")->value.link.payload);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->defined);
    // The count comes from the parameter list, not from use: b is never read in the body but is
    // counted.
    EXPECT_EQ(f->params, 2);
    EXPECT_EQ(classes(f->body), "3 23"); // a function body names its program text
    EXPECT_STREQ(f->body->u.source, "cmd. line");
    // Inside the body the name a means the first parameter, kept as index 0, and not a global
    // variable.
    EXPECT_EQ(awk_class(f->body->next->a), AWK_C_PARAM);
    EXPECT_EQ(f->body->next->a->u.index, 0);
    EXPECT_EQ(awk_g->main->line, 2);
    EXPECT_EQ(awk_g->end->line, 4);
}

// A sequence compiled from a later program text names it before its first node.
TEST_F(awk_front, a_new_program_text_is_named_in_the_sequence)
{
    // Both texts add to the same BEGIN sequence. The node of class 3 marks where the second one
    // starts; the first needs no such node there, since first_source holds its name.
    awk_compile_source("BEGIN { x = 1 }", "one.awk");
    awk_compile_source("BEGIN { y = 1 }", "two.awk");
    ASSERT_EQ(classes(awk_g->begin), "2 3 2");
    EXPECT_STREQ(awk_g->begin->next->u.source, "two.awk");
    EXPECT_STREQ(awk_g->first_source, "one.awk");
}

TEST_F(awk_front, loops_are_compiled_into_jumps)
{
    // A while loop has its test twice: on entry, where a false condition skips the loop, and below
    // the body, where a true one jumps back. The nodes are thus 7 (while), 7 (if), 8 (break), 2
    // (c) and 7 (while again).
    awk_compile_source("BEGIN { while (a) { if (b) break; c } }", "cmd. line");
    // while test, if test, break, c, the while test again
    awk_node* w = awk_g->begin;
    ASSERT_EQ(classes(w), "7 7 8 2 7");
    awk_node* branch_if = w->next;
    awk_node* brk = branch_if->next;
    awk_node* c = brk->next;
    awk_node* again = c->next;
    EXPECT_EQ(branch_if->b, c);     // a false condition skips the break
    // Nothing follows the loop, so the target is null. With a further statement it would be that
    // statement's first node, as the for loop's test->b shows below.
    EXPECT_EQ(brk->b, nullptr);     // break leaves the loop: the end of the sequence
    EXPECT_EQ(w->b, nullptr);
    // Both tests point to one condition tree, so a change made through either node is seen by the
    // other.
    EXPECT_EQ(again->a, w->a);      // the same condition
    EXPECT_EQ(awk_detail(again), AWK_B_IF_TRUE);
    EXPECT_EQ(again->b, branch_if); // back to the first node of the body
}

TEST_F(awk_front, for_loops_test_at_the_bottom)
{
    // The first loop gives 2 (i = 0), 7 (entry test), 9 (continue), 2 (i++) and 7 (test again).
    // The second has no init, condition or step, so one jump of class 7 is all that remains of it.
    awk_compile_source("BEGIN { for (i = 0; i < 3; i++) continue; for (;;) ; }", "cmd. line");
    // init, test, continue, step, test again; then the endless loop's jump to itself
    awk_node* init = awk_g->begin;
    ASSERT_EQ(classes(init), "2 7 9 2 7 7");
    awk_node* test = init->next;
    awk_node* cont = test->next;
    awk_node* step = cont->next;
    awk_node* again = step->next;
    awk_node* forever = again->next;
    // A continue goes to the step and not straight to the test; otherwise i++ would be skipped and
    // the loop would not end.
    EXPECT_EQ(cont->b, step);
    EXPECT_EQ(again->b, cont);
    // A condition false on entry goes to the statement after the loop, the same place that the
    // lower test falls through to.
    EXPECT_EQ(test->b, forever);
    EXPECT_EQ(again->next, forever);
    // A null condition stands for one that always holds.
    EXPECT_EQ(forever->a, nullptr);
    EXPECT_EQ(forever->b, forever);
}

// Every syntax error ends the program with "source:line: message" and status 1 before
// anything runs.
TEST_F(awk_front, syntax_errors)
{
    struct row {
        const char* program;
        const char* message;
    } rows[] = {
        {"BEGIN { x = \"abc }", "cmd. line:1: Unexpected end of string"},
        {"BEGIN { print \"a\n\" }", "cmd. line:1: Unexpected end of string"},
        {"BEGIN { x = /abc }", "cmd. line:1: Unexpected end of string"},
        {"BEGIN {", "cmd. line:1: Unexpected end of string"},
        {"BEGIN { x = 1 +\n\n", "cmd. line:3: Unexpected end of string"},
        {"BEGIN {\n x = 1 +* 2 }", "cmd. line:2: Unexpected token"},
        {"BEGIN { print 1.2.3 }", "cmd. line:1: Unexpected token"},
        {"BEGIN { @ }", "cmd. line:1: Unexpected token"},
        {"BEGIN { return 1 }", "cmd. line:1: Unexpected token"},
        {"BEGIN { break }", "cmd. line:1: Unexpected token"},
        {"BEGIN { 1 = 2 }", "cmd. line:1: Unexpected token"},
        {"BEGIN { 1++ }", "cmd. line:1: Unexpected token"},
        {"BEGIN { if x }", "cmd. line:1: Unexpected token"},
        {"BEGIN { f(1 }", "cmd. line:1: Unexpected token"},
        {"BEGIN { a[1 }", "cmd. line:1: Unexpected token"},
        {"BEGIN { x = a ? b }", "cmd. line:1: Unexpected token"},
        {"BEGIN { x = 1 : 2 }", "cmd. line:1: Unexpected token"},
        {"BEGIN { \"cmd\" | x }", "cmd. line:1: Unexpected token"},
        {"BEGIN { for (k in a b) ; }", "cmd. line:1: Unexpected token"},
        {"BEGIN { printf }", "cmd. line:1: Unexpected token"},
        {"BEGIN { delete 1 }", "cmd. line:1: Unexpected token"},
        {"BEGIN { print } else", "cmd. line:1: Unexpected token"},
        {"BEGIN x", "cmd. line:1: Unexpected token"},
        {"function (a) { }", "cmd. line:1: Unexpected token"},
        {"function f(a b) { }", "cmd. line:1: Unexpected token"},
        {"\n\n/x/ { a b c d + }", "cmd. line:3: Unexpected token"},
        {"{ x = 1\n+ }", "cmd. line:2: Unexpected token"},
        {"{ getline < }", "cmd. line:1: Unexpected token"},
        {"{ x = 1 } }", "cmd. line:1: Unexpected token"},
        {"BEGIN { while (1) }", "cmd. line:1: Unexpected token"},
        {"BEGIN { do x++ }", "cmd. line:1: Unexpected token"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.program);
        zx_test::child_result c = zx_test::run_in_child([&] {
            awk_compile_source(r.program, "cmd. line");
            // Reached when the compiler accepts the program, so an empty out shows that the child
            // ended inside awk_compile_source.
            printf("compiled\n");
        });
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(c.err, std::string("awk: ") + r.message + "\n");
    }
}

// The name in messages is that of the program text being compiled.
TEST_F(awk_front, error_names_the_program_text)
{
    zx_test::child_result c = zx_test::run_in_child([] {
        awk_compile_source("BEGIN { x = 1 }\n", "first.awk");
        awk_compile_source("\n{ x = }\n", "second.awk");
    });
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "awk: second.awk:2: Unexpected token\n");
}

TEST_F(awk_front, valid_programs_compile)
{
    // The counterpart of syntax_errors: "else" may follow line ends after an if statement, and
    // BEGIN may have its brace on the next line. The programs are compiled and not run, so the
    // rows need no input and their redirections write no files.
    const char* programs[] = {
        "BEGIN { if (x) print 1; else print 2 }",
        "BEGIN { if (x) print 1\n\n else\n print 2 }",
        "BEGIN { if (x) {} else {} }",
        "BEGIN { do x++; while (x < 3) }",
        "BEGIN { do { x++ } while (x < 3); print x }",
        "BEGIN { for (;;) break }",
        "BEGIN { for (i = 0; i < 3; i++) ; }",
        "BEGIN { for (k in a) delete a[k] }",
        "BEGIN { for ((k) in a) ; }",
        "func f(a,\n b) { return }\nBEGIN { f(1, 2) }",
        "function f() { }",
        "BEGIN { print > \"x\" }",
        "BEGIN { print 1, 2 >> \"x\"; print (1, 2) | \"cat\" }",
        "BEGIN { printf(\"%d\\n\", 1) }",
        "BEGIN { while ((getline line < \"f\") > 0) n++ }",
        "BEGIN { \"date\" | getline; getline; getline x }",
        "{ print $1 }; /x/; NR == 1, NR == 2 { next }",
        "BEGIN { nextfile; exit 1; exit }",
        "BEGIN { x = y = z ? 1 : 2 }",
        "BEGIN { x = 1 \\\n + 2 }",
        "BEGIN { a[1]; delete a; delete a[1, 2] }",
        "BEGIN\n{ }",
        "{ x = 1 } # comment",
        "",
    };
    for (const char* p : programs) {
        SCOPED_TRACE(p);
        // In a child, a wrongly refused program fails its own row and the remaining rows are still
        // tried.
        zx_test::child_result c = zx_test::run_in_child([&] {
            awk_compile_source(p, "cmd. line");
        });
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.err, "");
    }
}

} // namespace

// The awk scanner: program text to tokens, with keywords, builtin names, string and
// regular-expression literals, and the line-end rules of the language.
#include "text/awk_lex.h"

#include <cstdlib>
#include <cstring>

#include "common/escape.h"
#include "common/xfuncs.h"
#include "text/awk.h"

// Null until awk_lex_start has run, so that call must come before any read.
constinit awk_lexer* awk_lex = nullptr;

namespace {

constexpr uint32_t L = AWK_O_EVAL_LEFT, R = AWK_O_EVAL_RIGHT, LT = AWK_O_TEXT_LEFT,
                   RT = AWK_O_TEXT_RIGHT, LN = AWK_O_NUMBER_LEFT;

struct token_entry {
    const char* text;
    uint32_t token;
    // Copied to the lexer's word when the entry matches; 0 for punctuation that carries no
    // operation. In the builtin table it is token that is 0, because scan returns AWK_T_BUILTIN
    // itself.
    uint32_t word;
};

// Searched in order: the first entry whose class is expected (words always) and whose
// text matches wins, so longer operators come before their prefixes.
constexpr token_entry tokens[] = {
    {">>", AWK_T_REDIRECT, awk_word(0, 0, 0, 'a')},
    {">", AWK_T_REDIRECT, awk_word(0, 0, 0, 'w')},
    {"|", AWK_T_REDIRECT, awk_word(0, 0, 0, '|')},
    {"++", AWK_T_POSTFIX, awk_word(9, 0, AWK_C_UNARY, 'p')},
    {"--", AWK_T_POSTFIX, awk_word(9, 0, AWK_C_UNARY, 'm')},
    {"++", AWK_T_PREFIX, awk_word(9, 0, AWK_C_UNARY, 'P')},
    {"--", AWK_T_PREFIX, awk_word(9, 0, AWK_C_UNARY, 'M')},
    {"$", AWK_T_PREFIX, awk_word(5, L | LN, AWK_C_FIELD, 0)},
    {"==", AWK_T_BINARY, awk_word(39, L | R, AWK_C_COMPARE, 5)},
    {"=", AWK_T_BINARY, awk_word(74, R, AWK_C_ASSIGN, 0)},
    {"+=", AWK_T_BINARY, awk_word(74, R, AWK_C_ARITH_ASSIGN, '+')},
    {"-=", AWK_T_BINARY, awk_word(74, R, AWK_C_ARITH_ASSIGN, '-')},
    {"*=", AWK_T_BINARY, awk_word(74, R, AWK_C_ARITH_ASSIGN, '*')},
    {"/=", AWK_T_BINARY, awk_word(74, R, AWK_C_ARITH_ASSIGN, '/')},
    {"%=", AWK_T_BINARY, awk_word(74, R, AWK_C_ARITH_ASSIGN, '%')},
    {"^=", AWK_T_BINARY, awk_word(74, R, AWK_C_ARITH_ASSIGN, '&')},
    {"**=", AWK_T_BINARY, awk_word(74, R, AWK_C_ARITH_ASSIGN, '&')},
    {"**", AWK_T_BINARY, awk_word(15, L | R | LN, AWK_C_ARITH, '&')},
    {"^", AWK_T_BINARY, awk_word(15, L | R | LN, AWK_C_ARITH, '&')},
    {"*", AWK_T_BINARY, awk_word(25, L | R | LN, AWK_C_ARITH, '*')},
    {"/", AWK_T_BINARY, awk_word(25, L | R | LN, AWK_C_ARITH, '/')},
    {"%", AWK_T_BINARY, awk_word(25, L | R | LN, AWK_C_ARITH, '%')},
    {"+", AWK_T_BINARY, awk_word(29, L | R | LN, AWK_C_ARITH, '+')},
    {"-", AWK_T_BINARY, awk_word(29, L | R | LN, AWK_C_ARITH, '-')},
    {"<=", AWK_T_BINARY, awk_word(39, L | R, AWK_C_COMPARE, 0)},
    {">=", AWK_T_BINARY, awk_word(39, L | R, AWK_C_COMPARE, 3)},
    {"!=", AWK_T_BINARY, awk_word(39, L | R, AWK_C_COMPARE, 4)},
    {"<", AWK_T_BINARY, awk_word(39, L | R, AWK_C_COMPARE, 2)},
    {">", AWK_T_BINARY, awk_word(39, L | R, AWK_C_COMPARE, 1)},
    {"!~", AWK_T_BINARY, awk_word(45, L | LT, AWK_C_MATCH, '!')},
    {"~", AWK_T_BINARY, awk_word(45, L | LT, AWK_C_MATCH, '~')},
    {"&&", AWK_T_BINARY, awk_word(55, 0, AWK_C_AND, 0)},
    {"||", AWK_T_BINARY, awk_word(59, 0, AWK_C_OR, 0)},
    {"?", AWK_T_BINARY, awk_word(64, 0, AWK_C_CONDITIONAL, 0)},
    {":", AWK_T_BINARY, awk_word(67, 0, AWK_C_COLON, 0)},
    {"in", AWK_T_IN, awk_word(49, 0, AWK_C_IN, 0)},
    {",", AWK_T_COMMA, awk_word(80, L | R | LT | RT, AWK_C_COMMA, 0)},
    {"|", AWK_T_PIPE, awk_word(37, L | LT, AWK_C_CMD_GETLINE, 0)},
    {"+", AWK_T_UNARY, awk_word(19, L | LN, AWK_C_UNARY, '+')},
    {"-", AWK_T_UNARY, awk_word(19, L | LN, AWK_C_UNARY, '-')},
    {"!", AWK_T_UNARY, awk_word(19, L, AWK_C_UNARY, '!')},
    {"(", AWK_T_LPAREN, 0},
    {")", AWK_T_RPAREN, 0},
    {"]", AWK_T_RBRACKET, 0},
    {"{", AWK_T_LBRACE, 0},
    {"}", AWK_T_RBRACE, 0},
    {";", AWK_T_SEMICOLON, 0},
    {"if", AWK_T_STATEMENT, awk_word(0, 0, AWK_C_IF, 0)},
    {"do", AWK_T_STATEMENT, awk_word(0, 0, AWK_C_DO, 0)},
    {"for", AWK_T_STATEMENT, awk_word(0, 0, AWK_C_FOR, 0)},
    {"break", AWK_T_STATEMENT, awk_word(0, 0, AWK_C_BREAK, 0)},
    {"continue", AWK_T_STATEMENT, awk_word(0, 0, AWK_C_CONTINUE, 0)},
    {"delete", AWK_T_STATEMENT, awk_word(0, 0, AWK_C_DELETE, 0)},
    {"print", AWK_T_STATEMENT, awk_word(0, 0, AWK_C_PRINT, 0)},
    {"printf", AWK_T_STATEMENT, awk_word(0, 0, AWK_C_PRINTF, 0)},
    {"next", AWK_T_STATEMENT, awk_word(0, 0, AWK_C_NEXT, 0)},
    {"nextfile", AWK_T_STATEMENT, awk_word(0, 0, AWK_C_NEXTFILE, 0)},
    {"return", AWK_T_STATEMENT, awk_word(0, L, AWK_C_RETURN, 0)},
    {"exit", AWK_T_STATEMENT, awk_word(0, L | LN, AWK_C_EXIT, 0)},
    {"while", AWK_T_WHILE, awk_word(0, 0, AWK_C_WHILE, 0)},
    {"else", AWK_T_ELSE, 0},
    {"getline", AWK_T_GETLINE, awk_word(0, 0, AWK_C_GETLINE, 0)},
    {"func", AWK_T_FUNCTION_KEYWORD, 0},
    {"function", AWK_T_FUNCTION_KEYWORD, 0},
    {"BEGIN", AWK_T_BEGIN, 0},
    {"END", AWK_T_END, 0},
};

// The argument rules of a builtin with class AWK_C_BUILTIN: the minimum count, then for
// arguments 3, 2, 1 whether the text is wanted and whether the argument is evaluated.
constexpr unsigned rules(unsigned minimum, unsigned text, unsigned evaluate)
{
    // The lowest bit of each group of three is argument 1. For substr, rules(2, 1, 7) is 128 + 8 +
    // 7 = 143: at least two arguments, the first as text, all three evaluated. The result goes
    // where operators keep their priority, which a builtin does not need.
    return minimum << 6 | text << 3 | evaluate;
}

// Sorted by name; the detail is the builtin number.
constexpr token_entry builtins[] = {
    {"atan2", 0, awk_word(rules(2, 0, 3), 0, AWK_C_BUILTIN, B_ATAN2)},
    {"close", 0, awk_word(0, L | LT, AWK_C_SIMPLE, B_CLOSE)},
    {"cos", 0, awk_word(0, L | LN, AWK_C_SIMPLE, B_COS)},
    {"exp", 0, awk_word(0, L | LN, AWK_C_SIMPLE, B_EXP)},
    {"fflush", 0, awk_word(0, L | LT, AWK_C_SIMPLE, B_FFLUSH)},
    {"gensub", 0, awk_word(rules(3, 2, 6), 0, AWK_C_BUILTIN, B_GENSUB)},
    {"gsub", 0, awk_word(rules(2, 2, 2), 0, AWK_C_BUILTIN, B_GSUB)},
    {"index", 0, awk_word(rules(2, 3, 3), 0, AWK_C_BUILTIN, B_INDEX)},
    {"int", 0, awk_word(0, L | LN, AWK_C_SIMPLE, B_INT)},
    {"length", 0, awk_word(0, L | LT, AWK_C_SIMPLE, B_LENGTH)},
    {"log", 0, awk_word(0, L | LN, AWK_C_SIMPLE, B_LOG)},
    {"match", 0, awk_word(rules(2, 1, 1), 0, AWK_C_BUILTIN, B_MATCH)},
    {"rand", 0, awk_word(0, 0, AWK_C_SIMPLE, B_RAND)},
    {"sin", 0, awk_word(0, L | LN, AWK_C_SIMPLE, B_SIN)},
    {"split", 0, awk_word(rules(2, 1, 1), 0, AWK_C_BUILTIN, B_SPLIT)},
    {"sprintf", 0, awk_word(0, 0, AWK_C_SPRINTF, B_SPRINTF)},
    {"sqrt", 0, awk_word(0, L | LN, AWK_C_SIMPLE, B_SQRT)},
    {"srand", 0, awk_word(0, L | LN, AWK_C_SIMPLE, B_SRAND)},
    {"strftime", 0, awk_word(rules(0, 1, 3), 0, AWK_C_BUILTIN, B_STRFTIME)},
    {"sub", 0, awk_word(rules(2, 2, 2), 0, AWK_C_BUILTIN, B_SUB)},
    {"substr", 0, awk_word(rules(2, 1, 7), 0, AWK_C_BUILTIN, B_SUBSTR)},
    {"system", 0, awk_word(0, L | LT, AWK_C_SIMPLE, B_SYSTEM)},
    {"systime", 0, awk_word(0, 0, AWK_C_SIMPLE, B_SYSTIME)},
    {"tolower", 0, awk_word(rules(1, 1, 1), 0, AWK_C_BUILTIN, B_TOLOWER)},
    {"toupper", 0, awk_word(rules(1, 1, 1), 0, AWK_C_BUILTIN, B_TOUPPER)},
};

bool is_word_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Room is kept for the character and a final zero, so the buffer is a valid C string after each
// call. It grows 0, 64, 192 and may move, so a pointer to it must not be held while scanning goes
// on.
void put_char(size_t* n, char c)
{
    if (*n + 2 > awk_lex->string_size) {
        awk_lex->string_size = awk_lex->string_size * 2 + 64;
        awk_lex->string = static_cast<char*>(xrealloc(awk_lex->string, awk_lex->string_size));
    }
    awk_lex->string[(*n)++] = c;
    awk_lex->string[*n] = '\0';
}

[[noreturn]] void fail_at(int line, const char* message)
{
    awk_g->line = line;
    awk_fail(message);
}

void read_string()
{
    awk_lexer* l = awk_lex;
    size_t n = 0;
    // Makes sure the buffer exists and holds an empty string, since the literal "" adds no
    // character of its own.
    put_char(&n, 0);
    n = 0;
    const char* p = l->p;
    for (;;) {
        char c = *p;
        // A bare line end is an error, reported at the line where the literal began even when
        // continued lines have moved l->line on.
        if (c == '\0' || c == '\n')
            fail_at(l->token_line, "Unexpected end of string");
        if (c == '"') {
            ++p;
            break;
        }
        if (c == '\\') {
            ++p;
            if (*p == '\n') { // a continued line inside the literal
                ++p;
                ++l->line;
                continue;
            }
            if (*p == '\0')
                fail_at(l->token_line, "Unexpected end of string");
            const char* q = p;
            int byte = zx_process_escape_sequence(&q);
            // The escape routine leaves q in place when it knows no escape, so "\q" gives q.
            // read_regex keeps the backslash in the same case.
            if (q == p) { // no escape: the character itself
                put_char(&n, *p++);
                continue;
            }
            p = q;
            put_char(&n, static_cast<char>(byte));
            continue;
        }
        put_char(&n, c);
        ++p;
    }
    l->p = p;
}

// A regular-expression literal from just after its '/': escapes the escape routine knows
// become their character, a doubled backslash stays doubled, any other backslash pair is
// kept as it is (also "\\/").
void read_regex()
{
    awk_lexer* l = awk_lex;
    size_t n = 0;
    put_char(&n, 0);
    n = 0;
    const char* p = l->p;
    for (;;) {
        char c = *p;
        if (c == '\0' || c == '\n')
            fail_at(l->token_line, "Unexpected end of string");
        if (c == '/') {
            ++p;
            break;
        }
        if (c == '\\') {
            char d = p[1];
            if (d == '\0' || d == '\n')
                fail_at(l->token_line, "Unexpected end of string");
            // Handled before the escape routine, so that the pattern still holds an escaped
            // backslash and not a lone one that would apply to the next character.
            if (d == '\\') {
                put_char(&n, '\\');
                put_char(&n, '\\');
                p += 2;
                continue;
            }
            const char* q = p + 1;
            int byte = zx_process_escape_sequence(&q);
            if (q == p + 1) { // kept with its backslash
                put_char(&n, '\\');
                put_char(&n, d);
                p += 2;
                continue;
            }
            put_char(&n, static_cast<char>(byte));
            p = q;
            continue;
        }
        put_char(&n, c);
        ++p;
    }
    l->p = p;
}

// Scans one token at l->p (blanks, comments and continued lines skipped before it).
uint32_t scan(uint32_t expected)
{
    awk_lexer* l = awk_lex;
    for (;;) {
        const char* p = l->p;
        while (*p == ' ' || *p == '\t' || *p == '\r' || (*p == '\\' && p[1] == '\n')) {
            if (*p == '\\') {
                ++l->line;
                ++p;
            }
            ++p;
        }
        if (*p == '#')
            while (*p && *p != '\n')
                ++p;
        l->p = p;
        // Taken after blanks and continued lines but before a line end is counted, so a newline
        // token carries the line it ends.
        l->token_line = l->line;
        l->word = 0;
        if (*p == '\n') {
            ++l->line;
            l->p = p + 1;
            // l->token is still the previous token here, as awk_read_token stores the new one
            // after scan returns. A line end after a token that needs more text is skipped and
            // scanning goes round again.
            if (l->token & AWK_T_CONTINUES)
                continue;
            return AWK_T_NEWLINE;
        }
        break;
    }
    const char* p = l->p;
    char c = *p;
    if (c == '\0')
        return AWK_T_EOF;
    if (c == '"') {
        l->p = p + 1;
        read_string();
        return AWK_T_STRING;
    }
    // The caller's expected set alone decides between a regular expression and a division: without
    // AWK_T_REGEX in it, "/" falls through to the operator table.
    if (c == '/' && (expected & AWK_T_REGEX)) {
        l->p = p + 1;
        read_regex();
        return AWK_T_REGEX;
    }
    if ((c >= '0' && c <= '9') || c == '.') {
        char* end;
        l->number = strtod(p, &end);
        // A lone "." converts nothing and leaves end at p. In 1.2.3 strtod stops after 1.2 and the
        // second point is refused.
        if (end == p || *end == '.')
            fail_at(l->line, "Unexpected token");
        l->p = end;
        return AWK_T_NUMBER;
    }
    for (const token_entry& t : tokens) {
        // Operators are offered only when expected, which settles whether "-" is binary or unary.
        // Words are matched regardless, so a keyword in the wrong place is refused by
        // awk_read_token and not taken for a variable.
        if (!(t.token & (expected | AWK_T_WORDS)))
            continue;
        size_t length = strlen(t.text);
        if (strncmp(p, t.text, length) != 0)
            continue;
        // Keeps format from being read as for and mat, and lets function get past the func entry.
        if ((t.token & AWK_T_WORDS) && is_word_char(p[length]))
            continue;
        // The redirections stand first in the table, so without this test print a || b would be
        // cut at a pipe.
        if (t.token == AWK_T_REDIRECT && p[1] == (t.text[0] == '|' ? '|' : '='))
            continue; // "||" and ">=" are operators
        l->p = p + length;
        l->word = t.word;
        return t.token;
    }
    // A comma that was not expected is still returned as a token, and the check in awk_read_token
    // refuses it.
    if (c == ',') {
        l->p = p + 1;
        l->word = awk_word(80, 0, AWK_C_COMMA, 0);
        return AWK_T_COMMA;
    }
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'))
        fail_at(l->line, "Unexpected token");
    const char* q = p;
    while (is_word_char(*q))
        ++q;
    size_t length = q - p;
    for (const token_entry& b : builtins) {
        // The whole name must match, so lengths stays an ordinary name. A builtin name does not
        // reach the variable and function cases below.
        if (strlen(b.text) == length && memcmp(b.text, p, length) == 0) {
            l->p = q;
            l->word = b.word;
            return AWK_T_BUILTIN;
        }
    }
    size_t n = 0;
    put_char(&n, 0);
    n = 0;
    for (const char* r = p; r < q; ++r)
        put_char(&n, *r);
    // The "(" must follow at once and stays unread for the parser. With a blank between, f (x) is
    // a variable joined to a parenthesized value.
    if (*q == '(') {
        l->p = q;
        return AWK_T_FUNCTION;
    }
    while (*q == ' ' || *q == '\t')
        ++q;
    // Blanks may stand before "[", which is consumed here, so name_reference starts right at the
    // first subscript.
    if (*q == '[') {
        l->p = q + 1;
        return AWK_T_ARRAY;
    }
    l->p = p + length;
    return AWK_T_VARIABLE;
}

[[noreturn]] void fail_token(uint32_t token)
{
    fail_at(awk_lex->token_line, token & (AWK_T_NEWLINE | AWK_T_EOF) ? "Unexpected end of string"
                                                                     : "Unexpected token");
}

} // namespace

[[noreturn]] void awk_unexpected()
{
    fail_token(awk_lex->token);
}

void awk_lex_start(const char* text)
{
    // One lexer serves one text after another. Its string buffer and size are left alone here, so
    // the room already allocated is used again.
    static constinit awk_lexer lexer{};
    awk_lex = &lexer;
    lexer.p = text;
    lexer.line = 1;
    lexer.token = AWK_T_NEWLINE;
    lexer.word = 0;
    lexer.pushed_back = false;
    lexer.concat_saved = false;
}

void awk_push_back_token()
{
    // Holds a single token. Its word, text and number stay in the lexer, and the next read returns
    // it without scanning again, checked against the new expected set.
    awk_lex->pushed_back = true;
}

uint32_t awk_read_token(uint32_t expected)
{
    awk_lexer* l = awk_lex;
    // A pushed-back token comes before a saved one. In a * b c the concatenation (35) is too loose
    // for the right side of "*" and is pushed back while c is still saved; the operator must come
    // out again before c does.
    if (l->pushed_back) {
        l->pushed_back = false;
    } else if (l->concat_saved) {
        l->concat_saved = false;
        l->token = l->saved_token;
        l->word = l->saved_word;
        l->token_line = l->saved_line;
    } else {
        // Kept before it is overwritten, because the pair of neighbouring tokens decides whether a
        // concatenation lies between them.
        uint32_t previous = l->token;
        uint32_t t = scan(expected);
        l->token = t;
        // A built-in written without parentheses ends an operand too (print length " chars"
        // is common, and every awk takes it); after its name "(" opens the arguments.
        bool left = (previous & AWK_T_CONCAT_LEFT)
            || ((previous & AWK_T_BUILTIN) && !(t & AWK_T_LPAREN));
        // Two operands side by side, met where a binary operator could stand, get a concatenation
        // operator between them, and the second is held for the next read. In a -1 the "-" scans
        // as binary, so that is a subtraction.
        if (left && (t & AWK_T_OPERAND) && (expected & AWK_T_BINARY) && !(t & AWK_T_GETLINE)) {
            l->concat_saved = true;
            l->saved_token = t;
            l->saved_word = l->word;
            l->saved_line = l->token_line;
            l->token = AWK_T_BINARY;
            // Priority 35 lies between addition (29) and the comparisons (39): a b + c joins a to
            // the sum b + c, and a b < c compares the joined text.
            l->word = awk_word(35, AWK_O_EVAL_LEFT | AWK_O_EVAL_RIGHT | AWK_O_TEXT_LEFT
                                       | AWK_O_TEXT_RIGHT, AWK_C_CONCAT, 0);
        }
    }
    awk_g->line = l->token_line;
    // Pushed-back and saved tokens pass through this check as well, so a caller gets back only a
    // token it asked for.
    if (!(l->token & expected))
        fail_token(l->token);
    return l->token;
}

// The awk scanner: program text to tokens, with keywords, builtin names, string and
// regular-expression literals, and the line-end rules of the language.
#include "text/awk_lex.h"

#include <cstdlib>
#include <cstring>

#include "common/escape.h"
#include "common/xfuncs.h"
#include "text/awk.h"

constinit awk_lexer* awk_lex = nullptr;

namespace {

struct keyword {
    const char* text;
    awk_token token;
};

// Keywords are recognised only when no letter, digit or '_' follows.
constexpr keyword keywords[] = {
    {"BEGIN", T_BEGIN}, {"END", T_END}, {"break", T_BREAK}, {"continue", T_CONTINUE},
    {"delete", T_DELETE}, {"do", T_DO}, {"else", T_ELSE}, {"exit", T_EXIT},
    {"for", T_FOR}, {"func", T_FUNCTION}, {"function", T_FUNCTION}, {"getline", T_GETLINE},
    {"if", T_IF}, {"in", T_IN}, {"next", T_NEXT}, {"nextfile", T_NEXTFILE},
    {"print", T_PRINT}, {"printf", T_PRINTF}, {"return", T_RETURN}, {"while", T_WHILE},
};

// Sorted by name; the index is the builtin number.
constexpr const char* builtins[] = {
    "atan2", "close", "cos", "exp", "fflush", "gensub", "gsub", "index", "int", "length",
    "log", "match", "rand", "sin", "split", "sprintf", "sqrt", "srand", "strftime", "sub",
    "substr", "system", "systime", "tolower", "toupper",
};

bool is_word_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// After these a line end continues the statement.
bool continues_line(awk_token t)
{
    switch (t) {
    case T_NEWLINE: case T_LBRACE: case T_RBRACE: case T_SEMI: case T_COMMA: case T_PLUS:
    case T_MINUS: case T_STAR: case T_SLASH: case T_PERCENT: case T_POW: case T_ASSIGN:
    case T_ADD_ASSIGN: case T_SUB_ASSIGN: case T_MUL_ASSIGN: case T_DIV_ASSIGN:
    case T_MOD_ASSIGN: case T_POW_ASSIGN: case T_EQ: case T_NE: case T_LT: case T_LE:
    case T_GT: case T_GE: case T_APPEND: case T_MATCH: case T_NOMATCH: case T_AND: case T_OR:
    case T_QUESTION: case T_COLON: case T_PIPE: case T_IN: case T_DO: case T_ELSE:
        return true;
    default:
        return false;
    }
}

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
    put_char(&n, 0);
    n = 0;
    const char* p = l->p + 1;
    for (;;) {
        char c = *p;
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

} // namespace

[[noreturn]] void awk_unexpected()
{
    awk_token t = awk_lex->token;
    fail_at(awk_lex->token_line,
            t == T_NEWLINE || t == T_EOF ? "Unexpected end of string" : "Unexpected token");
}

awk_lex_mark awk_lex_save()
{
    awk_lexer* l = awk_lex;
    return {l->p, l->line, l->token, l->previous, l->start, l->token_line};
}

void awk_lex_restore(const awk_lex_mark& m)
{
    awk_lexer* l = awk_lex;
    l->p = m.p;
    l->line = m.line;
    l->token = m.token;
    l->previous = m.previous;
    l->start = m.start;
    l->token_line = m.token_line;
}

void awk_read_regex()
{
    awk_lexer* l = awk_lex;
    size_t n = 0;
    put_char(&n, 0);
    n = 0;
    const char* p = l->start + 1;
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
    l->token = T_ERE;
}

static awk_token scan_token();

awk_token awk_read_token()
{
    awk_token t = scan_token();
    awk_g->line = awk_lex->token_line;
    return t;
}

static awk_token scan_token()
{
    awk_lexer* l = awk_lex;
    l->previous = l->token;
    for (;;) {
        const char* p = l->p;
        while (*p == ' ' || *p == '\t' || *p == '\r' || (*p == '\\' && p[1] == '\n')) {
            if (*p == '\\') {
                ++l->line;
                ++p;
            }
            ++p;
        }
        if (*p == '#') {
            while (*p && *p != '\n')
                ++p;
        }
        l->p = p;
        l->start = p;
        l->token_line = l->line;
        if (*p == '\n') {
            ++l->line;
            l->p = p + 1;
            if (continues_line(l->previous))
                continue;
            return l->token = T_NEWLINE;
        }
        break;
    }
    const char* p = l->p;
    char c = *p;
    auto two = [&](char second, awk_token yes, awk_token no) {
        if (p[1] == second) {
            l->p = p + 2;
            return l->token = yes;
        }
        l->p = p + 1;
        return l->token = no;
    };
    switch (c) {
    case '\0': return l->token = T_EOF;
    case '{': l->p = p + 1; return l->token = T_LBRACE;
    case '}': l->p = p + 1; return l->token = T_RBRACE;
    case '(': l->p = p + 1; return l->token = T_LPAREN;
    case ')': l->p = p + 1; return l->token = T_RPAREN;
    case '[': l->p = p + 1; return l->token = T_LBRACKET;
    case ']': l->p = p + 1; return l->token = T_RBRACKET;
    case ';': l->p = p + 1; return l->token = T_SEMI;
    case ',': l->p = p + 1; return l->token = T_COMMA;
    case '?': l->p = p + 1; return l->token = T_QUESTION;
    case ':': l->p = p + 1; return l->token = T_COLON;
    case '$': l->p = p + 1; return l->token = T_DOLLAR;
    case '~': l->p = p + 1; return l->token = T_MATCH;
    case '"': read_string(); return l->token = T_STRING;
    case '+':
        if (p[1] == '+') { l->p = p + 2; return l->token = T_INCR; }
        return two('=', T_ADD_ASSIGN, T_PLUS);
    case '-':
        if (p[1] == '-') { l->p = p + 2; return l->token = T_DECR; }
        return two('=', T_SUB_ASSIGN, T_MINUS);
    case '*':
        if (p[1] == '*') {
            if (p[2] == '=') { l->p = p + 3; return l->token = T_POW_ASSIGN; }
            l->p = p + 2;
            return l->token = T_POW;
        }
        return two('=', T_MUL_ASSIGN, T_STAR);
    case '/': return two('=', T_DIV_ASSIGN, T_SLASH);
    case '%': return two('=', T_MOD_ASSIGN, T_PERCENT);
    case '^': return two('=', T_POW_ASSIGN, T_POW);
    case '=': return two('=', T_EQ, T_ASSIGN);
    case '<': return two('=', T_LE, T_LT);
    case '>':
        if (p[1] == '>') { l->p = p + 2; return l->token = T_APPEND; }
        return two('=', T_GE, T_GT);
    case '!':
        if (p[1] == '=') { l->p = p + 2; return l->token = T_NE; }
        return two('~', T_NOMATCH, T_NOT);
    case '&':
        if (p[1] == '&') { l->p = p + 2; return l->token = T_AND; }
        break;
    case '|': return two('|', T_OR, T_PIPE);
    default: break;
    }
    if ((c >= '0' && c <= '9') || c == '.') {
        char* end;
        l->number = strtod(p, &end);
        if (end == p || *end == '.')
            fail_at(l->line, "Unexpected token");
        l->p = end;
        return l->token = T_NUMBER;
    }
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'))
        fail_at(l->line, "Unexpected token");
    const char* q = p;
    while (is_word_char(*q))
        ++q;
    size_t length = q - p;
    for (const keyword& k : keywords) {
        if (strlen(k.text) == length && memcmp(k.text, p, length) == 0) {
            l->p = q;
            return l->token = k.token;
        }
    }
    size_t n = 0;
    put_char(&n, 0);
    n = 0;
    for (const char* r = p; r < q; ++r)
        put_char(&n, *r);
    l->p = q;
    for (int i = 0; i < static_cast<int>(sizeof builtins / sizeof *builtins); ++i) {
        if (strcmp(builtins[i], l->string) == 0) {
            l->builtin = i;
            return l->token = T_BUILTIN;
        }
    }
    if (*q == '(')
        return l->token = T_FUNC_NAME;
    return l->token = T_NAME;
}

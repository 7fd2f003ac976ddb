// The awk scanner's interface: token kinds and the scanner state the compiler reads.
#pragma once

#include <cstddef>

enum awk_token : unsigned char {
    T_EOF, T_NEWLINE, T_LBRACE, T_RBRACE, T_LPAREN, T_RPAREN, T_LBRACKET, T_RBRACKET,
    T_SEMI, T_COMMA, T_NUMBER, T_STRING, T_ERE, T_NAME, T_FUNC_NAME, T_BUILTIN,
    T_PLUS, T_MINUS, T_STAR, T_SLASH, T_PERCENT, T_POW, T_ASSIGN, T_ADD_ASSIGN,
    T_SUB_ASSIGN, T_MUL_ASSIGN, T_DIV_ASSIGN, T_MOD_ASSIGN, T_POW_ASSIGN, T_EQ, T_NE,
    T_LT, T_LE, T_GT, T_GE, T_APPEND, T_MATCH, T_NOMATCH, T_NOT, T_AND, T_OR, T_QUESTION,
    T_COLON, T_INCR, T_DECR, T_DOLLAR, T_PIPE,
    T_BEGIN, T_END, T_FUNCTION, T_IF, T_ELSE, T_WHILE, T_FOR, T_DO, T_BREAK, T_CONTINUE,
    T_NEXT, T_NEXTFILE, T_EXIT, T_RETURN, T_DELETE, T_PRINT, T_PRINTF, T_GETLINE, T_IN,
};

struct awk_lexer {
    const char* text;
    const char* p;
    int line;
    awk_token token;     // the current token
    awk_token previous;  // the one before it
    const char* start;   // where the current token starts
    int token_line;
    double number;       // T_NUMBER
    char* string;        // T_STRING, T_ERE, names (owned buffer)
    size_t string_size;
    int builtin;         // T_BUILTIN
};

extern awk_lexer* awk_lex; // written by awk_compile_source

// Reads the next token into awk_lex.
awk_token awk_read_token();
// Re-reads the current "/" or "/=" token as a regular-expression literal.
void awk_read_regex();
// Saves and restores the scanner position for a look-ahead.
struct awk_lex_mark {
    const char* p;
    int line;
    awk_token token;
    awk_token previous;
    const char* start;
    int token_line;
};
awk_lex_mark awk_lex_save();
void awk_lex_restore(const awk_lex_mark& mark);
// The message for an unexpected current token.
[[noreturn]] void awk_unexpected();

// The awk scanner's interface: token classes (one bit each), the scanner state the
// compiler reads, and the token reader that checks the classes the compiler expects.
#pragma once

#include <cstddef>
#include <cstdint>

// Token classes.
enum : uint32_t {
    AWK_T_LPAREN = 0x1,
    AWK_T_RPAREN = 0x2,
    AWK_T_REGEX = 0x4,
    AWK_T_REDIRECT = 0x8,    // ">", ">>" or "|" after print or printf
    AWK_T_POSTFIX = 0x10,    // "++", "--" after an operand
    AWK_T_PREFIX = 0x20,     // "++", "--", "$"
    AWK_T_BINARY = 0x40,
    AWK_T_IN = 0x80,
    AWK_T_COMMA = 0x100,
    AWK_T_PIPE = 0x200,      // "|" before getline
    AWK_T_UNARY = 0x400,     // unary "+", "-", "!"
    AWK_T_RBRACKET = 0x800,
    AWK_T_LBRACE = 0x1000,
    AWK_T_RBRACE = 0x2000,
    AWK_T_SEMICOLON = 0x4000,
    AWK_T_NEWLINE = 0x8000,
    AWK_T_STATEMENT = 0x10000,
    AWK_T_WHILE = 0x20000,
    AWK_T_ELSE = 0x40000,
    AWK_T_BUILTIN = 0x80000,
    AWK_T_GETLINE = 0x100000,
    AWK_T_FUNCTION_KEYWORD = 0x200000,
    AWK_T_BEGIN = 0x400000,
    AWK_T_END = 0x800000,
    AWK_T_EOF = 0x1000000,
    AWK_T_VARIABLE = 0x2000000,
    AWK_T_ARRAY = 0x4000000,  // a name followed by "[" (consumed)
    AWK_T_FUNCTION = 0x8000000, // a name immediately followed by "("
    AWK_T_STRING = 0x10000000,
    AWK_T_NUMBER = 0x20000000,
};

// Groups of classes.
constexpr uint32_t AWK_T_OPERAND = AWK_T_VARIABLE | AWK_T_ARRAY | AWK_T_FUNCTION
    | AWK_T_BUILTIN | AWK_T_GETLINE | AWK_T_STRING | AWK_T_NUMBER | AWK_T_REGEX
    | AWK_T_LPAREN | AWK_T_PREFIX | AWK_T_UNARY;
// What may follow an operand besides the terminators: operators, and (for an implied
// concatenation) the start of another operand.
constexpr uint32_t AWK_T_AFTER_OPERAND = AWK_T_BINARY | AWK_T_IN | AWK_T_PIPE | AWK_T_POSTFIX
    | (AWK_T_OPERAND & ~(AWK_T_REGEX | AWK_T_GETLINE));
constexpr uint32_t AWK_T_STATEMENT_END = AWK_T_SEMICOLON | AWK_T_NEWLINE | AWK_T_RBRACE
    | AWK_T_EOF;
// Classes after which a line end continues the text.
constexpr uint32_t AWK_T_CONTINUES = AWK_T_BINARY | AWK_T_IN | AWK_T_COMMA | AWK_T_PIPE
    | AWK_T_LBRACE | AWK_T_RBRACE | AWK_T_SEMICOLON | AWK_T_NEWLINE;
// Classes after which a new operand is a concatenation; a regular expression literal
// ends an operand too, and so does a built-in name not followed by "(" (the scanner checks).
constexpr uint32_t AWK_T_CONCAT_LEFT = AWK_T_VARIABLE | AWK_T_RBRACKET | AWK_T_RPAREN
    | AWK_T_STRING | AWK_T_NUMBER | AWK_T_POSTFIX | AWK_T_REGEX;
// Classes that are words (keywords): never followed by a letter, digit or '_'.
constexpr uint32_t AWK_T_WORDS = AWK_T_IN | AWK_T_STATEMENT | AWK_T_WHILE | AWK_T_ELSE
    | AWK_T_BUILTIN | AWK_T_GETLINE | AWK_T_FUNCTION_KEYWORD | AWK_T_BEGIN | AWK_T_END;

struct awk_lexer {
    const char* p;
    int line;
    uint32_t token;      // class of the last token returned
    uint32_t word;       // its instruction word
    int token_line;      // the line it started on
    bool pushed_back;    // the last token is returned again
    bool concat_saved;   // a concatenation was returned before the saved token
    uint32_t saved_token;
    uint32_t saved_word;
    int saved_line;
    double number;       // AWK_T_NUMBER
    char* string;        // strings, regular expressions and names (owned buffer)
    size_t string_size;
};

extern awk_lexer* awk_lex; // set up by awk_lex_start

void awk_lex_start(const char* text);
// Returns the class of the next token; fails ("Unexpected token" or, for a line end or
// the end of the text, "Unexpected end of string") when it is not among expected.
uint32_t awk_read_token(uint32_t expected);
// Makes the next awk_read_token return the last token again.
void awk_push_back_token();
// Fails with the message for the last token.
[[noreturn]] void awk_unexpected();

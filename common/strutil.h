// Small string routines, line readers for lines of any length, the yes/no question and
// the checked compilation of regular expressions.
#pragma once

#include <cstdio>
#include <regex.h>

// The last character of text when it is c, else null (also for a null text).
const char* last_char_is(const char* text, int c);
inline char* last_char_is(char* text, int c)
{
    return const_cast<char*>(last_char_is(static_cast<const char*>(text), c));
}

// Removes one final newline, if present.
void chomp(char* text);

// The first character of text that isspace does not accept.
const char* zx_skip_whitespace(const char* text);
inline char* zx_skip_whitespace(char* text)
{
    return const_cast<char*>(zx_skip_whitespace(static_cast<const char*>(text)));
}

// The next line of stream in a new buffer (the caller frees it), ended by its newline
// (or NUL) when it had one; null at end of file or on a read error.
[[nodiscard]] char* zx_get_line_from_file(FILE* stream);
// The same without the final newline (or NUL).
[[nodiscard]] char* zx_get_chomped_line_from_file(FILE* stream);

// Reads a line from standard input: 1 when its first non-blank character is y or Y.
int zx_ask_confirmation();

// regcomp, or the applet dies with "xregcomp: " and the C library's message.
void xregcomp(regex_t* regex, const char* pattern, int flags);

// Small string routines, the line readers, the yes/no question and xregcomp.
#include "common/strutil.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/xfuncs.h"

// Examines and trims text, reads input lines and compiles patterns. Both public line readers share
// read_line, which grows its buffer in 80-byte steps and differs only in whether the line end is
// kept.
const char* last_char_is(const char* text, int c)
{
    if (!text || !*text)
        return nullptr;
    const char* last = text + strlen(text) - 1;
    return *last == c ? last : nullptr;
}

void chomp(char* text)
{
    if (char* nl = last_char_is(text, '\n'))
        *nl = '\0';
}

const char* zx_skip_whitespace(const char* text)
{
    while (isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

// One line of any length: ended by a newline or a NUL byte, kept unless chomped.
static char* read_line(FILE* stream, bool chomped)
{
    char* line = nullptr;
    size_t size = 0;
    size_t length = 0;
    int c;
    while ((c = getc_unlocked(stream)) != EOF) {
        // Room is needed for this byte and the final NUL: with 79 of 80 bytes used, the buffer
        // grows to 160 first.
        if (size - length < 2) {
            size += 80;
            line = static_cast<char*>(xrealloc(line, size));
        }
        line[length++] = static_cast<char>(c);
        // Stepping length back lets the final NUL overwrite the line end, so an empty line gives
        // "" and not null.
        if (c == '\n' || c == '\0') {
            if (chomped)
                --length;
            break;
        }
    }
    if (!line)
        return nullptr;
    // A read error discards the partial line; a last line that merely lacks a newline is returned.
    if (ferror(stream)) {
        free(line);
        return nullptr;
    }
    line[length] = '\0';
    return line;
}

char* zx_get_line_from_file(FILE* stream) { return read_line(stream, false); }

char* zx_get_chomped_line_from_file(FILE* stream) { return read_line(stream, true); }

int zx_ask_confirmation()
{
    int answer = 0;
    bool seen = false;
    int c;
    // The whole line is consumed, so leftover characters cannot answer the next question. End of
    // input with nothing typed means no.
    while ((c = getchar()) != EOF && c != '\n') {
        if (!seen && !isspace(c)) {
            seen = true;
            answer = c == 'y' || c == 'Y';
        }
    }
    return answer;
}

void xregcomp(regex_t* regex, const char* pattern, int flags)
{
    int ret = regcomp(regex, pattern, flags);
    if (ret == 0)
        return;
    size_t length = regerror(ret, regex, nullptr, 0);
    auto* message = static_cast<char*>(xmalloc(length));
    regerror(ret, regex, message, length);
    zx_error_msg_and_die("xregcomp: %s", message);
}

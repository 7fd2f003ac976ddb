// The stream editor's command records, run state and the routines its files share:
// sed_compile.cpp builds the command list, sed_exec.cpp runs it, sed.cpp is the applet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "text/text_regex.h"

// One compiled command; zero-filled when created.
struct sed_cmd {
    text_regex* beg_match;   // start address expression, or null
    text_regex* end_match;   // end address expression, or null
    text_regex* sub_match;   // s: own expression; null means the previous one
    int beg_line;            // 0: no line number; -1: the last line
    int end_line;            // 0: none; -1: the last line
    FILE* file;              // w command and the s w flag
    char* string;            // a/i/c text, label, replacement, y table (256 bytes), r file
    std::uint16_t which_match; // s: which match to replace, 0 for every one
    bool invert;             // "!" after the address
    bool in_match;           // the next line continues a matched range
    bool no_newline;         // the pending line end of this command's file
    bool sub_p;              // s flag p
    char cmd;                // the command character
    sed_cmd* next;
};

// What a script line can be refused for; each has its fixed message.
enum class sed_status {
    ok,
    no_address,              // "get_address: no address found in string\n"
    missing_command,
    only_beginning_address,  // a and i with a range
    one_address,             // r and w with a range
    empty_filename,
    unterminated_match,
    bad_substitution,
    bad_substitution_option,
    unsupported_command,     // sed_state::error_char
    bad_regex,               // sed_state::error_pattern, error_cflags
};

// The process-wide state of one sed run.
struct sed_state {
    sed_cmd* head;            // the command list in script order (written by the compiler)
    sed_cmd* tail;
    bool quiet;               // -n or a "#n" comment
    bool open_files;          // w files are opened while compiling (off for the fuzz target)
    int regex_type;           // 0 or REG_EXTENDED (-r)
    char* pending_text;       // a script line that ended with a backslash, or null
    char error_char;          // for unsupported_command
    char* error_pattern;      // for bad_regex: the pattern to report through xregcomp
    int error_cflags;
};

// Written by sed_main and the compiler.
extern constinit sed_state sed;

// Compiles one script line into command records appended to sed.head.
[[nodiscard]] sed_status sed_compile_line(const char* line);
// The message of a refused script line, as the applet dies with it.
[[noreturn]] void sed_die_status(sed_status status);
// Frees the command list and resets the compiler's state.
void sed_free_script();
// The index of the next delimiter in text outside a bracket expression and not
// escaped by a backslash, or -1.
[[nodiscard]] int sed_find_delimiter(const char* text, char delimiter);
// Copies len bytes of src to dest (which has room for len + 1), NUL-terminated. With
// to 0 every backslash pair becomes the character after the backslash; otherwise a
// backslash and from become to, and other pairs stay.
void sed_unescape(char* dest, const char* src, std::size_t len, char from, char to);

// Writes a line to stream: the pending line end, the text, a line end unless
// no_newline. Returns the new pending state. A write error ends sed with status 4.
bool sed_write_line(FILE* stream, bool pending, const char* text, std::size_t len, bool no_newline);
[[noreturn]] void sed_write_failed();

// The run: the output (standard output, or the temporary file of -i) and its pending
// line end; sed_run_file runs the script over one input stream.
void sed_set_output(FILE* out);
[[nodiscard]] FILE* sed_output();
void sed_run_file(FILE* in);

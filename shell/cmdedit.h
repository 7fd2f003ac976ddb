// The interactive shell's line editor: prompt expansion, in-place editing on the
// terminal, a short history kept in memory and in a file, and Tab completion.
//
// How the shell uses it: once, cmdedit_builtin_names = its builtin lister and, when
// interactive with HISTFILE set, load_history(HISTFILE); before each interactive read
// of descriptor 0, cmdedit_path_lookup = the current PATH text (or null), then
// cmdedit_read_input(PS1 or PS2 text, buffer) on a buffer of cmdedit_buffer_size bytes;
// at exit save_history(HISTFILE). The editor installs and removes its own SIGWINCH
// handler in each call, turns the terminal's signal keys off while it reads (^C comes
// back as the result 0) and puts the terminal back on every return and through atexit.
#pragma once

#include <cstddef>

// The caller's buffer holds at least this many bytes; a line is at most
// cmdedit_max_line characters, so the line, its newline and a NUL always fit.
inline constexpr int cmdedit_buffer_size = 4096;
inline constexpr int cmdedit_max_line = 4094;
// Lines remembered in the history.
inline constexpr int cmdedit_history_max = 15;

// Reads one line from descriptor 0 after showing the expanded prompt. Returns the bytes
// placed in buffer (the line, "\n" and a NUL; 1 for an empty line), 0 after the
// interrupt key (the line is dropped), -1 at end of input: errno 0 for Ctrl-D on an
// empty line or end of file, else the error of the failed read. When descriptor 0 is
// not a terminal the prompt is printed and one line is read as it comes.
int cmdedit_read_input(const char* prompt, char buffer[cmdedit_buffer_size]);

// Replaces the history with the first lines of the file (empty when it cannot be read).
void load_history(const char* path);
// Writes the history to the file, created with mode 0600 when it is new.
void save_history(const char* path);

// Written by the shell before each cmdedit_read_input: the text of its PATH, which
// command completion searches (null or empty: the current directory).
extern const char* cmdedit_path_lookup;

// Written by the shell once: the names of its builtins (and anything else it runs
// without a file), offered by command completion next to the PATH entries. Called with
// 0, 1, 2, ... until it returns null. Null (the default): no such names.
using cmdedit_name_source = const char* (*)(int index);
extern cmdedit_name_source cmdedit_builtin_names;

// Puts the terminal back as it was found, if the editor has it in editing mode. The
// editor does this itself on every return and through atexit; a caller about to end the
// process with _exit while a read is in progress (a signal handler) calls it first.
void cmdedit_restore_terminal();

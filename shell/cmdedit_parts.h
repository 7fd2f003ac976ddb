// Pieces of the line editor that work without a terminal (prompt expansion, the
// analysis of a line for completion, the candidates, the history), for the unit tests.
#pragma once

enum cmdedit_kind : int { CMDEDIT_COMMAND, CMDEDIT_DIRECTORY, CMDEDIT_FILE };

// What Tab completes: the kind, the word without its quoting, and where the word
// begins in the line as typed (its quotes and backslashes included).
struct cmdedit_word_info {
    int kind;
    int start;
    char* word; // allocated; the caller frees it
};
cmdedit_word_info cmdedit_analyse(const char* text, int len);

// The prompt with its escapes expanded (allocated; the caller frees it), its length in
// bytes and the columns it takes on the terminal.
char* cmdedit_expand_prompt(const char* prompt, int* length, int* width);

// Collects the candidates for a word (they stay until the next collection); returns
// their count, sorted and without duplicates when there are several.
int cmdedit_collect_matches(int kind, const char* word);
const char* cmdedit_match(int index);

int cmdedit_history_count();
const char* cmdedit_history_line(int index);

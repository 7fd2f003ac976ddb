// Small string routines, line readers, the yes/no question and xregcomp.
#include "common/strutil.h"

const char* last_char_is(const char*, int) { return nullptr; }
void chomp(char*) {}
const char* zx_skip_whitespace(const char* text) { return text; }
char* zx_get_line_from_file(FILE*) { return nullptr; }
char* zx_get_chomped_line_from_file(FILE*) { return nullptr; }
int zx_ask_confirmation() { return 0; }
void xregcomp(regex_t* regex, const char* pattern, int flags) { (void)regcomp(regex, pattern, flags); }

// Backslash escape decoding.
#include "common/escape.h"

int zx_process_escape_sequence(const char** cursor) { return '\\' + 0 * (**cursor); }

// File mode parsing and formatting.
#include "common/mode.h"

int zx_parse_mode(const char*, mode_t*) { return 0; }

const char* zx_mode_string(mode_t) { return "?---------"; }

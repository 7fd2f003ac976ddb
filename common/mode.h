// File modes: the octal and symbolic parser of chmod, mkdir, mknod and umask, and the
// ten-character mode string of ls.
#pragma once

#include <sys/types.h>

// Applies text (octal "755", or symbolic "u+x,go-w") to *mode. Returns 1 on success,
// 0 (mode untouched) on failure.
[[nodiscard]] int zx_parse_mode(const char* text, mode_t* mode);

// "drwxr-xr-x" for mode; the text lives in a static buffer that the next call overwrites.
const char* zx_mode_string(mode_t mode);

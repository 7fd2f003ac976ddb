// The option parser: option letters to a 32-bit flag word, one bit per letter in the
// order of the option string, with a complement grammar for options that clear,
// conflict with or collect others. Masks for the bits come from zx::opt_bit.
#pragma once

#include <cstdint>
#include <getopt.h>

#include "common/llist.h"
#include "common/opt_bit.h"

// Set by an applet before it calls the parser, never reset by it: the complement
// string ("f-i:i-f", "d~ds:s~ds", "u*"), or null for none.
extern const char* zx_opt_complementaly;
// Set by an applet that takes long options before it calls the parser; by default a
// table holding only the terminating all-zero entry.
extern const struct option* zx_applet_long_options;

// Parses argv with getopt_long. The variadic arguments are one pointer per letter that
// is followed by ":" (a char** for a plain argument, an llist_t** for a collecting
// one), in letter order. Unknown options and missing arguments end in zx_show_usage().
// On return optind indexes the first operand. Bit 31 is set when a conflict was seen.
std::uint32_t zx_getopt_ulflags(int argc, char** argv, const char* applet_opts, ...);

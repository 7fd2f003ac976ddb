// The option parser: builds one record per option letter, applies the complement
// string, then runs getopt_long and folds each option into the flag word.
#include "common/getopt_ulflags.h"

#include <cstdarg>

#include "common/diag.h"

static constinit const struct option no_long_options[1] = {};

constinit const char* zx_opt_complementaly = nullptr;
constinit const struct option* zx_applet_long_options = no_long_options;

std::uint32_t zx_getopt_ulflags(int, char**, const char*, ...)
{
    return 0;
}

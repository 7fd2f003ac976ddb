// tty: names the terminal on standard input; its status says whether there is one.
#include <cstdio>
#include <unistd.h>

#include "common/getopt_ulflags.h"
#include "common/xfuncs.h"

int tty_main(int argc, char** argv)
{
    // Every fatal path of tty, a failed flush included, exits with 2.
    zx_default_error_retval = 2;
    std::uint32_t opt = zx_getopt_ulflags(argc, argv, "s");
    zx_warn_ignoring_args(argc - optind);
    const char* name = ttyname(0);
    if (!(opt & zx::opt_bit("s", 's')))
        puts(name ? name : "not a tty");
    // The status is whether standard input is a terminal, even one whose name cannot
    // be found.
    zx_fflush_stdout_and_exit(isatty(0) ? 0 : 1);
}

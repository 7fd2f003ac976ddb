// whoami: the user name of the effective user id.
#include <cstdio>
#include <unistd.h>

#include "common/users.h"
#include "common/xfuncs.h"

int whoami_main(int argc, char**)
{
    if (argc > 1)
        zx_show_usage();
    puts(my_getpwuid(nullptr, geteuid(), -1));
    zx_fflush_stdout_and_exit(0);
}

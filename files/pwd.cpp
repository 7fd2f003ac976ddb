// pwd: prints the working directory.
#include <cstdio>

#include "common/paths.h"
#include "common/xfuncs.h"

int pwd_main(int, char**)
{
    char* cwd = xgetcwd(nullptr);
    if (!cwd)
        return 1;
    puts(cwd);
    zx_fflush_stdout_and_exit(0);
}

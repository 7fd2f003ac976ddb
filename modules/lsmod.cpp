// lsmod: the kernel's list of loaded modules under a header.
#include <cstdio>

#include "common/xfuncs.h"
#include "modules/modules.h"

int lsmod_main(int, char**)
{
    std::fputs("Module                  Size  Used by\n", stdout);
    if (zx_xprint_file_by_name(zx_path_proc_modules) != 0)
        return 1;
    return 0;
}

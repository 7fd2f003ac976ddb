// basename and dirname: the last component of a path, and everything before it.
#include <cstdio>
#include <cstring>
#include <libgen.h>

#include "common/paths.h"
#include "common/xfuncs.h"

int basename_main(int argc, char** argv)
{
    if (argc != 2 && argc != 3)
        zx_show_usage();
    char* name = zx_get_last_path_component(argv[1]);
    if (argc == 3) {
        std::size_t length = std::strlen(name);
        std::size_t suffix = std::strlen(argv[2]);
        // A suffix as long as the name itself is part of the name (".c" stays ".c").
        if (suffix < length && std::strcmp(name + length - suffix, argv[2]) == 0)
            name[length - suffix] = '\0';
    }
    puts(name);
    zx_fflush_stdout_and_exit(0);
}

int dirname_main(int argc, char** argv)
{
    if (argc != 2)
        zx_show_usage();
    puts(dirname(argv[1]));
    zx_fflush_stdout_and_exit(0);
}

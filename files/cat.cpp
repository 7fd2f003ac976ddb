// cat: copies each file in turn, descriptor to descriptor, to standard output.
#include <cstdio>

#include "common/getopt_ulflags.h"
#include "common/xfuncs.h"

int cat_main(int argc, char** argv)
{
    // -u is accepted for compatibility: the copy never buffers.
    zx_getopt_ulflags(argc, argv, "u");
    argv += optind;
    static constinit char dash[] = "-";
    static constinit char* just_stdin[] = {dash, nullptr};
    if (!*argv)
        argv = just_stdin;
    int status = 0;
    for (; *argv; ++argv) {
        FILE* f = zx_wfopen_input(*argv);
        if (!f) {
            status = 1;
            continue;
        }
        if (zx_copyfd_eof(fileno(f), 1) < 0)
            status = 1;
        zx_fclose_nonstdin(f);
    }
    return status;
}

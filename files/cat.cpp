// cat: copies each file in turn, descriptor to descriptor, to standard output.
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "common/getopt_ulflags.h"
#include "common/xfuncs.h"

// A regular file that is also standard output, with data still to read: copying it
// would read back what was just written and fill the file system (cat f >> f).
static bool is_output_file(int fd, const struct stat& output)
{
    struct stat input;
    if (!S_ISREG(output.st_mode) || fstat(fd, &input) != 0 || !S_ISREG(input.st_mode))
        return false;
    return input.st_dev == output.st_dev && input.st_ino == output.st_ino
        && lseek(fd, 0, SEEK_CUR) < input.st_size;
}

int cat_main(int argc, char** argv)
{
    // -u is accepted for compatibility: the copy never buffers.
    zx_getopt_ulflags(argc, argv, "u");
    argv += optind;
    static constinit char dash[] = "-";
    static constinit char* just_stdin[] = {dash, nullptr};
    if (!*argv)
        argv = just_stdin;
    struct stat output{};
    fstat(1, &output);
    int status = 0;
    for (; *argv; ++argv) {
        FILE* f = zx_wfopen_input(*argv);
        if (!f) {
            status = 1;
            continue;
        }
        if (is_output_file(fileno(f), output)) {
            zx_error_msg("%s: input file is output file", *argv);
            status = 1;
        } else if (zx_copyfd_eof(fileno(f), 1) < 0) {
            status = 1;
        }
        zx_fclose_nonstdin(f);
    }
    return status;
}

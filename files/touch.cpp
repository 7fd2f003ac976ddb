// touch: sets files' times to now, creating missing files unless -c is given.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

#include "common/getopt_ulflags.h"
#include "common/xfuncs.h"

// The utime call doubles as the existence test: ENOENT alone leads to creation, or with -c to a
// silent skip that leaves the status unchanged.
int touch_main(int argc, char** argv)
{
    std::uint32_t opt = zx_getopt_ulflags(argc, argv, "c");
    bool create = !(opt & zx::opt_bit("c", 'c'));
    argv += optind;
    if (!*argv)
        zx_show_usage();
    int status = 0;
    for (; *argv; ++argv) {
        if (utime(*argv, nullptr) == 0)
            continue;
        if (errno == ENOENT) {
            if (!create)
                continue;
            // Without O_TRUNC, a file that appeared since the utime call keeps its contents.
            int fd = open(*argv, O_RDWR | O_CREAT, 0666);
            if (fd >= 0 && close(fd) == 0)
                continue;
        }
        zx_perror_msg("%s", *argv);
        status = 1;
    }
    return status;
}

// Device opening with retries, the creation mode of mknod and mkfifo, and the running
// kernel's release as one number.
#include "common/device.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/mode.h"

int device_open(const char* path, int flags)
{
    // Non-blocking, so a serial line without carrier does not hold the open.
    const int open_flags = flags | O_NONBLOCK;
    int fd = -1;
    for (int attempt = 0; attempt < 5 && fd < 0; ++attempt)
        fd = open(path, open_flags, 0600);
    if (fd < 0)
        return fd;
    if (open_flags != flags)
        fcntl(fd, F_SETFL, flags);
    return fd;
}

mode_t getopt_mk_fifo_nod(int argc, char** argv)
{
    mode_t mode = 0666;
    int opt;
    while ((opt = getopt(argc, argv, "m:")) > 0) {
        if (opt != 'm')
            zx_show_usage();
        mode = 0666;
        if (!zx_parse_mode(optarg, &mode))
            zx_show_usage();
        umask(0);   // an explicit mode is applied exactly
    }
    return mode;
}

int zx_kernel_revision_of(const char* release)
{
    int parts[3] = {0, 0, 0};
    const char* p = release;
    for (int i = 0; i < 3 && p; ++i) {
        parts[i] = atoi(p);
        p = strchr(p, '.');
        if (p)
            ++p;
    }
    // Unsigned, so a nonsense release cannot overflow; real ones are far below the limit.
    unsigned revision = static_cast<unsigned>(parts[0]) * 65536u
        + static_cast<unsigned>(parts[1]) * 256u + static_cast<unsigned>(parts[2]);
    return static_cast<int>(revision);
}

int get_kernel_revision()
{
    struct utsname name;
    if (uname(&name) != 0) {
        zx_perror_msg("cannot get system information");
        return 0;
    }
    return zx_kernel_revision_of(name.release);
}

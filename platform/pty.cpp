// Pseudo-terminal pairs: the BSD devices first, in the device's order of names, then
// the Unix98 multiplexer /dev/ptmx (this development machine has only that).
#include "platform/pty.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int open_bsd_pty(char* slave, std::size_t size)
{
    char name[] = "/dev/ptyXX";
    for (const char* first = "pqrstuvwxyzabcde"; *first; ++first) {
        name[8] = *first;
        name[9] = '0';
        struct stat st;
        if (stat(name, &st) < 0)
            continue;
        for (const char* second = "0123456789abcdef"; *second; ++second) {
            name[9] = *second;
            int fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (fd < 0)
                continue;
            std::snprintf(slave, size, "/dev/tty%c%c", name[8], name[9]);
            return fd;
        }
    }
    return -1;
}

} // namespace

int zx_platform_open_pty(char* slave, std::size_t size)
{
    int fd = open_bsd_pty(slave, size);
    if (fd >= 0)
        return fd;
    fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const char* name = nullptr;
    if (grantpt(fd) == 0 && unlockpt(fd) == 0)
        name = ptsname(fd);
    if (!name || std::strlen(name) >= size) {
        close(fd);
        return -1;
    }
    std::memcpy(slave, name, std::strlen(name) + 1);
    return fd;
}

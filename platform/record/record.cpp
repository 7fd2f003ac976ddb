// The record log of the recording build: one line per platform call, and the result
// each call returns (see record.h).
#include "platform/record/record.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zx {

void record_line(const char* fmt, ...)
{
    const char* path = std::getenv("ZX_RECORD_LOG");
    if (!path || !*path)
        return;
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if (n > static_cast<int>(sizeof line) - 2)
        n = sizeof line - 2;
    line[n++] = '\n';
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t w = ::write(fd, line, n);
    (void)w;
    ::close(fd);
}

namespace {

struct errno_name {
    const char* name;
    int value;
};

constexpr errno_name errno_names[] = {
    {"EACCES", EACCES}, {"EAGAIN", EAGAIN}, {"EBUSY", EBUSY},   {"EEXIST", EEXIST},
    {"EFAULT", EFAULT}, {"EINVAL", EINVAL}, {"EIO", EIO},       {"ENODEV", ENODEV},
    {"ENOENT", ENOENT}, {"ENOEXEC", ENOEXEC}, {"ENOMEM", ENOMEM}, {"ENOPKG", ENOPKG},
    {"ENOSYS", ENOSYS}, {"ENOTTY", ENOTTY}, {"ENXIO", ENXIO},   {"EPERM", EPERM},
    {"EWOULDBLOCK", EWOULDBLOCK}, {"ENOSPC", ENOSPC}, {"ERANGE", ERANGE}, {"ESRCH", ESRCH},
};

} // namespace

int record_result(const char* name)
{
    char var[96];
    std::snprintf(var, sizeof var, "ZX_RECORD_RESULT_%s", name);
    const char* value = std::getenv(var);
    if (!value || !*value || std::strcmp(value, "0") == 0)
        return 0;
    int err = 0;
    for (const auto& e : errno_names)
        if (std::strcmp(e.name, value) == 0)
            err = e.value;
    if (!err)
        err = std::atoi(value);
    if (err <= 0)
        err = EINVAL;
    errno = err;
    return -1;
}

const char* record_hex(const void* data, unsigned long len, unsigned long max)
{
    static char text[2 * 64 + 1];
    if (max > 64)
        max = 64;
    if (len > max)
        len = max;
    const auto* p = static_cast<const unsigned char*>(data);
    for (unsigned long i = 0; i < len; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", p[i]);
    text[2 * len] = '\0';
    return text;
}

} // namespace zx

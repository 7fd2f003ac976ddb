// Stand-in for the maker's message library: the system manager's channel is a message
// log file; its settings come from the environment (platform/rvn_msg.h).
#include "platform/rvn_msg.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "platform/rvn_internal.h"

namespace {

int message_fd = -1;
int flash_fd = -2;   // -2: not tried yet

const char* setting(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

} // namespace

namespace zx::rvn {

void message(const char* fmt, ...)
{
    if (message_fd < 0)
        return;
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if (n > static_cast<int>(sizeof line) - 2)
        n = sizeof line - 2;
    line[n++] = '\n';
    ssize_t ignored = write(message_fd, line, static_cast<size_t>(n));
    (void)ignored;
}

int flash_dir()
{
    if (flash_fd == -2)
        flash_fd = open(setting("RVN_FLASH_DIR", "/var/flash"),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return flash_fd;
}

int size_setting(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return fallback;
    char* end;
    errno = 0;
    long n = std::strtol(value, &end, 10);
    if (*end || errno || n <= 0 || n > 0x7fffffffL)
        return fallback;
    return static_cast<int>(n);
}

} // namespace zx::rvn

int rvnMsg_init(int component, rvnMsgHandle* handle)
{
    *handle = component;
    if (message_fd < 0)
        message_fd = open(setting("RVN_MSG_LOG", "/var/log/rvn_msg.log"),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    zx::rvn::flash_dir();
    zx::rvn::message("%d init", component);
    return message_fd < 0 ? -1 : 0;
}

// Module names from file paths and the kernel's list of loaded modules.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/handle.h"
#include "common/xfuncs.h"
#include "modules/modules.h"

const char zx_path_proc_modules[] = "/proc/modules";

int read_one_line(char* buffer, int size, int fd)
{
    if (size < 2)
        return -1;
    ssize_t n = safe_read(fd, buffer, static_cast<size_t>(size - 1));
    if (n <= 0) {
        buffer[0] = '\0';
        return -1;
    }
    buffer[n] = '\0';
    if (char* end = static_cast<char*>(memchr(buffer, '\n', static_cast<size_t>(n)))) {
        // Give back what follows the line end: the next call starts there.
        off_t unread = n - (end + 1 - buffer);
        if (unread)
            lseek(fd, -unread, SEEK_CUR);
        end[1] = '\0';
        return static_cast<int>(end + 1 - buffer);
    }
    if (n == size - 1) {
        // A line longer than the buffer: its first part is the line, the rest is not
        // taken for the next one.
        char c;
        while (safe_read(fd, &c, 1) == 1 && c != '\n') {
        }
    }
    return static_cast<int>(n);
}

namespace zx {

bool module_names_equal(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        char ca = *a == '-' ? '_' : *a;
        char cb = *b == '-' ? '_' : *b;
        if (ca != cb)
            return false;
        if (!ca)
            return true;
    }
}

} // namespace zx

int module_is_loaded(const char* name)
{
    zx::unique_fd fd(open(zx_path_proc_modules, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return -1;
    char line[4096];
    while (read_one_line(line, sizeof line, fd.get()) >= 0) {
        char* blank = strpbrk(line, " \t\n");
        if (blank)
            *blank = '\0';
        if (zx::module_names_equal(line, name))
            return 1;
    }
    return 0;
}

namespace zx {

bool release_has_ko_modules(const char* release)
{
    // "MAJOR.MINOR...": 2.5 brought the .ko files; every later major version has them.
    unsigned long major = 0;
    unsigned long minor = 0;
    const char* p = release;
    if (*p < '0' || *p > '9')
        return false;
    while (*p >= '0' && *p <= '9' && major < 1000)
        major = major * 10 + static_cast<unsigned>(*p++ - '0');
    if (major != 2)
        return major > 2;
    if (*p++ != '.')
        return false;
    while (*p >= '0' && *p <= '9' && minor < 1000)
        minor = minor * 10 + static_cast<unsigned>(*p++ - '0');
    return minor > 4;
}

namespace {

bool ends_with(const char* text, std::size_t len, const char* suffix)
{
    std::size_t n = std::strlen(suffix);
    return len >= n && std::memcmp(text + len - n, suffix, n) == 0;
}

} // namespace

char* module_name_from_path(const char* path, std::size_t len, bool ko)
{
    for (std::size_t i = len; i > 0; --i) {
        if (path[i - 1] == '/') {
            path += i;
            len -= i;
            break;
        }
    }
    static const char* const ko_suffixes[] = {".ko.xz", ".ko.zst", ".ko.gz", ".ko"};
    bool cut = false;
    if (ko) {
        for (const char* suffix : ko_suffixes) {
            if (ends_with(path, len, suffix)) {
                len -= std::strlen(suffix);
                cut = true;
                break;
            }
        }
    }
    if (!cut && ends_with(path, len, ".o"))
        len -= 2;
    char* name = static_cast<char*>(xmalloc(len + 1));
    std::memcpy(name, path, len);
    name[len] = '\0';
    return name;
}

} // namespace zx

// The process scan over /proc and the lookup of processes by name. A process may end
// while it is being read: any file of it that cannot be opened or parsed skips it.
#include "common/procps.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/users.h"
#include "common/xfuncs.h"

namespace {

constinit DIR* proc_dir = nullptr;     // open during a pass
constinit process_record current = {}; // what procps_scan returns

// The owner of the process before: most processes share a few owners, and each lookup
// reads the password file.
constinit long last_uid = -1;
constinit char last_user[sizeof current.user] = "";

// Up to size - 1 bytes of a small /proc file, NUL-terminated; -1 when it cannot be read.
ssize_t read_proc_file(const char* path, char* buf, size_t size)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n;
    do
        n = ::read(fd, buf, size - 1);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0)
        return -1;
    buf[n] = '\0';
    return n;
}

// Fills `rec` from /proc/<pid>; false when the process is gone or unreadable.
// The lookup by name needs no owner: it skips that stat.
bool read_process(process_record& rec, int want_cmdline, bool want_owner)
{
    char path[32];
    if (want_owner) {
        struct stat st;
        std::snprintf(path, sizeof path, "/proc/%d", rec.pid);
        if (::stat(path, &st) != 0)
            return false;
        if (static_cast<long>(st.st_uid) != last_uid) {
            my_getpwuid(last_user, static_cast<long>(st.st_uid), sizeof last_user);
            last_uid = static_cast<long>(st.st_uid);
        }
        std::memcpy(rec.user, last_user, sizeof rec.user);
    }

    char line[1024];
    std::snprintf(path, sizeof path, "/proc/%d/stat", rec.pid);
    if (read_proc_file(path, line, sizeof line) <= 0)
        return false;
    if (char* nl = std::strchr(line, '\n'))
        *nl = '\0';
    // The name may hold blanks and parentheses: the last ")" ends it.
    char* close = std::strrchr(line, ')');
    if (!close || close[1] != ' ')
        return false;
    *close = '\0';
    char* open = std::strchr(line, '(');
    if (!open)
        return false;
    safe_strncpy(rec.short_cmd, open + 1, sizeof rec.short_cmd);
    long nice = 0;
    if (std::sscanf(close + 2,
                    "%c %d %*s %*s %*s %*s %*s %*s %*s %*s %*s %lu %lu %*s %*s %*s %ld %*s %*s %*s %*s %ld",
                    &rec.state[0], &rec.ppid, &rec.utime, &rec.stime, &nice, &rec.rss) != 6)
        return false;
    rec.state[1] = (rec.rss == 0 && rec.state[0] != 'Z') ? 'W' : ' ';
    rec.state[2] = nice < 0 ? '<' : nice > 0 ? 'N' : ' ';
    rec.state[3] = '\0';
    rec.rss *= ::getpagesize() / 1024;

    if (!want_cmdline)
        return true;
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", rec.pid);
    ssize_t n = read_proc_file(path, line, sizeof line);
    if (n < 0)
        return false;
    if (n > 0 && line[n - 1] == '\n')
        line[--n] = '\0';
    for (ssize_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(line[i]) < 32)
            line[i] = ' ';
    if (n > 0 && line[0])
        rec.cmd = zx_xstrdup(line);
    return true;
}

// One step of the pass that procps_scan describes.
process_record* scan_next(int want_cmdline, bool want_owner)
{
    if (!proc_dir) {
        proc_dir = ::opendir("/proc");
        if (!proc_dir)
            zx_error_msg_and_die("Can't open /proc");
    }
    while (struct dirent* entry = ::readdir(proc_dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        process_record rec = {};
        rec.pid = std::atoi(entry->d_name);
        if (!read_process(rec, want_cmdline, want_owner)) {
            std::free(rec.cmd);
            continue;
        }
        current = rec;
        return &current;
    }
    ::closedir(proc_dir);
    proc_dir = nullptr;
    return nullptr;
}

} // namespace

process_record* procps_scan(int want_cmdline) { return scan_next(want_cmdline, true); }

long* find_pid_by_name(const char* name)
{
    long* list = static_cast<long*>(xmalloc(sizeof(long)));
    size_t n = 0;
    list[0] = 0;
    while (process_record* p = scan_next(0, false)) {
        if (std::strncmp(p->short_cmd, name, 15) != 0)
            continue;
        list = static_cast<long*>(xrealloc(list, (n + 2) * sizeof(long)));
        list[n++] = p->pid;
        list[n] = 0;
    }
    if (n == 0)
        list[0] = -1;
    return list;
}

// kill and killall: a signal, by name or number, to processes named by id or by name.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/procps.h"
#include "common/signames.h"
#include "common/xfuncs.h"

namespace {

// "kill -l": every named signal, about four to a line.
int list_signals()
{
    int column = 0;
    for (int signo = 1; signo < 128; ++signo) {
        const char* name = u_signal_names(nullptr, &signo, 1);
        if (!name)
            continue;
        column += std::printf("%2d) %-16s", signo, name);
        if (column > 60) {
            std::putchar('\n');
            column = 0;
        }
    }
    std::putchar('\n');
    return 0;
}

// A process id of kill: decimal, octal or hexadecimal digits alone, from 1 to INT_MAX.
// 0 (the caller's process group) is no process id, and a number too big for one must not
// wrap to another process.
pid_t parse_pid(const char* text)
{
    if (*text < '0' || *text > '9')
        zx_error_msg_and_die("Bad PID '%s'", text);
    char* end;
    errno = 0;
    long value = std::strtol(text, &end, 0);
    if (*end || errno == ERANGE || value <= 0 || value > INT_MAX)
        zx_error_msg_and_die("Bad PID '%s'", text);
    return static_cast<pid_t>(value);
}

int kill_pids(int signo, char** targets, int count)
{
    // Every target is checked before the first signal goes out.
    pid_t* pids = static_cast<pid_t*>(xmalloc(sizeof(pid_t) * static_cast<size_t>(count)));
    for (int i = 0; i < count; ++i)
        pids[i] = parse_pid(targets[i]);
    int errors = 0;
    for (int i = 0; i < count; ++i) {
        if (::kill(pids[i], signo) != 0) {
            zx_perror_msg("Could not kill pid '%d'", static_cast<int>(pids[i]));
            ++errors;
        }
    }
    std::free(pids);
    return errors;
}

int kill_names(int signo, char** targets, int count, bool quiet)
{
    int errors = 0;
    long me = ::getpid();
    for (int i = 0; i < count; ++i) {
        long* pids = find_pid_by_name(targets[i]);
        if (pids[0] == -1) {
            if (!quiet)
                zx_error_msg("%s: no process killed", targets[i]);
            ++errors;
        }
        for (long* p = pids; *p > 0; ++p) {
            if (*p == me)
                continue;
            if (::kill(static_cast<pid_t>(*p), signo) != 0) {
                if (!quiet)
                    zx_perror_msg("Could not kill pid '%ld'", *p);
                ++errors;
            }
        }
        std::free(pids);
    }
    return errors;
}

} // namespace

int kill_main(int argc, char** argv)
{
    bool killall = std::strcmp(zx_applet_name, "killall") == 0;
    if (argc < 2)
        zx_show_usage();
    int signo = SIGTERM;
    bool quiet = false;
    int first = 1;
    if (argv[1][0] == '-') {
        if (std::strcmp(argv[1], "-l") == 0) {
            if (argc == 2)
                zx_fflush_stdout_and_exit(list_signals());
            for (int i = 2; i < argc; ++i) {
                int n;
                if (const char* text = u_signal_names(argv[i], &n, -1))
                    std::puts(text);
            }
            zx_fflush_stdout_and_exit(0);
        }
        if (std::strcmp(argv[1], "-q") == 0) {
            quiet = true;
            first = 2;
        }
        if (first < argc && argv[first][0] == '-') {
            const char* name = argv[first] + 1;
            if (!u_signal_names(name, &signo, 1))
                zx_error_msg_and_die("bad signal name '%s'", name);
            ++first;
        }
    }
    // A signal with nothing to send it to is a mistake, not a success.
    if (first >= argc)
        zx_show_usage();
    char** targets = argv + first;
    int count = argc - first;
    int errors = killall ? kill_names(signo, targets, count, quiet) : kill_pids(signo, targets, count);
    // The status counts the errors, but no count may wrap to the 0 of success.
    zx_fflush_stdout_and_exit(errors > 255 ? 255 : errors);
}

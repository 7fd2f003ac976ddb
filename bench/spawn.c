/* The benchmark runner's launcher: runs one command once and reports its wall time and
 * peak memory. Started from Python, a child's ru_maxrss would include the Python image
 * it was spawned from; started from this small static program, it does not.
 *
 *   spawn RESULT-FD ARGV0 PATH [ARGS...]
 * runs PATH with argv[0] = ARGV0 and the launcher's standard streams, then writes
 * "<nanoseconds> <ru_maxrss KB> <exit code or -signal>\n" to RESULT-FD. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    int out = atoi(argv[1]);
    char *path = argv[3];
    argv[3] = argv[2];
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = vfork();
    if (pid == 0) {
        close(out);
        execv(path, argv + 3);
        _exit(127);
    }
    if (pid < 0)
        return 2;
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) != pid)
        return 2;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    long long ns = (long long)(t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    dprintf(out, "%lld %ld %d\n", ns, ru.ru_maxrss, code);
    return 0;
}

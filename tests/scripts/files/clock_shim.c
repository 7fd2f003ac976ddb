/* Test-only LD_PRELOAD shim: records clock_settime calls instead of setting the clock.
 * CLOCK_SHIM_LOG names the log ("loaded" when the shim is in the process, one line per
 * call); CLOCK_SHIM_ERRNO makes every call fail with that error number. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

static void shim_log(const char *fmt, long long a, long long b, long long c)
{
    const char *path = getenv("CLOCK_SHIM_LOG");
    if (!path)
        return;
    FILE *f = fopen(path, "a");
    if (!f)
        return;
    fprintf(f, fmt, a, b, c);
    fclose(f);
}

__attribute__((constructor)) static void shim_loaded(void)
{
    shim_log("loaded\n", 0, 0, 0);
}

static int shim_result(void)
{
    const char *e = getenv("CLOCK_SHIM_ERRNO");
    if (e && *e) {
        errno = atoi(e);
        return -1;
    }
    return 0;
}

int clock_settime(clockid_t clock, const struct timespec *ts)
{
    shim_log("clock_settime clock=%lld sec=%lld nsec=%lld\n", (long long)clock,
             (long long)ts->tv_sec, (long long)ts->tv_nsec);
    return shim_result();
}

/* Never let another way of setting the clock through either. */
int settimeofday(const struct timeval *tv, const struct timezone *tz)
{
    (void)tz;
    shim_log("settimeofday sec=%lld usec=%lld%.0lld\n", tv ? (long long)tv->tv_sec : -1,
             tv ? (long long)tv->tv_usec : -1, 0);
    return shim_result();
}

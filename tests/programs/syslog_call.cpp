// A test program for the log socket: sends messages through the C library's own
// openlog and syslog calls, as every other program on the device does.
//   syslog_call IDENT PRIORITY COUNT TEXT
// Logs "TEXT N" COUNT times (N from 1) at PRIORITY (a number) under IDENT, then closes
// the log; prints nothing, exits 0.
#include <cstdio>
#include <cstdlib>
#include <syslog.h>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fputs("usage: syslog_call IDENT PRIORITY COUNT TEXT\n", stderr);
        return 2;
    }
    const int priority = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    openlog(argv[1], 0, LOG_USER);
    for (int i = 1; i <= count; ++i)
        syslog(priority, "%s %d", argv[4], i);
    closelog();
    return 0;
}

// klogd: copies the kernel's log messages into the system log, each at its own level.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/klog.h>
#include <syslog.h>
#include <unistd.h>

#include "common/xfuncs.h"
#include "logging/klog_lines.h"
#include "platform/klog.h"

namespace {

constexpr int klog_buffer_bytes = 4096;

volatile sig_atomic_t exit_due = 0;
void on_exit_signal(int) { exit_due = 1; }

[[noreturn]] void exit_steps()
{
    (void)zx_platform_klog_control(7, nullptr, 0);   // console messages on again
    klogctl(0, nullptr, 0);
    syslog(LOG_NOTICE, "Kernel log daemon exiting.");
    exit(0);
}

void log_line(void*, int level, const char* text) { syslog(level, "%s", text); }

} // namespace

int klogd_main(int argc, char** argv)
{
    int console_level = 0;
    bool foreground = false;
    int c;
    while ((c = getopt(argc, argv, "c:n")) > 0) {
        switch (c) {
        case 'c':
            if (optarg[0] < '1' || optarg[0] > '8' || optarg[1] != '\0')
                zx_show_usage();
            console_level = optarg[0] - '0';
            break;
        case 'n':
            foreground = true;
            break;
        default:
            zx_show_usage();
        }
    }
    if (!foreground && daemon(0, 1) < 0)
        zx_perror_msg_and_die("daemon");

    openlog("kernel", 0, LOG_KERN);
    // Handlers set a flag only; the blocking read returns EINTR (no SA_RESTART).
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_exit_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGHUP, SIG_IGN);

    klogctl(1, nullptr, 0);
    if (console_level)
        (void)zx_platform_klog_control(8, nullptr, console_level);
    syslog(LOG_NOTICE, "klogd started: Zentrix v1.00 (2014.09.24-02:53+0000)");

    char buffer[klog_buffer_bytes];
    std::size_t kept = 0;   // an unfinished line carried over from the last read
    for (;;) {
        if (exit_due)
            exit_steps();
        const int n = klogctl(2, buffer + kept, static_cast<int>(sizeof buffer - 1 - kept));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            syslog(LOG_ERR, "klogd: Error return from sys_sycall: %d - %m.\n", err);
            exit(1);
        }
        const std::size_t length = kept + static_cast<std::size_t>(n);
        std::size_t rest = zx::klog_split(buffer, length, log_line, nullptr);
        kept = length - rest;
        if (kept == sizeof buffer - 1) {
            // a line as long as the buffer is logged as it is: the byte kept free
            // after it ends it
            buffer[kept] = '\n';
            rest = zx::klog_split(buffer, kept + 1, log_line, nullptr);
            kept = 0;
        }
        std::memmove(buffer, buffer + rest, kept);
    }
}

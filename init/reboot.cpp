// reboot, and kill_init: the signal that asks the running init to act.
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "common/getopt_ulflags.h"
#include "common/procps.h"
#include "common/xfuncs.h"
#include "init/init.h"

int kill_init(int sig)
{
    long* pids = find_pid_by_name("init");
    if (pids[0] <= 0) {
        std::free(pids);
        pids = find_pid_by_name("linuxrc");
    }
    if (pids[0] <= 0)
        zx_error_msg_and_die("no process killed");
    int r = kill(static_cast<pid_t>(pids[0]), sig);
    std::free(pids);
    return r;
}

int reboot_main(int argc, char** argv)
{
    constexpr const char* opts = "d:";
    char* delay = nullptr;
    std::uint32_t opt = zx_getopt_ulflags(argc, argv, opts, &delay);
    if (opt & zx::opt_bit(opts, 'd')) {
        // A negative delay would wrap to a sleep of many years: it means no delay.
        int seconds = std::atoi(delay);
        if (seconds > 0)
            sleep(static_cast<unsigned>(seconds));
    }
    return kill_init(SIGTERM) == 0 ? 0 : 255;
}

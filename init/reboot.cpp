// reboot, and kill_init: the signal that asks the running init to act.
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "common/getopt_ulflags.h"
#include "common/procps.h"
#include "common/xfuncs.h"
#include "init/init.h"

namespace {

// The first process of that name other than this one ("init -q" is named init too, and
// must not signal itself when no init runs); 0 for none.
long other_process_named(const char* name)
{
    long* pids = find_pid_by_name(name);
    long self = getpid();
    long found = 0;
    for (long* p = pids; *p > 0 && !found; ++p)
        if (*p != self)
            found = *p;
    std::free(pids);
    return found;
}

} // namespace

int kill_init(int sig)
{
    long pid = other_process_named("init");
    if (!pid)
        pid = other_process_named("linuxrc");
    if (!pid)
        zx_error_msg_and_die("no process killed");
    return kill(static_cast<pid_t>(pid), sig);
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

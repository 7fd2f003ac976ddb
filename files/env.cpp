// env: prints the environment, or runs a command in a changed one.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/getopt_ulflags.h"
#include "common/xfuncs.h"

// Edits its own environment in place, removals before assignments, then either replaces itself
// with the command or prints what is left. The leading + stops option parsing at the first
// operand, so the command keeps its own options.
static constexpr char env_opts[] = "+iu:";

static constinit const struct option env_long_options[] = {
    {"ignore-environment", no_argument, nullptr, 'i'},
    {"unset", required_argument, nullptr, 'u'},
    {nullptr, 0, nullptr, 0},
};

int env_main(int argc, char** argv)
{
    llist_t* unset_names = nullptr;
    zx_opt_complementaly = "u*";
    zx_applet_long_options = env_long_options;
    std::uint32_t opt = zx_getopt_ulflags(argc, argv, env_opts, &unset_names);
    argv += optind;
    if (*argv && std::strcmp(*argv, "-") == 0) {
        opt |= zx::opt_bit(env_opts, 'i');
        ++argv;
    }
    if (opt & zx::opt_bit(env_opts, 'i')) {
        clearenv();
    } else {
        for (llist_t* n = unset_names; n; n = n->link)
            unsetenv(n->data);
    }
    // putenv keeps the pointer rather than a copy; argv's strings last as long as the process, so
    // this holds.
    for (; *argv && std::strchr(*argv, '='); ++argv)
        if (putenv(*argv) != 0)
            zx_perror_msg_and_die("putenv");

    if (*argv) {
        execvp(*argv, argv);
        // Reached only when execvp failed; errno is saved before reporting can change it.
        int failure = errno;
        zx_perror_msg("%s", *argv);
        return failure == ENOENT ? 127 : 126;
    }
    // environ may be null after clearenv.
    for (char** e = environ; e && *e; ++e)
        puts(*e);
    zx_fflush_stdout_and_exit(0);
}

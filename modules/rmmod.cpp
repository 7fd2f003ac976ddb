// rmmod: unloads kernel modules by name, or every unused one.
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "common/diag.h"
#include "common/getopt_ulflags.h"
#include "platform/modules.h"

namespace {

constexpr char rmmod_opts[] = "afw";
constexpr auto opt_all = zx::opt_bit(rmmod_opts, 'a');
constexpr auto opt_force = zx::opt_bit(rmmod_opts, 'f');
constexpr auto opt_wait = zx::opt_bit(rmmod_opts, 'w');

// The kernel keeps module names in a field of 64 bytes less a long, NUL included, and
// cuts a longer name it is given: that would name another module.
constexpr std::size_t module_name_max = 64 - sizeof(unsigned long) - 1;

} // namespace

int rmmod_main(int argc, char** argv)
{
    std::uint32_t opts = zx_getopt_ulflags(argc, argv, rmmod_opts);
    // The kernel's unload flags: do not wait for users to go, refuse a module in use.
    unsigned flags = O_NONBLOCK | O_EXCL;
    if (opts & opt_force)
        flags |= O_TRUNC;
    if (opts & opt_wait)
        flags &= ~static_cast<unsigned>(O_NONBLOCK);
    if (opts & opt_all) {
        // No name: the kernel removes every unused module (a kernel without that
        // request answers EFAULT, which is no failure either).
        if (zx_platform_delete_module(nullptr, flags) != 0 && errno != EFAULT)
            zx_perror_msg_and_die("rmmod");
        return 0;
    }
    if (optind >= argc)
        zx_show_usage();

    int status = 0;
    for (int i = optind; i < argc; ++i) {
        const char* arg = argv[i];
        const char* base = std::strrchr(arg, '/');
        base = base ? base + 1 : arg;
        std::size_t len = std::strcspn(base, ".");
        if (len > module_name_max) {
            errno = ENAMETOOLONG;
            zx_perror_msg("%s", arg);
            status = 1;
            continue;
        }
        char name[module_name_max + 1];
        for (std::size_t k = 0; k < len; ++k)
            name[k] = base[k] == '-' ? '_' : base[k];
        name[len] = '\0';
        if (zx_platform_delete_module(name, flags) != 0) {
            zx_perror_msg("%s", arg);
            status = 1;
        }
    }
    return status;
}

// uname: the kernel's system name, node name, release, version and machine.
#include <cstdio>
#include <sys/utsname.h>

#include "common/getopt_ulflags.h"
#include "common/xfuncs.h"

static constexpr char uname_opts[] = "snrvmpa";

int uname_main(int argc, char** argv)
{
    std::uint32_t opt = zx_getopt_ulflags(argc, argv, uname_opts);
    if (optind != argc)
        zx_show_usage();
    if (opt & zx::opt_bit(uname_opts, 'a'))
        opt |= zx::opt_bits(uname_opts, "snrvmp");
    if (!(opt & zx::opt_bits(uname_opts, "snrvmp")))
        opt = zx::opt_bit(uname_opts, 's');

    struct utsname u;
    if (uname(&u) < 0)
        zx_error_msg_and_die("cannot get system name");
    // In bit order s, n, r, v, m, p: the fixed order of the output.
    const char* fields[] = {u.sysname, u.nodename, u.release, u.version, u.machine, "unknown"};
    const char* separator = "";
    for (unsigned i = 0; i < 6; ++i) {
        if (!(opt & 1u << i))
            continue;
        fputs(separator, stdout);
        fputs(fields[i], stdout);
        separator = " ";
    }
    putchar('\n');
    zx_fflush_stdout_and_exit(0);
}

// mkdir: creates directories, with -p their parents too, with -m an exact mode.
#include <sys/stat.h>

#include "common/getopt_ulflags.h"
#include "common/make_directory.h"
#include "common/mode.h"
#include "common/xfuncs.h"

// The mode and the flags are worked out once and shared by all operands; a directory that fails
// sets the status to 1 and the loop goes on.
static constexpr char mkdir_opts[] = "m:p";

static constinit const struct option mkdir_long_options[] = {
    {"mode", required_argument, nullptr, 'm'},
    {"parents", no_argument, nullptr, 'p'},
    {nullptr, 0, nullptr, 0},
};

int mkdir_main(int argc, char** argv)
{
    char* mode_text = nullptr;
    zx_applet_long_options = mkdir_long_options;
    std::uint32_t opt = zx_getopt_ulflags(argc, argv, mkdir_opts, &mode_text);
    // -1 stands for no -m, since 0 is itself a mode that -m can ask for.
    long mode = -1;
    if (opt & zx::opt_bit(mkdir_opts, 'm')) {
        mode_t m = 0777;
        if (!zx_parse_mode(mode_text, &m))
            zx_error_msg_and_die("invalid mode `%s'", mode_text);
        mode = m;
    }
    int flags = (opt & zx::opt_bit(mkdir_opts, 'p')) ? FILE_OP_RECURSIVE : 0;
    argv += optind;
    // Checked after the options are skipped, so `mkdir -p` alone gets the usage text.
    if (!*argv)
        zx_show_usage();
    int status = 0;
    for (; *argv; ++argv)
        if (zx_make_directory(*argv, mode, flags) < 0)
            status = 1;
    return status;
}

// rm: removes files and, with -r, whole trees through remove_file.
#include <cstring>

#include "common/getopt_ulflags.h"
#include "common/paths.h"
#include "common/remove_file.h"
#include "common/xfuncs.h"

// Options become one set of flags, then the last path component of each operand is checked before
// remove_file gets the whole path. A refused or failed operand sets the status to 1 without
// stopping the rest.
static constexpr char rm_opts[] = "fiRr";

static bool is_dot_or_dotdot(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

int rm_main(int argc, char** argv)
{
    // Has to be set before the parse: -f and -i switch each other off, so the later one wins.
    zx_opt_complementaly = "f-i:i-f";
    std::uint32_t opt = zx_getopt_ulflags(argc, argv, rm_opts);
    argv += optind;
    if (!*argv) {
        // With -f an empty operand list, such as a glob that matched nothing in a script, counts
        // as success.
        if (opt & zx::opt_bit(rm_opts, 'f'))
            return 0;
        zx_show_usage();
    }
    int flags = 0;
    if (opt & zx::opt_bit(rm_opts, 'f'))
        flags |= FILE_OP_FORCE;
    if (opt & zx::opt_bit(rm_opts, 'i'))
        flags |= FILE_OP_INTERACTIVE;
    if (opt & zx::opt_bits(rm_opts, "Rr"))
        flags |= FILE_OP_RECURSIVE;

    int status = 0;
    for (; *argv; ++argv) {
        const char* last = zx_get_last_path_component(*argv);
        if (is_dot_or_dotdot(last)) {
            zx_error_msg("cannot remove `.' or `..'");
            status = 1;
            continue;
        }
        // Removing the root directory's tree is never what a script meant.
        if ((flags & FILE_OP_RECURSIVE) && std::strcmp(last, "/") == 0) {
            zx_error_msg("cannot remove `/'");
            status = 1;
            continue;
        }
        if (remove_file(*argv, flags) < 0)
            status = 1;
    }
    return status;
}

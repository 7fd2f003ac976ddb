// cp: copies files, links and trees through copy_file.
#include <cstdlib>
#include <sys/stat.h>

#include "common/copy_file.h"
#include "common/getopt_ulflags.h"
#include "common/paths.h"
#include "common/xfuncs.h"

// Turns the option letters into copy_file's flag word, then calls copy_file for each source. With
// exactly two operands both are examined first, to decide whether the second is the copy's own
// name or a directory to copy into. Otherwise the loop appends each source's last component to the
// last operand, and a failed source sets the status without stopping the rest.
static constexpr char cp_opts[] = "pdRfiar";
// The first five option bits are copy_file's own flags.
static_assert(zx::opt_bit(cp_opts, 'p') == FILE_OP_PRESERVE_STATUS);
static_assert(zx::opt_bit(cp_opts, 'd') == FILE_OP_DEREFERENCE);
static_assert(zx::opt_bit(cp_opts, 'R') == FILE_OP_RECURSIVE);
static_assert(zx::opt_bit(cp_opts, 'f') == FILE_OP_FORCE);
static_assert(zx::opt_bit(cp_opts, 'i') == FILE_OP_INTERACTIVE);

int cp_main(int argc, char** argv)
{
    std::uint32_t opt = zx_getopt_ulflags(argc, argv, cp_opts);
    // The inversion below then clears the dereference bit: 32 | 7 = 39, 39 ^ 2 = 37, and masking
    // with 31 leaves 5, preserve and recursive.
    if (opt & zx::opt_bit(cp_opts, 'a'))
        opt |= zx::opt_bits(cp_opts, "pdR");
    if (opt & zx::opt_bit(cp_opts, 'r'))
        opt |= FILE_OP_RECURSIVE;
    // -d means "do not dereference": the flag is its inverse.
    int flags = static_cast<int>((opt ^ FILE_OP_DEREFERENCE) & zx::opt_bits(cp_opts, "pdRfi"));

    argv += optind;
    int count = argc - optind;
    if (count < 2)
        zx_show_usage();
    char* dest = argv[count - 1];

    if (count == 2) {
        struct stat source_stat, dest_stat;
        int source_kind = cp_mv_stat2(argv[0], &source_stat,
                                      (flags & FILE_OP_DEREFERENCE) ? stat : lstat);
        if (source_kind < 0)
            return 1;
        int dest_kind = cp_mv_stat(dest, &dest_stat);
        if (dest_kind < 0)
            return 1;
        bool into_directory = source_kind == ZX_STAT_DIRECTORY || dest_kind == ZX_STAT_DIRECTORY;
        // A tree copied to a name that does not exist takes that name: cp -R a b makes b, not b/a.
        if (source_kind == ZX_STAT_DIRECTORY && (flags & FILE_OP_RECURSIVE)
            && dest_kind == ZX_STAT_MISSING)
            into_directory = false;
        if (!into_directory)
            return copy_file(argv[0], dest, flags) < 0;
    }

    int status = 0;
    for (int i = 0; i < count - 1; ++i) {
        char* target = concat_path_file(dest, zx_get_last_path_component(argv[i]));
        if (copy_file(argv[i], target, flags) < 0)
            status = 1;
        free(target);
    }
    return status;
}

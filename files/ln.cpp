// ln: makes hard or symbolic links, one per target, at a name or in a directory.
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "common/getopt_ulflags.h"
#include "common/paths.h"
#include "common/xfuncs.h"

static constexpr char ln_opts[] = "sfn";

// With -f the old link path is unlinked first: when it is the very file the new link
// would lead to, that would destroy the only copy, so it is refused instead.
static bool is_same_as_target(const char* target, const char* link_path, bool symbolic)
{
    struct stat link_stat, target_stat;
    if (lstat(link_path, &link_stat) < 0)
        return false;
    int found;
    if (symbolic && target[0] != '/') {
        // A symbolic link's text is read from the directory the link is in.
        char* copy = zx_xstrdup(link_path);
        char* slash = std::strrchr(copy, '/');
        if (slash)
            slash[1] = '\0';
        char* resolved = slash ? concat_path_file(copy, target) : zx_xstrdup(target);
        found = stat(resolved, &target_stat);
        free(resolved);
        free(copy);
    } else {
        found = stat(target, &target_stat);
    }
    return found == 0 && link_stat.st_dev == target_stat.st_dev
        && link_stat.st_ino == target_stat.st_ino;
}

// Makes one link; false after reporting.
static bool make_link(const char* target, const char* link_path, std::uint32_t opt)
{
    bool symbolic = opt & zx::opt_bit(ln_opts, 's');
    struct stat st;
    if (!symbolic && stat(target, &st) < 0) {
        zx_perror_msg("%s", target);
        return false;
    }
    if (opt & zx::opt_bit(ln_opts, 'f')) {
        if (is_same_as_target(target, link_path, symbolic)) {
            zx_error_msg("`%s' and `%s' are the same file", target, link_path);
            return false;
        }
        unlink(link_path);
    }
    if ((symbolic ? symlink(target, link_path) : link(target, link_path)) < 0) {
        zx_perror_msg("%s", link_path);
        return false;
    }
    return true;
}

int ln_main(int argc, char** argv)
{
    std::uint32_t opt = zx_getopt_ulflags(argc, argv, ln_opts);
    argv += optind;
    int count = argc - optind;
    if (count == 0)
        zx_show_usage();

    char* last;
    int targets = count - 1;
    if (count == 1) {
        // A single target is linked in the working directory under its own name.
        last = zx_get_last_path_component(zx_xstrdup(argv[0]));
        targets = 1;
    } else {
        last = argv[count - 1];
    }

    int status = 0;
    for (int i = 0; i < targets; ++i) {
        if (count == 1 || !is_directory(last, !(opt & zx::opt_bit(ln_opts, 'n')), nullptr)) {
            status |= !make_link(argv[i], last, opt);
            continue;
        }
        char* copy = zx_xstrdup(argv[i]);
        char* link_path = concat_path_file(last, zx_get_last_path_component(copy));
        status |= !make_link(argv[i], link_path, opt);
        free(link_path);
        free(copy);
    }
    return status;
}

// chmod: changes permission bits by octal or symbolic mode, with -R through whole trees.
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "common/mode.h"
#include "common/paths.h"
#include "common/recursive_action.h"
#include "common/xfuncs.h"

namespace {

struct chmod_job {
    const char* mode_text;
    const char* operand;   // the path the walk started from
    bool recursive;
};

// Applies the mode to one path of the walk.
int change_mode(const char* path, struct stat* status, void* user_data)
{
    const auto* job = static_cast<const chmod_job*>(user_data);
    struct stat target;
    if (S_ISLNK(status->st_mode)) {
        // Links met inside a tree are left alone: chmod on them would change whatever
        // they point to, possibly far outside the tree. A link given by name is followed.
        if (std::strcmp(path, job->operand) != 0)
            return ZX_ACTION_OK;
        if (stat(path, &target) < 0) {
            zx_perror_msg("%s", path);
            return ZX_ACTION_FAIL;
        }
        status = &target;
    }
    mode_t mode = status->st_mode;
    if (!zx_parse_mode(job->mode_text, &mode))
        zx_error_msg_and_die("invalid mode: %s", job->mode_text);
    if (chmod(path, mode) == 0)
        return ZX_ACTION_OK;
    // The walk itself reports a directory whose callback failed during a descent.
    if (!(job->recursive && S_ISDIR(status->st_mode)))
        zx_perror_msg("%s", path);
    return ZX_ACTION_FAIL;
}

bool is_r_option(const char* arg)
{
    if (arg[0] != '-' || arg[1] != 'R')
        return false;
    if (arg[1 + std::strspn(arg + 1, "R")] != '\0')
        zx_show_usage();
    return true;
}

} // namespace

int chmod_main(int argc, char** argv)
{
    bool recursive = false;
    bool options_done = false;
    char** collected = argv + 1;   // compacted in place: mode, then files
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if (!options_done && arg[0] == '-') {
            if (std::strcmp(arg, "--") == 0) {
                options_done = true;
                continue;
            }
            if (is_r_option(arg)) {
                recursive = true;
                continue;
            }
            // "-w" as the first word is a mode, not an option.
            if (count != 0)
                zx_show_usage();
        }
        collected[count++] = arg;
    }
    if (count < 2)
        zx_show_usage();

    chmod_job job{collected[0], nullptr, recursive};
    // A bad mode is refused before any file is touched.
    mode_t probe = 0;
    if (!zx_parse_mode(job.mode_text, &probe))
        zx_error_msg_and_die("invalid mode: %s", job.mode_text);

    int status = 0;
    for (int i = 1; i < count; ++i) {
        char* path = collected[i];
        char* walk_from = nullptr;
        struct stat st;
        // A link to a directory named on the command line is walked as that directory.
        if (recursive && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)
            && is_directory(path, 1, nullptr))
            walk_from = concat_path_file(path, "");
        job.operand = walk_from ? walk_from : path;
        if (!recursive_action(job.operand, recursive, 0, 0, change_mode, change_mode, &job))
            status = 1;
        free(walk_from);
    }
    return status;
}

// The generic tree walker: a callback for each file and each directory, before or
// after the directory's entries.
#include "common/recursive_action.h"

#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

#include "common/diag.h"
#include "common/paths.h"
#include "common/handle.h"

// Walks a tree by calling itself on each entry and handing the path with its status to one of two
// callbacks. A failed entry is remembered in status while its siblings are still visited; a
// directory callback that fails before descent abandons that directory. The user_data pointer is
// passed down unchanged, so callbacks can gather state in it.
int recursive_action(const char* path, int recurse, int follow_links, int depth_first,
                     zx_tree_action file_action, zx_tree_action dir_action, void* user_data)
{
    struct stat st;
    if ((follow_links ? stat(path, &st) : lstat(path, &st)) != 0) {
        zx_perror_msg("%s", path);
        return 0;
    }
    if (!S_ISDIR(st.st_mode))   // a link that is not followed counts as a file too
        return file_action ? file_action(path, &st, user_data) : 1;
    if (!recurse)
        return dir_action ? dir_action(path, &st, user_data) : 1;

    if (dir_action && !depth_first) {
        int result = dir_action(path, &st, user_data);
        if (result == ZX_ACTION_FAIL) {
            zx_perror_msg("%s", path);
            return 0;
        }
        if (result == ZX_ACTION_SKIP)
            return 1;
    }
    zx::unique_dir dir(opendir(path));
    if (!dir) {
        zx_perror_msg("%s", path);
        return 0;
    }
    int status = 1;
    const int follow_inside = follow_links == ZX_FOLLOW_OPERAND ? ZX_FOLLOW_NONE : follow_links;
    while (struct dirent* entry = zx_next_entry(dir.get())) {
        char* child = concat_subpath_file(path, entry->d_name);
        if (!child)
            continue;
        if (!recursive_action(child, 1, follow_inside, depth_first, file_action, dir_action,
                              user_data))
            status = 0;
        free(child);
    }
    // The last zx_next_entry call cleared errno before reading, so a value here comes from that
    // read and not from a callback; nothing may be put between the loop and this test.
    if (errno) {
        zx_perror_msg("%s", path);
        status = 0;
    }
    // The directory is closed before the late callback runs, so the callback never acts on one
    // this level still holds open.
    dir.reset();
    if (dir_action && depth_first) {
        if (dir_action(path, &st, user_data) == ZX_ACTION_FAIL) {
            zx_perror_msg("%s", path);
            return 0;
        }
    }
    return status;
}

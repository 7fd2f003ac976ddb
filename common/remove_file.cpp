// Removing one file or a whole tree for rm, asking first where the flags or a
// write-protected file at a terminal call for it.
#include "common/remove_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/strutil.h"
#include "common/paths.h"
#include "common/handle.h"

namespace {

// Deletes a path after lstat has told whether it is a directory, so a link named by the path is
// itself unlinked and its target left alone. remove_directory empties a directory by calling
// remove_file on each child with the same flags, and then removes the directory. A failing child
// makes the result -1, but its siblings are still tried.
bool asks_because_protected(const char* path, int flags)
{
    return !(flags & FILE_OP_FORCE) && isatty(STDIN_FILENO) && access(path, W_OK) != 0;
}

// The question goes to standard error without a line end; the answer is a line of input.
bool ask(const char* question, ...) ZX_PRINTF(1, 2);
bool ask(const char* question, ...)
{
    va_list args;
    va_start(args, question);
    vfprintf(stderr, question, args);
    va_end(args);
    return zx_ask_confirmation() != 0;
}

int remove_directory(const char* path, int flags)
{
    // Declining here leaves the whole subtree untouched, since nothing has been opened or removed
    // yet.
    if (asks_because_protected(path, flags) || (flags & FILE_OP_INTERACTIVE)) {
        if (!ask("%s: descend into directory `%s'? ", zx_applet_name, path))
            return 0;
    }
    // O_NOFOLLOW: a directory swapped for a link since the lstat is not descended.
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // On success the stream owns fd and closes it; if fdopendir fails, fd still belongs to this
    // function and is closed by hand below.
    zx::unique_dir dir(fd >= 0 ? fdopendir(fd) : nullptr);
    if (!dir) {
        // close may change errno, so the reason for the failed open is kept for the message.
        int err = errno;
        if (fd >= 0)
            close(fd);
        errno = err;
        zx_perror_msg("unable to open `%s'", path);
        return -1;
    }
    int status = 0;
    while (struct dirent* entry = zx_next_entry(dir.get())) {
        char* child = concat_subpath_file(path, entry->d_name);
        if (!child)
            continue;
        if (remove_file(child, flags) < 0)
            status = -1;
        free(child);
    }
    if (errno) {
        zx_perror_msg("unable to open `%s'", path);
        status = -1;
    }
    // release gives up ownership first, otherwise the destructor would close the stream a second
    // time.
    if (closedir(dir.release()) != 0) {
        zx_perror_msg("unable to close `%s'", path);
        return -1;
    }
    if (flags & FILE_OP_INTERACTIVE) {
        if (!ask("%s: remove directory `%s'? ", zx_applet_name, path))
            return status;
    }
    if (rmdir(path) != 0) {
        zx_perror_msg("unable to remove `%s'", path);
        return -1;
    }
    return status;
}

} // namespace

int remove_file(const char* path, int flags)
{
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno != ENOENT) {
            zx_perror_msg("unable to stat `%s'", path);
            return -1;
        }
        // With force, a path that is already gone counts as removed.
        if (flags & FILE_OP_FORCE)
            return 0;
        zx_perror_msg("cannot remove `%s'", path);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        if (!(flags & FILE_OP_RECURSIVE)) {
            zx_error_msg("%s: is a directory", path);
            return -1;
        }
        return remove_directory(path, flags);
    }
    // access follows links and would judge the target's permissions, so a link is asked about only
    // in interactive mode.
    if ((!S_ISLNK(st.st_mode) && asks_because_protected(path, flags))
        || (flags & FILE_OP_INTERACTIVE)) {
        if (!ask("%s: remove `%s'? ", zx_applet_name, path))
            return 0;
    }
    if (unlink(path) != 0) {
        zx_perror_msg("unable to remove `%s'", path);
        return -1;
    }
    return 0;
}

// Directory creation for mkdir: one directory, or with its missing parents.
#include "common/make_directory.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#include "common/diag.h"
#include "common/paths.h"
#include "common/xfuncs.h"

int zx_make_directory(const char* path_in, long mode, int flags)
{
    const mode_t old_umask = umask(0);
    // Created parents stay usable by their owner whatever the umask says.
    umask(mode == -1 ? old_umask : (old_umask & ~0300));

    // The text is cut after each run of slashes that ends a component and mended again.
    char* path = zx_xstrdup(path_in);
    char* s = path;
    const char* fail_msg = "create";
    for (;;) {
        char c = '\0';
        if (flags & FILE_OP_RECURSIVE) {
            while (*s) {
                if (*s == '/') {
                    while (*++s == '/') {
                    }
                    c = *s;
                    *s = '\0';
                    break;
                }
                ++s;
            }
        }
        // The final directory is never more open than asked for, not even until the chmod.
        const mode_t create_mode = (c == '\0' && mode != -1) ? (mode & 0777) : 0777;
        if (mkdir(path, create_mode) != 0) {
            int err = errno;
            if (err != EEXIST || !(flags & FILE_OP_RECURSIVE) || !is_directory(path, 1, nullptr)) {
                umask(old_umask);
                errno = err;
                break;
            }
            if (c == '\0') {   // the whole path exists already: nothing to change
                umask(old_umask);
                free(path);
                return 0;
            }
        }
        if (c == '\0') {
            umask(old_umask);
            // The final mode is set exactly: bits the directory inherited (a parent's
            // set-group-ID) do not stay.
            const mode_t final_mode = mode == -1 ? (0777 & ~old_umask) : static_cast<mode_t>(mode);
            if (chmod(path, final_mode) != 0) {
                fail_msg = "set permissions of";
                break;
            }
            free(path);
            return 0;
        }
        *s = c;
    }
    zx_perror_msg("Cannot %s directory `%s'", fail_msg, path);
    free(path);
    return -1;
}

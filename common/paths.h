// Path joining and normalisation, link text, the working directory and the stat
// helpers of cp and mv.
#pragma once

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

// dir + "/" + name (no doubled slash; leading slashes of name skipped); a null dir is empty.
[[nodiscard]] char* concat_path_file(const char* dir, const char* name);
// The same, but null when name is "." or "..".
[[nodiscard]] char* concat_subpath_file(const char* dir, const char* name);
// A newly allocated absolute path without ".", "..", doubled or trailing slashes.
[[nodiscard]] char* zx_simplify_path(const char* path);
// The last component of path, cutting trailing slashes off the caller's text; all
// slashes give "/", an empty text gives "".
char* zx_get_last_path_component(char* path);
// The link text, newly allocated, or null after reporting.
[[nodiscard]] char* xreadlink(const char* path);
// The working directory. A given buffer must come from xmalloc with at least 4098
// bytes (it may be grown); null allocates one. Null after reporting.
[[nodiscard]] char* xgetcwd(char* buffer);
// 1 when path is a directory (stat or lstat into stat_out, which may be null), else 0.
int is_directory(const char* path, int follow_links, struct stat* stat_out);

// cp_mv_stat results.
enum : int {
    ZX_STAT_ERROR = -1,
    ZX_STAT_MISSING = 0,
    ZX_STAT_FILE = 1,
    ZX_STAT_DIRECTORY = 3,
};
using zx_stat_function = int (*)(const char* path, struct stat* status);
// 0 missing, 1 not a directory, 3 a directory, -1 after reporting another error.
int cp_mv_stat2(const char* path, struct stat* stat_out, zx_stat_function stat_function);
int cp_mv_stat(const char* path, struct stat* stat_out);

// readdir that tells the end of the directory (null, errno 0) from a failure (null,
// errno set): a failed read must not pass for an empty rest of the directory.
inline struct dirent* zx_next_entry(DIR* dir)
{
    errno = 0;
    return readdir(dir);
}

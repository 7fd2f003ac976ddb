// Path joining and normalisation, link text, the working directory and the stat
// helpers that cp and mv classify their operands with.
#include "common/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/diag.h"
#include "common/xfuncs.h"

// Joins, cleans and examines path text. The joined, simplified and link paths are new allocations
// that the caller frees, while zx_get_last_path_component edits the caller's text and returns a
// pointer into it. zx_simplify_path first makes a relative path absolute by joining it to the
// working directory, then squeezes the result in place. The stat helpers reduce a struct stat to a
// small result code.
char* concat_path_file(const char* dir, const char* name)
{
    if (!dir)
        dir = "";
    while (*name == '/')
        ++name;
    size_t len = strlen(dir);
    const char* slash = (len && dir[len - 1] == '/') ? "" : "/";
    char* joined;
    zx_xasprintf(&joined, "%s%s%s", dir, slash, name);
    return joined;
}

static bool dot_or_dotdot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

char* concat_subpath_file(const char* dir, const char* name)
{
    // The tree walkers skip an entry when they get null here; without that they would re-enter the
    // directory itself and climb into its parent.
    if (dot_or_dotdot(name))
        return nullptr;
    return concat_path_file(dir, name);
}

char* zx_simplify_path(const char* path)
{
    char* s;
    if (*path == '/') {
        s = zx_xstrdup(path);
    } else {
        char* cwd = xgetcwd(nullptr);
        if (!cwd)
            cwd = zx_xstrdup("/");   // already reported; resolve against the root
        s = concat_path_file(cwd, path);
        free(cwd);
    }
    // Copied onto itself; p reads, out writes (out never passes p). s[0] is '/'.
    char* out = s;
    // For "/a/b/../c", the ".." takes out back over the last slash, "b" and the slash before it,
    // leaving "/a"; the next slash and "c" then give "/a/c".
    const char* p = s;
    for (;;) {
        if (*p == '/') {
            if (out == s || out[-1] != '/')   // a doubled slash is dropped
                *out++ = '/';
            ++p;
            if (*p == '.' && (p[1] == '/' || p[1] == '\0')) {   // "."
                ++p;
                continue;
            }
            if (*p == '.' && p[1] == '.' && (p[2] == '/' || p[2] == '\0')) {   // ".."
                p += 2;
                --out;   // onto the slash just written
                while (out > s && out[-1] != '/')
                    --out;
                if (out > s)
                    --out;   // the slash before the removed component
                continue;
            }
            continue;
        }
        if (*p == '\0')
            break;
        *out++ = *p++;
    }
    // Nothing is left after "/..", so the root slash is put back; otherwise one trailing slash
    // goes, unless it is the root itself.
    if (out == s)
        *out++ = '/';
    else if (out > s + 1 && out[-1] == '/')
        --out;
    *out = '\0';
    return s;
}

char* zx_get_last_path_component(char* path)
{
    size_t len = strlen(path);
    if (len == 0)
        return path;
    while (len > 1 && path[len - 1] == '/')
        --len;
    if (len == 1 && path[0] == '/') {
        path[1] = '\0';
        return path;
    }
    path[len] = '\0';
    char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

char* xreadlink(const char* path)
{
    constexpr size_t step = 80;
    char* buffer = nullptr;
    size_t size = 0;
    ssize_t got;
    // readlink adds no NUL and does not say when it cut the text, so a full buffer means trying
    // again: 80 bytes of link text need a second round with 160. Leaving the loop guarantees room
    // for the NUL.
    do {
        size += step;
        buffer = static_cast<char*>(xrealloc(buffer, size));
        got = readlink(path, buffer, size);
        if (got < 0) {
            zx_perror_msg("%s", path);
            free(buffer);
            return nullptr;
        }
    } while (static_cast<size_t>(got) >= size);
    buffer[got] = '\0';
    return buffer;
}

char* xgetcwd(char* buffer)
{
    size_t size = 4096 + 2;
    if (!buffer)
        buffer = static_cast<char*>(xmalloc(size));
    // Growing can move the buffer and a failure frees it, so a caller that passed its own must go
    // on with the returned pointer only.
    while (!getcwd(buffer, size)) {
        if (errno != ERANGE) {
            free(buffer);
            zx_perror_msg("getcwd()");
            return nullptr;
        }
        size += 32;
        buffer = static_cast<char*>(xrealloc(buffer, size));
    }
    return buffer;
}

int is_directory(const char* path, int follow_links, struct stat* stat_out)
{
    struct stat local;
    if (!stat_out)
        stat_out = &local;
    int got = follow_links ? stat(path, stat_out) : lstat(path, stat_out);
    return got == 0 && S_ISDIR(stat_out->st_mode);
}

int cp_mv_stat2(const char* path, struct stat* stat_out, zx_stat_function stat_function)
{
    // A missing path is an answer, not an error, hence no message. A dangling link is missing
    // under stat but present under lstat.
    if (stat_function(path, stat_out) != 0) {
        if (errno == ENOENT)
            return ZX_STAT_MISSING;
        zx_perror_msg("unable to stat `%s'", path);
        return ZX_STAT_ERROR;
    }
    return S_ISDIR(stat_out->st_mode) ? ZX_STAT_DIRECTORY : ZX_STAT_FILE;
}

int cp_mv_stat(const char* path, struct stat* stat_out)
{
    return cp_mv_stat2(path, stat_out, stat);
}

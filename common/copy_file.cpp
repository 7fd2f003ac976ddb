// Copying one file or a whole tree for cp: regular files, directories, links, FIFOs,
// devices and sockets, with the owner, times and mode kept on request.
#include "common/copy_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "common/diag.h"
#include "common/strutil.h"
#include "common/paths.h"
#include "common/handle.h"
#include "common/xfuncs.h"

namespace {

// The directories being copied, innermost first, each with the directory it is copied
// to. A source met again below itself (a bind mount) is a loop; a source that is one of
// the destinations made means the copy is inside its own source.
struct dir_chain {
    dev_t dev, dest_dev;
    ino_t ino, dest_ino;
    const dir_chain* up;
};

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool in_sources(const dir_chain* chain, const struct stat& st)
{
    for (; chain; chain = chain->up)
        if (chain->dev == st.st_dev && chain->ino == st.st_ino)
            return true;
    return false;
}

bool in_destinations(const dir_chain* chain, const struct stat& st)
{
    for (; chain; chain = chain->up)
        if (chain->dest_dev == st.st_dev && chain->dest_ino == st.st_ino)
            return true;
    return false;
}

// Walking up needs only search permission where the kernel knows O_PATH; older
// kernels ignore the flag and open the directories for reading.
#ifdef O_PATH
constexpr int walk_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int walk_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Whether the existing directory dir is source or lies below it, found by walking up
// through ".." from dir to the root.
bool directory_within(const char* dir, const struct stat& source)
{
    zx::unique_fd fd(open(dir, walk_flags));
    if (!fd)
        return false;
    struct stat st;
    if (fstat(fd.get(), &st) != 0)
        return false;
    for (;;) {
        if (same_file(st, source))
            return true;
        struct stat up;
        if (fstatat(fd.get(), "..", &up, 0) != 0 || same_file(up, st))
            return false;   // the root (or an unreadable parent): not within
        zx::unique_fd next(openat(fd.get(), "..", walk_flags));
        if (!next)
            return false;
        fd = std::move(next);
        st = up;
    }
}

// The directory that will hold dest: dest's parent path, "." for a bare name.
bool dest_within_source(const char* dest, const struct stat& source)
{
    char* parent = zx_xstrdup(dest);
    size_t len = strlen(parent);
    while (len > 1 && parent[len - 1] == '/')
        parent[--len] = '\0';
    char* slash = strrchr(parent, '/');
    const char* dir = ".";
    if (slash) {
        while (slash > parent && slash[-1] == '/')
            --slash;
        slash[slash == parent ? 1 : 0] = '\0';
        dir = parent;
    }
    bool within = directory_within(dir, source);
    free(parent);
    return within;
}

// Step 4: the source's times, owner and mode onto dest; failures are reported only.
void preserve_status(const char* dest, const struct stat& src)
{
    struct timespec times[2] = {src.st_atim, src.st_mtim};
    if (utimensat(AT_FDCWD, dest, times, 0) != 0)
        zx_perror_msg("unable to preserve times of `%s'", dest);
    mode_t mode = src.st_mode & 07777;
    if (chown(dest, src.st_uid, src.st_gid) != 0) {
        zx_perror_msg("unable to preserve ownership of `%s'", dest);
        mode &= ~(S_ISUID | S_ISGID);
    }
    if (chmod(dest, mode) != 0)
        zx_perror_msg("unable to preserve permissions of `%s'", dest);
}

int copy_directory(const char* source, const char* dest, int flags, const struct stat& src,
                   bool dest_exists, const struct stat& dst, const dir_chain* chain);

int copy_regular(const char* source, const char* dest, int flags, const struct stat& src,
                 bool dest_exists)
{
    // Files are created with the permission bits only; the special bits come with -p.
    const mode_t create_mode = src.st_mode & 0777;
    zx::unique_fd in(open(source, O_RDONLY | O_CLOEXEC));
    if (!in) {
        zx_perror_msg("unable to open `%s'", source);
        return -1;
    }
    zx::unique_fd out;
    if (dest_exists) {
        if (flags & FILE_OP_INTERACTIVE) {
            zx_error_msg("overwrite `%s'? ", dest);
            if (!zx_ask_confirmation())
                return 0;
        }
        out.reset(open(dest, O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (!out) {
            if (!(flags & FILE_OP_FORCE)) {
                zx_perror_msg("unable to open `%s'", dest);
                return -1;
            }
            if (unlink(dest) != 0) {
                zx_perror_msg("unable to remove `%s'", dest);
                return -1;
            }
            dest_exists = false;
        }
    }
    if (!dest_exists) {
        out.reset(open(dest, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode));
        if (!out) {
            zx_perror_msg("unable to open `%s'", dest);
            return -1;
        }
    }
    int status = 0;
    if (zx_copyfd_eof(in.get(), out.get()) == -1)
        status = -1;
    if (close(out.release()) != 0) {
        zx_perror_msg("unable to close `%s'", dest);
        status = -1;
    }
    if (close(in.release()) != 0) {
        zx_perror_msg("unable to close `%s'", source);
        status = -1;
    }
    if (flags & FILE_OP_PRESERVE_STATUS)
        preserve_status(dest, src);
    return status;
}

// FIFOs, devices, sockets and symbolic links: made anew at dest.
int copy_special(const char* source, const char* dest, int flags, const struct stat& src,
                 bool dest_exists)
{
    if (dest_exists) {
        if (!(flags & FILE_OP_FORCE))
            errno = EEXIST;
        if (!(flags & FILE_OP_FORCE) || unlink(dest) != 0) {
            zx_perror_msg("unable to remove `%s'", dest);
            return -1;
        }
    }
    const mode_t perms = src.st_mode & ((flags & FILE_OP_PRESERVE_STATUS) ? 07777 : 0777);
    if (S_ISFIFO(src.st_mode)) {
        if (mkfifo(dest, perms) != 0) {
            zx_perror_msg("cannot create fifo `%s'", dest);
            return -1;
        }
    } else if (S_ISLNK(src.st_mode)) {
        char* target = xreadlink(source);
        if (!target)
            return -1;
        int made = symlink(target, dest);
        free(target);
        if (made != 0) {
            zx_perror_msg("cannot create symlink `%s'", dest);
            return -1;
        }
        if ((flags & FILE_OP_PRESERVE_STATUS) && lchown(dest, src.st_uid, src.st_gid) != 0)
            zx_perror_msg("unable to preserve ownership of `%s'", dest);
        return 0;   // times and mode are never applied to a link
    } else if (mknod(dest, (src.st_mode & S_IFMT) | perms, src.st_rdev) != 0) {
        zx_perror_msg("unable to create `%s'", dest);
        return -1;
    }
    if (flags & FILE_OP_PRESERVE_STATUS)
        preserve_status(dest, src);
    return 0;
}

int copy_one(const char* source, const char* dest, int flags, const dir_chain* chain)
{
    struct stat src;
    int got = (flags & FILE_OP_DEREFERENCE) ? stat(source, &src) : lstat(source, &src);
    if (got != 0) {
        zx_perror_msg("%s", source);
        return -1;
    }
    struct stat dst;
    bool dest_exists = true;
    if (lstat(dest, &dst) != 0) {
        if (errno != ENOENT) {
            zx_perror_msg("unable to stat `%s'", dest);
            return -1;
        }
        dest_exists = false;
    }
    if (dest_exists) {
        // A destination link that leads to the source is the same file too: writing
        // through it would truncate the source.
        struct stat through;
        if (same_file(src, dst)
            || (S_ISLNK(dst.st_mode) && stat(dest, &through) == 0 && same_file(src, through))) {
            zx_error_msg("`%s' and `%s' are the same file", source, dest);
            return -1;
        }
    }

    if (S_ISDIR(src.st_mode))
        return copy_directory(source, dest, flags, src, dest_exists, dst, chain);
    if (S_ISREG(src.st_mode))
        return copy_regular(source, dest, flags, src, dest_exists);
    if (S_ISFIFO(src.st_mode) || S_ISCHR(src.st_mode) || S_ISBLK(src.st_mode)
        || S_ISSOCK(src.st_mode) || S_ISLNK(src.st_mode))
        return copy_special(source, dest, flags, src, dest_exists);
    zx_error_msg("internal error: unrecognized file type");
    return -1;
}

int copy_directory(const char* source, const char* dest, int flags, const struct stat& src,
                   bool dest_exists, const struct stat& dst, const dir_chain* chain)
{
    if (!(flags & FILE_OP_RECURSIVE)) {
        zx_error_msg("%s: omitting directory", source);
        return -1;
    }
    if (in_sources(chain, src)) {
        zx_error_msg("directory loop at `%s'", source);
        return -1;
    }
    if (dest_exists && !S_ISDIR(dst.st_mode)) {
        zx_error_msg("`%s' is not a directory", dest);
        return -1;
    }
    // The operand is checked before anything is made; below it every destination lies
    // inside dest, and the chain of destinations catches what the walk up could not see.
    if ((!chain && (dest_exists ? directory_within(dest, src) : dest_within_source(dest, src)))
        || in_destinations(chain, src)) {
        zx_error_msg("cannot copy a directory, `%s', into itself, `%s'", source, dest);
        return -1;
    }

    const mode_t keep = (flags & FILE_OP_PRESERVE_STATUS) ? 07777 : 0777;
    mode_t old_umask = 0;
    if (!dest_exists) {
        old_umask = umask(0);
        mode_t mode = (flags & FILE_OP_PRESERVE_STATUS) ? src.st_mode : (src.st_mode & ~old_umask);
        int made = mkdir(dest, (mode & keep) | S_IRWXU);
        umask(old_umask);
        if (made != 0) {
            zx_perror_msg("cannot create directory `%s'", dest);
            return -1;
        }
    }

    int status = 0;
    zx::unique_dir dir(opendir(source));
    if (!dir) {
        // The copy keeps the owner's bits lent to it: its mode is set after a full walk only.
        zx_perror_msg("unable to open directory `%s'", source);
        status = -1;
    } else {
        struct stat made;
        if (stat(dest, &made) != 0)
            made = src;   // cannot happen for a directory just made; no new information
        const dir_chain here = {src.st_dev, made.st_dev, src.st_ino, made.st_ino, chain};
        // Links inside the tree are copied as links; only the operand was followed.
        const int entry_flags = flags & ~FILE_OP_DEREFERENCE;
        while (struct dirent* entry = zx_next_entry(dir.get())) {
            char* from = concat_subpath_file(source, entry->d_name);
            if (!from)
                continue;
            char* to = concat_path_file(dest, entry->d_name);
            if (copy_one(from, to, entry_flags, &here) < 0)
                status = -1;
            free(from);
            free(to);
        }
        if (errno) {
            zx_perror_msg("unable to open directory `%s'", source);
            status = -1;
        }
        dir.reset();
        if (!dest_exists && chmod(dest, src.st_mode & ~old_umask & keep) != 0) {
            zx_perror_msg("unable to change permissions of `%s'", dest);
            status = -1;
        }
    }
    if (flags & FILE_OP_PRESERVE_STATUS)
        preserve_status(dest, src);
    return status;
}

} // namespace

int copy_file(const char* source, const char* dest, int flags)
{
    return copy_one(source, dest, flags, nullptr);
}

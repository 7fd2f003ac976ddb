// Finding the mount-table entry of a file, device or directory, and the device node
// of the root file system.
#include "common/mounts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "common/diag.h"
#include "common/paths.h"
#include "common/handle.h"
#include "common/xfuncs.h"

struct mntent* find_mount_point(const char* name, const char* table_path)
{
    struct stat st;
    if (stat(name, &st) != 0)
        return nullptr;
    const dev_t wanted = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;

    FILE* table = setmntent(table_path ? table_path : "/proc/mounts", "r");
    if (!table)
        return nullptr;
    struct mntent* entry;
    while ((entry = getmntent(table)) != nullptr) {
        if (strcmp(name, entry->mnt_dir) == 0 || strcmp(name, entry->mnt_fsname) == 0)
            break;
        // Only a block device has a device number to compare: "proc", "tmpfs" and
        // the like name no file, and a stray file of that name must not match.
        if (stat(entry->mnt_fsname, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == wanted)
            break;
        if (stat(entry->mnt_dir, &st) == 0 && st.st_dev == wanted)
            break;
    }
    endmntent(table);
    return entry;
}

char* find_real_root_device_name()
{
    struct stat st;
    if (stat("/", &st) != 0) {
        zx_perror_msg("could not stat '/'");
        return zx_xstrdup("/dev/root");
    }
    const dev_t root = st.st_dev;
    zx::unique_dir dir(opendir("/dev"));
    if (!dir) {
        zx_perror_msg("could not open '/dev'");
        return zx_xstrdup("/dev/root");
    }
    while (struct dirent* entry = zx_next_entry(dir.get())) {
        char* path = concat_subpath_file("/dev", entry->d_name);
        if (!path)
            continue;
        if (stat(path, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == root)
            return path;
        free(path);
    }
    return zx_xstrdup("/dev/root");
}

// umount: unmounts file systems by directory or device, or all of them, with a forced
// and a read-only fallback for a busy one.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mntent.h>
#include <sys/mount.h>

#include "common/diag.h"
#include "common/mounts.h"
#include "common/xfuncs.h"
#include "files/filesystems.h"

namespace {

// One line of the kernel's table; the list has the last mounted first.
struct mounted_node {
    char* device;
    char* dir;
    mounted_node* next;
};

constinit mounted_node* mounted_list = nullptr;
constinit bool umount_force = false;
constinit bool umount_remount = false;

void read_mounted_list()
{
    FILE* table = setmntent(zx_path_mtab_file, "r");
    if (!table) {
        zx_error_msg("Cannot open %s", zx_path_mtab_file);
        return;
    }
    while (struct mntent* m = getmntent(table)) {
        auto* node = static_cast<mounted_node*>(xmalloc(sizeof(mounted_node)));
        node->device = zx_xstrdup(m->mnt_fsname);
        node->dir = zx_xstrdup(m->mnt_dir);
        node->next = mounted_list;
        mounted_list = node;
    }
    endmntent(table);
}

enum class lookup { directory, device };

// The directory or the device of the first node that has name as either; null when none.
const char* mounted_lookup(const char* name, lookup what)
{
    for (mounted_node* n = mounted_list; n; n = n->next) {
        if (strcmp(n->dir, name) != 0 && strcmp(n->device, name) != 0)
            continue;
        if (what == lookup::directory)
            return n->dir;
        if (strcmp(n->device, "rootfs") == 0)
            continue;
        if (strcmp(n->device, "/dev/root") == 0) {
            free(n->device);
            n->device = find_real_root_device_name();
        }
        return n->device;
    }
    return nullptr;
}

// Unmounts name (a directory or a device); false with errno set when it stays mounted.
// The fallbacks act on the mount directory, which is what the kernel unmounts; their
// messages name what was asked for.
bool unmount_one(const char* name)
{
    const char* device = mounted_lookup(name, lookup::device);
    const char* dir = name;
    if (device && strcmp(device, name) == 0) {
        if (const char* d = mounted_lookup(name, lookup::directory))
            dir = d;
    }
    if (umount(dir) == 0)
        return true;
    if (umount_force) {
        if (umount2(dir, MNT_FORCE) != 0)
            zx_error_msg_and_die("forced umount of %s failed!", name);
        return true;
    }
    if (umount_remount && errno == EBUSY) {
        if (mount(device ? device : name, dir, nullptr, 0xC0ED0000 | MS_REMOUNT | MS_RDONLY,
                  nullptr) == 0) {
            zx_error_msg("%s busy - remounted read-only", name);
            return true;
        }
        zx_error_msg("Cannot remount %s read-only", name);
        errno = EBUSY;
    }
    return false;
}

[[noreturn]] void unmount_all()
{
    int status = 0;
    for (mounted_node* n = mounted_list; n; n = n->next) {
        if (strstr(n->dir, "proc"))
            continue;
        if (unmount_one(n->dir))
            continue;
        if (errno == EBUSY) {
            zx_perror_msg("%s", n->dir);
            status = 1;
            continue;
        }
        if (unmount_one(n->dir))
            continue;
        printf("Couldn't umount %s on %s: %s\n", n->dir, n->device, strerror(errno));
        status = 1;
    }
    zx_fflush_stdout_and_exit(status);
}

} // namespace

int umount_main(int argc, char** argv)
{
    if (argc < 2)
        zx_show_usage();
    bool all = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        for (const char* p = argv[i] + 1; *p; ++p) {
            switch (*p) {
            case 'a':
                all = true;
                break;
            case 'f':
                umount_force = true;
                break;
            case 'r':
                umount_remount = true;
                break;
            case 'v':
                break;
            default:
                zx_show_usage();
            }
        }
    }
    read_mounted_list();
    if (all)
        unmount_all();

    int failures = 0;
    for (; i < argc; ++i) {
        char path[PATH_MAX];
        if (!realpath(argv[i], path)) {
            // What realpath left in the buffer is undefined: name the operand itself.
            int err = errno;
            safe_strncpy(path, argv[i], sizeof path);
            errno = err;
            zx_perror_msg("%s", path);
            ++failures;
            continue;
        }
        if (!unmount_one(path)) {
            zx_perror_msg("%s", path);
            ++failures;
        }
    }
    // The status counts the failures; 256 of them must not read as success.
    zx_fflush_stdout_and_exit(failures > 255 ? 255 : failures);
}

// mount: lists the mounted file systems, mounts one by device and directory or from
// /etc/fstab, or mounts everything /etc/fstab lists.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <mntent.h>
#include <strings.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/mounts.h"
#include "common/paths.h"
#include "common/strutil.h"
#include "common/xfuncs.h"
#include "files/filesystems.h"

namespace {

// The kernel's mount flags this applet knows by name.
enum : unsigned long {
    MNT_FLAG_RDONLY = 1,
    MNT_FLAG_NOSUID = 2,
    MNT_FLAG_NODEV = 4,
    MNT_FLAG_NOEXEC = 8,
    MNT_FLAG_SYNCHRONOUS = 16,
    MNT_FLAG_REMOUNT = 32,
    MNT_FLAG_NOATIME = 1024,
    MNT_FLAG_NODIRATIME = 2048,
    MNT_FLAG_BIND = 4096,
    MNT_FLAG_MOVE = 8192,
    // The high half that marks the new form of the mount call.
    MNT_MAGIC = 0xC0ED0000,
};

struct mount_option {
    const char* name;
    unsigned long clear;
    unsigned long set;
};

constexpr mount_option mount_option_table[] = {
    {"async", MNT_FLAG_SYNCHRONOUS, 0},
    {"atime", MNT_FLAG_NOATIME, 0},
    {"defaults", 0, 0},
    {"noauto", 0, 0},
    {"dev", MNT_FLAG_NODEV, 0},
    {"diratime", MNT_FLAG_NODIRATIME, 0},
    {"exec", MNT_FLAG_NOEXEC, 0},
    {"noatime", 0, MNT_FLAG_NOATIME},
    {"nodev", 0, MNT_FLAG_NODEV},
    {"nodiratime", 0, MNT_FLAG_NODIRATIME},
    {"noexec", 0, MNT_FLAG_NOEXEC},
    {"nosuid", 0, MNT_FLAG_NOSUID},
    {"remount", 0, MNT_FLAG_REMOUNT},
    {"ro", 0, MNT_FLAG_RDONLY},
    {"rw", MNT_FLAG_RDONLY, 0},
    {"suid", MNT_FLAG_NOSUID, 0},
    {"sync", 0, MNT_FLAG_SYNCHRONOUS},
    {"bind", 0, MNT_FLAG_BIND},
    {"move", 0, MNT_FLAG_MOVE},
};

// Flags and data text being built. `set` and `clear` remember what the words applied so
// far decided, bit by bit (the last word touching a bit wins), so that the command
// line's choices can be laid over an fstab entry's options afterwards.
struct mount_state {
    unsigned long flags = 0;
    unsigned long set = 0;
    unsigned long clear = 0;
    char* data = nullptr;
    size_t data_len = 0;
};

void apply_row(mount_state* s, const mount_option& row)
{
    s->flags = (s->flags & ~row.clear) | row.set;
    s->set = (s->set & ~row.clear) | row.set;
    s->clear = (s->clear & ~row.set) | row.clear;
}

void append_data(mount_state* s, const char* word, size_t len)
{
    size_t need = s->data_len + (s->data_len ? 1 : 0) + len + 1;
    s->data = static_cast<char*>(xrealloc(s->data, need));
    if (s->data_len)
        s->data[s->data_len++] = ',';
    memcpy(s->data + s->data_len, word, len);
    s->data_len += len;
    s->data[s->data_len] = '\0';
}

void reset_state(mount_state* s)
{
    s->flags = s->set = s->clear = 0;
    s->data_len = 0;
    if (s->data)
        s->data[0] = '\0';
}

// Applies comma-separated option words: a word of the table changes the flags, any
// other word joins the data text.
void apply_mount_options(const char* options, mount_state* s)
{
    while (*options) {
        const char* end = strchrnul(options, ',');
        size_t len = static_cast<size_t>(end - options);
        if (len) {
            const mount_option* found = nullptr;
            for (const mount_option& row : mount_option_table) {
                if (strncasecmp(options, row.name, len) == 0 && row.name[len] == '\0') {
                    found = &row;
                    break;
                }
            }
            if (found)
                apply_row(s, *found);
            else
                append_data(s, options, len);
        }
        options = *end ? end + 1 : end;
    }
}

constinit bool fake_mount = false;
constinit bool mount_all = false;

// One attempt with one type; true on success. EPERM ends the applet.
bool try_mount(const char* device, const char* dir, const char* type, unsigned long flags,
               const char* data)
{
    if (fake_mount)
        return true;
    int rc = mount(device, dir, type, flags | MNT_MAGIC, data);
    // Kernels refuse a write-protected block device with EROFS or, newer ones, EACCES.
    if (rc != 0 && (errno == EROFS || errno == EACCES) && !(flags & MNT_FLAG_RDONLY)) {
        zx_error_msg("%s is write-protected, mounting read-only", device);
        rc = mount(device, dir, type, flags | MNT_FLAG_RDONLY | MNT_MAGIC, data);
    }
    if (rc != 0 && errno == EBUSY && mount_all)
        rc = 0;
    if (rc == 0)
        return true;
    if (errno == EPERM)
        zx_error_msg_and_die(zx_msg_perm_denied_are_you_root);
    return false;
}

// Tries each line of a type list until one mounts: /etc/filesystems (lines of a type
// word; "#" comments; "*" asks for the kernel's list too) or /proc/filesystems (the
// types on lines beginning with a tab, which need a device).
bool try_listed_types(FILE* list, bool kernel_list, const char* device, const char* dir,
                      unsigned long flags, const char* data, bool* wants_kernel_list,
                      int* last_errno)
{
    while (char* line = zx_get_chomped_line_from_file(list)) {
        char* type = line;
        if (kernel_list) {
            if (*line != '\t') {
                free(line);
                continue;
            }
            ++type;
        } else {
            if (*line == '*') {
                *wants_kernel_list = true;
                free(line);
                continue;
            }
            if (*line == '#') {
                free(line);
                continue;
            }
            type[strcspn(type, " \t\r\n\v\f")] = '\0';
        }
        bool ok = *type && try_mount(device, dir, type, flags, data);
        if (*type && !ok)
            *last_errno = errno;
        free(line);
        if (ok)
            return true;
    }
    return false;
}

bool mount_with_type(const char* device, const char* dir, const char* type,
                     unsigned long flags, const char* data)
{
    bool ok = false;
    int last_errno = ENODEV;
    if (strcmp(type, "auto") != 0) {
        ok = try_mount(device, dir, type, flags, data);
        last_errno = errno;
    } else {
        bool wants_kernel_list = true;
        if (FILE* list = fopen("/etc/filesystems", "r")) {
            wants_kernel_list = false;
            ok = try_listed_types(list, false, device, dir, flags, data, &wants_kernel_list,
                                  &last_errno);
            fclose(list);
        }
        if (!ok && wants_kernel_list) {
            FILE* list = zx_xfopen("/proc/filesystems", "r");
            ok = try_listed_types(list, true, device, dir, flags, data, &wants_kernel_list,
                                  &last_errno);
            fclose(list);
        }
    }
    if (!ok) {
        errno = last_errno;
        zx_perror_msg("Mounting %s on %s failed", device, dir);
    }
    return ok;
}

[[noreturn]] void list_mounts(const char* only_type)
{
    FILE* table = setmntent(zx_path_mtab_file, "r");
    if (!table)
        zx_perror_msg_and_die("%s", zx_path_mtab_file);
    while (struct mntent* m = getmntent(table)) {
        if (strcmp(m->mnt_fsname, "rootfs") == 0)
            continue;
        if (only_type && strcmp(m->mnt_type, only_type) != 0)
            continue;
        char* real_root = nullptr;
        const char* device = m->mnt_fsname;
        if (strcmp(device, "/dev/root") == 0)
            device = real_root = find_real_root_device_name();
        printf("%s on %s type %s (%s)\n", device, m->mnt_dir, m->mnt_type, m->mnt_opts);
        free(real_root);
    }
    endmntent(table);
    zx_fflush_stdout_and_exit(0);
}

} // namespace

int mount_main(int argc, char** argv)
{
    mount_state cmd;
    const char* type = "auto";
    bool type_given = false;
    int c;
    while ((c = getopt(argc, argv, "o:rt:wafnv")) > 0) {
        switch (c) {
        case 'o':
            apply_mount_options(optarg, &cmd);
            break;
        case 'r':
            apply_mount_options("ro", &cmd);
            break;
        case 'w':
            apply_mount_options("rw", &cmd);
            break;
        case 't':
            type = optarg;
            type_given = true;
            break;
        case 'a':
            mount_all = true;
            break;
        case 'f':
            fake_mount = true;
            break;
        case 'n':
        case 'v':
            break;
        default:
            zx_show_usage();
        }
    }
    const int operands = argc - optind;
    if (!mount_all && operands == 0)
        list_mounts(type_given ? type : nullptr);

    static char device[4096];
    char* dir = nullptr;
    if (operands > 0) {
        const char* given = argv[optind];
        char* simplified = nullptr;
        struct stat st;
        if (stat(given, &st) == 0)
            given = simplified = zx_simplify_path(given);
        safe_strncpy(device, given, sizeof device);
        free(simplified);
    }
    if (operands > 1)
        dir = zx_simplify_path(argv[optind + 1]);

    if (!mount_all && operands > 1) {
        bool ok = mount_with_type(device, dir, type, cmd.flags, cmd.data ? cmd.data : "");
        zx_fflush_stdout_and_exit(ok ? 0 : 1);
    }

    FILE* fstab = setmntent("/etc/fstab", "r");
    if (!fstab)
        zx_perror_msg_and_die("\nCannot read /etc/fstab");
    // With -a every entry counts: one that failed is not hidden by a later success.
    // Nothing tried is a failure too.
    int status = 1;
    bool any_failed = false;
    bool found = false;
    mount_state entry;
    while (struct mntent* m = getmntent(fstab)) {
        if (mount_all) {
            if (strstr(m->mnt_opts, "noauto") || strstr(m->mnt_type, "swap"))
                continue;
            reset_state(&entry);
            apply_mount_options(m->mnt_opts, &entry);
        } else {
            if (strcmp(m->mnt_fsname, device) != 0 && strcmp(m->mnt_dir, device) != 0)
                continue;
            found = true;
            // The entry's options first, the command line's on top: an operator's -w
            // or -o exec still wins, but nothing the entry asks for is dropped unasked.
            reset_state(&entry);
            apply_mount_options(m->mnt_opts, &entry);
            entry.flags = (entry.flags & ~cmd.clear) | cmd.set;
            if (cmd.data_len)
                append_data(&entry, cmd.data, cmd.data_len);
        }
        bool ok = mount_with_type(m->mnt_fsname, m->mnt_dir, m->mnt_type, entry.flags,
                                  entry.data ? entry.data : "");
        any_failed |= !ok;
        status = any_failed ? 1 : 0;
        if (!mount_all)
            break;
    }
    endmntent(fstab);
    if (!mount_all && !found)
        fprintf(stderr, "Can't find %s in /etc/fstab\n", device);
    zx_fflush_stdout_and_exit(status);
}

// df: the space used and available on each mounted file system, or on those holding the
// files named.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mntent.h>
#include <sys/statfs.h>

#include "common/diag.h"
#include "common/getopt_ulflags.h"
#include "common/human.h"
#include "common/mounts.h"
#include "common/opt_bit.h"
#include "common/xfuncs.h"
#include "files/filesystems.h"

namespace {

constexpr char df_options[] = "hmk";

constinit int df_status = 0;
constinit unsigned df_unit = 1024;

// One line for an entry of the table; with whole_table, empty pseudo file systems are
// passed over.
void show_filesystem(const struct mntent* m, bool whole_table)
{
    if (strcmp(m->mnt_fsname, "rootfs") == 0)
        return;
    struct statfs s;
    if (statfs(m->mnt_dir, &s) != 0) {
        zx_perror_msg("%s", m->mnt_dir);
        df_status = 1;
        return;
    }
    if (whole_table && s.f_blocks == 0)
        return;
    char* real_root = nullptr;
    const char* device = m->mnt_fsname;
    if (strcmp(device, "/dev/root") == 0)
        device = real_root = find_real_root_device_name();
    const std::uint64_t used = static_cast<std::uint64_t>(s.f_blocks) - s.f_bfree;
    const std::uint64_t available = s.f_bavail;
    const std::uint64_t sum = used + available;
    const long percent = sum ? static_cast<long>((used * 100 + sum / 2) / sum) : 0;
    const unsigned block = static_cast<unsigned>(s.f_bsize);
    printf("%-21s%9s ", device, make_human_readable_str(s.f_blocks, block, df_unit));
    printf("%9s ", make_human_readable_str(used, block, df_unit));
    printf("%9s %3ld%% %s\n", make_human_readable_str(available, block, df_unit), percent,
           m->mnt_dir);
    free(real_root);
}

// The table's first entry after a "rootfs" one that is mounted on the same directory:
// the real root file system over the initial one. Null when there is none.
const struct mntent* mounted_over_rootfs(const char* dir)
{
    char* wanted = zx_xstrdup(dir);
    FILE* table = setmntent(zx_path_mtab_file, "r");
    const struct mntent* found = nullptr;
    bool seen_rootfs = false;
    while (table && (found = getmntent(table)) != nullptr) {
        if (strcmp(found->mnt_dir, wanted) != 0)
            continue;
        if (strcmp(found->mnt_fsname, "rootfs") == 0)
            seen_rootfs = true;
        else if (seen_rootfs)
            break;
    }
    if (table)
        endmntent(table);
    free(wanted);
    return found;
}

} // namespace

int df_main(int argc, char** argv)
{
    zx_opt_complementaly = "h-km:k-hm:m-hk";
    const std::uint32_t opt = zx_getopt_ulflags(argc, argv, df_options);
    const char* label = "1k-blocks";
    if (opt & zx::opt_bit(df_options, 'h')) {
        df_unit = 0;
        label = "     Size";
    } else if (opt & zx::opt_bit(df_options, 'm')) {
        df_unit = 1048576;
        label = "1M-blocks";
    }
    printf("Filesystem%11s%-15sUsed Available Use%% Mounted on\n", "", label);
    if (optind >= argc) {
        FILE* table = setmntent(zx_path_mtab_file, "r");
        if (!table)
            zx_perror_msg_and_die("%s", zx_path_mtab_file);
        while (struct mntent* m = getmntent(table))
            show_filesystem(m, true);
        endmntent(table);
    }
    for (int i = optind; i < argc; ++i) {
        const struct mntent* m = find_mount_point(argv[i], zx_path_mtab_file);
        // The "rootfs" line is never shown; the file system mounted over it is, and
        // without one the operand is passed over as before.
        if (m && strcmp(m->mnt_fsname, "rootfs") == 0) {
            m = mounted_over_rootfs(m->mnt_dir);
            if (!m)
                continue;
        }
        if (!m) {
            zx_error_msg("%s: can't find mount point.", argv[i]);
            df_status = 1;
            continue;
        }
        show_filesystem(m, false);
    }
    zx_fflush_stdout_and_exit(df_status);
}

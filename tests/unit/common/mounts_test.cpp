// The mount-table entry of a file, device or directory (against a table file written
// by the test), and the root device's node, which needs a private /dev: that test runs
// inside tests/scripts/common/root_device.py and skips itself elsewhere.
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "child.h"
#include "common/mounts.h"

namespace {

using zx_test::run_in_child;
using zx_test::write_file;

class mounts : public zx_test::common_test {
protected:
    zx_test::temp_dir t;
};

// The directory of the entry found for name, or "(none)".
std::string found(const std::string& name, const std::string& table)
{
    struct mntent* entry = find_mount_point(name.c_str(), table.c_str());
    return entry ? std::string(entry->mnt_fsname) + " " + entry->mnt_dir : "(none)";
}

TEST_F(mounts, find_mount_point_by_name_device_and_directory)
{
    ASSERT_EQ(mkdir(t.file("mnt").c_str(), 0755), 0);
    write_file(t.file("mnt/file"), "x");
    std::string table = t.file("mtab");
    write_file(table, "proc /proc proc rw 0 0\n"
                      "/dev/nonexistent-zx /nonexistent-zx ext2 rw 0 0\n"
                      "fsname-zx " + t.file("mnt") + " tmpfs rw 0 0\n");
    struct row {
        std::string name;
        std::string entry;
    };
    const row rows[] = {
        {"/proc", "proc /proc"},                           // the directory's own text
        {"fsname-zx", "(none)"},                           // a device text that names no file
        {t.file("mnt"), "fsname-zx " + t.file("mnt")},
        {t.file("mnt/file"), "fsname-zx " + t.file("mnt")},   // lies on that directory's device
        {t.file("missing"), "(none)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(found(r.name, table), r.entry);
    }
    EXPECT_EQ(find_mount_point(t.file("mnt").c_str(), t.file("no-table").c_str()), nullptr);
}

TEST_F(mounts, find_mount_point_matches_block_devices_by_number)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mknod needs root";
    ASSERT_EQ(mknod(t.file("disk").c_str(), S_IFBLK | 0600, makedev(7, 201)), 0);
    ASSERT_EQ(mknod(t.file("alias").c_str(), S_IFBLK | 0600, makedev(7, 201)), 0);
    ASSERT_EQ(mknod(t.file("other").c_str(), S_IFBLK | 0600, makedev(7, 202)), 0);
    std::string table = t.file("mtab");
    write_file(table, t.file("other") + " /nonexistent-a ext2 rw 0 0\n"
                      + t.file("alias") + " /nonexistent-b ext2 rw 0 0\n");
    EXPECT_EQ(found(t.file("disk"), table), t.file("alias") + " /nonexistent-b");
    // The device named in the table is found by its text too.
    EXPECT_EQ(found(t.file("other"), table), t.file("other") + " /nonexistent-a");
}

TEST_F(mounts, root_device_node_in_a_private_dev)
{
    if (access("/dev/.zx-root-fixture", F_OK) != 0)
        GTEST_SKIP() << "needs the private /dev of root_device.py";
    struct stat root;
    ASSERT_EQ(stat("/", &root), 0);
    auto name = [] {
        char* path = find_real_root_device_name();
        std::string s = path;
        free(path);
        return s;
    };
    // No node for the root's device: the fixed fallback.
    EXPECT_EQ(name(), "/dev/root");
    write_file("/dev/decoy", "");
    ASSERT_EQ(mknod("/dev/chr", S_IFCHR | 0600, root.st_dev), 0);   // wrong type
    EXPECT_EQ(name(), "/dev/root");
    ASSERT_EQ(mknod("/dev/rootdisk", S_IFBLK | 0600, root.st_dev), 0);
    EXPECT_EQ(name(), "/dev/rootdisk");
}

} // namespace

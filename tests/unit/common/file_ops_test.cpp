// copy_file, remove_file, zx_make_directory and recursive_action on real temporary
// trees: every file type, modes against the umask, the refusals and their exact texts.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "common/copy_file.h"
#include "common/make_directory.h"
#include "common/recursive_action.h"
#include "common/remove_file.h"

namespace {

using zx_test::read_file;
using zx_test::run_in_child;
using zx_test::write_file;

constexpr uid_t nobody = 65534;

// Root passes every permission check; the tests of refusals drop to nobody in the
// child after handing the tree over.
void give_to_nobody(const std::string& root)
{
    // Without root the files already belong to a user whom the permission checks bind.
    if (geteuid() != 0)
        return;
    nftw(
        root.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) {
            // Changes a link itself and not its target, which could lie outside the tree. A
            // failure returns nonzero and ends the walk.
            return lchown(p, nobody, nobody);
        },
        16, FTW_PHYS);
}

void become_nobody()
{
    if (geteuid() != 0)
        return;
    // The order matters: once setuid has given up root, the groups can no longer be changed. If a
    // step fails the child must stop, because root would pass the checks under test; 99 marks this
    // case.
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
        _exit(99);
}

struct stat stat_of(const std::string& path)
{
    // Zeroed first, so a path that cannot be examined shows mode 0 and no file type rather than
    // leftover bytes.
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

bool exists(const std::string& path)
{
    struct stat st;
    // Does not follow links, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

mode_t mode_of(const std::string& path) { return stat_of(path).st_mode & 07777; }

std::string link_text(const std::string& path)
{
    char buffer[256];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    // readlink adds no terminator, so the length decides. A path that is not a link gives an empty
    // string.
    return n < 0 ? "" : std::string(buffer, static_cast<size_t>(n));
}

void make_socket(const std::string& path)
{
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure starts zeroed and its last byte is left alone, so the path stays terminated. A
    // path longer than that is cut, so the temporary directory's name must be short.
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // Binding creates the socket's entry in the file system; it stays after the descriptor is
    // closed.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(s);
}

class file_ops : public zx_test::common_test {
protected:
    void SetUp() override
    {
        common_test::SetUp();
        // The expected modes below are worked out for 022, whatever mask the tests were started
        // with. Children inherit it.
        old_umask_ = umask(022);
    }
    void TearDown() override
    {
        umask(old_umask_);
        common_test::TearDown();
    }
    zx_test::temp_dir t;
    std::string f(const std::string& name) const { return t.file(name); }
    // Runs copy_file in a child (it may ask or print) and returns its transcript.
    zx_test::child_result copy(const std::string& from, const std::string& to, int flags,
                               const std::string& input = "", bool as_nobody = false)
    {
        zx_test::child_options options;
        options.input = input;
        return run_in_child(
            [&] {
                if (as_nobody)
                    become_nobody();
                // The return value is all the helper adds to standard output, while messages and
                // questions go to standard error, so each can be compared exactly.
                printf("%d", copy_file(from.c_str(), to.c_str(), flags));
            },
            options);
    }
    zx_test::child_result remove(const std::string& path, int flags, const std::string& input = "",
                                 bool as_nobody = false)
    {
        zx_test::child_options options;
        options.input = input;
        return run_in_child(
            [&] {
                // Root is dropped in the child alone; the parent keeps its rights for later steps
                // and for cleaning up.
                if (as_nobody)
                    become_nobody();
                printf("%d", remove_file(path.c_str(), flags));
            },
            options);
    }

private:
    mode_t old_umask_ = 022;
};

// --- copy_file: regular files ----------------------------------------------------------

TEST_F(file_ops, copies_a_regular_file_with_its_permission_bits_only)
{
    write_file(f("src"), "contents\n");
    struct row {
        mode_t source;
        int flags;
        mode_t dest;
    };
    // Without preserving, the mode is cut to the permission bits and then to the umask: 04755
    // loses the set-user-ID bit and gives 0755, and 0777 less 022 gives 0755. With
    // FILE_OP_PRESERVE_STATUS, 0777 stays 0777.
    const row rows[] = {
        {0640, 0, 0640},
        {0777, 0, 0755},                       // the umask applies to a new file
        {04755, 0, 0755},                      // no set-user-ID without preserving
        {02755, 0, 0755},
        {01777, 0, 0755},
        {04755, FILE_OP_PRESERVE_STATUS, 04755},
        {0777, FILE_OP_PRESERVE_STATUS, 0777}, // preserving ignores the umask
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(n));
        ASSERT_EQ(chmod(f("src").c_str(), r.source), 0);
        // Each row needs a new destination, because an existing file keeps its own mode.
        std::string dest = f("dest" + std::to_string(n++));
        auto result = copy(f("src"), dest, r.flags);
        EXPECT_EQ(result.out, "0");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(dest), "contents\n");
        EXPECT_EQ(mode_of(dest), r.dest);
    }
}

TEST_F(file_ops, preserve_keeps_times_and_owner)
{
    write_file(f("src"), "x");
    // Access time first, then modification time. They differ, so swapping them in the copy would
    // show.
    struct timespec times[2] = {{1000000000, 5}, {1200000000, 7}};
    ASSERT_EQ(utimensat(AT_FDCWD, f("src").c_str(), times, 0), 0);
    bool root = geteuid() == 0;
    // Giving a file to another owner needs root; other users still check the times.
    if (root) {
        ASSERT_EQ(chown(f("src").c_str(), 1234, 5678), 0);
    }
    auto result = copy(f("src"), f("dest"), FILE_OP_PRESERVE_STATUS);
    EXPECT_EQ(result.out, "0");
    EXPECT_EQ(result.err, "");
    struct stat st = stat_of(f("dest"));
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    // Copying reads the source, which may update its access time. The value expected is the one
    // from before that read.
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    // Without the flag the copy is new: now, and the copier's own.
    result = copy(f("src"), f("plain"), 0);
    EXPECT_NE(stat_of(f("plain")).st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(stat_of(f("plain")).st_uid, geteuid());
}

TEST_F(file_ops, preserve_drops_set_id_bits_when_ownership_cannot_be_kept)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs a file of another owner";
    ASSERT_EQ(mkdir(f("d").c_str(), 0755), 0);
    write_file(f("d/src"), "x");
    // Set while the file is root's. The copy made by nobody belongs to nobody, and keeping these
    // bits would let it run with nobody's rights instead of root's.
    ASSERT_EQ(chmod(f("d/src").c_str(), 06755), 0);   // root's, set-user-ID and set-group-ID
    // nobody must be able to create the copy in this directory, while the source in it stays
    // root's.
    ASSERT_EQ(chown(f("d").c_str(), nobody, nobody), 0);
    // mkdtemp gives the directory mode 0700, which would stop nobody before the copy began.
    ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
    auto result = copy(f("d/src"), f("d/dest"), FILE_OP_PRESERVE_STATUS, "", true);
    // Failing to keep the owner is a warning: the data is copied and the result is success. The
    // mode 06755 loses its two upper bits and becomes 0755.
    EXPECT_EQ(result.out, "0");
    EXPECT_EQ(result.err,
              "test: unable to preserve ownership of `" + f("d/dest") + "': Operation not permitted\n");
    EXPECT_EQ(stat_of(f("d/dest")).st_uid, nobody);
    EXPECT_EQ(mode_of(f("d/dest")), 0755u);
}

TEST_F(file_ops, same_file_is_refused_and_left_unchanged)
{
    write_file(f("a"), "keep me\n");
    // A second name for the same inode, so comparing the path texts would not be enough.
    ASSERT_EQ(link(f("a").c_str(), f("hard").c_str()), 0);
    ASSERT_EQ(symlink("a", f("soft").c_str()), 0);
    struct row {
        std::string from, to;
        int flags;
    };
    // The FORCE row matters because force may unlink the destination: here that would replace the
    // link with a copy instead of refusing.
    const row rows[] = {
        {f("a"), f("a"), 0},
        {f("a"), f("hard"), 0},
        {f("a"), f("soft"), 0},                     // writing through the link would empty a
        {f("a"), f("soft"), FILE_OP_FORCE},
        {f("soft"), f("a"), FILE_OP_DEREFERENCE},
        {f("soft"), f("soft"), 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.from + " -> " + r.to);
        auto result = copy(r.from, r.to, r.flags);
        EXPECT_EQ(result.out, "-1");
        EXPECT_EQ(result.err, "test: `" + r.from + "' and `" + r.to + "' are the same file\n");
        // Checked after each row, together with the link's text: the refusal has to come before
        // the destination is opened for truncation or unlinked.
        EXPECT_EQ(read_file(f("a")), "keep me\n");
        EXPECT_EQ(link_text(f("soft")), "a");
    }
}

TEST_F(file_ops, existing_destination_is_overwritten_in_place)
{
    write_file(f("src"), "new");
    // Longer than the new text, so a missing truncation would leave a tail behind.
    write_file(f("dest"), "old old old");
    ASSERT_EQ(chmod(f("dest").c_str(), 0600), 0);
    auto result = copy(f("src"), f("dest"), 0);
    EXPECT_EQ(result.out, "0");
    EXPECT_EQ(read_file(f("dest")), "new");
    EXPECT_EQ(mode_of(f("dest")), 0600u);   // the existing file's mode stays
}

TEST_F(file_ops, read_only_destination_is_replaced_only_with_force)
{
    ASSERT_EQ(mkdir(f("d").c_str(), 0755), 0);
    write_file(f("d/src"), "new");
    write_file(f("d/dest"), "old");
    // Denies writing even to the owner, so opening for output fails once root is dropped.
    ASSERT_EQ(chmod(f("d/dest").c_str(), 0444), 0);
    give_to_nobody(t.path());

    auto result = copy(f("d/src"), f("d/dest"), 0, "", true);
    EXPECT_EQ(result.out, "-1");
    EXPECT_EQ(result.err, "test: unable to open `" + f("d/dest") + "': Permission denied\n");
    EXPECT_EQ(read_file(f("d/dest")), "old");

    // Unlinking depends on the directory, which nobody owns and can write, and not on the file's
    // mode. So force can remove the read-only file and create a new one.
    result = copy(f("d/src"), f("d/dest"), FILE_OP_FORCE, "", true);
    EXPECT_EQ(result.out, "0");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(f("d/dest")), "new");
}

TEST_F(file_ops, force_reports_a_failed_unlink)
{
    ASSERT_EQ(mkdir(f("d").c_str(), 0755), 0);
    write_file(f("src"), "new");
    write_file(f("d/dest"), "old");
    ASSERT_EQ(chmod(f("d/dest").c_str(), 0444), 0);
    give_to_nobody(t.path());
    // Comes after the handover. Without write permission on the directory the unlink fails, and
    // the message speaks of removing instead of opening.
    ASSERT_EQ(chmod(f("d").c_str(), 0555), 0);
    auto result = copy(f("src"), f("d/dest"), FILE_OP_FORCE, "", true);
    EXPECT_EQ(result.out, "-1");
    EXPECT_EQ(result.err, "test: unable to remove `" + f("d/dest") + "': Permission denied\n");
    EXPECT_EQ(read_file(f("d/dest")), "old");
    // When the tests do not run as root, the temporary directory can be emptied just if its owner
    // may write in this one.
    chmod(f("d").c_str(), 0755);
}

TEST_F(file_ops, interactive_overwrite_asks_first)
{
    write_file(f("src"), "new");
    // A refusal, an empty line, end of input, and a yes after leading blanks. The first three all
    // keep the old file.
    for (const char* answer : {"n\n", "\n", "", "  yes\n"}) {
        SCOPED_TRACE(answer);
        write_file(f("dest"), "old");
        auto result = copy(f("src"), f("dest"), FILE_OP_INTERACTIVE, answer);
        // Declining is not an error.
        EXPECT_EQ(result.out, "0");
        EXPECT_EQ(result.err, "test: overwrite `" + f("dest") + "'? \n");
        // A leading blank picks out the one answer that agrees, so the file must hold the new text
        // there and the old text otherwise.
        EXPECT_EQ(read_file(f("dest")), answer[0] == ' ' ? "new" : "old");
    }
    // A missing destination is not asked about.
    auto result = copy(f("src"), f("fresh"), FILE_OP_INTERACTIVE, "n\n");
    EXPECT_EQ(result.err, "");
    // The waiting "n" was not consulted: the file exists.
    EXPECT_EQ(read_file(f("fresh")), "new");
}

TEST_F(file_ops, copy_errors_have_exact_texts)
{
    write_file(f("src"), "x");
    ASSERT_EQ(mkdir(f("dir").c_str(), 0755), 0);
    write_file(f("file"), "y");
    ASSERT_EQ(symlink("dangling-target", f("dangling").c_str()), 0);
    struct row {
        std::string from, to;
        int flags;
        std::string err;
    };
    // A missing destination is normal, so ENOENT from examining it is passed over and comes up at
    // the later open or mkdir. A path through a regular file gives ENOTDIR, which is reported at
    // once as a failed stat. A directory is left out unless FILE_OP_RECURSIVE is given.
    const row rows[] = {
        {f("none"), f("out"), 0, "test: " + f("none") + ": No such file or directory\n"},
        {f("src"), f("nodir/out"), 0,
         "test: unable to open `" + f("nodir/out") + "': No such file or directory\n"},
        {f("src"), f("file/out"), 0,
         "test: unable to stat `" + f("file/out") + "': Not a directory\n"},
        {f("dir"), f("out"), 0, "test: " + f("dir") + ": omitting directory\n"},
        {f("dir"), f("file"), FILE_OP_RECURSIVE, "test: `" + f("file") + "' is not a directory\n"},
        {f("dir"), f("nodir/out"), FILE_OP_RECURSIVE,
         "test: cannot create directory `" + f("nodir/out") + "': No such file or directory\n"},
        {f("src"), f("dir"), 0, "test: unable to open `" + f("dir") + "': Is a directory\n"},
        {f("src"), f("dangling"), 0,
         "test: unable to open `" + f("dangling") + "': No such file or directory\n"},
        {f("dangling"), f("out2"), FILE_OP_DEREFERENCE,
         "test: " + f("dangling") + ": No such file or directory\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.from + " -> " + r.to);
        auto result = copy(r.from, r.to, r.flags);
        EXPECT_EQ(result.out, "-1");
        EXPECT_EQ(result.err, r.err);
    }
    EXPECT_FALSE(exists(f("out")));
    // An ordinary creating open follows a dangling link and makes its target. The copy must refuse
    // without leaving such a file.
    EXPECT_FALSE(exists(f("dangling-target")));
}

// --- copy_file: directories and special files --------------------------------------------

// src/ with a file, a nested directory, a link inside the tree, a FIFO and a socket.
void make_tree(const zx_test::temp_dir& t)
{
    // The modes in this tree have no write bit for group or others, so the umask 022 takes nothing
    // away and the copies can be compared with the same numbers.
    ASSERT_EQ(mkdir(t.file("src").c_str(), 0750), 0);
    ASSERT_EQ(mkdir(t.file("src/sub").c_str(), 0700), 0);
    write_file(t.file("src/a"), "aaa");
    write_file(t.file("src/sub/b"), "bbb");
    ASSERT_EQ(symlink("sub/b", t.file("src/lb").c_str()), 0);
    ASSERT_EQ(symlink("..", t.file("src/sub/up").c_str()), 0);   // a loop if followed
    ASSERT_EQ(mkfifo(t.file("src/fifo").c_str(), 0640), 0);
    make_socket(t.file("src/sock"));
}

TEST_F(file_ops, recursive_copy_of_every_file_type)
{
    make_tree(t);
    bool root = geteuid() == 0;
    if (root) {
        // Creating device nodes needs root, so the device checks below depend on the same
        // condition.
        ASSERT_EQ(mknod(f("src/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        ASSERT_EQ(mknod(f("src/blk").c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
    }
    // The braces turn the first flag into an int, so both list elements have one type.
    for (int flags : {int{FILE_OP_RECURSIVE}, FILE_OP_RECURSIVE | FILE_OP_DEREFERENCE}) {
        SCOPED_TRACE(flags);
        // The flags are part of the name, so the second round does not meet the first round's
        // copy.
        std::string out = f("out" + std::to_string(flags));
        auto result = copy(f("src"), out, flags);
        EXPECT_EQ(result.out, "0");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(mode_of(out), 0750u);
        EXPECT_EQ(mode_of(out + "/sub"), 0700u);
        EXPECT_EQ(read_file(out + "/a"), "aaa");
        EXPECT_EQ(read_file(out + "/sub/b"), "bbb");
        // Links inside the tree stay links, even when the operand is followed.
        EXPECT_TRUE(S_ISLNK(stat_of(out + "/lb").st_mode));
        EXPECT_EQ(link_text(out + "/lb"), "sub/b");
        // The text is copied as it stands. Following it would lead back to src and start the walk
        // again.
        EXPECT_EQ(link_text(out + "/sub/up"), "..");
        EXPECT_TRUE(S_ISFIFO(stat_of(out + "/fifo").st_mode));
        EXPECT_EQ(mode_of(out + "/fifo"), 0640u);
        EXPECT_TRUE(S_ISSOCK(stat_of(out + "/sock").st_mode));
        if (root) {
            struct stat st = stat_of(out + "/null");
            EXPECT_TRUE(S_ISCHR(st.st_mode));
            // The device numbers have to be carried over as well as the type; without them the
            // node would name another device.
            EXPECT_EQ(st.st_rdev, makedev(1, 3));
            EXPECT_EQ(st.st_mode & 07777, 0644u);   // the umask applies without preserving
            st = stat_of(out + "/blk");
            EXPECT_TRUE(S_ISBLK(st.st_mode));
            EXPECT_EQ(st.st_rdev, makedev(7, 200));
        }
    }
}

TEST_F(file_ops, directory_mode_follows_the_source_less_the_umask)
{
    ASSERT_EQ(mkdir(f("ro").c_str(), 0777), 0);
    write_file(f("ro/x"), "x");
    ASSERT_EQ(chmod(f("ro").c_str(), 0555), 0);   // not writable: owner bits added while copying
    give_to_nobody(t.path());
    auto result = copy(f("ro"), f("copy"), FILE_OP_RECURSIVE, "", true);
    // The child is nobody, so writing copy/x works just while the new directory has its owner's
    // write bit. The final 0555 must therefore be set after the contents.
    EXPECT_EQ(result.out, "0");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(f("copy/x")), "x");
    EXPECT_EQ(mode_of(f("copy")), 0555u);

    // Now writable, and with the set-group-ID bit. 02777 less that bit and less 022 gives 0755;
    // with FILE_OP_PRESERVE_STATUS all of 02777 is kept.
    ASSERT_EQ(chmod(f("ro").c_str(), 02777), 0);
    result = copy(f("ro"), f("copy2"), FILE_OP_RECURSIVE, "", true);
    EXPECT_EQ(mode_of(f("copy2")), 0755u);   // umask 022, no set-group-ID bit
    result = copy(f("ro"), f("copy3"), FILE_OP_RECURSIVE | FILE_OP_PRESERVE_STATUS, "", true);
    EXPECT_EQ(mode_of(f("copy3")), 02777u);
}

TEST_F(file_ops, unreadable_source_directory_is_reported_and_copying_goes_on)
{
    ASSERT_EQ(mkdir(f("src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(f("src/closed").c_str(), 0755), 0);
    write_file(f("src/closed/x"), "x");
    write_file(f("src/open"), "o");
    give_to_nobody(t.path());
    // The owner may enter the directory and write in it but not list it, so opening it for reading
    // fails.
    ASSERT_EQ(chmod(f("src/closed").c_str(), 0311), 0);
    auto result = copy(f("src"), f("out"), FILE_OP_RECURSIVE, "", true);
    // One failed branch makes the whole result -1, although its neighbour is copied.
    EXPECT_EQ(result.out, "-1");
    EXPECT_EQ(result.err,
              "test: unable to open directory `" + f("src/closed") + "': Permission denied\n");
    EXPECT_EQ(read_file(f("out/open")), "o");
    // The copy of the unreadable directory keeps the owner's bits lent for the copy: its
    // mode (0311 less the umask 022) is set only after a complete walk.
    EXPECT_EQ(mode_of(f("out/closed")), 0711u);
    // Removing the tree has to list this directory again.
    chmod(f("src/closed").c_str(), 0755);
}

TEST_F(file_ops, copying_a_directory_into_itself_is_refused)
{
    ASSERT_EQ(mkdir(f("d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(f("d/sub").c_str(), 0755), 0);
    write_file(f("d/x"), "x");
    ASSERT_EQ(symlink("d", f("ld").c_str()), 0);
    struct row {
        std::string from, to;
        int flags;
    };
    // The destinations are written as a new name, an existing directory, a deeper path, through a
    // link, and with doubled slashes. Comparing path texts would miss some of them, so what counts
    // is which directory the destination really lies in.
    const row rows[] = {
        {f("d"), f("d/copy"), FILE_OP_RECURSIVE},
        {f("d"), f("d/sub"), FILE_OP_RECURSIVE},              // an existing one inside
        {f("d"), f("d/sub/deeper"), FILE_OP_RECURSIVE},
        {f("ld"), f("d/copy"), FILE_OP_RECURSIVE | FILE_OP_DEREFERENCE},
        {f("d"), f("ld/copy"), FILE_OP_RECURSIVE},            // through a link to the source
        {f("d"), t.path() + "/d//copy//", FILE_OP_RECURSIVE},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.from + " -> " + r.to);
        auto result = copy(r.from, r.to, r.flags);
        EXPECT_EQ(result.out, "-1");
        EXPECT_EQ(result.err, "test: cannot copy a directory, `" + r.from + "', into itself, `"
                                  + r.to + "'\n");
        // Nothing may be created before the refusal.
        EXPECT_FALSE(exists(f("d/copy")));
        EXPECT_FALSE(exists(f("d/sub/deeper")));
    }
    // A sibling whose name starts the same is not inside.
    auto result = copy(f("d"), f("d2"), FILE_OP_RECURSIVE);
    EXPECT_EQ(result.out, "0");
    EXPECT_EQ(read_file(f("d2/x")), "x");
}

TEST_F(file_ops, copy_into_itself_is_seen_below_an_unreadable_directory)
{
    ASSERT_EQ(mkdir(f("locked").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(f("locked/d").c_str(), 0755), 0);
    write_file(f("locked/d/x"), "x");
    give_to_nobody(t.path());
    // The directories above the destination can be passed through but not listed. A check that had
    // to read locked would fail here and miss the loop.
    ASSERT_EQ(chmod(f("locked").c_str(), 0311), 0);   // searchable, not readable
    auto result = copy(f("locked/d"), f("locked/d/copy"), FILE_OP_RECURSIVE, "", true);
    EXPECT_EQ(result.out, "-1");
    EXPECT_EQ(result.err, "test: cannot copy a directory, `" + f("locked/d") + "', into itself, `"
                              + f("locked/d/copy") + "'\n");
    EXPECT_FALSE(exists(f("locked/d/copy")));
    chmod(f("locked").c_str(), 0755);
}

TEST_F(file_ops, link_loops_are_refused)
{
    // Each link names the other, so following either one ends in ELOOP.
    ASSERT_EQ(symlink("b", f("a").c_str()), 0);
    ASSERT_EQ(symlink("a", f("b").c_str()), 0);
    auto result = copy(f("a"), f("out"), FILE_OP_RECURSIVE | FILE_OP_DEREFERENCE);
    EXPECT_EQ(result.out, "-1");
    EXPECT_EQ(result.err, "test: " + f("a") + ": Too many levels of symbolic links\n");
    // Without following, the loop is just a link to copy.
    result = copy(f("a"), f("out"), FILE_OP_RECURSIVE);
    EXPECT_EQ(result.out, "0");
    // The link at a was copied as a link, with its text b.
    EXPECT_EQ(link_text(f("out")), "b");
}

// A bind mount of a directory below itself: the walk must stop at the repeated source.
// Mounting is only done inside the private mount namespace of bind_loop.py.
TEST_F(file_ops, bind_mount_loop_is_refused)
{
    // Unless the variable is exactly "1" the test is skipped, so an ordinary run does not touch
    // the machine's mounts.
    const char* ns = getenv("ZX_PRIVATE_MOUNT_NS");
    if (!ns || strcmp(ns, "1") != 0)
        GTEST_SKIP() << "needs the private mount namespace of bind_loop.py";
    ASSERT_EQ(mkdir(f("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(f("a/b").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(f("a/b/loop").c_str(), 0755), 0);
    write_file(f("a/b/file"), "f");
    // Shows a again below a/b/loop, so a/b/loop/b is the same directory as the source a/b under a
    // longer name.
    ASSERT_EQ(mount(f("a").c_str(), f("a/b/loop").c_str(), nullptr, MS_BIND, nullptr), 0);
    auto result = copy(f("a/b"), f("out"), FILE_OP_RECURSIVE);
    // Comes before the checks, so the mount is gone when the temporary directory is removed.
    // MNT_DETACH takes it out of the tree even if it is in use.
    umount2(f("a/b/loop").c_str(), MNT_DETACH);
    EXPECT_EQ(result.out, "-1");
    EXPECT_EQ(result.err, "test: directory loop at `" + f("a/b/loop/b") + "'\n");
    EXPECT_EQ(read_file(f("out/file")), "f");
    // The loop directory itself is a and not the source a/b, so it is still copied. The repetition
    // is found one level further down.
    EXPECT_TRUE(exists(f("out/loop")));
    EXPECT_FALSE(exists(f("out/loop/b")));   // the repeated source is not copied
}

TEST_F(file_ops, symbolic_link_source_with_and_without_dereference)
{
    write_file(f("target"), "data");
    ASSERT_EQ(symlink("target", f("link").c_str()), 0);
    auto result = copy(f("link"), f("as_link"), 0);
    EXPECT_EQ(result.out, "0");
    EXPECT_EQ(link_text(f("as_link")), "target");
    result = copy(f("link"), f("as_file"), FILE_OP_DEREFERENCE);
    EXPECT_EQ(result.out, "0");
    // stat_of does not follow links, so this proves a real file and not another link to the data.
    EXPECT_TRUE(S_ISREG(stat_of(f("as_file")).st_mode));
    EXPECT_EQ(read_file(f("as_file")), "data");
}

TEST_F(file_ops, special_file_over_an_existing_destination)
{
    ASSERT_EQ(mkfifo(f("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("somewhere", f("link").c_str()), 0);
    for (const char* name : {"fifo", "link"}) {
        SCOPED_TRACE(name);
        std::string dest = f(std::string(name) + ".dest");
        // Creating a FIFO or a link cannot overwrite, unlike opening a regular file, so anything
        // at the destination has to be unlinked first.
        write_file(dest, "in the way");
        auto result = copy(f(name), dest, 0);
        EXPECT_EQ(result.out, "-1");
        // Without force the old file stays, and the text gives File exists as the reason.
        EXPECT_EQ(result.err, "test: unable to remove `" + dest + "': File exists\n");
        EXPECT_EQ(read_file(dest), "in the way");
        result = copy(f(name), dest, FILE_OP_FORCE);
        EXPECT_EQ(result.out, "0");
        EXPECT_EQ(result.err, "");
        // Compares the file type bits alone: after the forced copy the regular file has become a
        // FIFO or a link.
        EXPECT_EQ(stat_of(dest).st_mode & S_IFMT, stat_of(f(name)).st_mode & S_IFMT);
    }
    // Creation failures name the destination.
    auto result = copy(f("fifo"), f("nodir/x"), 0);
    // FIFOs and links have their own wording, and the socket below gets the general one.
    EXPECT_EQ(result.err, "test: cannot create fifo `" + f("nodir/x") + "': No such file or directory\n");
    result = copy(f("link"), f("nodir/x"), 0);
    EXPECT_EQ(result.err, "test: cannot create symlink `" + f("nodir/x") + "': No such file or directory\n");
    make_socket(f("sock"));
    result = copy(f("sock"), f("nodir/x"), 0);
    EXPECT_EQ(result.err, "test: unable to create `" + f("nodir/x") + "': No such file or directory\n");
}

// --- remove_file ------------------------------------------------------------------------

TEST_F(file_ops, remove_missing_and_refused_paths)
{
    write_file(f("file"), "x");
    ASSERT_EQ(mkdir(f("dir").c_str(), 0755), 0);
    struct row {
        std::string path;
        int flags;
        const char* out;
        std::string err;
    };
    // Force silences a missing file and no more: a path that runs through a regular file is still
    // an error, and a directory is refused without FILE_OP_RECURSIVE even when forced.
    const row rows[] = {
        {f("none"), FILE_OP_FORCE, "0", ""},
        {f("none"), 0, "-1", "test: cannot remove `" + f("none") + "': No such file or directory\n"},
        {f("file/x"), FILE_OP_FORCE, "-1",
         "test: unable to stat `" + f("file/x") + "': Not a directory\n"},
        {f("dir"), 0, "-1", "test: " + f("dir") + ": is a directory\n"},
        {f("dir"), FILE_OP_FORCE, "-1", "test: " + f("dir") + ": is a directory\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        auto result = remove(r.path, r.flags);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err, r.err);
    }
    EXPECT_TRUE(exists(f("dir")));
}

TEST_F(file_ops, remove_tree_does_not_follow_links)
{
    make_tree(t);
    ASSERT_EQ(mkdir(f("outside").c_str(), 0755), 0);
    write_file(f("outside/keep"), "k");
    // An absolute path, so following it would reach the outside directory and delete what is in
    // it.
    ASSERT_EQ(symlink(f("outside").c_str(), f("src/to_outside").c_str()), 0);
    auto result = remove(f("src"), FILE_OP_RECURSIVE);
    EXPECT_EQ(result.out, "0");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(exists(f("src")));
    EXPECT_EQ(read_file(f("outside/keep")), "k");

    ASSERT_EQ(symlink("outside", f("dirlink").c_str()), 0);
    // The operand itself is a link to a directory. The link goes, and the directory behind it
    // stays.
    result = remove(f("dirlink"), FILE_OP_RECURSIVE);
    EXPECT_EQ(result.out, "0");
    EXPECT_FALSE(exists(f("dirlink")));
    EXPECT_TRUE(exists(f("outside/keep")));
}

TEST_F(file_ops, remove_goes_on_after_a_failed_entry)
{
    ASSERT_EQ(mkdir(f("d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(f("d/locked").c_str(), 0755), 0);
    write_file(f("d/locked/x"), "x");
    write_file(f("d/free"), "y");
    give_to_nobody(t.path());
    // Set after the handover. nobody can list the directory but cannot unlink anything in it.
    ASSERT_EQ(chmod(f("d/locked").c_str(), 0555), 0);
    // FORCE: no question about the write-protected directory, even at a terminal.
    auto result = remove(f("d"), FILE_OP_RECURSIVE | FILE_OP_FORCE, "", true);
    EXPECT_EQ(result.out, "-1");
    // One failure carries upwards: x cannot be unlinked, so locked is not empty, so d is not
    // empty. The order shows that contents are handled before their directory.
    EXPECT_EQ(result.err, "test: unable to remove `" + f("d/locked/x")
                              + "': Permission denied\ntest: unable to remove `" + f("d/locked")
                              + "': Directory not empty\ntest: unable to remove `" + f("d")
                              + "': Directory not empty\n");
    // Removed whether the directory listing gives it before or after the locked one.
    EXPECT_FALSE(exists(f("d/free")));
    EXPECT_TRUE(exists(f("d/locked/x")));
    chmod(f("d/locked").c_str(), 0755);
}

TEST_F(file_ops, remove_interactive_questions)
{
    ASSERT_EQ(mkdir(f("d").c_str(), 0755), 0);
    write_file(f("d/x"), "x");
    write_file(f("f"), "f");
    struct row {
        std::string path;
        int flags;
        std::string input;
        std::string err;
        // What must be gone after the row. The rows share one tree and run in order, so these
        // values build up.
        bool d_gone, x_gone, f_gone;
    };
    const std::string q_f = "test: remove `" + f("f") + "'? ";
    const std::string q_descend = "test: descend into directory `" + f("d") + "'? ";
    const std::string q_x = "test: remove `" + f("d/x") + "'? ";
    const std::string q_dir = "test: remove directory `" + f("d") + "'? ";
    // In the third row d is entered, x is removed and d is kept. The fourth row then finds d empty
    // and asks two questions instead of three. The last two rows show that FILE_OP_FORCE does not
    // silence FILE_OP_INTERACTIVE, and that a capital Y also agrees.
    const row rows[] = {
        {f("f"), FILE_OP_INTERACTIVE, "n\n", q_f, false, false, false},
        {f("d"), FILE_OP_INTERACTIVE | FILE_OP_RECURSIVE, "n\n", q_descend, false, false, false},
        {f("d"), FILE_OP_INTERACTIVE | FILE_OP_RECURSIVE, "y\ny\nn\n", q_descend + q_x + q_dir,
         false, true, false},
        {f("d"), FILE_OP_INTERACTIVE | FILE_OP_RECURSIVE | FILE_OP_FORCE, "y\ny\n",
         q_descend + q_dir, true, true, false},
        {f("f"), FILE_OP_INTERACTIVE | FILE_OP_FORCE, "Y\n", q_f, true, true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.input);
        auto result = remove(r.path, r.flags, r.input);
        // A refused question counts as success, as in copying.
        EXPECT_EQ(result.out, "0");
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(exists(f("d")), !r.d_gone);
        EXPECT_EQ(exists(f("d/x")), !r.x_gone);
        EXPECT_EQ(exists(f("f")), !r.f_gone);
    }
}

// --- zx_make_directory --------------------------------------------------------------------

TEST_F(file_ops, make_directory_with_parents_and_modes)
{
    std::string c = f("a/b/c");
    // The mode 0700 is for the last directory. The parents get 0777 less the umask 022, which is
    // 0755.
    auto result = run_in_child([&] { printf("%d", zx_make_directory(c.c_str(), 0700, FILE_OP_RECURSIVE)); });
    EXPECT_EQ(result.out, "0");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(mode_of(f("a")), 0755u);
    EXPECT_EQ(mode_of(f("a/b")), 0755u);
    EXPECT_EQ(mode_of(c), 0700u);
    // Again: success, and an existing final directory keeps its mode.
    ASSERT_EQ(chmod(c.c_str(), 0750), 0);
    // The requested 0700 must not touch a directory that was there already.
    result = run_in_child([&] { printf("%d", zx_make_directory(c.c_str(), 0700, FILE_OP_RECURSIVE)); });
    EXPECT_EQ(result.out, "0");
    EXPECT_EQ(mode_of(c), 0750u);

    struct row {
        const char* name;
        long mode;
        int flags;
        mode_t umask_value;
        mode_t parent, final;
    };
    // A mode of -1 means 0777 less the umask: 027 gives 0750. For m4 the umask 0377 would leave
    // the parent 0400, where nothing could be created, so the owner's 0300 is added and gives
    // 0700. The 02755 of m5 ignores the umask 077.
    const row rows[] = {
        {"m1", -1, 0, 022, 0, 0755},
        {"m2", -1, 0, 077, 0, 0700},
        {"m3/x", -1, FILE_OP_RECURSIVE, 027, 0750, 0750},
        {"m4/x", 0555, FILE_OP_RECURSIVE, 0377, 0700, 0555},   // parents keep the owner's wx
        {"m5", 02755, 0, 077, 0, 02755},                        // an explicit mode exactly
        {"m6//x//y/", 0711, FILE_OP_RECURSIVE, 022, 0755, 0711},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string path = f(r.name);
        result = run_in_child([&] {
            umask(r.umask_value);
            int got = zx_make_directory(path.c_str(), r.mode, r.flags);
            // Reads the mask by setting it. This happens in the child, so the parent's mask is not
            // touched.
            printf("%d %03o", got, static_cast<unsigned>(umask(0)));
        });
        char expected[16];
        snprintf(expected, sizeof expected, "0 %03o", static_cast<unsigned>(r.umask_value));
        EXPECT_EQ(result.out, expected);   // the umask is restored
        EXPECT_EQ(result.err, "");
        std::string final_dir = path;
        // Without this, the search for the last slash below would give the directory itself
        // instead of its parent.
        while (final_dir.back() == '/')
            final_dir.pop_back();
        EXPECT_EQ(mode_of(final_dir), r.final);
        // Zero marks the rows that make no parent directory.
        if (r.parent) {
            EXPECT_EQ(mode_of(final_dir.substr(0, final_dir.rfind('/'))), r.parent);
        }
    }
}

TEST_F(file_ops, make_directory_failures)
{
    write_file(f("file"), "x");
    ASSERT_EQ(mkdir(f("exists").c_str(), 0755), 0);
    struct row {
        std::string path;
        int flags;
        std::string err;
    };
    // With FILE_OP_RECURSIVE an existing directory is accepted, but an existing file is not. For
    // file/sub/x the walk stops at its first part, which is why the message shows file/ with its
    // slash.
    const row rows[] = {
        {f("exists"), 0, "test: Cannot create directory `" + f("exists") + "': File exists\n"},
        {f("no/parent"), 0,
         "test: Cannot create directory `" + f("no/parent") + "': No such file or directory\n"},
        {f("file"), FILE_OP_RECURSIVE, "test: Cannot create directory `" + f("file") + "': File exists\n"},
        // The message names the prefix that could not be made.
        {f("file/sub/x"), FILE_OP_RECURSIVE,
         "test: Cannot create directory `" + f("file/") + "': File exists\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        auto result = run_in_child([&] {
            umask(022);
            int got = zx_make_directory(r.path.c_str(), 0700, r.flags);
            printf("%d %03o", got, static_cast<unsigned>(umask(0)));
        });
        // The umask has to be put back on the failing paths too.
        EXPECT_EQ(result.out, "-1 022");
        EXPECT_EQ(result.err, r.err);
    }
}

// --- recursive_action ---------------------------------------------------------------------

struct walk_log {
    // Each callback adds a letter, the last part of the path and a blank, so the finished text
    // shows the order of the visits.
    std::string text;
    std::string skip;   // a directory whose callback answers 2
    std::string fail;   // a path whose callback answers 0
};

int log_file(const char* path, struct stat* st, void* data)
{
    auto* log = static_cast<walk_log*>(data);
    log->text += std::string(S_ISLNK(st->st_mode) ? "L:" : "F:") + strrchr(path, '/') + " ";
    // Compares the texts, because one side is a std::string. An empty fail matches no path, so
    // rows without a failure leave it empty.
    if (log->fail == path) {
        errno = EPERM;
        return 0;
    }
    return 1;
}

int log_dir(const char* path, struct stat*, void* data)
{
    auto* log = static_cast<walk_log*>(data);
    log->text += std::string("D:") + strrchr(path, '/') + " ";
    if (log->fail == path) {
        errno = EPERM;
        return 0;
    }
    // 2 tells the walker to leave out the directory's contents without counting a failure; 1 goes
    // on.
    return log->skip == path ? 2 : 1;
}

TEST_F(file_ops, recursive_action_walks_in_order)
{
    // One entry per directory keeps the readdir order out of the picture.
    ASSERT_EQ(mkdir(f("top").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(f("top/mid").c_str(), 0755), 0);
    write_file(f("top/mid/leaf"), "x");
    ASSERT_EQ(symlink("top", f("link").c_str()), 0);

    struct row {
        std::string path;
        int recurse, follow, depth_first;
        std::string skip, fail;
        // The walker's own result: 1 for success, 0 once a callback or the walk itself failed.
        int result;
        std::string text;
        std::string err;
    };
    // With depth_first the directory callback comes after the contents, so the same tree reads
    // leaf, mid, top. A failing directory callback is reported by the walker with errno, while a
    // failing file callback is not. Before the contents, a failure also keeps the walker out: leaf
    // is missing from the text when mid fails.
    const row rows[] = {
        {f("top"), 1, 0, 0, "", "", 1, "D:/top D:/mid F:/leaf ", ""},
        {f("top"), 1, 0, 1, "", "", 1, "F:/leaf D:/mid D:/top ", ""},
        {f("top"), 0, 0, 0, "", "", 1, "D:/top ", ""},
        {f("top"), 1, 0, 0, f("top/mid"), "", 1, "D:/top D:/mid ", ""},
        {f("link"), 1, ZX_FOLLOW_NONE, 0, "", "", 1, "L:/link ", ""},
        {f("link"), 1, ZX_FOLLOW_ALL, 0, "", "", 1, "D:/link D:/mid F:/leaf ", ""},
        {f("link"), 1, ZX_FOLLOW_OPERAND, 0, "", "", 1, "D:/link D:/mid F:/leaf ", ""},
        {f("top"), 1, 0, 0, "", f("top/mid/leaf"), 0, "D:/top D:/mid F:/leaf ", ""},
        {f("top"), 1, 0, 0, "", f("top/mid"), 0, "D:/top D:/mid ",
         "test: " + f("top/mid") + ": Operation not permitted\n"},
        {f("top"), 1, 0, 1, "", f("top"), 0, "F:/leaf D:/mid D:/top ",
         "test: " + f("top") + ": Operation not permitted\n"},
        {f("none"), 1, 0, 0, "", "", 0, "", "test: " + f("none") + ": No such file or directory\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path + " " + r.text);
        auto result = run_in_child([&] {
            // The log is filled in the child's memory, so it has to be printed there to reach the
            // parent.
            walk_log log{"", r.skip, r.fail};
            int got = recursive_action(r.path.c_str(), r.recurse, r.follow, r.depth_first,
                                       log_file, log_dir, &log);
            printf("%d %s", got, log.text.c_str());
        });
        EXPECT_EQ(result.out, std::to_string(r.result) + " " + r.text);
        EXPECT_EQ(result.err, r.err);
    }

    // Links inside the tree are not followed with ZX_FOLLOW_OPERAND.
    ASSERT_EQ(symlink("..", f("top/mid/up").c_str()), 0);
    auto result = run_in_child([&] {
        walk_log log;
        // With no directory callback nothing is logged for directories, yet they are still
        // entered. Following up would lead back to top and lengthen the text beyond 8 + 6 = 14
        // characters.
        int got = recursive_action(f("link").c_str(), 1, ZX_FOLLOW_OPERAND, 0, log_file, nullptr, &log);
        printf("%d %zu", got, log.text.size());
    });
    EXPECT_EQ(result.out, "1 14");   // "F:/leaf " and "L:/up ", in either order
    // Without callbacks every step counts as success.
    EXPECT_EQ(recursive_action(f("top").c_str(), 1, 0, 0, nullptr, nullptr, nullptr), 1);
}

} // namespace

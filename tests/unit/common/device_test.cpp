// Device opening, the creation mode of mknod's -m, and kernel release numbers.
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "common/device.h"

namespace {

using zx_test::run_in_child;

class device : public zx_test::common_test {};

TEST_F(device, kernel_release_to_number)
{
    struct row {
        const char* release;
        int number;
    };
    const row rows[] = {
        {"2.6.8", 0x020608},          {"2.6.8-rc1", 0x020608}, {"2.6.36.4", 0x020624},
        {"6.18.0-1-amd64", 0x061200}, {"2.6", 0x020600},       {"3", 0x030000},
        {"", 0},                      {"x.y.z", 0},            {"2..5", 0x020005},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.release);
        EXPECT_EQ(zx_kernel_revision_of(r.release), r.number);
    }
    EXPECT_GT(get_kernel_revision(), 0x020600);
}

TEST_F(device, device_open_clears_nonblocking_unless_asked)
{
    int fd = device_open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
    fd = device_open("/dev/null", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
    EXPECT_LT(device_open("/nonexistent/tty", O_RDWR), 0);

    // Created with 0600 (before the umask) when the caller asks for O_CREAT.
    zx_test::temp_dir t;
    std::string path = t.file("log");
    // With no umask in the way, 0600 can come just from the mode device_open passes. The old mask
    // is put back before the assertions, which may leave the test early.
    mode_t old = umask(0);
    fd = device_open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND);
    umask(old);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Runs getopt_mk_fifo_nod in a child (it may change the umask or exit) and prints the
// mode and the umask afterwards.
zx_test::child_result mk_fifo_nod(std::vector<std::string> args)
{
    return run_in_child([&] {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Zero makes getopt start afresh, whatever an earlier parse in this process left behind.
        optind = 0;
        umask(022);
        mode_t mode = getopt_mk_fifo_nod(static_cast<int>(args.size()), argv.data());
        // The mask can be read just by setting it; umask returns the previous value.
        mode_t mask = umask(0);
        printf("%04o %03o", static_cast<unsigned>(mode), static_cast<unsigned>(mask));
    });
}

TEST_F(device, mk_fifo_nod_modes)
{
    struct row {
        std::vector<std::string> args;
        const char* out;
    };
    // In the last row g+w applies to 0666 and adds nothing, so the result is 0666; applied to the
    // earlier 600 it would be 0620.
    const row rows[] = {
        {{"mknod", "p"}, "0666 022"},                     // default, umask untouched
        {{"mknod", "-m", "600", "p"}, "0600 000"},        // exact mode, umask cleared
        {{"mknod", "-m", "u+x", "p"}, "0766 000"},        // symbolic, from 0666
        {{"mknod", "-m", "600", "-m", "g+w", "p"}, "0666 000"},   // each -m restarts at 0666
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.out);
        auto result = mk_fifo_nod(r.args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err, "");
    }
    // An unknown option, and digits that are not octal.
    for (const auto& args : {std::vector<std::string>{"mknod", "-x", "p"},
                             std::vector<std::string>{"mknod", "-m", "999", "p"}}) {
        SCOPED_TRACE(args[1] + " " + args[2]);
        auto result = mk_fifo_nod(args);
        EXPECT_EQ(result.status, 1);
        // Searched for rather than compared, so a message printed before the usage text is
        // allowed.
        EXPECT_NE(result.err.find(zx_test::usage_of_zentrix()), std::string::npos) << result.err;
    }
}

} // namespace

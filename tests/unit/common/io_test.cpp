// The retrying reads and writes, the terminal idle time-out, the copy loop and the
// window size query, on real pipes, files and pseudo-terminals.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "child.h"
#include "common/handle.h"
#include "common/xfuncs.h"

namespace {

using zx_test::run_in_child;

class io : public zx_test::common_test {};

// Does nothing, but has to be installed: the default action of SIGALRM would end the process, and
// an ignored signal would not interrupt a blocking call.
void on_alarm(int) {}

// SIGALRM every `ms` milliseconds, without SA_RESTART: blocking calls see EINTR.
void interrupt_every(int ms)
{
    struct sigaction sa = {};
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, nullptr);
    // The microsecond field must stay below 1000000, so ms has to be under 1000; 50 becomes 50000.
    // The first value is the initial delay, the second the repeat. Callers start the timer inside
    // a child, so it ends with that child and never disturbs the test process.
    itimerval timer = {{0, ms * 1000}, {0, ms * 1000}};
    setitimer(ITIMER_REAL, &timer, nullptr);
}

// Forks a writer that sleeps `delay_ms` and then writes text to fd (and exits).
pid_t write_later(int fd, int delay_ms, const std::string& text)
{
    // The child gets its own copy of fd, so the caller may close its copy after this returns. The
    // caller must also wait for the returned pid. _exit keeps the child from running the test
    // program's exit handlers or flushing its buffers a second time.
    pid_t pid = fork();
    if (pid == 0) {
        usleep(delay_ms * 1000);
        (void)!write(fd, text.data(), text.size());
        _exit(0);
    }
    return pid;
}

// Keep the whole pair alive while the slave is in use: closing the last master descriptor hangs up
// the terminal.
struct pty_pair {
    zx::unique_fd master;
    zx::unique_fd slave;
};

pty_pair open_pty()
{
    int m = -1, s = -1;
    // On failure both owners are empty, which the tests detect by checking pty.slave.
    if (openpty(&m, &s, nullptr, nullptr, nullptr) != 0)
        return {};
    termios t;
    tcgetattr(s, &t);
    // Raw mode hands over each byte as it arrives. In line mode a read would wait for a newline,
    // which the writers here never send.
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    return {zx::unique_fd(m), zx::unique_fd(s)};
}

// ---- the idle time-out --------------------------------------------------------------

TEST_F(io, tmout_ends_an_idle_terminal_read_with_status_0)
{
    auto pty = open_pty();
    ASSERT_TRUE(pty.slave) << "no pseudo-terminal";
    int slave = pty.slave.get();
    // safe_read is expected to end the process itself, so the printf is reached only on failure
    // and would then show up in the compared output. Setting TMOUT in the child leaves the test's
    // own environment unchanged.
    auto result = run_in_child([slave] {
        setenv("TMOUT", "1", 1);
        char c;
        ssize_t n = safe_read(slave, &c, 1);
        printf("returned %zd\n", n);
    });
    EXPECT_EQ(result.out, "Shell exited due to idle timeout (1 seconds)\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST_F(io, tmout_survives_signals_on_a_terminal)
{
    auto pty = open_pty();
    ASSERT_TRUE(pty.slave);
    int slave = pty.slave.get();
    // The key comes after 500 ms, well within the 3 second limit, while the alarm fires about ten
    // times before it. An interrupted wait must neither count as the time-out nor surface as an
    // error.
    pid_t writer = write_later(pty.master.get(), 500, "k");
    auto result = run_in_child([slave] {
        setenv("TMOUT", "3", 1);
        interrupt_every(50);
        char c = 0;
        ssize_t n = safe_read(slave, &c, 1);
        printf("%zd %c\n", n, c);
    });
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(result.out, "1 k\n");
}

TEST_F(io, tmout_without_a_positive_number_waits)
{
    auto pty = open_pty();
    ASSERT_TRUE(pty.slave);
    int slave = pty.slave.get();
    // None of these may end the read early: the byte sent 300 ms later has to arrive and the child
    // has to exit normally.
    for (const char* value : {"0", "-3", "", "abc", "0x5"}) {
        SCOPED_TRACE(std::string("TMOUT=") + value);
        pid_t writer = write_later(pty.master.get(), 300, "z");
        auto result = run_in_child([slave, value] {
            setenv("TMOUT", value, 1);
            char c = 0;
            ssize_t n = safe_read(slave, &c, 1);
            printf("%zd %c\n", n, c);
        });
        waitpid(writer, nullptr, 0);
        EXPECT_EQ(result.out, "1 z\n");
        EXPECT_EQ(result.status, 0);
    }
}

TEST_F(io, tmout_never_cuts_off_a_pipe)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    zx::unique_fd read_end(p[0]), write_end(p[1]);
    // The data comes after 1.5 seconds, later than the 1 second in TMOUT, so a time-out applied to
    // the pipe would lose it.
    pid_t writer = write_later(p[1], 1500, "late data");
    // Only after the fork in write_later, which needs p[1] open. From here the writer holds the
    // remaining write end, so its exit gives readers an end of file instead of an endless wait.
    write_end.reset();
    int fd = read_end.get();
    auto result = run_in_child([fd] {
        setenv("TMOUT", "1", 1);
        char buffer[32] = {};
        // One byte is held back so that the zeroed buffer stays terminated for %s.
        ssize_t n = safe_read(fd, buffer, sizeof buffer - 1);
        printf("%zd %s\n", n, buffer);
    });
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(result.out, "9 late data\n");
    EXPECT_EQ(result.status, 0);
}

TEST_F(io, safe_read_retries_interrupted_reads)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    zx::unique_fd read_end(p[0]), write_end(p[1]);
    pid_t writer = write_later(p[1], 300, "abc");
    write_end.reset();
    int fd = read_end.get();
    auto result = run_in_child([fd] {
        unsetenv("TMOUT");
        // With the writer sleeping 300 ms, the blocked read is interrupted about 15 times before
        // the data is there.
        interrupt_every(20);
        char buffer[8] = {};
        ssize_t n = safe_read(fd, buffer, 3);
        printf("%zd %s\n", n, buffer);
    });
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(result.out, "3 abc\n");
}

TEST_F(io, safe_read_reports_other_errors)
{
    char c;
    errno = 0;
    EXPECT_EQ(safe_read(-1, &c, 1), -1);
    EXPECT_EQ(errno, EBADF);
    // Set in the test process itself this time, so it has to be unset again below or later tests
    // would inherit it.
    setenv("TMOUT", "1", 1);
    errno = 0;
    EXPECT_EQ(safe_read(-1, &c, 1), -1); // not a terminal: no wait at all
    EXPECT_EQ(errno, EBADF);
    unsetenv("TMOUT");
}

// ---- full reads and writes ------------------------------------------------------------

TEST_F(io, full_write_delivers_every_byte)
{
    // One MiB is more than a pipe holds by default, so the writer has to block and be interrupted
    // midway. The i / 4096 term shifts the pattern in each 4096-byte block: byte 0 is 0 and byte
    // 4096 is 1, so a lost or repeated block shows.
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 4096);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t writer = fork();
    if (writer == 0) {
        close(p[0]);
        interrupt_every(2);
        ssize_t n = zx_full_write(p[1], data.data(), data.size());
        // An assertion failing in the forked child would not reach the parent, so the outcome
        // travels in the exit status.
        _exit(n == static_cast<ssize_t>(data.size()) ? 0 : 1);
    }
    // Without this the parent would hold a write end itself and the read loop below would never
    // see the end of the data.
    close(p[1]);
    std::string got;
    char buffer[1000];
    ssize_t n;
    while ((n = read(p[0], buffer, sizeof buffer)) > 0) {
        got.append(buffer, n);
        // A slow reader keeps the pipe full, which gives the alarms blocked writes to interrupt.
        usleep(50);
    }
    close(p[0]);
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(got == data) << "got " << got.size() << " bytes";
}

TEST_F(io, full_write_returns_the_failure)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    // Writing to a pipe without a reader raises SIGPIPE, which would kill the test before EPIPE
    // could be returned. The default action is put back afterwards.
    signal(SIGPIPE, SIG_IGN);
    errno = 0;
    EXPECT_EQ(zx_full_write(p[1], "abc", 3), -1);
    EXPECT_EQ(errno, EPIPE);
    close(p[1]);
    signal(SIGPIPE, SIG_DFL);
    EXPECT_EQ(zx_full_write(1, "", 0), 0);
}

TEST_F(io, full_read_gathers_pieces_until_the_end)
{
    // The result is the smaller of the input length and want: three bytes at end of file give 3,
    // and eight bytes with want 4 give 4.
    struct row {
        const char* name;
        std::string input;
        size_t want;
        ssize_t result;
    };
    const row rows[] = {
        {"exact", "abcdef", 6, 6},
        {"short_input", "abc", 6, 3},
        {"more_input", "abcdefgh", 4, 4},
        {"empty", "", 4, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        // Delivered one byte at a time, so one read never gets it all.
        pid_t writer = fork();
        if (writer == 0) {
            close(p[0]);
            for (char c : r.input) {
                (void)!write(p[1], &c, 1);
                usleep(2000);
            }
            _exit(0);
        }
        close(p[1]);
        char buffer[16] = {};
        EXPECT_EQ(zx_full_read(p[0], buffer, r.want), r.result);
        EXPECT_EQ(std::string(buffer, r.result), r.input.substr(0, r.result));
        // In the "more_input" row the writer may still have bytes to send and then dies of
        // SIGPIPE; its status is deliberately not looked at.
        close(p[0]);
        waitpid(writer, nullptr, 0);
    }
    char c;
    EXPECT_EQ(zx_full_read(-1, &c, 1), -1);
}

TEST_F(io, xread_dies_on_errors_and_short_input)
{
    // EXPECT_EXIT runs the block in a child process and matches the pattern against its standard
    // error.
    EXPECT_EXIT(
        {
            char c;
            zx_xread(-1, &c, 1);
        },
        testing::ExitedWithCode(1), "^test: Read error: Bad file descriptor\n$");
    auto short_read = run_in_child(
        [] {
            char buffer[8];
            zx_xread_all(0, buffer, 8);
        },
        {.input = "abc"});
    EXPECT_EQ(short_read.err, "test: Short read\n");
    EXPECT_EQ(short_read.status, 1);
    auto chars = run_in_child(
        [] {
            // Separate statements fix the order of the two reads, which function arguments would
            // not. Byte 0xff must come back as 255, not as a negative number, and the third call
            // meets the end of the input and dies. The input literal is split because "\xffA"
            // would read the A as another hex digit.
            unsigned a = zx_xread_char(0);
            unsigned b = zx_xread_char(0);
            printf("%u %u\n", a, b);
            zx_xread_char(0);
        },
        {.input = "\xff" "A"});
    EXPECT_EQ(chars.out, "255 65\n");
    EXPECT_EQ(chars.err, "test: Short read\n");
    EXPECT_EQ(chars.status, 1);
}

// ---- the copy loop --------------------------------------------------------------------

std::string pattern(size_t n)
{
    // The letters repeat every 23 bytes and shift at each 4096-byte block, so misplaced blocks are
    // noticed: byte 0 is 'a', byte 4096 is 'a' + 2 + 1 = 'd'.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 23 + i / 4096 % 3);
    return s;
}

TEST_F(io, copy_loop_with_and_without_size)
{
    struct row {
        const char* name;
        size_t input;
        // A size of 0 copies to the end of the file. Any other size is an exact demand, and input
        // that ends sooner gives -1 and a message.
        off_t size;
        off_t result;
        const char* err;
    };
    const row rows[] = {
        {"to_eof_empty", 0, 0, 0, ""},
        {"to_eof_one_piece", 100, 0, 100, ""},
        {"to_eof_buffer_multiple", 8192, 0, 8192, ""},
        {"to_eof_large", 100000, 0, 100000, ""},
        {"size_smaller", 10000, 5000, 5000, ""},
        {"size_exact", 4097, 4097, 4097, ""},
        {"size_larger", 100, 200, -1, "test: Unable to read all data\n"},
        {"size_on_empty", 0, 1, -1, "test: Unable to read all data\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        zx_test::temp_dir dir;
        std::string in = dir.file("in"), out = dir.file("out");
        std::string content = pattern(r.input);
        zx_test::write_file(in, content);
        auto result = run_in_child([&] {
            zx::unique_fd from(open(in.c_str(), O_RDONLY));
            zx::unique_fd to(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
            off_t n = copy_fd_bytes(from.get(), to.get(), r.size);
            // The offset left in the input shows how much was consumed: with 10000 bytes and size
            // 5000 it must be 5000, so nothing is read beyond the request.
            off_t left = lseek(from.get(), 0, SEEK_CUR);
            printf("%lld %lld\n", static_cast<long long>(n), static_cast<long long>(left));
        });
        // A short input fails only after all of it has been copied: 100 bytes with size 200 return
        // -1, yet the output file holds those 100.
        off_t copied = r.result < 0 ? static_cast<off_t>(r.input) : r.result;
        EXPECT_EQ(result.out, std::to_string(r.result) + " " + std::to_string(copied) + "\n");
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(zx_test::read_file(out), content.substr(0, copied));
    }
}

TEST_F(io, copy_loop_discards_and_reports_failures)
{
    zx_test::temp_dir dir;
    std::string in = dir.file("in");
    zx_test::write_file(in, pattern(9000));
    auto discard = run_in_child([&] {
        zx::unique_fd from(open(in.c_str(), O_RDONLY));
        // A target of -1 drops the data but still counts it.
        printf("%lld\n", static_cast<long long>(zx_copyfd_eof(from.get(), -1)));
    });
    EXPECT_EQ(discard.out, "9000\n");

    auto write_fails = run_in_child([&] {
        zx::unique_fd from(open(in.c_str(), O_RDONLY));
        // On Linux each write to /dev/full fails with ENOSPC, which gives a write error without
        // filling a disk.
        zx::unique_fd to(open("/dev/full", O_WRONLY));
        printf("%lld\n", static_cast<long long>(zx_copyfd_eof(from.get(), to.get())));
    });
    EXPECT_EQ(write_fails.out, "-1\n");
    EXPECT_EQ(write_fails.err, "test: Write Error: No space left on device\n");

    auto read_fails = run_in_child([&] {
        // A directory can be opened for reading, but read() on it fails with EISDIR.
        zx::unique_fd from(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
        printf("%lld\n", static_cast<long long>(copy_fd_bytes(from.get(), 1, 10)));
    });
    EXPECT_EQ(read_fails.out, "-1\n");
    EXPECT_EQ(read_fails.err, "test: Read error: Is a directory\n");
}

TEST_F(io, copy_loop_from_a_pipe_with_signals)
{
    std::string content = pattern(200000);
    auto result = run_in_child(
        [] {
            interrupt_every(1);
            off_t n = zx_copyfd_eof(0, 1);
            // Standard output carries the copied data, so the count goes to standard error.
            fprintf(stderr, "%lld\n", static_cast<long long>(n));
        },
        {.input = content});
    EXPECT_EQ(result.err, "200000\n");
    EXPECT_TRUE(result.out == content);
}

// ---- the terminal size ----------------------------------------------------------------

TEST_F(io, terminal_size)
{
    auto pty = open_pty();
    ASSERT_TRUE(pty.slave);
    struct row {
        const char* name;
        unsigned short cols, rows;
        int want_cols, want_rows;
    };
    // A dimension of 0 or 1 is replaced by the default, 80 columns or 24 rows; 2 is the smallest
    // value here that is kept.
    const row rows[] = {
        {"set", 100, 40, 100, 40},
        {"tiny", 1, 1, 80, 24},
        {"zero", 0, 0, 80, 24},
        {"two", 2, 2, 2, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        winsize win = {};
        win.ws_col = r.cols;
        win.ws_row = r.rows;
        // The size is set through the master and queried through the slave, since both ends share
        // one window size.
        ASSERT_EQ(ioctl(pty.master.get(), TIOCSWINSZ, &win), 0);
        int width = -1, height = -1;
        EXPECT_EQ(get_terminal_width_height(pty.slave.get(), &width, &height), r.want_cols);
        EXPECT_EQ(width, r.want_cols);
        EXPECT_EQ(height, r.want_rows);
        // Both output pointers may be null; the width is still returned.
        EXPECT_EQ(get_terminal_width_height(pty.slave.get(), nullptr, nullptr), r.want_cols);
    }
    // A pipe has no window size, so the query must fall back to 80 by 24.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int width = -1, height = -1;
    EXPECT_EQ(get_terminal_width_height(p[0], &width, &height), 80);
    EXPECT_EQ(width, 80);
    EXPECT_EQ(height, 24);
    close(p[0]);
    close(p[1]);
}

} // namespace

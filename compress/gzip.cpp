// The gzip applet: compresses each FILE to FILE.gz (or standard input to standard
// output) at maximum effort, and removes FILE once FILE.gz is safely written.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/getopt_ulflags.h"
#include "common/handle.h"
#include "common/xfuncs.h"
#include "compress/deflate.h"

// Compresses each operand through gzip_compress_stream, with descriptor callbacks as its source
// and sink, or passes the whole command line to gunzip_main for -d. While FILE.gz is incomplete,
// its name is shared with the signal handler through partial_name and have_partial. The order of
// steps in gzip_file keeps at least one complete copy of the data: FILE is removed only after
// FILE.gz has been closed without error and the handler has been told to leave it alone.
int gunzip_main(int argc, char** argv);

namespace {

// The digits and q are accepted, but nothing here tests their bits.
constexpr char gzip_opts[] = "cf123456789dq";
constexpr std::uint32_t OPT_STDOUT = zx::opt_bit(gzip_opts, 'c');
constexpr std::uint32_t OPT_FORCE = zx::opt_bit(gzip_opts, 'f');
constexpr std::uint32_t OPT_DECOMPRESS = zx::opt_bit(gzip_opts, 'd');

// The output file being written, for the signal handler to remove: an interrupted run
// leaves neither a truncated FILE.gz nor a name that blocks the next attempt.
constinit char partial_name[4096];
constinit volatile sig_atomic_t have_partial = 0;

// Uses only unlink and _exit, which POSIX allows in a signal handler; std::exit would run exit
// handlers and flush streams that the signal may have interrupted.
extern "C" void exit_on_signal(int)
{
    if (have_partial)
        unlink(partial_name);
    _exit(1);
}

void catch_unless_ignored(int sig)
{
    struct sigaction old;
    // A signal that was ignored at startup, as SIGHUP is under nohup, stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        return;
    struct sigaction sa {};
    sa.sa_handler = exit_on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

struct fd_pair {
    int in;
    int out;
};

long read_fd(void* context, unsigned char* buffer, std::size_t size)
{
    return safe_read(static_cast<fd_pair*>(context)->in, buffer, size);
}

bool write_fd(void* context, const unsigned char* buffer, std::size_t size)
{
    ssize_t n = zx_full_write(static_cast<fd_pair*>(context)->out, buffer, size);
    if (n >= 0 && static_cast<std::size_t>(n) < size)
        errno = ENOSPC;
    return n >= 0 && static_cast<std::size_t>(n) == size;
}

// The two failures are kept apart because a failed read costs one operand, while a failed write
// ends the run.
enum class outcome { ok, failed_read, failed_write };

// Compresses in to out; reports a failure itself.
outcome compress_one(int in, int out, std::uint32_t mtime, const char* in_name)
{
    fd_pair fds{in, out};
    zx::gzip_io io{read_fd, write_fd, &fds};
    switch (zx::gzip_compress_stream(io, mtime)) {
    case zx::gzip_result::ok:
        return outcome::ok;
    case zx::gzip_result::read_failed:
        zx_perror_msg("%s", in_name);
        return outcome::failed_read;
    case zx::gzip_result::write_failed:
        break;
    }
    fputc('\n', stderr);
    zx_perror_nomsg();
    return outcome::failed_write;
}

bool refuse_terminal(int fd, std::uint32_t opt)
{
    if ((opt & OPT_FORCE) || !isatty(fd))
        return false;
    zx_error_msg("compressed data not written to a terminal. Use -f to force compression.");
    return true;
}

void forget_partial() { have_partial = 0; }

// Returns the status this operand adds: 0, or 1 when it was not compressed.
int gzip_file(const char* name, std::uint32_t opt)
{
    if (std::strcmp(name, "-") == 0) {
        if (refuse_terminal(STDOUT_FILENO, opt))
            return 1;
        // Standard input has no file time to record; in the gzip header an mtime of 0 means that
        // none is available.
        outcome r = compress_one(STDIN_FILENO, STDOUT_FILENO, 0, zx_msg_standard_input);
        if (r == outcome::failed_write)
            std::exit(1);
        return r == outcome::ok ? 0 : 1;
    }
    zx::unique_fd in(open(name, O_RDONLY));
    struct stat st;
    if (!in || fstat(in.get(), &st) != 0)
        zx_perror_msg_and_die("%s", name);
    // The gzip header has 32 bits for the time, so higher bits are dropped.
    auto mtime = static_cast<std::uint32_t>(st.st_mtime);

    if (opt & OPT_STDOUT) {
        if (refuse_terminal(STDOUT_FILENO, opt))
            return 1;
        outcome r = compress_one(in.get(), STDOUT_FILENO, mtime, name);
        if (r == outcome::failed_write)
            std::exit(1);
        return r == outcome::ok ? 0 : 1;
    }

    char* out_name = nullptr;
    zx_xasprintf(&out_name, "%s.gz", name);
    // Exclusive and without following a link: an existing FILE.gz is never replaced.
    zx::unique_fd out(open(out_name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!out) {
        zx_perror_msg("%s", out_name);
        free(out_name);
        return 1;
    }
    // The flag is set after the copy, so the handler cannot see a half-written name. A name of
    // 4096 characters or more does not fit and is not registered; compression goes on without that
    // cleanup.
    if (std::strlen(out_name) < sizeof partial_name) {
        std::strcpy(partial_name, out_name);
        have_partial = 1;
    }
    fchmod(out.get(), st.st_mode & 0777);
    outcome r = compress_one(in.get(), out.get(), mtime, name);
    // close can report a delayed write error, which must count as a failure while FILE still
    // exists.
    if (r == outcome::ok && close(out.release()) != 0) {
        fputc('\n', stderr);
        zx_perror_nomsg();
        r = outcome::failed_write;
    }
    if (r != outcome::ok) {
        // FILE stays; the incomplete FILE.gz goes.
        out.reset();
        // Unlinking before the flag is cleared leaves no gap in which a signal would let the
        // partial file survive.
        unlink(out_name);
        forget_partial();
        if (r == outcome::failed_write)
            std::exit(1);
        free(out_name);
        return 1;
    }
    // Must precede the removal of FILE: a signal after that removal would otherwise make the
    // handler delete the only remaining copy.
    forget_partial();
    in.reset();
    // A failure here is reported but leaves the status at 0, since FILE.gz is complete.
    if (unlink(name) != 0)
        zx_perror_msg("%s", name);
    free(out_name);
    return 0;
}

} // namespace

int gzip_main(int argc, char** argv)
{
    std::uint32_t opt = zx_getopt_ulflags(argc, argv, gzip_opts);
    if (opt & OPT_DECOMPRESS) {
        // The options were already consumed above; an optind of 0 makes getopt in glibc and musl
        // start over, so gunzip_main can parse the same argv.
        optind = 0;
        return gunzip_main(argc, argv);
    }
    catch_unless_ignored(SIGINT);
    catch_unless_ignored(SIGTERM);
    catch_unless_ignored(SIGHUP);

    if (optind >= argc)
        return gzip_file("-", opt);
    int status = 0;
    // The statuses are combined with OR, so one failed operand makes the result 1 even if later
    // ones succeed.
    for (int i = optind; i < argc; ++i)
        status |= gzip_file(argv[i], opt);
    return status;
}

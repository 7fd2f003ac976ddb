// The forked-child runner and small file helpers of the common library's unit tests.
// 64-bit directory offsets, so removing a test directory also works in a 32-bit build
// on a host file system (qemu).
#define _FILE_OFFSET_BITS 64

#include "child.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "applets/applets.h"
#include "common/diag.h"
#include "common/getopt_ulflags.h"

namespace zx_test {

namespace {

// Ends the whole test process when the set-up itself fails. It prints errno, so nothing may come
// between the failing call and this one.
void check(bool ok, const char* what)
{
    if (!ok) {
        perror(what);
        abort();
    }
}

long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

} // namespace

// Forks, puts pipes on the child's three standard streams, then feeds and drains them in one poll
// loop until both outputs close or the deadline passes, and last collects the exit status.
child_result run_in_child(const std::function<void()>& body, const child_options& options)
{
    int out[2], err[2], in[2];
    check(pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0 && pipe2(in, O_CLOEXEC) == 0,
          "pipe");
    // Text still buffered here would be copied by fork and written a second time by the child.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        // If the child kept the write end of its own input, it would never see end of file.
        close(in[1]);
        close(out[0]);
        close(err[0]);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(options.merge ? out[1] : err[1], 2);
        clearerr(stdin);
        clearerr(stdout);
        // Full buffering makes a missing flush visible: unflushed output arrives after the error
        // messages instead of between them.
        setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
        body();
        fflush(stdout);
        // Skips the exit handlers and the test framework's own shutdown, which belong to the
        // parent.
        _exit(0);
    }
    // The parent must give up its copies of the child's ends, or the reads below would not reach
    // end of file when the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A child may exit without reading its input; the write then fails with EPIPE instead of
    // killing the test process.
    signal(SIGPIPE, SIG_IGN);
    // A blocking write of a long input could wait for a child that is itself waiting for its
    // output to be read.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    if (options.input.empty()) {
        close(in[1]);
        in[1] = -1;
    }

    child_result result;
    // The input is fed while the output is drained, so neither pipe can fill up.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    // Counts the two outputs. The input pipe does not keep the loop going.
    int open_count = 2;
    // Fixed once, so a child that keeps writing cannot extend its time.
    long long deadline = now_ms() + options.timeout_seconds * 1000LL;
    bool killed = false;
    while (open_count > 0) {
        long long left = deadline - now_ms();
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        int ready = poll(fds, 3, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (fds[2].fd >= 0 && fds[2].revents) {
            ssize_t n = write(fds[2].fd, options.input.data() + written, options.input.size() - written);
            if (n > 0)
                written += n;
            // The child closed its input: the rest counts as written, so the pipe is closed below.
            if (n < 0 && errno != EAGAIN)
                written = options.input.size();
            if (written == options.input.size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up is handled by reading too: data left in the pipe comes out first, then
            // read returns 0 and the stream is closed.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, n);
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0)
            close(p.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    if (killed)
        ADD_FAILURE() << "child timed out";
    return result;
}

temp_dir::temp_dir()
{
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zx-unit-XXXXXX";
    check(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    path_ = tmpl;
}

temp_dir::~temp_dir()
{
    // FTW_DEPTH visits the contents before their directory, so remove finds it empty; FTW_PHYS
    // removes links themselves and leaves their targets alone.
    nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string& path, const std::string& content)
{
    FILE* f = fopen(path.c_str(), "w");
    check(f != nullptr, path.c_str());
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

std::string read_file(const std::string& path)
{
    std::string content;
    FILE* f = fopen(path.c_str(), "r");
    // A missing file reads as empty; a test that must tell the two apart has to check existence
    // itself.
    if (!f)
        return content;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        content.append(buffer, n);
    fclose(f);
    return content;
}

std::string usage_of_zentrix()
{
    return std::string(zx_msg_full_version) + "\n\nNo help available.\n\n";
}

std::string exactly(const std::string& text)
{
    std::string re = "^";
    for (char c : text) {
        // Escapes the regular expression characters: "a.b" becomes "^a\.b$", where a bare dot
        // would match any character.
        if (std::strchr("\\^$.|?*+()[]{}", c))
            re += '\\';
        re += c;
    }
    return re + "$";
}

// Sets globals in the test process; run_in_child passes them on, because the forked child starts
// with a copy.
void common_test::SetUp()
{
    zx_applet_name = "test";
    zx_default_error_retval = 1;
    current_applet = lookup_applet("zentrix");
    zx_opt_complementaly = nullptr;
}

void common_test::TearDown()
{
    zx_applet_name = "zentrix";
    current_applet = nullptr;
    zx_opt_complementaly = nullptr;
}

} // namespace zx_test

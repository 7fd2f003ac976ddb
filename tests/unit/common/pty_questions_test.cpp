// The questions of remove_file and copy_file on a real terminal: a write-protected file
// or directory is asked about only when standard input is a terminal.
#include <cerrno>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "child.h"
#include "common/copy_file.h"
#include "common/remove_file.h"

namespace {

using zx_test::write_file;

// Each test starts remove_file or copy_file in a child attached to a new terminal, types replies
// to the expected questions and then checks both the transcript and the files left behind. on_pty
// drives that exchange, and the small body functions print the return value in brackets so that it
// can be found among the prompts. Permission bits don't stop root, so the removal bodies first
// switch to this unprivileged user, and the fixture gives it the files beforehand. Without root
// the tests run as the current user and skip those steps.
constexpr uid_t nobody = 65534;

struct pty_run {
    std::string transcript;
    // Stays -1 if no child could be started. Otherwise it is the exit status, or 128 plus the
    // signal number, such as 129 for a hangup.
    int status = -1;
};

// Runs body in a child whose standard streams are a new terminal. For each step the
// transcript is read until it holds the expected text, then the reply is typed.
pty_run on_pty(void (*body)(const std::string&), const std::string& arg,
               const std::vector<std::pair<std::string, std::string>>& steps)
{
    pty_run run;
    int master = -1;
    // Text still buffered at the fork would be copied into the child, whose own flush would then
    // write it to the terminal and into the transcript.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return run;
    }
    if (pid == 0) {
        body(arg);
        // _exit does not flush stdio, so the printed result would be lost without this. Leaving
        // that way also keeps the child from running the test program's exit handlers.
        fflush(stdout);
        _exit(0);
    }
    // Reads until the whole transcript so far contains wanted, or with an empty text until the
    // child is gone. Earlier output counts as well, so a step whose text has already appeared is
    // met at once. It gives up after a little over ten seconds.
    auto read_until = [&](const std::string& wanted) {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        while (wanted.empty() || run.transcript.find(wanted) == std::string::npos) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec > 10)
                return false;
            pollfd p = {master, POLLIN, 0};
            // The short wait brings the loop back to the time check even when the child prints
            // nothing.
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buffer[512];
            ssize_t n = read(master, buffer, sizeof buffer);
            // On Linux, reading the master side fails once the child's side is closed, so this is
            // the normal end and not an error. It is a failure only while some text is still
            // awaited.
            if (n <= 0)
                return wanted.empty();   // the child is gone
            run.transcript.append(buffer, static_cast<size_t>(n));
        }
        return true;
    };
    for (const auto& [expect, reply] : steps) {
        if (!read_until(expect)) {
            ADD_FAILURE() << "never saw \"" << expect << "\" in \"" << run.transcript << "\"";
            break;
        }
        (void)!write(master, reply.data(), reply.size());
    }
    // The remaining output is collected before the master is closed, since closing it hangs up the
    // terminal and could kill a child that is still printing.
    read_until("");
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

void as_nobody()
{
    if (geteuid() != 0)
        return;
    // The user id goes last, because after giving it up the process may no longer change its
    // groups. If a step fails the child exits with 99 instead of testing with root's rights.
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
        _exit(99);
}

class pty_questions : public zx_test::common_test {
protected:
    zx_test::temp_dir t;
    void SetUp() override
    {
        common_test::SetUp();
        // Removing a name needs write permission on its directory, so the unprivileged user must
        // own the temporary directory as well as the files.
        if (geteuid() == 0) {
            ASSERT_EQ(chown(t.path().c_str(), nobody, nobody), 0);
        }
    }
    void make(const std::string& name, mode_t mode, bool dir = false)
    {
        std::string path = t.file(name);
        if (dir) {
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        }
        else
            write_file(path, "x");
        if (geteuid() == 0) {
            ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
        }
        // The mode is set separately because the one given at creation is reduced by the umask.
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    bool exists(const std::string& name) const
    {
        struct stat st;
        // lstat makes a link count even when its target is gone, as happens to link once ro has
        // been removed.
        return lstat(t.file(name).c_str(), &st) == 0;
    }
};

void remove_plain(const std::string& path)
{
    as_nobody();
    printf("[%d]", remove_file(path.c_str(), 0));
}

void remove_forced(const std::string& path)
{
    as_nobody();
    printf("[%d]", remove_file(path.c_str(), FILE_OP_FORCE));
}

void remove_tree(const std::string& path)
{
    as_nobody();
    printf("[%d]", remove_file(path.c_str(), FILE_OP_RECURSIVE));
}

TEST_F(pty_questions, write_protected_file_is_asked_about_at_a_terminal)
{
    make("ro", 0444);
    // The carriage return is what the Enter key sends; the terminal turns it into the newline that
    // ends the line. A declined removal still returns 0, so only the file's presence tells the two
    // answers apart.
    auto run = on_pty(remove_plain, t.file("ro"), {{"test: remove `" + t.file("ro") + "'? ", "n\r"}});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.transcript.find("[0]"), std::string::npos) << run.transcript;
    EXPECT_TRUE(exists("ro"));

    run = on_pty(remove_plain, t.file("ro"), {{"test: remove `" + t.file("ro") + "'? ", "y\r"}});
    EXPECT_NE(run.transcript.find("[0]"), std::string::npos) << run.transcript;
    EXPECT_FALSE(exists("ro"));
}

TEST_F(pty_questions, no_question_with_force_for_writable_files_or_links)
{
    make("ro", 0444);
    make("rw", 0644);
    ASSERT_EQ(symlink("ro", t.file("link").c_str()), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(lchown(t.file("link").c_str(), nobody, nobody), 0);
    }
    struct row {
        void (*body)(const std::string&);
        const char* name;
    };
    // ro goes first, which leaves link dangling by its turn; it is still removed without a
    // question.
    for (const row& r : {row{remove_forced, "ro"}, row{remove_plain, "rw"}, row{remove_plain, "link"}}) {
        SCOPED_TRACE(r.name);
        auto run = on_pty(r.body, t.file(r.name), {});
        // The whole transcript is compared, so any prompt at all would fail the test. Nothing is
        // typed, so there is no echo either.
        EXPECT_EQ(run.transcript, "[0]");
        EXPECT_FALSE(exists(r.name));
    }
}

TEST_F(pty_questions, write_protected_directory_is_asked_before_descending)
{
    make("d", 0755, true);
    make("d/ro", 0444);
    // The directory loses its write permission only after ro is inside, as an ordinary user could
    // not create the file afterwards.
    ASSERT_EQ(chmod(t.file("d").c_str(), 0555), 0);
    // Declined: nothing happens and that is success.
    auto run = on_pty(remove_tree, t.file("d"),
                      {{"test: descend into directory `" + t.file("d") + "'? ", "n\r"}});
    EXPECT_NE(run.transcript.find("[0]"), std::string::npos) << run.transcript;
    EXPECT_TRUE(exists("d/ro"));

    // Accepted: the protected file inside is asked about too, and fails to go since its
    // directory is not writable.
    run = on_pty(remove_tree, t.file("d"),
                 {{"test: descend into directory `" + t.file("d") + "'? ", "y\r"},
                  {"test: remove `" + t.file("d/ro") + "'? ", "y\r"}});
    EXPECT_NE(run.transcript.find("test: unable to remove `" + t.file("d/ro") + "': Permission denied"),
              std::string::npos)
        << run.transcript;
    // One entry that could not be removed makes the whole recursive call return -1.
    EXPECT_NE(run.transcript.find("[-1]"), std::string::npos) << run.transcript;
    EXPECT_TRUE(exists("d/ro"));
    // Gives the write permission back, without which an ordinary user could not delete d/ro.
    chmod(t.file("d").c_str(), 0755);
}

// Stays with the current user, since this question comes from the flag and not from file
// permissions.
void copy_interactive(const std::string& dir)
{
    printf("[%d]", copy_file((dir + "/src").c_str(), (dir + "/dest").c_str(), FILE_OP_INTERACTIVE));
}

TEST_F(pty_questions, overwrite_question_is_a_line_of_its_own)
{
    write_file(t.file("src"), "new");
    write_file(t.file("dest"), "old");
    // The terminal sends a newline as carriage return and newline, so this expects the question to
    // end its line, unlike the removal prompts.
    auto run = on_pty(copy_interactive, t.path(),
                      {{"test: overwrite `" + t.file("dest") + "'? \r\n", "y\r"}});
    EXPECT_NE(run.transcript.find("[0]"), std::string::npos) << run.transcript;
    EXPECT_EQ(zx_test::read_file(t.file("dest")), "new");
}

} // namespace

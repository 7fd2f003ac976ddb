// The process scan: a child and a child with a name of blanks and parentheses are found
// with their fields; a whole pass ends in null and the next starts again.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/procps.h"

namespace {

// One full pass; the record of `pid` copied out (cmd kept), or pid 0 if not seen.
process_record find(int pid, int want_cmdline)
{
    process_record found = {};
    while (process_record* p = procps_scan(want_cmdline)) {
        if (p->pid == pid)
            found = *p;
        else
            std::free(p->cmd);
    }
    return found;
}

// A child's fields (an emulator answers for its own process with a stand-in, so the
// fields are read from another one), and the same child as a zombie.
TEST(Procps, FindsAChildWithItsFieldsAndAsAZombie)
{
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c = 'x';
        if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1)
            _exit(1);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    process_record rec = {};
    for (int i = 0; i < 200 && rec.state[0] != 'S'; ++i) { // until it blocks in its read
        std::free(rec.cmd);
        rec = find(child, 1);
        usleep(10000);
    }
    EXPECT_EQ(rec.pid, child);
    EXPECT_EQ(rec.ppid, getpid());
    EXPECT_EQ(rec.state[0], 'S');
    EXPECT_GT(rec.rss, 0);
    EXPECT_STREQ(rec.state + 1, "  ");
    ASSERT_NE(rec.cmd, nullptr);
    for (const char* p = rec.cmd; *p; ++p)
        EXPECT_GE(static_cast<unsigned char>(*p), 32u);
    std::free(rec.cmd);
    // Without command lines, cmd stays null.
    EXPECT_EQ(find(child, 0).cmd, nullptr);
    // This process is found too.
    process_record me = find(getpid(), 1);
    EXPECT_EQ(me.pid, getpid());
    std::free(me.cmd);

    // A zombie has nothing resident but is not marked W, and has no command line.
    ASSERT_EQ(write(go[1], "x", 1), 1);
    siginfo_t info;
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    rec = find(child, 1);
    EXPECT_EQ(rec.state[0], 'Z');
    EXPECT_EQ(rec.state[1], ' ');
    EXPECT_EQ(rec.cmd, nullptr);
    waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
}

TEST(Procps, NameWithParenthesisAndBlankAndFindByName)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prctl(PR_SET_NAME, "a) b (c) d", 0, 0, 0);
        char c = 'x';
        if (write(ready[1], &c, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    process_record rec = find(child, 0);
    EXPECT_EQ(rec.pid, child);
    EXPECT_STREQ(rec.short_cmd, "a) b (c) d");
    EXPECT_EQ(rec.ppid, getpid());

    long* pids = find_pid_by_name("a) b (c) d");
    EXPECT_EQ(pids[0], child);
    EXPECT_EQ(pids[1], 0);
    std::free(pids);
    long* none = find_pid_by_name("no-such-process-name");
    EXPECT_EQ(none[0], -1);
    std::free(none);

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

} // namespace

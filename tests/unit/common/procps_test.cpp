// The process scan: this process and a child with a name of blanks and parentheses are
// found with their fields; a whole pass ends in null and the next starts again.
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

TEST(Procps, FindsItselfWithItsFields)
{
    process_record me = find(getpid(), 1);
    ASSERT_EQ(me.pid, getpid());
    EXPECT_EQ(me.ppid, getppid());
    // qemu-user answers a process's reads of its own /proc/<pid>/stat itself, with 0 for
    // the state, the memory and most other fields: only the real kernel's are checked.
#ifndef ZX_TESTS_EMULATED
    EXPECT_EQ(me.state[0], 'R');
    EXPECT_GT(me.rss, 0);
    EXPECT_EQ(me.state[1], ' ');
#endif
    ASSERT_NE(me.cmd, nullptr);
    EXPECT_EQ(std::strchr(me.cmd, '\0') - me.cmd, static_cast<long>(std::strlen(me.cmd)));
    std::free(me.cmd);
    // Without command lines, cmd stays null.
    process_record again = find(getpid(), 0);
    EXPECT_EQ(again.cmd, nullptr);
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

// The shell's jobs: the job table with its current-job list, reaping children with wait3,
// job control on the terminal (process groups, stopping and continuing), status reports,
// job specs, and the jobs, fg, bg, wait and kill builtins.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "common/signames.h"
#include "shell/shell.h"

// A job enters through job_create, gains a process with each fork through job_fork_child in the
// child and job_fork_parent in the parent, and has its state worked out by reap from the raw wait
// statuses; job_wait, the reports and the builtins then read that state. The same jobs sit in two
// structures: job_table, where the index plus one is the job number, and the list from current_job
// through prev_job, whose order decides which job is current and which previous. A job stays in
// both until job_free. A process status of -1 means that nothing has been reported for it yet.
constinit int job_control_on = 0;
constinit int stopped_warning = 0;
// Stays -1 while job control is off; give_terminal then does nothing.
constinit int tty_fd = -1;
// The process group that held the terminal before the shell took it, restored when job control
// goes off.
constinit pid_t initial_pgrp = 0;

// Each job has its own block, so a pointer held by a caller survives the table growing.
static constinit job** job_table = nullptr;
static constinit int job_table_size = 0;
static constinit job* current_job = nullptr;

extern char** option_cursor;


// The slot stays fixed while the job lives, so freeing other jobs does not renumber it. A job that
// is not in the table gives 0.
static int job_number(const job* j)
{
    for (int i = 0; i < job_table_size; ++i)
        if (job_table[i] == j)
            return i + 1;
    return 0;
}

static void list_remove(job* j)
{
    // Walking the links rather than the jobs lets the head be unlinked like the rest. A job that
    // is not in the list changes nothing.
    for (job** pp = &current_job; *pp; pp = &(*pp)->prev_job) {
        if (*pp == j) {
            *pp = j->prev_job;
            j->prev_job = nullptr;
            return;
        }
    }
}

// A job that runs in the background goes after every stopped job.
static void list_after_stopped(job* j)
{
    // The job is normally in the list already; linking it a second time would corrupt the chain.
    list_remove(j);
    job** pp = &current_job;
    // With stopped A and B before running C, a job D lands as A, B, D, C, so a stopped job remains
    // the current one.
    while (*pp && (*pp)->state == JOB_STOPPED)
        pp = &(*pp)->prev_job;
    j->prev_job = *pp;
    *pp = j;
}

static void list_to_head(job* j)
{
    list_remove(j);
    j->prev_job = current_job;
    current_job = j;
}

// Without job control nothing shows an ended background job, and a script that starts
// them without ever waiting would keep each one for good (and every child it forks would
// free them all again): past this many the oldest ended one goes. Its status is then
// gone for wait, which still knows far more than the 25 that POSIX asks for.
constexpr int kept_ended_jobs = 256;

// Returns the freed slot, or -1 when too few jobs have ended and job_create must find a slot
// itself.
static int free_slot_of_ended_job()
{
    int ended = 0;
    job* oldest = nullptr;
    for (job* j = current_job; j; j = j->prev_job) {
        if (j->state == JOB_DONE && (j->flags & JF_BACKGROUND)) {
            ++ended;
            // New jobs enter at the head, so the last match of the walk is the one furthest back.
            oldest = j;
        }
    }
    if (ended < kept_ended_jobs)
        return -1;
    // The number must be read first, because job_free clears the slot it is found by.
    int slot = job_number(oldest) - 1;
    job_free(oldest);
    return slot;
}

// nprocs is only the room to reserve: the job's own count starts at 0 and grows in
// job_fork_parent.
job* job_create(int nprocs)
{
    hold_interrupts();
    int slot = job_control_on ? -1 : free_slot_of_ended_job();
    for (int i = 0; slot < 0 && i < job_table_size; ++i) {
        job* o = job_table[i];
        if (!o) {
            slot = i;
            break;
        }
        // A job that has ended and been waited for has nothing left to tell without job control,
        // so its slot is reused before the table grows.
        if (!job_control_on && o->state == JOB_DONE && (o->flags & JF_WAITED)) {
            job_free(o);
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        // The table grows by four: when a table of 4 is full, the new job takes slot 4, becomes
        // job number 5, and the size is 8.
        auto** t = static_cast<job**>(shell_malloc((job_table_size + 4) * sizeof(job*)));
        if (job_table_size)
            std::memcpy(t, job_table, job_table_size * sizeof(job*));
        for (int i = job_table_size; i < job_table_size + 4; ++i)
            t[i] = nullptr;
        std::free(job_table);
        job_table = t;
        slot = job_table_size;
        job_table_size += 4;
    }
    auto* j = static_cast<job*>(shell_malloc(sizeof(job)));
    std::memset(j, 0, sizeof *j);
    // A job of one process uses the entry inside its own block; job_free compares the pointers to
    // know whether there is a separate array to free.
    j->procs = nprocs > 1 ? static_cast<proc_entry*>(shell_malloc(nprocs * sizeof(proc_entry))) : &j->first;
    if (job_control_on)
        j->flags |= JF_JOBCTL;
    job_table[slot] = j;
    // The job must be in the list before its processes are reaped, since reap looks for a pid only
    // along this list.
    j->prev_job = current_job;
    current_job = j;
    release_interrupts();
    return j;
}

// Releases everything the job owns and takes it out of both structures. The pointer is dead
// afterwards, so a caller walking the list has to read prev_job first.
void job_free(job* j)
{
    hold_interrupts();
    for (int i = 0; i < j->nprocs; ++i)
        std::free(j->procs[i].cmd);
    if (j->procs != &j->first)
        std::free(j->procs);
    list_remove(j);
    for (int i = 0; i < job_table_size; ++i)
        if (job_table[i] == j)
            job_table[i] = nullptr;
    std::free(j);
    release_interrupts();
}

// In one pass: freeing job by job would search the list and the table for each.
void jobs_forget_in_child()
{
    hold_interrupts();
    for (int i = 0; i < job_table_size; ++i) {
        job* j = job_table[i];
        if (!j)
            continue;
        for (int k = 0; k < j->nprocs; ++k)
            std::free(j->procs[k].cmd);
        if (j->procs != &j->first)
            std::free(j->procs);
        std::free(j);
    }
    std::free(job_table);
    job_table = nullptr;
    job_table_size = 0;
    // The list ran through the freed blocks, so its head must be cleared together with the table.
    current_job = nullptr;
    release_interrupts();
}

// Turns a raw wait status into a shell status: exit 3 gives 3, and death by SIGINT (2) gives 130.
// A stop also counts as 128 plus the signal.
static int status_of(int raw)
{
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    if (WIFSTOPPED(raw))
        return 128 + WSTOPSIG(raw);
    return 0;
}

static int job_status(job* j)
{
    // Without this a job with no processes would index procs at -1.
    if (!j->nprocs)
        return 0;
    // The last process decides the status of a pipeline. A stopped job uses the saved stop status
    // instead, because its last process may have exited while another one stopped.
    int raw = j->state == JOB_STOPPED ? j->stop_status : j->procs[j->nprocs - 1].status;
    // job_wait tests this flag, so it has to call job_status first.
    if (WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT)
        j->flags |= JF_INTERRUPTED;
    return status_of(raw);
}

// The text of a status; with signal_only, exits, SIGINT, SIGPIPE and stops give none.
static const char* status_text(int raw, bool signal_only, char* buf, size_t size)
{
    // An empty buffer tells the caller that there is nothing to print.
    buf[0] = '\0';
    if (WIFEXITED(raw)) {
        if (!signal_only) {
            if (WEXITSTATUS(raw))
                std::snprintf(buf, size, "Done(%d)", WEXITSTATUS(raw));
            else
                std::snprintf(buf, size, "Done");
        }
        return buf;
    }
    int sig = WIFSIGNALED(raw) ? WTERMSIG(raw) : WSTOPSIG(raw);
    if (signal_only && (WIFSTOPPED(raw) || sig == SIGINT || sig == SIGPIPE))
        return buf;
    std::snprintf(buf, size, "%s%s", strsignal(sig), WIFSIGNALED(raw) && WCOREDUMP(raw) ? " (core dumped)" : "");
    return buf;
}

// One wait3 call; returns the pid, 0 when nothing is ready, -1 on error (EINTR included).
static pid_t reap(bool block, job* interest)
{
    int raw;
    // Stops are asked for only under job control; without it a stopped child is simply still
    // running to the shell.
    int fl = (job_control_on ? WUNTRACED : 0) | (block ? 0 : WNOHANG);
    pid_t pid = waitpid(-1, &raw, fl);
    if (pid <= 0)
        return pid;
    hold_interrupts();
    job* found = nullptr;
    for (job* j = current_job; j && !found; j = j->prev_job) {
        // The system can reuse the pid of an ended process, so a finished job must not claim a
        // status meant for a newer one.
        if (j->state == JOB_DONE)
            continue;
        for (int i = 0; i < j->nprocs; ++i) {
            if (j->procs[i].pid != pid)
                continue;
            j->procs[i].status = raw;
            found = j;
            break;
        }
    }
    if (found) {
        // One process still at -1 keeps the whole job running. Once each has reported, a single
        // stopped one makes the job stopped, and otherwise it is done: exit 0 and -1 is running,
        // exit 0 and a stop is stopped.
        int state = JOB_DONE;
        bool stopped = false;
        for (int i = 0; i < found->nprocs; ++i) {
            int st = found->procs[i].status;
            if (st == -1) {
                state = JOB_RUNNING;
                break;
            }
            if (WIFSTOPPED(st))
                stopped = true;
        }
        if (state != JOB_RUNNING && stopped)
            state = JOB_STOPPED;
        if (WIFSTOPPED(raw))
            found->stop_status = raw;
        // Marks the job for the next jobs_report_changed; show_job clears the mark.
        if (state != JOB_RUNNING)
            found->flags |= JF_CHANGED;
        if (state != found->state) {
            found->state = static_cast<unsigned char>(state);
            // The job stopped last becomes the current one, which fg and bg take by default.
            if (state == JOB_STOPPED)
                list_to_head(found);
        }
    }
    release_interrupts();
    // Only the job being waited for in the foreground gets its message here; background jobs are
    // left to the reports.
    if (found && found == interest && !WIFSTOPPED(raw)) {
        char buf[48];
        status_text(raw, true, buf, sizeof buf);
        if (buf[0]) {
            std::fprintf(stderr, "%s\n", buf);
            std::fflush(stderr);
        }
    }
    return pid;
}

// Blocks until the job is not running; an interrupt while waiting is acted on.
static void wait_until_not_running(job* j, bool report)
{
    bool forwarded = false;
    while (j->state == JOB_RUNNING) {
        // This collects whichever child is ready, so other jobs may advance too; the loop ends
        // only on this job's own state.
        pid_t r = reap(true, report ? j : nullptr);
        if (r < 0) {
            if (errno == EINTR) {
                // A Ctrl-C that reached the shell before its foreground job had taken the
                // terminal was meant for the job: pass it on, and the job's death by SIGINT
                // then interrupts the shell as usual.
                if (report && !forwarded && (j->flags & JF_JOBCTL) && pending_signals[SIGINT] && !traps[SIGINT] &&
                    j->nprocs) {
                    // Passed on once only, to the whole group, whose number is the pid of the
                    // job's first process.
                    forwarded = true;
                    kill(-j->procs[0].pid, SIGINT);
                }
                if (interrupt_pending)
                    check_interrupts();
                continue;
            }
            // No children left: whatever was not seen is gone.
            for (int i = 0; i < j->nprocs; ++i)
                if (j->procs[i].status == -1)
                    j->procs[i].status = 0;
            // Ends the loop, which would otherwise keep failing. The statuses were cleared above
            // because -1 is not a wait status that job_status could decode.
            j->state = JOB_DONE;
        }
    }
}

static void give_terminal(pid_t pgrp)
{
    if (tty_fd >= 0)
        tcsetpgrp(tty_fd, pgrp);
}

// A background job is only put in its place in the list and gives 0 at once. Otherwise this
// blocks, and a job that is done is freed, so the caller may not use it again; a stopped one stays
// for fg and bg.
int job_wait(job* j)
{
    if (j->flags & JF_BACKGROUND) {
        list_after_stopped(j);
        return 0;
    }
    wait_until_not_running(j, true);
    int st = job_status(j);
    if (j->flags & JF_JOBCTL) {
        give_terminal(shell_pid);
        // Under job control Ctrl-C reaches only the foreground group, which the shell was not in,
        // so it signals itself to be interrupted as well.
        if (j->state == JOB_DONE && (j->flags & JF_INTERRUPTED))
            kill(getpid(), SIGINT);
    }
    if (j->state == JOB_DONE)
        job_free(j);
    return st;
}

// Runs in the new child. The job is the child's copy from before job_fork_parent counted it, so
// nprocs of 0 means this is the first process.
void job_fork_child(job* j, int mode)
{
    if (j && (j->flags & JF_JOBCTL) && mode != FORK_NOJOB) {
        // The first process leads the group and later ones join it. The parent makes the same
        // setpgid call, so the group is right whichever side runs first.
        pid_t pgrp = j->nprocs ? j->procs[0].pid : getpid();
        setpgid(0, pgrp);
        if (mode == FORK_FG)
            give_terminal(pgrp);
        // Through signal_setup, so that the recorded mode follows and a trap set later
        // in a subshell ("trap '' TSTP") takes effect. Not the root shell: the default.
        signal_setup(SIGTSTP);
        // Must follow give_terminal: tcsetpgrp from a background group raises SIGTTOU, whose
        // default action would stop the child.
        signal_setup(SIGTTOU);
    } else if (mode == FORK_BG) {
        signal_ignore(SIGINT);
        signal_ignore(SIGQUIT);
        // Only the first process has its input replaced. With descriptor 0 closed, open must
        // return 0, the lowest free number; another result is a failure.
        if (j && j->nprocs == 0) {
            close(0);
            if (open("/dev/null", O_RDONLY) != 0)
                shell_fail("Can't open %s", "/dev/null");
        }
    }
    if (tty_fd >= 0) {
        close(tty_fd);
        tty_fd = -1;
    }
    // Cleared last, so that jobs the child starts itself stay in its group and do not touch the
    // terminal.
    job_control_on = 0;
}

// Runs in the parent after each fork. The caller may not add more processes than it reserved in
// job_create, and the first one added becomes the group leader.
void job_fork_parent(job* j, pid_t pid, node* n, int mode)
{
    if (mode != FORK_NOJOB) {
        if (j->flags & JF_JOBCTL)
            setpgid(pid, j->nprocs ? j->procs[0].pid : pid);
        if (mode == FORK_BG) {
            last_bg_pid = pid;
            j->flags |= JF_BACKGROUND;
        }
    }
    // The count is raised only here, after the group was chosen from its old value.
    proc_entry* p = &j->procs[j->nprocs++];
    p->pid = pid;
    p->status = -1;
    p->cmd = nullptr;
    // Command texts are kept only under job control; cmd_of shows a missing one as empty. The copy
    // belongs to the job and goes with it in job_free.
    if (job_control_on && n) {
        stack_mark_guard mark;
        p->cmd = shell_strdup(job_text(n));
    }
}

// ---------------------------------------------------------------- terminal

// A shell that ends through exit() (the idle time-out, a fatal diagnostic) and not
// through finish_shell still gives the terminal back: a process group that no longer
// exists must not stay in the foreground, where the program that started the shell
// could no longer read the terminal.
static void give_back_terminal_at_exit()
{
    // A forked child inherits the exit handler, and the pid test keeps it from taking the terminal
    // away from the shell.
    if (job_control_on && root_shell && getpid() == shell_pid)
        set_job_control(0);
}

// Does nothing in a subshell or when the state is already as asked. Turning it on finds a
// terminal, waits to be in the foreground, then gives the shell its own group and the terminal;
// turning it off undoes this.
void set_job_control(int on)
{
    if (!root_shell || on == job_control_on)
        return;
    if (on) {
        int fd = open("/dev/tty", O_RDWR);
        if (fd < 0) {
            for (int d = 2; d >= 0; --d)
                if (isatty(d)) {
                    // A duplicate, so that the close below does not shut the standard descriptor
                    // itself.
                    fd = dup(d);
                    break;
                }
        }
        // Moved to 10 or above, clear of the low descriptors that redirections use, and closed on
        // exec so that commands do not inherit it.
        int hi = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 10) : -1;
        if (fd >= 0)
            close(fd);
        pid_t pgrp = hi >= 0 ? tcgetpgrp(hi) : -1;
        if (pgrp >= 0 && pgrp != getpgrp()) {
            // In the background: stop until brought to the foreground. A SIGTTIN that
            // was ignored when the shell started would not stop it, and the loop would
            // spin: the default action holds while it waits.
            struct sigaction stop, old;
            std::memset(&stop, 0, sizeof stop);
            stop.sa_handler = SIG_DFL;
            sigaction(SIGTTIN, &stop, &old);
            while (pgrp >= 0 && pgrp != getpgrp()) {
                // Stops the whole group, so a pipeline the shell is part of stops with it. After a
                // continue the foreground group is read again.
                kill(-getpgrp(), SIGTTIN);
                pgrp = tcgetpgrp(hi);
            }
            sigaction(SIGTTIN, &old, nullptr);
        }
        // Covers both no terminal at all and a terminal that will not tell its foreground group.
        // The option is cleared so that it matches the real state.
        if (pgrp < 0) {
            if (hi >= 0)
                close(hi);
            shell_warn("can't access tty; job control turned off");
            options[OPT_m] = 0;
            return;
        }
        tty_fd = hi;
        initial_pgrp = pgrp;
        job_control_on = 1;
        static constinit bool exit_handler = false;
        // An exit handler cannot be withdrawn, so it is registered once, however often job control
        // is switched.
        if (!exit_handler) {
            exit_handler = true;
            std::atexit(give_back_terminal_at_exit);
        }
        // Done before the shell changes group: until tcsetpgrp succeeds it is then in the
        // background, where a SIGTTOU with its default action would stop it.
        signal_setup(SIGTSTP);
        signal_setup(SIGTTOU);
        signal_setup(SIGTTIN);
        setpgid(0, shell_pid);
        if (tcsetpgrp(tty_fd, shell_pid) < 0)
            shell_warn("Cannot set tty process group (%s)", std::strerror(errno));
    } else {
        // The terminal goes back first, while tty_fd is still open.
        give_terminal(initial_pgrp);
        setpgid(0, initial_pgrp);
        job_control_on = 0;
        signal_setup(SIGTSTP);
        signal_setup(SIGTTOU);
        signal_setup(SIGTTIN);
        close(tty_fd);
        tty_fd = -1;
    }
}

// ---------------------------------------------------------------- listings

enum { SHOW_NORMAL, SHOW_LONG, SHOW_PGRP, SHOW_CHANGED = 8 };

static const char* cmd_of(const proc_entry* p) { return p->cmd ? p->cmd : ""; }

// Showing a job also settles it: the change mark is cleared and a finished job is freed, so the
// caller must not use it afterwards.
static void show_job(FILE* out, job* j, int mode)
{
    int num = job_number(j);
    // The low three bits choose the format, and SHOW_CHANGED (8) lies above them as a separate
    // flag.
    if ((mode & 7) == SHOW_PGRP) {
        std::fprintf(out, "%d\n", static_cast<int>(j->procs[0].pid));
    } else {
        char line[96];
        int n = std::snprintf(line, sizeof line, "[%d]   ", num);
        int indent = n;
        // "[1]   " is 6 characters, so the mark goes to index 4 and gives "[1] + ".
        if (j == current_job)
            line[n - 2] = '+';
        else if (current_job && j == current_job->prev_job)
            line[n - 2] = '-';
        bool lng = (mode & 7) == SHOW_LONG;
        if (lng && j->nprocs)
            n += std::snprintf(line + n, sizeof line - n, "%d ", static_cast<int>(j->procs[0].pid));
        char st[48];
        if (j->state == JOB_RUNNING)
            std::snprintf(st, sizeof st, "Running");
        else
            status_text(j->state == JOB_STOPPED ? j->stop_status : j->procs[j->nprocs - 1].status, false, st,
                        sizeof st);
        n += std::snprintf(line + n, sizeof line - n, "%s", st);
        // Commands start at column 33: "[1] + Running" is 13 wide and gets 20 spaces. A longer
        // line still gets one.
        int pad = 33 - n;
        std::fprintf(out, "%s%*c%s", line, pad > 1 ? pad : 1, ' ', j->nprocs ? cmd_of(&j->procs[0]) : "");
        for (int i = 1; i < j->nprocs; ++i) {
            if (lng) {
                // The 3 taken off are the " |" and newline that end the previous line. With an
                // indent of 6 and pid 1234, m is 11 and the command is padded by 22.
                int m = std::fprintf(out, " |\n%*s%d ", indent, "", static_cast<int>(j->procs[i].pid)) - 3;
                int pad2 = 33 - m;
                std::fprintf(out, "%*s%s", pad2 > 0 ? pad2 : 0, "", cmd_of(&j->procs[i]));
            } else {
                std::fprintf(out, " | %s", cmd_of(&j->procs[i]));
            }
        }
        std::fputc('\n', out);
    }
    std::fflush(out);
    j->flags &= ~JF_CHANGED;
    if (j->state == JOB_DONE)
        job_free(j);
}

static void jobs_report(FILE* out, int mode)
{
    // Collects whatever is ready without blocking, so that the report shows current states.
    while (reap(false, nullptr) > 0) {
    }
    for (job* j = current_job; j;) {
        // Read before show_job, which may free this job.
        job* next = j->prev_job;
        if (!(mode & SHOW_CHANGED) || (j->flags & JF_CHANGED))
            show_job(out, j, mode);
        j = next;
    }
}

void jobs_report_changed()
{
    if (job_control_on)
        jobs_report(stderr, SHOW_NORMAL | SHOW_CHANGED);
}

int stopped_jobs_check()
{
    // Looking at the head is enough for a job that has just stopped, since reap moves it there. A
    // warning already given is not repeated.
    if (stopped_warning || !current_job || current_job->state != JOB_STOPPED)
        return 0;
    err_string("You have stopped jobs.\n");
    stopped_warning = 2;
    return 1;
}

// ---------------------------------------------------------------- job specs

static job* job_lookup(const char* spec, bool need_jobctl)
{
    // Callers use the result unchecked: a spec that matches nothing, or more than one job, ends in
    // shell_fail.
    job* found = nullptr;
    if (!spec) {
        found = current_job;
        if (!found)
            shell_fail("No current job");
    } else if (spec[0] != '%') {
        shell_fail("No such job: %s", spec);
    } else if (spec[1] == '\0' || ((spec[1] == '%' || spec[1] == '+') && spec[2] == '\0')) {
        found = current_job;
        if (!found)
            shell_fail("No current job");
    } else if (spec[1] == '-' && spec[2] == '\0') {
        found = current_job ? current_job->prev_job : nullptr;
        if (!found)
            shell_fail("No previous job");
    } else if (spec[1] >= '0' && spec[1] <= '9') {
        char* end;
        long n = std::strtol(spec + 1, &end, 10);
        // The range is tested before the table is indexed, and trailing text is refused: "%3"
        // reads slot 2, "%3x" fails.
        if (*end || n < 1 || n > job_table_size || !job_table[n - 1])
            shell_fail("No such job: %s", spec);
        found = job_table[n - 1];
    } else {
        // "%?text" matches anywhere in the first process's command, "%text" only at its start. The
        // search goes on after a match to find a second: "%vi" is ambiguous with both "vi a" and
        // "vim b".
        bool contains = spec[1] == '?';
        const char* text = spec + (contains ? 2 : 1);
        size_t len = std::strlen(text);
        for (job* j = current_job; j; j = j->prev_job) {
            const char* c = j->nprocs ? cmd_of(&j->procs[0]) : "";
            if (contains ? std::strstr(c, text) != nullptr : std::strncmp(c, text, len) == 0) {
                if (found)
                    shell_fail("%s: ambiguous", spec);
                found = j;
            }
        }
        if (!found)
            shell_fail("No such job: %s", spec);
    }
    // fg and bg need this, because they continue a job through its process group.
    if (need_jobctl && !(found->flags & JF_JOBCTL))
        shell_fail("job %s not created under job control", spec ? spec : "%%");
    return found;
}

// ---------------------------------------------------------------- builtins

int jobs_builtin(int, char**)
{
    int mode = SHOW_NORMAL;
    int c;
    while ((c = next_option("lp")))
        mode = c == 'l' ? SHOW_LONG : SHOW_PGRP;
    char** ap = option_cursor;
    if (!*ap) {
        jobs_report(stdout, mode);
        return 0;
    }
    // Each operand is looked up afresh, because showing a finished job frees it.
    for (; *ap; ++ap)
        show_job(stdout, job_lookup(*ap, false), mode);
    return 0;
}

static void print_job_command(job* j)
{
    for (int i = 0; i < j->nprocs; ++i)
        out_fmt(i ? " | %s" : "%s", cmd_of(&j->procs[i]));
    out_fmt("\n");
    std::fflush(stdout);
}

static void restart_job(job* j, bool foreground)
{
    hold_interrupts();
    // A finished job is left alone: its group number may by now belong to other processes.
    if (j->state != JOB_DONE) {
        j->state = JOB_RUNNING;
        // Otherwise job_wait would take a job brought back by fg for a background one and return
        // at once.
        j->flags &= ~JF_BACKGROUND;
        pid_t pgrp = j->procs[0].pid;
        // The terminal has to change hands before SIGCONT, or the job could read from it too early
        // and be stopped again.
        if (foreground)
            give_terminal(pgrp);
        kill(-pgrp, SIGCONT);
        // Old stop marks return to -1; left in place, they would make reap call the job stopped
        // again when another of its processes ended.
        for (int i = 0; i < j->nprocs; ++i)
            if (j->procs[i].status != -1 && WIFSTOPPED(j->procs[i].status))
                j->procs[i].status = -1;
    }
    release_interrupts();
}

int fg_builtin(int argc, char** argv)
{
    (void)argc;
    // One function serves both builtins and tells them apart by the first letter of the name.
    bool fg = argv[0][0] == 'f';
    next_option("");
    char** ap = option_cursor;
    int status = 0;
    // Runs once even without operands: the null pointer then asks job_lookup for the current job.
    do {
        job* j = job_lookup(*ap, true);
        if (!fg) {
            list_after_stopped(j);
            out_fmt("[%d] ", job_number(j));
        } else {
            list_to_head(j);
        }
        print_job_command(j);
        restart_job(j, fg);
        // Only fg waits, and the last job waited for gives the status; bg returns 0.
        if (fg)
            status = job_wait(j);
    } while (*ap && *++ap);
    return status;
}

int wait_builtin(int argc, char** argv)
{
    ++signal_exception;
    if (signals_pending_any && interrupt_pending)
        check_interrupts();
    if (argc < 2) {
        for (;;) {
            // Goes round until no job is running. Stopped jobs do not hold it up, and the jobs
            // that are not running are marked as waited for on the way.
            bool running = false;
            for (job* j = current_job; j; j = j->prev_job) {
                if (j->state == JOB_RUNNING)
                    running = true;
                else
                    j->flags |= JF_WAITED;
            }
            if (!running)
                break;
            pid_t r = reap(true, nullptr);
            if (r < 0 && errno == EINTR && interrupt_pending)
                check_interrupts();
            // With no children left there is nothing more to wait for, whatever the table says.
            if (r < 0 && errno == ECHILD)
                break;
        }
        // Jobs that ended are forgotten once waited for without job control.
        if (!job_control_on)
            for (int i = 0; i < job_table_size; ++i)
                if (job_table[i] && job_table[i]->state == JOB_DONE)
                    job_free(job_table[i]);
        return 0;
    }
    // The result when no operand matches a known job.
    int status = 127;
    for (int i = 1; i < argc; ++i) {
        job* j = nullptr;
        if (argv[i][0] == '%') {
            j = job_lookup(argv[i], false);
        } else {
            pid_t pid = builtin_number(argv[i]);
            // A pipeline is known by the pid of its last process, the one job_fork_parent leaves
            // in last_bg_pid for a background job.
            for (job* k = current_job; k; k = k->prev_job)
                if (k->nprocs && k->procs[k->nprocs - 1].pid == pid)
                    j = k;
            if (!j)
                continue;
        }
        wait_until_not_running(j, false);
        j->flags |= JF_WAITED;
        // Taken before the job is freed. Under job control it stays in the table so that its end
        // can still be reported.
        status = job_status(j);
        if (j->state == JOB_DONE && !job_control_on)
            job_free(j);
    }
    return status;
}

static const char kill_usage[] = "Usage: kill [-s sigspec | -signum | -sigspec] [pid | job]... or\nkill -l [exitstatus]";

int kill_builtin(int argc, char** argv)
{
    if (argc < 2)
        shell_fail("%s", kill_usage);
    // -1 stands for no signal given, since 0 is a valid choice.
    int sig = -1;
    bool list = false;
    char** ap = argv + 1;
    if (argv[1][0] == '-') {
        int n = 0;
        const char* rest = argv[1] + 1;
        // Signal 0 (by number) only asks whether the process exists: "kill -0 $pid".
        if (*rest && std::strcmp(rest, "EXIT") != 0 && u_signal_names(rest, &n, 1) && n >= 0) {
            // Handles the short forms such as "-9" and "-TERM"; what names no signal, such as "-l"
            // or "-s", is parsed as options instead.
            sig = n;
            ++ap;
        } else {
            int c;
            while ((c = next_option("ls:"))) {
                if (c == 'l') {
                    list = true;
                } else {
                    n = 0;
                    if (!u_signal_names(option_arg, &n, 1) || n < 0)
                        shell_fail("invalid signal number or name: %s", option_arg);
                    sig = n;
                }
            }
            ap = option_cursor;
        }
    }
    if (list) {
        if (sig >= 0 && *ap)
            shell_fail("%s", kill_usage);
        if (!*ap) {
            for (int s = 1; s < shell_nsig; ++s) {
                int n = s;
                const char* name = u_signal_names(nullptr, &n, 1);
                if (name)
                    out_fmt("%s\n", name);
            }
            return 0;
        }
        int n = 0;
        const char* operand = *ap;
        // The status of a command killed by a signal (128 + its number, "kill -l $?")
        // names that signal, as the usage text promises.
        char number[8];
        size_t digits = std::strspn(operand, "0123456789");
        // At most three digits keeps atoi far from overflow. 130 becomes "2" and is then looked up
        // as signal 2, while 128 and below are left as typed.
        if (digits && !operand[digits] && digits <= 3) {
            int status = std::atoi(operand);
            if (status > 128 && status <= 255) {
                std::snprintf(number, sizeof number, "%d", status - 128);
                operand = number;
            }
        }
        const char* name = u_signal_names(operand, &n, -1);
        if (name && n >= 0 && n < shell_nsig) {
            out_fmt("%s\n", name);
            return 0;
        }
        shell_fail("invalid signal number or exit status: %s", *ap);
    }
    if (sig < 0)
        sig = SIGTERM;
    if (!*ap)
        shell_fail("%s", kill_usage);
    int status = 0;
    for (; *ap; ++ap) {
        pid_t pid;
        if (**ap == '%') {
            job* j = job_lookup(*ap, false);
            if (!(j->flags & JF_JOBCTL)) {
                // Without job control the job has no group of its own: signal its processes.
                int failed = 0;
                // Only processes not yet reaped are signalled, as the pid of a reaped one may have
                // been reused.
                for (int i = 0; i < j->nprocs; ++i)
                    if (j->procs[i].status == -1 && kill(j->procs[i].pid, sig) < 0)
                        failed = errno;
                if (failed) {
                    shell_warn("%s", std::strerror(failed));
                    status = 1;
                }
                continue;
            }
            // A negative pid makes kill signal the whole process group.
            pid = -j->procs[0].pid;
        } else {
            pid = builtin_number(*ap);
        }
        // A failure is reported and makes the status 1, but the remaining operands are still
        // signalled.
        if (kill(pid, sig) < 0) {
            shell_warn("%s", std::strerror(errno));
            status = 1;
        }
    }
    return status;
}

// Children and signals as far as the language needs them: jobs that record the
// processes of a pipeline or command and wait for them, background jobs kept for wait,
// the signal dispositions of the shell, the flag-setting handler, traps and the trap and
// wait builtins.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "common/signames.h"
#include "shell/shell.h"

constinit volatile int pending_signals[128] = {};
constinit volatile int signals_pending_any = 0;
constinit volatile int pending_signal = 0;
constinit char* traps[128] = {};
constinit int signal_exception = 0;

// ---------------------------------------------------------------- jobs

static constinit job* background_jobs = nullptr;
static constinit int background_count = 0;

job* job_create(int nprocs)
{
    // Reap finished background children now and then, so they do not pile up.
    for (job* j = background_jobs; j; j = j->next_bg) {
        for (int i = 0; i < j->nprocs; ++i) {
            if (j->procs[i].status != -1)
                continue;
            int st;
            if (waitpid(j->procs[i].pid, &st, WNOHANG) == j->procs[i].pid)
                j->procs[i].status = st;
        }
    }
    hold_interrupts();
    auto* j = static_cast<job*>(shell_malloc(sizeof(job) + nprocs * sizeof(proc_entry)));
    j->procs = reinterpret_cast<proc_entry*>(j + 1);
    j->nprocs = 0;
    j->used = 1;
    j->background = 0;
    j->next_bg = nullptr;
    release_interrupts();
    return j;
}

void job_free(job* j) { std::free(j); }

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

static void keep_background(job* j)
{
    // The oldest finished jobs go once many are kept.
    if (background_count >= 64) {
        job** pp = &background_jobs;
        while (*pp && (*pp)->next_bg)
            pp = &(*pp)->next_bg;
        if (*pp) {
            job_free(*pp);
            *pp = nullptr;
            --background_count;
        }
    }
    j->next_bg = background_jobs;
    background_jobs = j;
    ++background_count;
}

int job_wait(job* j)
{
    if (j->background) {
        keep_background(j);
        return 0;
    }
    int raw = 0;
    for (int i = 0; i < j->nprocs; ++i) {
        proc_entry* p = &j->procs[i];
        while (p->status == -1) {
            int st;
            pid_t r = waitpid(p->pid, &st, 0);
            if (r == p->pid) {
                p->status = st;
                break;
            }
            if (r < 0 && errno != EINTR) {
                p->status = 0;
                break;
            }
        }
        raw = p->status;
    }
    int st = j->nprocs ? status_of(raw) : 0;
    if (j->nprocs && WIFSIGNALED(raw)) {
        int sig = WTERMSIG(raw);
        if (sig != SIGINT && sig != SIGPIPE) {
            std::fprintf(stderr, "%s%s\n", strsignal(sig), WCOREDUMP(raw) ? " (core dumped)" : "");
            std::fflush(stderr);
        }
    }
    job_free(j);
    return st;
}

static int wait_job_blocking(job* j)
{
    int raw = 0;
    for (int i = 0; i < j->nprocs; ++i) {
        proc_entry* p = &j->procs[i];
        while (p->status == -1) {
            int st;
            pid_t r = waitpid(p->pid, &st, 0);
            if (r == p->pid) {
                p->status = st;
                break;
            }
            if (r < 0 && errno == EINTR) {
                if (interrupt_pending)
                    check_interrupts();
                continue;
            }
            p->status = 0;
        }
        raw = p->status;
    }
    return status_of(raw);
}

static void forget_background(job* j)
{
    for (job** pp = &background_jobs; *pp; pp = &(*pp)->next_bg) {
        if (*pp == j) {
            *pp = j->next_bg;
            --background_count;
            job_free(j);
            return;
        }
    }
}

int wait_all_background()
{
    while (background_jobs) {
        job* j = background_jobs;
        wait_job_blocking(j);
        forget_background(j);
    }
    return 0;
}

int wait_pid(pid_t pid)
{
    for (job* j = background_jobs; j; j = j->next_bg) {
        if (j->nprocs && j->procs[j->nprocs - 1].pid == pid) {
            int st = wait_job_blocking(j);
            forget_background(j);
            return st;
        }
    }
    return 127;
}

void jobs_forget_in_child()
{
    while (background_jobs) {
        job* j = background_jobs;
        background_jobs = j->next_bg;
        job_free(j);
    }
    background_count = 0;
}

int wait_builtin(int argc, char** argv)
{
    ++signal_exception;
    if (signals_pending_any && interrupt_pending)
        check_interrupts();
    int status = 0;
    if (argc < 2) {
        wait_all_background();
    } else {
        status = 127;
        for (int i = 1; i < argc; ++i) {
            pid_t pid = builtin_number(argv[i]);
            status = wait_pid(pid);
        }
    }
    return status;
}

// ---------------------------------------------------------------- signals

enum { MODE_UNKNOWN, MODE_DEFAULT, MODE_CATCH, MODE_IGNORE, MODE_HARD_IGNORE, MODE_RESET };
static constinit char signal_mode[128] = {};

static void on_signal(int sig)
{
    pending_signals[sig] = 1;
    pending_signal = sig;
    signals_pending_any = 1;
    if (signal_exception > 0 || (sig == SIGINT && !traps[SIGINT]))
        interrupt_pending = 1;
}

void signal_setup(int sig)
{
    if (sig <= 0 || sig >= 128)
        return;
    int action = MODE_DEFAULT;
    if (traps[sig])
        action = traps[sig][0] ? MODE_CATCH : MODE_IGNORE;
    if (root_shell && action == MODE_DEFAULT) {
        if (sig == SIGINT && (opt_interactive || minus_c_command || !options[OPT_s]))
            action = MODE_CATCH;
        if ((sig == SIGQUIT || sig == SIGTERM) && opt_interactive)
            action = MODE_IGNORE;
    }
    if (signal_mode[sig] == MODE_UNKNOWN) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) < 0)
            return;
        if (old.sa_handler == SIG_IGN) {
            signal_mode[sig] = MODE_HARD_IGNORE;
            return;
        }
        signal_mode[sig] = MODE_RESET;
    }
    if (signal_mode[sig] == MODE_HARD_IGNORE || signal_mode[sig] == action)
        return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = action == MODE_CATCH ? on_signal : action == MODE_IGNORE ? SIG_IGN : SIG_DFL;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(sig, &sa, nullptr);
    signal_mode[sig] = static_cast<char>(action);
}

void run_pending_traps()
{
    int saved_status = exit_status;
    signals_pending_any = 0;
    for (int sig = 1; sig < 128; ++sig) {
        if (!pending_signals[sig])
            continue;
        pending_signals[sig] = 0;
        if (traps[sig] && traps[sig][0]) {
            char* cmd = shell_strdup(traps[sig]);
            try {
                run_string(cmd);
            } catch (shell_exception&) {
                std::free(cmd);
                throw;
            }
            std::free(cmd);
            exit_status = saved_status;
            sig = 0;
        }
    }
}

void clear_traps_in_child()
{
    for (int sig = 0; sig < 128; ++sig) {
        if (traps[sig] && traps[sig][0]) {
            std::free(traps[sig]);
            traps[sig] = nullptr;
            if (sig)
                signal_setup(sig);
        }
    }
}

constinit int applied_interactive = -1;

void set_interactive(int on)
{
    if (on == applied_interactive)
        return;
    static constinit int banner_shown = 0;
    applied_interactive = on;
    signal_setup(SIGINT);
    signal_setup(SIGQUIT);
    signal_setup(SIGTERM);
    if (on && !banner_shown) {
        banner_shown = 1;
        out_fmt("\n\nZentrix v1.00 (2014.09.24-02:53+0000) Built-in shell (ash)\n"
                "Enter 'help' for a list of built-in commands.\n\n");
        std::fflush(stdout);
    }
}

void options_changed() { set_interactive(opt_interactive); }

int trap_builtin(int argc, char** argv)
{
    if (argc == 1) {
        for (int sig = 0; sig < 128; ++sig) {
            if (!traps[sig])
                continue;
            stack_mark_guard mark;
            int n = sig;
            const char* name = u_signal_names(nullptr, &n, 0);
            out_fmt("trap -- %s %s\n", single_quote(traps[sig]), name ? name : "???");
        }
        return 0;
    }
    char** ap = argv + 1;
    const char* action = nullptr;
    if (argc > 2) {
        action = *ap++;
    }
    for (; *ap; ++ap) {
        int sig = 0;
        if (!u_signal_names(*ap, &sig, 0) || sig < 0 || sig >= 128)
            shell_fail("%s: bad trap", *ap);
        hold_interrupts();
        char* cmd = nullptr;
        if (action && !(action[0] == '-' && action[1] == '\0'))
            cmd = shell_strdup(action);
        std::free(traps[sig]);
        traps[sig] = cmd;
        if (sig)
            signal_setup(sig);
        release_interrupts();
    }
    return 0;
}

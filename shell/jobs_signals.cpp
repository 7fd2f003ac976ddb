// The shell's signals: the dispositions of the shell, the flag-setting handler, traps and
// the trap builtin.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "common/signames.h"
#include "shell/shell.h"

// Turns asynchronous signals into work the shell does at a moment of its choosing. The handler
// on_signal only sets flags, and run_pending_traps later runs the matching command strings from
// traps. trap_builtin edits that table, and signal_setup derives a signal's disposition from its
// entry and the shell's options, so it has to be called again after either changes. signal_mode
// remembers what was last installed, which spares repeated system calls.
constinit volatile int pending_signals[shell_nsig] = {};
constinit volatile int signals_pending_any = 0;
constinit volatile int pending_signal = 0;
// Null means the default action, an empty string means ignore, and other text is a command. Entry
// 0 is the exit trap, with no signal behind it.
constinit char* traps[shell_nsig] = {};
constinit int signal_exception = 0;

// ---------------------------------------------------------------- signals

enum { MODE_UNKNOWN, MODE_DEFAULT, MODE_CATCH, MODE_IGNORE, MODE_HARD_IGNORE, MODE_RESET };
static constinit char signal_mode[shell_nsig] = {};

static void on_signal(int sig)
{
    // The entry is set before signals_pending_any, so code that sees the summary flag finds the
    // signal behind it.
    pending_signals[sig] = 1;
    pending_signal = sig;
    signals_pending_any = 1;
    if (signal_exception > 0 || (sig == SIGINT && !traps[SIGINT]))
        interrupt_pending = 1;
}

void signal_setup(int sig)
{
    if (sig <= 0 || sig >= shell_nsig)
        return;
    int action = MODE_DEFAULT;
    if (traps[sig])
        action = traps[sig][0] ? MODE_CATCH : MODE_IGNORE;
    if (root_shell && action == MODE_DEFAULT) {
        if (sig == SIGINT && (opt_interactive || minus_c_command || !options[OPT_s]))
            action = MODE_CATCH;
        if ((sig == SIGQUIT || sig == SIGTERM) && opt_interactive)
            action = MODE_IGNORE;
        if ((sig == SIGTSTP || sig == SIGTTOU) && options[OPT_m])
            action = MODE_IGNORE;
    }
    // On the first call the inherited disposition is looked up. A signal already ignored then
    // becomes MODE_HARD_IGNORE, and a later trap cannot change it; the terminal stop signals are
    // exempt under OPT_m.
    if (signal_mode[sig] == MODE_UNKNOWN) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) < 0)
            return;
        if (old.sa_handler == SIG_IGN &&
            !(options[OPT_m] && (sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU))) {
            signal_mode[sig] = MODE_HARD_IGNORE;
            return;
        }
        // MODE_RESET equals no action, so the comparison below cannot skip the first sigaction
        // call.
        signal_mode[sig] = MODE_RESET;
    }
    if (signal_mode[sig] == MODE_HARD_IGNORE || signal_mode[sig] == action)
        return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = action == MODE_CATCH ? on_signal : action == MODE_IGNORE ? SIG_IGN : SIG_DFL;
    sigfillset(&sa.sa_mask);
    // Without SA_RESTART, a blocking read or wait fails with EINTR when a caught signal arrives.
    sa.sa_flags = 0;
    sigaction(sig, &sa, nullptr);
    signal_mode[sig] = static_cast<char>(action);
}

void signal_ignore(int sig)
{
    if (signal_mode[sig] != MODE_IGNORE && signal_mode[sig] != MODE_HARD_IGNORE) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = SIG_IGN;
        sigaction(sig, &sa, nullptr);
    }
    // The hard mode makes later signal_setup calls return early, so the signal stays ignored.
    signal_mode[sig] = MODE_HARD_IGNORE;
}

void signals_default_caught()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    for (int sig = 1; sig < shell_nsig; ++sig)
        if (signal_mode[sig] == MODE_CATCH)
            sigaction(sig, &sa, nullptr);
}

void run_pending_traps()
{
    int saved_status = exit_status;
    // Cleared before the scan, so a signal arriving during it raises the flag again and is not
    // lost.
    signals_pending_any = 0;
    for (int sig = 1; sig < shell_nsig; ++sig) {
        if (!pending_signals[sig])
            continue;
        pending_signals[sig] = 0;
        if (traps[sig] && traps[sig][0]) {
            // The command may itself call trap and free this entry, so a private copy is run.
            char* cmd = shell_strdup(traps[sig]);
            try {
                run_string(cmd);
            } catch (shell_exception&) {
                std::free(cmd);
                throw;
            }
            std::free(cmd);
            exit_status = saved_status;
            // The scan restarts from signal 1, since a lower-numbered signal may have arrived
            // while the command ran.
            sig = 0;
        }
    }
}

void clear_traps_in_child()
{
    for (int sig = 0; sig < shell_nsig; ++sig) {
        // Empty strings are kept, so signals ignored by a trap stay ignored in the child.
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
    // The starting value of -1 matches neither 0 nor 1, so the first call goes through and sets up
    // the three signals.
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

void options_changed()
{
    set_interactive(opt_interactive);
    set_job_control(options[OPT_m]);
}

int trap_builtin(int argc, char** argv)
{
    // "--" ends the options, as in the listing's own "trap -- 'cmd' SIG" lines, which a
    // script saves with $(trap) and later evaluates to put its traps back.
    if (argc > 1 && std::strcmp(argv[1], "--") == 0) {
        ++argv;
        --argc;
    }
    if (argc == 1) {
        for (int sig = 0; sig < shell_nsig; ++sig) {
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
    // With a single operand, as in "trap INT", action stays null and the signal is reset, just as
    // with "-".
    if (argc > 2) {
        action = *ap++;
    }
    for (; *ap; ++ap) {
        int sig = 0;
        if (!u_signal_names(*ap, &sig, 0) || sig < 0 || sig >= shell_nsig)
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

// The shell's entry: start-up and command-line handling, profile files, the read-eval
// loop, running strings, the top-level handler and the orderly exit.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/paths.h"
#include "shell/cmdedit.h"
#include "shell/shell.h"

// Takes the shell from its arguments to its exit. ash_main settles the options and input, then
// run_from_state goes through the profiles, the -c string and the main loop in numbered states.
// Errors and exits travel as shell_exception to the handler in ash_main, which either ends in
// finish_shell or resumes at a state chosen from startup_state. shell_loop and run_string both
// parse and run one command at a time, releasing its stack memory before the next.
extern char** environ;
void shell_init_pwd();

static constinit int startup_state = 0;
static constinit stack_position startup_mark{};
static constinit int eof_count = 0;

int shell_loop(int top)
{
    for (;;) {
        stack_mark_guard mark;
        run_traps_if_pending();
        if (top && opt_interactive)
            jobs_report_changed();
        node* n = parse_command(top && opt_interactive);
        if (n == PARSE_EOF) {
            // The fiftieth end of file in a row ends the loop even with stopped jobs or OPT_I, so
            // a lost terminal cannot keep it spinning. Running a command resets the count.
            if (!top || ++eof_count >= 50)
                return 0;
            if (stopped_jobs_check()) {
                input_clear_eof();
                continue;
            }
            if (!options[OPT_I])
                return 0;
            err_string("\nUse \"exit\" to leave shell.\n");
            input_clear_eof();
            continue;
        }
        if (n && !opt_noexec) {
            // Lowered before the command runs: a 2 becomes 1 for this command and 0 for the one
            // after it.
            stopped_warning = stopped_warning == 2 ? 1 : 0;
            run_tree(n, 0);
            eof_count = 0;
        }
        if (skip_request) {
            if (skip_request == SKIP_FILE || skip_request == SKIP_FUNCTION) {
                skip_request = 0;
                return 0;
            }
            // A remaining request is a loop skip. With no loop active it is dropped; inside a
            // caller's loop, a nested shell_loop returns with it still set, so that loop can act
            // on it.
            if (!top || loop_depth == 0) {
                if (loop_depth == 0) {
                    skip_request = 0;
                    skip_count = 0;
                } else {
                    return 0;
                }
            }
        }
    }
}

int run_string(const char* s)
{
    // The flags a builtin's string runs with (eval's, tested or not); taken once here, so
    // strings run from inside it (traps) start untested again.
    int flags = string_eval_flags;
    string_eval_flags = 0;
    stack_mark_guard mark;
    input_set_string(s);
    try {
        for (;;) {
            stack_mark_guard inner;
            node* n = parse_command(0);
            if (n == PARSE_EOF)
                break;
            // -n reads every string (-c, eval, traps) without running it, as it does
            // scripts and standard input.
            if (n && !opt_noexec)
                run_tree(n, flags);
            if (skip_request)
                break;
        }
    } catch (shell_exception&) {
        input_pop_file();
        throw;
    }
    input_pop_file();
    return exit_status;
}

constinit int shell_finishing = 0;

void finish_shell()
{
    int status = exit_status;
    shell_finishing = 1;
    try {
        if (traps[0] && traps[0][0]) {
            char* t = traps[0];
            traps[0] = nullptr;
            run_string(t);
        }
        flush_all();
        if (opt_interactive && root_shell) {
            if (const char* h = var_value(&var_histfile))
                save_history(h);
        }
    } catch (shell_exception&) {
    }
    set_job_control(0);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

static void read_profile(const char* path)
{
    int fd_ok = access(path, R_OK) == 0;
    if (!fd_ok)
        return;
    try {
        input_open_file(path, 1);
    } catch (shell_exception&) {
        return;
    }
    int saved_x = options[OPT_x], saved_v = options[OPT_v];
    // Under OPT_q the profile runs with x and v off. The saved values come back afterwards, even
    // over changes the profile made to them.
    if (options[OPT_q]) {
        options[OPT_x] = 0;
        options[OPT_v] = 0;
    }
    auto restore = [&]() {
        if (options[OPT_q]) {
            options[OPT_x] = static_cast<char>(saved_x);
            options[OPT_v] = static_cast<char>(saved_v);
        }
    };
    try {
        shell_loop(0);
    } catch (shell_exception&) {
        restore();
        throw;
    }
    restore();
    input_pop_file();
}

// One run of the start-up states from the given one on; returns when the shell is done.
static void run_from_state(int state, int minus_c)
{
    switch (state) {
    case 0:
    case 1:
        if (login_shell) {
            // Recorded before the file is read: if /etc/profile throws in an interactive shell,
            // startup_state is 1 and the handler resumes at state 2, with .profile.
            startup_state = 1;
            read_profile("/etc/profile");
        }
        [[fallthrough]];
    case 2:
        if (login_shell) {
            startup_state = 2;
            read_profile(".profile");
        }
        [[fallthrough]];
    case 3:
        startup_state = 3;
        if (opt_interactive) {
            const char* env = var_lookup("ENV");
            // When real and effective ids differ, as in a setuid shell, a file named by the
            // environment is not read.
            if (env && *env && getuid() == geteuid() && getgid() == getegid())
                read_profile(env);
        }
        [[fallthrough]];
    case 4:
        // State 4 is also the resume point after errors in the main loop. startup_state is then
        // already 4, so the -c string and the history load are not repeated.
        if (startup_state < 4) {
            startup_state = 4;
            if (minus_c && minus_c_command) {
                run_string(minus_c_command);
                // With -s given as well, the shell goes on to read commands after the -c string.
                if (!options[OPT_s]) {
                    finish_shell();
                }
            }
            if (opt_interactive) {
                if (const char* h = var_value(&var_histfile))
                    load_history(h);
            }
        }
        startup_state = 4;
        shell_loop(1);
        finish_shell();
    default:
        finish_shell();
    }
}

int ash_main(int argc, char** argv)
{
    (void)argc;
    shell_pid = getpid();
    root_shell = 1;
    // An inherited SIG_IGN would have the kernel discard child statuses before the shell could
    // wait for them.
    signal(SIGCHLD, SIG_DFL);
    int minus_c = 0;
    try {
        var_init(environ);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(getppid()));
        var_set("PPID", buf, 0);
        shell_init_pwd();
        stack_save(&startup_mark);
        arg0 = argv[0];
        // The value 2 marks an option as not given, which lets the defaults below tell an omitted
        // option from one turned off.
        for (char& o : options)
            o = 2;
        int n = options_parse(argv + 1, 1, &minus_c);
        char** rest = argv + 1 + n;
        if (!*rest) {
            if (minus_c)
                shell_fail("-c requires an argument");
            options[OPT_s] = 1;
        }
        // Started bare on a terminal, s was just set to 1, so i becomes 1 and m then copies it.
        // The leftover 2s become 0 only after that.
        if (options[OPT_i] == 2 && options[OPT_s] == 1 && isatty(0) && isatty(1))
            options[OPT_i] = 1;
        if (options[OPT_m] == 2)
            options[OPT_m] = options[OPT_i];
        for (char& o : options)
            if (o == 2)
                o = 0;
        if (minus_c) {
            // For -c 'echo $1' foo bar, the command is the first operand, arg0 becomes foo and the
            // parameters start at bar.
            minus_c_command = *rest++;
            if (*rest) {
                arg0 = *rest++;
                command_name = arg0;
            }
            params_set(rest);
        } else if (options[OPT_s]) {
            params_set(rest);
        } else {
            input_open_file(*rest, 0);
            arg0 = *rest;
            command_name = *rest;
            params_set(rest + 1);
        }
        // Runs once the options and minus_c_command are final, because signal_setup reads both.
        options_changed();
        if (opt_interactive && !var_value(&var_histfile)) {
            const char* home = var_lookup("HOME");
            if (home) {
                char* h = concat_path_file(home, ".ash_history");
                var_set("HISTFILE", h, 0);
                std::free(h);
            }
        }
        if (argv[0][0] == '-')
            login_shell = 1;
    } catch (shell_exception&) {
        exit_status = 2;
        flush_all();
        _exit(2);
    }
    int state = 0;
    for (;;) {
        try {
            run_from_state(state, minus_c);
        } catch (shell_exception&) {
            // The top-level handler.
            int kind = exception_kind;
            // The throw left loops, functions and input half done, so their counters, the input
            // stack and the parser state are reset before anything else is run.
            skip_request = 0;
            skip_count = 0;
            loop_depth = 0;
            function_depth = 0;
            eval_depth = 0;
            input_pop_all();
            input_reset();
            parser_reset();
            redirect_clear_all(0);
            command_env = nullptr;
            command_env_count = 0;
            switch (kind) {
            case EXC_ERROR: exit_status = 2; break;
            case EXC_EXEC: exit_status = exec_errno; break;
            default: break;
            }
            // Only an interactive root shell carries on after an error; a script or a forked child
            // that unwinds to here ends.
            if (kind == EXC_EXIT || startup_state == 0 || !opt_interactive || !root_shell)
                finish_shell();
            if (kind == EXC_INTERRUPT)
                err_string("\n");
            stack_restore(&startup_mark);
            stack_save(&startup_mark);
            // Holds whose matching release was skipped by the throw are dropped here.
            force_release_interrupts();
            if (startup_state < 4) {
                // The step that failed is skipped, not retried.
                state = startup_state + 1;
            } else {
                state = 4;
                startup_state = 4;
            }
        }
    }
}

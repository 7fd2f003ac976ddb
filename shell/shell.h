// The shell's shared declarations: the stack allocator, exceptions and interrupts, the
// input stack, parse nodes and encoded words, variables, options, and the entry points
// each of its files offers the others.
#pragma once

#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#define SH_PRINTF(a, b) __attribute__((format(printf, a, b)))

// ---------------------------------------------------------------- shell stack
struct stack_block;
struct stack_position {
    stack_block* block;
    char* next;
    size_t left;
    stack_position* prev;
};
extern char* stack_next;  // next free byte of the current block
extern size_t stack_left; // bytes left in the current block
extern char* stack_end;   // end of the current block
extern int heredoc_out_fd;

void* stack_alloc(size_t n);
void stack_unalloc(void* p);
void stack_save(stack_position* mark);
void stack_restore(stack_position* mark);
void stack_grow_block();
char* stack_make_room(size_t n, char* p);
char* stack_grow_string(char* p);
inline char* stack_put_char(int c, char* p)
{
    if (p == stack_end)
        p = stack_grow_string(p);
    *p++ = static_cast<char>(c);
    return p;
}
char* stack_put_bytes(const char* s, size_t n, char* p);
char* stack_put_string(const char* s, char* p);
char* stack_take_string(char* p);
char* stack_copy_string(const char* s);
inline char* stack_string_start() { return stack_next; }

// A mark that pops itself on every way out.
struct stack_mark_guard {
    stack_position mark;
    stack_mark_guard() { stack_save(&mark); }
    ~stack_mark_guard() { stack_restore(&mark); }
    stack_mark_guard(const stack_mark_guard&) = delete;
    stack_mark_guard& operator=(const stack_mark_guard&) = delete;
};

void* shell_malloc(size_t n);
void* shell_realloc(void* p, size_t n);
char* shell_strdup(const char* s);

// ---------------------------------------------------------------- exceptions
enum { EXC_INTERRUPT, EXC_ERROR, EXC_EXEC, EXC_EXIT, EXC_SIGNAL };
struct shell_exception {};

// A NUL-terminated copy of a name given by pointer and length, for lookups made while the
// stack's free space holds a growing string: short names stay in the object, long ones go
// to the heap and are freed with it.
struct name_copy {
    char small[64];
    char* text;
    name_copy(const char* s, size_t n)
        : text(n < sizeof small ? small : static_cast<char*>(shell_malloc(n + 1)))
    {
        std::memcpy(text, s, n);
        text[n] = '\0';
    }
    ~name_copy()
    {
        if (text != small)
            std::free(text);
    }
    name_copy(const name_copy&) = delete;
    name_copy& operator=(const name_copy&) = delete;
};
extern int exception_kind;
extern int interrupts_held;
extern volatile int interrupt_pending;
extern int exit_status;
extern int exec_errno;
extern const char* command_name;
extern const char* arg0;
extern int start_line;
extern int root_shell;
extern pid_t shell_pid;
extern int login_shell;
extern const char* minus_c_command;

[[gnu::always_inline]] inline void hold_interrupts() { ++interrupts_held; }
void release_interrupts();
void force_release_interrupts();
void act_on_interrupt();
[[noreturn]] void raise_exception(int kind);
[[noreturn]] void shell_fail(const char* fmt, ...) SH_PRINTF(1, 2);
void shell_warn(const char* fmt, ...) SH_PRINTF(1, 2);
[[noreturn]] void report_syntax_error(const char* text);
void out_fmt(const char* fmt, ...) SH_PRINTF(1, 2);
void err_string(const char* s);
void flush_all();
void check_interrupts(); // raises when an interrupt is pending and none is held

// Restores the interrupt hold count and the saved values on every way out of a handler.
struct held_guard {
    int saved;
    held_guard() : saved(interrupts_held) {}
    ~held_guard() { interrupts_held = saved; }
};

// ---------------------------------------------------------------- input
constexpr int END_OF_INPUT = -130;
constexpr int END_OF_ALIAS = -129;
struct alias_rec;
int input_getc();
int input_getc_skip_alias_end();
void input_ungetc();
void input_push_string(const char* s, alias_rec* alias);
void input_pop_string();
void input_push_owned_string(char* s);
void input_clear_eof();
int input_base_fd();
void input_close_script_in_child();
void input_open_file(const char* path, int push);
void input_set_fd(int fd, int push);
void input_set_string(const char* s);
void input_pop_file();
void input_pop_all();
void input_reset();
int input_read_line(char* buffer, int size);
void choose_prompt(int which);
extern int input_line;
extern const char* input_prompt;
extern int input_nesting; // files and strings pushed above the base
// Reads one line for an interactive shell; the line editor replaces this.

// ---------------------------------------------------------------- parse tree
enum {
    NODE_COMMAND, NODE_PIPELINE, NODE_REDIRECTED, NODE_BACKGROUND, NODE_SUBSHELL,
    NODE_AND, NODE_OR, NODE_SEQUENCE, NODE_IF, NODE_WHILE, NODE_UNTIL, NODE_FOR,
    NODE_CASE, NODE_CASE_ITEM, NODE_FUNCTION, NODE_WORD, NODE_OUT, NODE_OUT_CLOBBER,
    NODE_IN, NODE_IN_OUT, NODE_APPEND, NODE_DUP_OUT, NODE_DUP_IN, NODE_HEREDOC,
    NODE_HEREDOC_EXPAND, NODE_NOT
};
struct node;
struct node_list {
    node_list* next;
    node* n;
};
// One record for every kind; the comment on each field says what it holds per kind.
struct node {
    int kind;
    int fd;     // redirections: the descriptor; pipeline: background flag
    int dupfd;  // duplications: source descriptor (-1 close)
    node* a;    // command: assignments; compound: test/left/command/list; case: subject;
                // item: patterns; for: words; function: body
    node* b;    // command: arguments; if/while: body; and/or/seq: right; case: items;
                // item: body; for: body; redirections: target word or document
    node* c;    // command, redirected, subshell, background: redirections; if: else-part
    node* next; // words, redirections, case items
    char* text; // word: encoded text; for: variable; function: name; file redirection:
                // expanded target
    node_list* list; // word: command substitutions; pipeline: commands
};

// Encoded word markers.
constexpr char MARK_ESC = '\x81';
constexpr char MARK_VAR = '\x82';
constexpr char MARK_ENDVAR = '\x83';
constexpr char MARK_BACKQ = '\x84';
constexpr char MARK_BACKQ_QUOTED = '\x85';
constexpr char MARK_ARITH = '\x86';
constexpr char MARK_ENDARITH = '\x87';
constexpr char MARK_QUOTE = '\x88';
inline bool is_mark(char c) { return static_cast<unsigned char>(c) >= 0x81 && static_cast<unsigned char>(c) <= 0x88; }
enum {
    SUB_NORMAL = 1, SUB_MINUS, SUB_PLUS, SUB_QUESTION, SUB_ASSIGN, SUB_TRIM_RIGHT,
    SUB_TRIM_RIGHT_MAX, SUB_TRIM_LEFT, SUB_TRIM_LEFT_MAX, SUB_LENGTH,
    SUB_TYPE = 0x0f, SUB_COLON = 0x10, SUB_QUOTED = 0x80
};

node* parse_command(int interactive);
// The short text of a tree for job listings, as a string on the shell stack.
char* job_text(const node* n);
extern node* const PARSE_EOF;
void parser_reset();
int keyword_lookup(const char* word);
bool is_valid_name(const char* s);
const char* end_of_name(const char* s);
extern int check_flags;
extern int need_check_alias_next;

// ---------------------------------------------------------------- evaluator
enum { EVAL_EXIT = 1, EVAL_TESTED = 2 };
enum { SKIP_BREAK = 1, SKIP_CONTINUE, SKIP_FUNCTION, SKIP_FILE };
extern int skip_request, skip_count, loop_depth, function_depth, eval_depth;
extern int string_eval_flags; // EVAL_TESTED while a builtin in a tested place runs (eval)
extern int back_status;
extern pid_t last_bg_pid;
void run_tree(node* n, int flags);
void define_function(const char* name, node* body);
int unset_function(const char* name);
void path_changed(const char* new_path);
void hash_forget_all(int keep_functions);
void hash_after_cd();
[[noreturn]] void exec_command(char** argv, const char* path, int index, char** env);
pid_t fork_job(struct job* j, node* n, int mode);
enum { FORK_FG, FORK_BG, FORK_NOJOB };
struct builtin_entry {
    const char* name; // flag digit, then the name
    int (*fn)(int, char**);
};
enum { BUILTIN_SPECIAL = 1, BUILTIN_REGULAR = 2, BUILTIN_ASSIGN = 4 };
inline int builtin_flags(const builtin_entry* b) { return b->name[0] - '0'; }
const builtin_entry* builtin_lookup(const char* name);
extern const builtin_entry builtin_table[];
extern const int builtin_count;
int run_string(const char* s);
int shell_loop(int top);
[[noreturn]] void finish_shell();
extern int shell_finishing; // set by finish_shell: the shell is ending (its EXIT trap runs)
void read_dot_file(const char* path);
int type_one(const char* name);
void hash_print();
int hash_command(const char* name);
// Command search.
enum { CMD_UNKNOWN = -1, CMD_NORMAL, CMD_FUNCTION, CMD_BUILTIN };
struct func_rec;
struct cmd_entry {
    int kind;
    int index;
    func_rec* func;
    const builtin_entry* builtin;
};
enum { FIND_REPORT = 1, FIND_ABSOLUTE = 2, FIND_NO_FUNC = 4, FIND_ALT_PATH = 8, FIND_ALT_BUILTIN = 0x20 };
void lookup_command(const char* name, cmd_entry* entry, int act, const char* path);
const char* path_next(const char** cursor, const char* name);
extern const char* path_option;
int lookup_hash_only(const char* name, cmd_entry* entry);

// ---------------------------------------------------------------- jobs
struct proc_entry {
    pid_t pid;
    int status; // -1 while running, else the raw wait status
    char* cmd;  // job text, or nullptr without job control
};
enum { JOB_RUNNING, JOB_STOPPED, JOB_DONE };
enum { JF_INTERRUPTED = 1, JF_JOBCTL = 2, JF_WAITED = 4, JF_CHANGED = 8, JF_BACKGROUND = 16 };
struct job {
    proc_entry first;
    proc_entry* procs;
    int stop_status;
    int nprocs; // processes forked so far
    unsigned char state;
    unsigned char flags;
    job* prev_job; // the current-job list
};
job* job_create(int nprocs);
void job_free(job* j);
int job_wait(job* j);
void jobs_forget_in_child();
void job_fork_parent(job* j, pid_t pid, node* n, int mode);
void job_fork_child(job* j, int mode);
void set_job_control(int on);
void jobs_report_changed();
int stopped_jobs_check();
extern int job_control_on;
extern int stopped_warning;
extern int tty_fd;
extern pid_t initial_pgrp;
int jobs_builtin(int argc, char** argv);
int fg_builtin(int argc, char** argv);
int kill_builtin(int argc, char** argv);

// ---------------------------------------------------------------- signals and traps
// Per-signal tables have one entry per signal number of this machine (NSIG: 65 on
// x86-64, 128 on MIPS); entry 0 of traps is the EXIT trap.
inline constexpr int shell_nsig = NSIG;
extern volatile int pending_signals[shell_nsig];
extern volatile int signals_pending_any;
extern volatile int pending_signal;
extern char* traps[shell_nsig];
void signal_setup(int sig);
// Ignores the signal for good: no trap changes it afterwards (a background job without
// job control and SIGINT, SIGQUIT).
void signal_ignore(int sig);
void run_pending_traps();
void run_traps_if_pending(); // unless traps are nested too deep already
void clear_traps_in_child();
// Sets every signal the shell catches back to its default action; it only reads the
// shell's tables, so a child sharing the shell's memory may call it.
void signals_default_caught();
void set_interactive(int on);
extern int signal_exception;

// ---------------------------------------------------------------- variables
enum {
    VAR_EXPORT = 0x01, VAR_READONLY = 0x02, VAR_FIXED_RECORD = 0x04, VAR_FIXED_TEXT = 0x08,
    VAR_STACK_TEXT = 0x10, VAR_UNSET = 0x20, VAR_NO_CALLBACK = 0x40, VAR_NO_SET = 0x80,
    VAR_OWNED = 0x100
};
struct var {
    var* next;
    int flags;
    const char* text;
    void (*on_change)(const char*);
    unsigned key; // a second hash of the name: a lookup compares names only where it matches
};
extern var var_ifs, var_path, var_ps1, var_ps2, var_ps4, var_histfile;
const char* var_lookup(const char* name);
const char* var_lookup_for_builtin(const char* name);
void var_set(const char* name, const char* value, int flags);
void var_set_text(const char* text, int flags);
void var_set_list(char** texts, int count, int flags); // with interrupts held
int var_unset(const char* name);
char** var_list(int on, int off);
// The environment of a command run with these prefix assignments (texts "name=value"),
// built without changing the table; null if one of them names a readonly variable.
char** var_environment_with(char** assigns, int count);
void var_show(const char* prefix, int on, int off);
char* single_quote(const char* text);
void var_init(char** envp);
void var_make_local(const char* arg);
struct local_save;
extern local_save* local_vars;
void locals_restore(local_save* upto);
extern char** command_env; // prefix assignments of the running builtin (texts)
extern int command_env_count;
const char* ifs_value();
inline const char* var_value(const var* v) { return (v->flags & VAR_UNSET) ? nullptr : v->text + (end_of_name(v->text) - v->text) + 1; }

// Options, in table order.
enum { OPT_e, OPT_f, OPT_I, OPT_i, OPT_m, OPT_n, OPT_s, OPT_x, OPT_v, OPT_C, OPT_a, OPT_b, OPT_u, OPT_q, OPT_COUNT };
extern char options[OPT_COUNT];
extern const char* const option_names[OPT_COUNT];
int options_parse(char** argv, int command_line, int* minus_c);
void options_changed();
extern int applied_interactive;
#define opt_errexit options[OPT_e]
#define opt_noglob options[OPT_f]
#define opt_interactive options[OPT_i]
#define opt_xtrace options[OPT_x]
#define opt_verbose options[OPT_v]
#define opt_noclobber options[OPT_C]
#define opt_nounset options[OPT_u]
#define opt_noexec options[OPT_n]

// Positional parameters.
struct shell_params {
    int count;
    int owned;
    char** argv;
};
extern shell_params params;
void params_set(char** argv);
void params_free(shell_params* p);

// Aliases.
struct alias_rec {
    alias_rec* next;
    char* name;
    char* value;
    int flags; // 1 in use, 2 dead, 4 redefined while in use
};
alias_rec* alias_lookup(const char* name, int skip_in_use);
void alias_done(alias_rec* a);

// ---------------------------------------------------------------- expansion
enum {
    EXPAND_FULL = 0x1, EXPAND_TILDE = 0x2, EXPAND_ASSIGN_TILDE = 0x4, EXPAND_REDIR = 0x8,
    EXPAND_CASE = 0x10, EXPAND_RECORD = 0x20, EXPAND_AFTER_EQUAL = 0x40, EXPAND_WORD = 0x80,
    EXPAND_QWORD = 0x100
};
struct field {
    field* next;
    char* text;
};
struct field_list {
    field* first;
    field** tail;
};
void expand_word(node* word, field_list* out, int flags);
char* expand_heredoc(node* doc, int fd);
bool match_case_pattern(node* pattern, const char* subject);
// Whether subject (n bytes, a NUL at subject[n]) matches the pattern as
// fnmatch(pattern, subject, 0) decides.
bool shell_pattern_match(const char* pattern, const char* subject, size_t n);
char* unescape_copy(const char* s);
extern char* expand_dest;

// ---------------------------------------------------------------- arithmetic
int64_t arith_eval(const char* expr, int* err);
int64_t arith_or_fail(const char* expr);
// v in decimal into buf (at least 21 bytes), NUL-terminated; returns the length.
size_t format_decimal(char* buf, long long v);

// ---------------------------------------------------------------- redirections
enum { REDIR_PUSH = 1, REDIR_SAVE_FD2 = 2 };
extern int trace_fd;
void expand_redirections(node* redirs);
void redirect_apply(node* redirs, int flags);
int redirect_safe(node* redirs, int flags);
void redirect_pop(int drop);
void redirect_clear_all(int drop);
int copy_fd(int from, int to);
int open_heredoc(node* r);

// Builtins used across files.
int builtin_number(const char* s);
int next_option(const char* letters);
extern char** option_cursor;
extern const char* option_arg;
void builtin_options_reset(char** argv);

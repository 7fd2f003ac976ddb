// The shell's evaluator: runs parse trees node by node, forks children for pipelines,
// subshells and external commands, calls functions and builtins, finds commands through
// the hash table of remembered locations, and executes programs.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/diag.h"
#include "shell/shell.h"

constinit int skip_request = 0;
constinit int skip_count = 0;
constinit int loop_depth = 0;
constinit int function_depth = 0;
constinit int eval_depth = 0;
constinit int string_eval_flags = 0;
constinit int back_status = 0;
constinit pid_t last_bg_pid = 0;
constinit const char* path_option = nullptr;
static constinit int builtin_position = -1;
constexpr int NESTING_LIMIT = 1000;

// ---------------------------------------------------------------- function records

struct func_rec {
    int use_count;
    node* body;
};

struct copy_state {
    char* at;
    size_t size;
};

static size_t round8(size_t n) { return (n + 7) & ~size_t(7); }

static bool is_redirection_with_target(int kind) { return kind >= NODE_OUT && kind <= NODE_DUP_IN; }

// The walks below recurse into every child but one of a list's last node, which they take
// in a loop: lists nest to the left and elif chains in the else-part, one level per
// command, and a function body of many thousand commands must not need a deep stack.
static void tree_size(const node* n, size_t* size)
{
    while (n) {
        const node* deep = nullptr;
        for (; n; n = n->next) {
            *size += round8(sizeof(node));
            if (n->text && !is_redirection_with_target(n->kind))
                *size += round8(std::strlen(n->text) + 1);
            for (node_list* l = n->list; l; l = l->next) {
                *size += round8(sizeof(node_list));
                tree_size(l->n, size);
            }
            // The deep side: the else-part of an if (elif chains), else the left side.
            bool if_node = n->kind == NODE_IF;
            const node* side = if_node ? n->c : n->a;
            if (n->next)
                tree_size(side, size);
            else
                deep = side;
            tree_size(if_node ? n->a : n->c, size);
            tree_size(n->b, size);
        }
        n = deep;
    }
}

static void* copy_take(copy_state* s, size_t n)
{
    char* p = s->at;
    s->at += round8(n);
    return p;
}

static node* tree_copy(const node* n, copy_state* s)
{
    node* first = nullptr;
    node** slot = &first; // where the copy of the list n goes
    while (n) {
        const node* deep = nullptr;
        node** deep_slot = nullptr;
        node** tail = slot;
        for (; n; n = n->next) {
            auto* c = static_cast<node*>(copy_take(s, sizeof(node)));
            *c = *n;
            c->next = nullptr;
            if (n->text && !is_redirection_with_target(n->kind)) {
                size_t len = std::strlen(n->text) + 1;
                c->text = static_cast<char*>(copy_take(s, len));
                std::memcpy(c->text, n->text, len);
            } else {
                c->text = nullptr;
            }
            node_list** lt = &c->list;
            *lt = nullptr;
            for (node_list* l = n->list; l; l = l->next) {
                auto* cell = static_cast<node_list*>(copy_take(s, sizeof(node_list)));
                cell->next = nullptr;
                cell->n = tree_copy(l->n, s);
                *lt = cell;
                lt = &cell->next;
            }
            bool if_node = n->kind == NODE_IF;
            const node* side = if_node ? n->c : n->a;
            node** side_slot = if_node ? &c->c : &c->a;
            *side_slot = nullptr;
            if (n->next) {
                *side_slot = tree_copy(side, s);
            } else {
                deep = side;
                deep_slot = side_slot;
            }
            if (if_node)
                c->a = tree_copy(n->a, s);
            else
                c->c = tree_copy(n->c, s);
            c->b = tree_copy(n->b, s);
            *tail = c;
            tail = &c->next;
        }
        n = deep;
        slot = deep_slot;
    }
    return first;
}

static func_rec* func_make(node* body)
{
    size_t size = round8(sizeof(func_rec));
    tree_size(body, &size);
    auto* f = static_cast<func_rec*>(shell_malloc(size));
    copy_state s{reinterpret_cast<char*>(f) + round8(sizeof(func_rec)), size};
    f->use_count = 0;
    f->body = tree_copy(body, &s);
    return f;
}

static void func_release(func_rec* f)
{
    if (--f->use_count < 0)
        std::free(f);
}

// ---------------------------------------------------------------- hash table

struct hash_entry {
    hash_entry* next;
    int index;
    func_rec* func;
    const builtin_entry* builtin;
    int kind;
    int rehash;
    char name[1];
};
constexpr int HASH_BUCKETS = 31;
static constinit hash_entry* hash_table[HASH_BUCKETS] = {};

static hash_entry** hash_find(const char* name)
{
    unsigned h = static_cast<unsigned char>(*name) << 4;
    for (const char* p = name; *p; ++p)
        h += static_cast<unsigned char>(*p);
    h = (h & 0x7fff) % HASH_BUCKETS;
    hash_entry** pp = &hash_table[h];
    while (*pp && std::strcmp((*pp)->name, name) != 0)
        pp = &(*pp)->next;
    return pp;
}

static hash_entry* hash_add(const char* name)
{
    hash_entry** pp = hash_find(name);
    if (*pp)
        return *pp;
    size_t n = std::strlen(name);
    auto* e = static_cast<hash_entry*>(shell_malloc(sizeof(hash_entry) + n));
    std::memset(e, 0, sizeof *e);
    std::memcpy(e->name, name, n + 1);
    e->kind = CMD_UNKNOWN;
    *pp = e;
    return e;
}

static void hash_delete(hash_entry** pp)
{
    hash_entry* e = *pp;
    *pp = e->next;
    if (e->kind == CMD_FUNCTION)
        func_release(e->func);
    std::free(e);
}

void hash_forget_all(int keep_functions)
{
    hold_interrupts();
    for (hash_entry*& b : hash_table) {
        hash_entry** pp = &b;
        while (*pp) {
            if (keep_functions && (*pp)->kind == CMD_FUNCTION)
                pp = &(*pp)->next;
            else
                hash_delete(pp);
        }
    }
    release_interrupts();
}

static void hash_forget_from(int index)
{
    hold_interrupts();
    for (hash_entry*& b : hash_table) {
        hash_entry** pp = &b;
        while (*pp) {
            hash_entry* e = *pp;
            if ((e->kind == CMD_NORMAL && e->index >= index) ||
                (e->kind == CMD_BUILTIN && builtin_position >= index))
                hash_delete(pp);
            else
                pp = &e->next;
        }
    }
    release_interrupts();
}

void hash_after_cd()
{
    for (hash_entry* b : hash_table)
        for (hash_entry* e = b; e; e = e->next)
            if (e->kind == CMD_NORMAL ||
                (e->kind == CMD_BUILTIN && !(builtin_flags(e->builtin) & BUILTIN_REGULAR) && builtin_position > 0))
                e->rehash = 1;
}

static int builtin_index_in(const char* path)
{
    int idx = 0;
    for (const char* p = path;; ++idx) {
        const char* end = std::strchr(p, ':');
        size_t n = end ? size_t(end - p) : std::strlen(p);
        const char* pct = static_cast<const char*>(std::memchr(p, '%', n));
        if (pct && std::strncmp(pct + 1, "builtin", 7) == 0)
            return idx;
        if (!end)
            return -1;
        p = end + 1;
    }
}

void path_changed(const char* new_path)
{
    const char* old = var_value(&var_path);
    if (!old)
        old = "";
    int idx = 0;
    const char* o = old;
    const char* n = new_path;
    for (;;) {
        if (*o != *n) {
            // An element added or removed at the very end counts from the next index.
            if ((*o == '\0' && *n == ':') || (*o == ':' && *n == '\0'))
                ++idx;
            break;
        }
        if (*o == '\0')
            break;
        if (*o == ':')
            ++idx;
        ++o;
        ++n;
    }
    int bpos = builtin_index_in(new_path);
    if (bpos >= 0 && builtin_position < 0)
        builtin_position = bpos;
    else if (bpos < 0 && builtin_position >= 0)
        idx = 0;
    hash_forget_from(idx);
    builtin_position = bpos;
}

const char* path_next(const char** cursor, const char* name)
{
    const char* p = *cursor;
    if (!p)
        return nullptr;
    const char* end = p;
    while (*end && *end != ':' && *end != '%')
        ++end;
    char* s = stack_string_start();
    if (end != p) {
        s = stack_put_bytes(p, end - p, s);
        s = stack_put_char('/', s);
    }
    s = stack_put_string(name, s);
    s = stack_put_char('\0', s);
    char* result = stack_take_string(s);
    path_option = nullptr;
    if (*end == '%') {
        path_option = end + 1;
        while (*end && *end != ':')
            ++end;
    }
    *cursor = *end == ':' ? end + 1 : nullptr;
    return result;
}

// "not found" for a command that is missing, the C library's text for any other failure.
static void report_exec_failure(const char* name, int err)
{
    shell_warn("%s: %s", name, err == ENOENT || err == ENOTDIR ? "not found" : std::strerror(err));
}

static void fill_entry(cmd_entry* e, const hash_entry* h)
{
    e->kind = h->kind;
    e->index = h->index;
    e->func = h->func;
    e->builtin = h->builtin;
}

int lookup_hash_only(const char* name, cmd_entry* entry)
{
    hash_entry* h = *hash_find(name);
    if (!h)
        return 0;
    fill_entry(entry, h);
    return 1;
}

// The result of a search: a builtin (with the PATH element that carried it) or a file (with
// the index of its element); searches under PATH itself enter it in the hash table.
static void found_command(cmd_entry* entry, const char* name, int kind, int index,
                          const builtin_entry* b, bool remember)
{
    entry->kind = kind;
    entry->index = index;
    if (b)
        entry->builtin = b;
    if (remember) {
        hash_entry* e = hash_add(name);
        e->kind = kind;
        if (b)
            e->builtin = b;
        else
            e->index = index;
        e->rehash = 0;
    }
}

void lookup_command(const char* name, cmd_entry* entry, int act, const char* path)
{
    if (std::strchr(name, '/')) {
        entry->kind = CMD_NORMAL;
        entry->index = -1;
        struct stat st;
        if ((act & FIND_ABSOLUTE) && stat(name, &st) < 0)
            entry->kind = CMD_UNKNOWN;
        return;
    }
    const char* cur = var_value(&var_path);
    if (!cur)
        cur = "";
    if (!path)
        path = cur;
    if (path != cur && std::strcmp(path, cur) != 0) {
        act |= FIND_ALT_PATH;
        if (std::strstr(path, "%builtin"))
            act |= FIND_ALT_BUILTIN;
    }
    hash_entry** pp = hash_find(name);
    hash_entry* h = *pp;
    if (h) {
        bool ignore = (h->kind == CMD_NORMAL && (act & FIND_ALT_PATH)) ||
                      (h->kind == CMD_FUNCTION && (act & FIND_NO_FUNC)) ||
                      (h->kind == CMD_BUILTIN && (act & FIND_ALT_BUILTIN));
        if (!ignore && !h->rehash) {
            fill_entry(entry, h);
            return;
        }
    }
    const builtin_entry* b = builtin_lookup(name);
    bool remember = !(act & FIND_ALT_PATH);
    if (b && ((builtin_flags(b) & BUILTIN_REGULAR) ||
              ((act & FIND_ALT_PATH) ? !(act & FIND_ALT_BUILTIN) : builtin_position <= 0))) {
        found_command(entry, name, CMD_BUILTIN, -1, b, remember);
        return;
    }
    int err = ENOENT;
    int idx = -1;
    // After a cd only relative elements can give a new answer: absolute elements before
    // the remembered one are not tested again, and reaching it keeps the old result.
    int prev = -1;
    if (h && h->rehash && !(act & FIND_ALT_PATH))
        prev = h->kind == CMD_BUILTIN ? builtin_position : h->kind == CMD_NORMAL ? h->index : -1;
    {
        stack_mark_guard mark;
        const char* cursor = path;
        const char* cand;
        while ((cand = path_next(&cursor, name))) {
            ++idx;
            if (path_option) {
                if (std::strncmp(path_option, "builtin", 7) == 0) {
                    if (b) {
                        found_command(entry, name, CMD_BUILTIN, idx, b, remember);
                        return;
                    }
                    continue;
                }
                if (std::strncmp(path_option, "func", 4) == 0 && !(act & FIND_NO_FUNC)) {
                    struct stat st;
                    if (stat(cand, &st) < 0 || !S_ISREG(st.st_mode))
                        continue;
                    char* file = shell_strdup(cand);
                    try {
                        read_dot_file(file);
                    } catch (shell_exception&) {
                        std::free(file);
                        throw;
                    }
                    hash_entry* fh = *hash_find(name);
                    if (!fh || fh->kind != CMD_FUNCTION) {
                        char msg[512];
                        std::snprintf(msg, sizeof msg, "%s not defined in %s", name, file);
                        std::free(file);
                        shell_fail("%s", msg);
                    }
                    std::free(file);
                    fill_entry(entry, fh);
                    return;
                }
                continue;
            }
            if (cand[0] == '/' && idx <= prev) {
                if (idx < prev)
                    continue;
                h->rehash = 0;
                fill_entry(entry, h);
                return;
            }
            struct stat st;
            if (stat(cand, &st) < 0) {
                if (errno != ENOENT && errno != ENOTDIR)
                    err = errno;
                continue;
            }
            if (!S_ISREG(st.st_mode)) {
                err = EACCES;
                continue;
            }
            found_command(entry, name, CMD_NORMAL, idx, nullptr, remember);
            return;
        }
    }
    if (h && h->rehash && h->kind != CMD_FUNCTION)
        hash_delete(hash_find(name));
    if (act & FIND_REPORT)
        report_exec_failure(name, err);
    entry->kind = CMD_UNKNOWN;
}

void define_function(const char* name, node* body)
{
    hold_interrupts();
    func_rec* f = func_make(body);
    hash_entry* e = hash_add(name);
    if (e->kind == CMD_FUNCTION)
        func_release(e->func);
    e->kind = CMD_FUNCTION;
    e->func = f;
    e->rehash = 0;
    release_interrupts();
}

int unset_function(const char* name)
{
    hash_entry** pp = hash_find(name);
    if (*pp && (*pp)->kind == CMD_FUNCTION) {
        hold_interrupts();
        hash_delete(pp);
        release_interrupts();
    }
    return 0;
}

int hash_command(const char* name)
{
    hash_entry** pp = hash_find(name);
    if (*pp && ((*pp)->kind == CMD_NORMAL || ((*pp)->kind == CMD_BUILTIN && builtin_position >= 0))) {
        hold_interrupts();
        hash_delete(pp);
        release_interrupts();
    }
    return 0;
}

void hash_print()
{
    for (hash_entry* b : hash_table) {
        for (hash_entry* e = b; e; e = e->next) {
            if (e->kind != CMD_NORMAL)
                continue;
            stack_mark_guard mark;
            const char* cursor = var_value(&var_path);
            if (!cursor)
                cursor = "";
            const char* cand = nullptr;
            int idx = e->index;
            while ((cand = path_next(&cursor, e->name)) && idx-- > 0)
                ;
            if (cand)
                out_fmt("%s%s\n", cand, e->rehash ? "*" : "");
        }
    }
}

// ---------------------------------------------------------------- executing a file

// What an exec of a command needs, prepared in full before the first execve: a child of
// vfork (below) may only make system calls until its exec.
namespace {
struct exec_plan {
    char** argv;
    char** env;
    char** candidates; // the paths to try, in order
    char** fallback;   // the default shell, a free slot for the candidate, the arguments
};
} // namespace

static void exec_prepare(exec_plan* plan, char** argv, const char* path, int index, char** env)
{
    plan->argv = argv;
    plan->env = env;
    int argc = 0;
    while (argv[argc])
        ++argc;
    if (!path)
        path = "";
    int slots = 2;
    for (const char* c = path; *c; ++c)
        slots += *c == ':';
    auto** cands = static_cast<char**>(stack_alloc(slots * sizeof(char*)));
    int nc = 0;
    if (std::strchr(argv[0], '/')) {
        cands[nc++] = argv[0];
    } else {
        const char* cursor = path;
        const char* cand;
        while (nc < slots - 1 && (cand = path_next(&cursor, argv[0]))) {
            if (--index >= 0 || path_option)
                continue;
            cands[nc++] = const_cast<char*>(cand);
        }
    }
    cands[nc] = nullptr;
    plan->candidates = cands;
    auto** fallback = static_cast<char**>(stack_alloc((argc + 2) * sizeof(char*)));
    fallback[0] = const_cast<char*>(zx_default_login_shell + 1);
    fallback[1] = nullptr;
    for (int i = 1; i <= argc; ++i)
        fallback[i + 1] = argv[i];
    plan->fallback = fallback;
}

// Tries every candidate (a file the kernel refuses as ENOEXEC is run by the default shell)
// and returns the error to report when none could be run: the last one other than ENOENT
// and ENOTDIR, or ENOENT.
static int exec_candidates(const exec_plan* plan)
{
    int err = ENOENT;
    for (char** c = plan->candidates; *c; ++c) {
        execve(*c, plan->argv, plan->env);
        int e = errno;
        if (e == ENOEXEC) {
            plan->fallback[1] = *c;
            execve(plan->fallback[0], plan->fallback, plan->env);
        }
        if (e != ENOENT && e != ENOTDIR)
            err = e;
    }
    return err;
}

static int exec_status_of(int err) { return err == EACCES ? 126 : (err == ENOENT || err == ENOTDIR) ? 127 : 2; }

void exec_command(char** argv, const char* path, int index, char** env)
{
    redirect_clear_all(1);
    exec_plan plan;
    exec_prepare(&plan, argv, path, index, env ? env : var_list(VAR_EXPORT, VAR_UNSET));
    int err = exec_candidates(&plan);
    exec_errno = exec_status_of(err);
    report_exec_failure(argv[0], err);
    raise_exception(EXC_EXEC);
}

// ---------------------------------------------------------------- spawning

// A script's foreground command that is a file starts with vfork instead of fork: the
// child borrows the shell's memory until its exec, so the parent prepares the whole plan
// and the child only makes system calls. It reports a failed exec through a word of shared
// memory, which also works where vfork is carried out as a plain fork (a user-mode
// emulator), and the parent prints the message the forked child would have printed.
static constinit volatile int* spawn_word = nullptr;

static volatile int* spawn_error_word()
{
    if (!spawn_word) {
        void* p = mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED)
            spawn_word = static_cast<volatile int*>(p);
    }
    return spawn_word;
}

[[noreturn]] static void spawn_child(const exec_plan* plan, const sigset_t* mask, volatile int* word)
{
    signals_default_caught();
    sigprocmask(SIG_SETMASK, mask, nullptr);
    int err = exec_candidates(plan);
    *word = err;
    _exit(exec_status_of(err));
}

// Runs the file command argv in the foreground and waits for it; false when this shell
// must fork instead (job control or an interactive shell, whose children change their
// signals and terminal, or an assignment that the child must refuse).
static bool spawn_command(node* n, char** argv, const char* path, int index, field_list* assigns,
                          int* status)
{
    if (opt_interactive || job_control_on)
        return false;
    volatile int* word = spawn_error_word();
    if (!word)
        return false;
    int na = 0;
    for (field* f = assigns->first; f; f = f->next)
        ++na;
    auto** texts = static_cast<char**>(stack_alloc((na + 1) * sizeof(char*)));
    na = 0;
    for (field* f = assigns->first; f; f = f->next)
        texts[na++] = f->text;
    char** env = var_environment_with(texts, na);
    if (!env)
        return false;
    exec_plan plan;
    exec_prepare(&plan, argv, path, index, env);

    flush_all();
    hold_interrupts();
    job* j = job_create(1);
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &old);
    *word = 0;
    pid_t pid = vfork();
    if (pid == 0)
        spawn_child(&plan, &old, word);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) {
        job_free(j);
        shell_fail("Cannot fork");
    }
    job_fork_parent(j, pid, n, FORK_FG);
    *status = job_wait(j);
    if (int err = *word)
        report_exec_failure(argv[0], err);
    release_interrupts();
    return true;
}

// ---------------------------------------------------------------- forking

pid_t fork_job(job* j, node* n, int mode)
{
    flush_all();
    // Signals wait, blocked, until the child has its own dispositions: one sent at once
    // to a new job ("sleep 9 & kill %1") would otherwise meet the shell's (an interactive
    // shell ignores SIGTERM) and be lost. Both sides unblock them on every way out.
    struct mask_guard {
        sigset_t old;
        ~mask_guard() { sigprocmask(SIG_SETMASK, &old, nullptr); }
    } guard;
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &guard.old);
    pid_t pid = fork();
    if (pid < 0) {
        if (j)
            job_free(j);
        shell_fail("Cannot fork");
    }
    if (pid == 0) {
        int was_root = root_shell;
        root_shell = 0;
        if (spawn_word) {
            munmap(const_cast<int*>(spawn_word), sizeof(int));
            spawn_word = nullptr;
        }
        input_pop_all();
        input_close_script_in_child();
        clear_traps_in_child();
        job_fork_child(j, mode);
        if (was_root && opt_interactive) {
            if (mode != FORK_BG || (j && (j->flags & JF_JOBCTL))) {
                signal_setup(SIGINT);
                signal_setup(SIGQUIT);
            }
            signal_setup(SIGTERM);
        }
        jobs_forget_in_child();
        return 0;
    }
    if (j)
        job_fork_parent(j, pid, n, mode);
    return pid;
}

// ---------------------------------------------------------------- evaluation

static void eval_command(node* n, int flags);

static void run_pipeline(node* n, int flags)
{
    int count = 0;
    for (node_list* l = n->list; l; l = l->next)
        ++count;
    int bg = n->fd;
    hold_interrupts();
    job* j = job_create(count);
    int prev_read = -1;
    for (node_list* l = n->list; l; l = l->next) {
        node* cmd = l->n;
        if (cmd && cmd->kind == NODE_COMMAND && cmd->b) {
            const char* t = cmd->b->text;
            if (is_valid_name(t)) {
                cmd_entry e;
                lookup_command(t, &e, 0, nullptr);
            }
        }
        int pip[2] = {-1, -1};
        if (l->next && pipe(pip) < 0) {
            if (prev_read >= 0)
                close(prev_read);
            release_interrupts();
            shell_fail("Pipe call failed");
        }
        if (fork_job(j, cmd, bg ? FORK_BG : FORK_FG) == 0) {
            force_release_interrupts();
            if (pip[0] >= 0)
                close(pip[0]);
            if (prev_read > 0) {
                dup2(prev_read, 0);
                close(prev_read);
            }
            if (pip[1] > 1) {
                dup2(pip[1], 1);
                close(pip[1]);
            }
            run_tree(cmd, EVAL_EXIT);
            raise_exception(EXC_EXIT);
        }
        if (prev_read >= 0)
            close(prev_read);
        prev_read = pip[0];
        if (pip[1] >= 0)
            close(pip[1]);
    }
    if (!bg)
        exit_status = job_wait(j);
    else
        job_wait(j);
    release_interrupts();
    (void)flags;
}

static void run_subshell(node* n, int flags)
{
    expand_redirections(n->c);
    bool bg = n->kind == NODE_BACKGROUND;
    if (!bg && (flags & EVAL_EXIT) && !traps[0]) {
        redirect_apply(n->c, 0);
        run_tree(n->a, flags);
        return;
    }
    hold_interrupts();
    job* j = job_create(1);
    if (fork_job(j, n, bg ? FORK_BG : FORK_FG) == 0) {
        force_release_interrupts();
        int f = EVAL_EXIT;
        if (!bg)
            f |= flags & EVAL_TESTED;
        redirect_apply(n->c, 0);
        run_tree(n->a, f);
        raise_exception(EXC_EXIT);
    }
    if (!bg) {
        exit_status = job_wait(j);
    } else {
        job_wait(j);
        exit_status = 0;
    }
    release_interrupts();
}

// A break or continue that reached this loop; returns true when the loop must stop.
static bool loop_skip_stops()
{
    if (skip_request == SKIP_CONTINUE) {
        if (--skip_count <= 0) {
            skip_request = 0;
            return false;
        }
        return true;
    }
    if (skip_request == SKIP_BREAK) {
        if (--skip_count <= 0)
            skip_request = 0;
        return true;
    }
    return true;
}

struct loop_guard {
    loop_guard() { ++loop_depth; }
    ~loop_guard() { --loop_depth; }
};

static void run_loop(node* n, int flags)
{
    loop_guard lg;
    int status = 0;
    for (;;) {
        run_tree(n->a, EVAL_TESTED);
        if (skip_request) {
            if (loop_skip_stops())
                break;
            continue;
        }
        bool ok = exit_status == 0;
        if (n->kind == NODE_WHILE ? !ok : ok)
            break;
        run_tree(n->b, flags & EVAL_TESTED);
        status = exit_status;
        if (skip_request) {
            if (loop_skip_stops())
                break;
            continue;
        }
    }
    exit_status = status;
}

static void run_for(node* n, int flags)
{
    stack_mark_guard mark;
    field_list fl{nullptr, &fl.first};
    for (node* w = n->a; w; w = w->next) {
        expand_word(w, &fl, EXPAND_FULL | EXPAND_TILDE | EXPAND_RECORD);
        if (skip_request)
            return;
    }
    // The body sees in $? the status of the command before the loop; with no field
    // the loop's status is 0.
    if (!fl.first)
        exit_status = 0;
    loop_guard lg;
    for (field* f = fl.first; f; f = f->next) {
        var_set(n->text, f->text, 0);
        run_tree(n->b, flags & EVAL_TESTED);
        if (skip_request) {
            if (loop_skip_stops())
                break;
        }
    }
}

static void run_case(node* n, int flags)
{
    stack_mark_guard mark;
    field_list fl{nullptr, &fl.first};
    expand_word(n->a, &fl, EXPAND_TILDE);
    const char* subject = fl.first ? fl.first->text : "";
    // The body sees in $? the status of the command before the case ("case $? in ...
    // *) echo failed with $?"); the case's own status is its body's, else 0.
    for (node* item = n->b; item && !skip_request; item = item->next) {
        for (node* pat = item->a; pat; pat = pat->next) {
            if (match_case_pattern(pat, subject)) {
                if (item->b && !skip_request)
                    run_tree(item->b, flags & ~0);
                else
                    exit_status = 0;
                return;
            }
        }
    }
    exit_status = 0;
}

// A trap may run inside another (a signal that arrives while a trap runs is taken at the
// end of the trap's next command), but only so deep: past that, a signal that arrives is
// taken when the running trap is done, by the loop that runs the pending traps, so a trap
// that signals its own shell again and again runs in a loop, not in a recursion without
// end.
constexpr int TRAP_NESTING_LIMIT = 16;
static constinit int traps_running = 0;

void run_traps_if_pending()
{
    if (!signals_pending_any || traps_running >= TRAP_NESTING_LIMIT)
        return;
    struct running {
        running() { ++traps_running; }
        ~running() { --traps_running; }
    } guard;
    run_pending_traps();
}

static bool is_chain(const node* n)
{
    return n && (n->kind == NODE_AND || n->kind == NODE_OR || n->kind == NODE_SEQUENCE);
}

// Lists and and-or lists are nested to the left, one level per command, so a long list
// is walked down its left spine in a loop instead of by recursion: a script of many
// thousand commands in one list (a function body, a brace group) needs no deep stack.
// Each node is done as run_tree would do it: the left side with the flags reduced for
// it, the right side with the node's own flags, then the node's own end of evaluation.
static void run_chain(node* n, int flags)
{
    stack_mark_guard mark;
    int depth = 0;
    for (node* p = n; is_chain(p); p = p->a)
        ++depth;
    struct step {
        node* n;
        int flags;
    };
    auto* spine = static_cast<step*>(stack_alloc(depth * sizeof(step)));
    spine[0] = {n, flags};
    for (int i = 1; i < depth; ++i) {
        const step& up = spine[i - 1];
        spine[i] = {up.n->a, up.n->kind == NODE_SEQUENCE ? up.flags & EVAL_TESTED : EVAL_TESTED};
    }
    const step& bottom = spine[depth - 1];
    run_tree(bottom.n->a, bottom.n->kind == NODE_SEQUENCE ? bottom.flags & EVAL_TESTED : EVAL_TESTED);
    for (int i = depth - 1; i >= 0; --i) {
        node* m = spine[i].n;
        if (!skip_request &&
            (m->kind == NODE_SEQUENCE || (exit_status == 0) == (m->kind == NODE_AND)))
            run_tree(m->b, spine[i].flags);
        if (i == 0)
            break; // the caller ends this node
        // The end of an inner node: its flags hold no EVAL_EXIT and it is no simple
        // command, so only interrupts and traps are left to look at.
        check_interrupts();
        run_traps_if_pending();
    }
}

void run_tree(node* n, int flags)
{
    if (!n) {
        if (flags & EVAL_EXIT)
            raise_exception(EXC_EXIT);
        return;
    }
    bool check_errexit = false;
    switch (n->kind) {
    case NODE_COMMAND:
        eval_command(n, flags);
        check_errexit = true;
        break;
    case NODE_PIPELINE:
        run_pipeline(n, flags);
        check_errexit = !n->fd;
        break;
    case NODE_REDIRECTED: {
        expand_redirections(n->c);
        int st = redirect_safe(n->c, REDIR_PUSH);
        if (st == 0) {
            try {
                run_tree(n->a, flags & EVAL_TESTED);
            } catch (shell_exception&) {
                redirect_pop(0);
                throw;
            }
        } else {
            exit_status = st;
        }
        redirect_pop(0);
        break;
    }
    case NODE_SUBSHELL:
        run_subshell(n, flags);
        check_errexit = true;
        break;
    case NODE_BACKGROUND:
        run_subshell(n, flags);
        break;
    case NODE_AND:
    case NODE_OR:
    case NODE_SEQUENCE:
        run_chain(n, flags);
        break;
    case NODE_IF:
        // An elif chain is an if in the else-part of an if: taken in a loop.
        for (node* m = n;;) {
            run_tree(m->a, EVAL_TESTED);
            if (skip_request)
                break;
            if (exit_status == 0) {
                run_tree(m->b, flags);
            } else if (m->c && m->c->kind == NODE_IF) {
                m = m->c;
                continue;
            } else if (m->c) {
                run_tree(m->c, flags);
            } else {
                exit_status = 0;
            }
            break;
        }
        break;
    case NODE_WHILE:
    case NODE_UNTIL:
        run_loop(n, flags);
        break;
    case NODE_FOR:
        run_for(n, flags);
        break;
    case NODE_CASE:
        run_case(n, flags);
        break;
    case NODE_FUNCTION:
        define_function(n->text, n->a);
        exit_status = 0;
        break;
    case NODE_NOT:
        run_tree(n->a, EVAL_TESTED);
        // "! return 3" returns 3: a status that leaves the function is not inverted.
        if (!skip_request)
            exit_status = exit_status == 0;
        break;
    default:
        break;
    }
    // An interrupt that came while nothing was held (during an assignment or a builtin
    // that makes no system call) is acted on between commands, so no loop outlives it;
    // before the traps, which consume the pending signals.
    check_interrupts();
    run_traps_if_pending();
    if (flags & EVAL_EXIT) {
        // A forked child that is done ends here: nothing on the way up needs undoing
        // in a process that exits, and skipping the unwinding makes children cheap.
        if (!root_shell)
            finish_shell();
        raise_exception(EXC_EXIT);
    }
    if (check_errexit && opt_errexit && !(flags & EVAL_TESTED) && exit_status != 0)
        raise_exception(EXC_EXIT);
}

// ---------------------------------------------------------------- builtins and functions

// Runs a builtin under its own handler; returns true when it raised an exception.
static bool run_builtin(const builtin_entry* b, int argc, char** argv, int* status)
{
    const char* saved_name = command_name;
    bool raised = false;
    int st = 0;
    try {
        command_name = argv[0];
        builtin_options_reset(argv);
        st = b->fn(argc, argv);
        flush_all();
    } catch (shell_exception&) {
        raised = true;
        flush_all();
    }
    if (std::ferror(stdout)) {
        st |= 1;
        std::clearerr(stdout);
    }
    command_name = saved_name;
    signal_exception = 0;
    *status = st;
    return raised;
}

struct call_depth_guard {
    call_depth_guard()
    {
        if (function_depth + eval_depth >= NESTING_LIMIT)
            shell_fail("recursion too deep");
        ++function_depth;
    }
    ~call_depth_guard() { --function_depth; }
};

static void call_function(func_rec* f, int argc, char** argv, int flags)
{
    call_depth_guard depth;
    shell_params saved_params = params;
    local_save* saved_locals = local_vars;
    hold_interrupts();
    local_vars = nullptr;
    ++f->use_count;
    params.count = argc - 1;
    params.owned = 0;
    params.argv = argv + 1;
    release_interrupts();
    auto restore = [&]() {
        hold_interrupts();
        func_release(f);
        locals_restore(nullptr);
        local_vars = saved_locals;
        params_free(&params);
        params = saved_params;
        release_interrupts();
    };
    try {
        run_tree(f->body, flags & EVAL_TESTED);
    } catch (shell_exception&) {
        int k = exception_kind;
        int held = interrupts_held;
        restore();
        interrupts_held = held;
        exception_kind = k;
        throw;
    }
    restore();
    if (skip_request == SKIP_FUNCTION) {
        skip_request = 0;
        skip_count = 0;
    }
}

static void make_assignments(field_list* assigns, int flags)
{
    hold_interrupts();
    for (field* f = assigns->first; f; f = f->next)
        var_set_text(f->text, flags);
    release_interrupts();
}

static void trace_command(field_list* assigns, char** argv)
{
    const char* ps4 = var_value(&var_ps4);
    char* p = stack_string_start();
    p = stack_put_string(ps4 ? ps4 : "", p);
    bool first = true;
    for (field* f = assigns->first; f; f = f->next) {
        if (!first)
            p = stack_put_char(' ', p);
        p = stack_put_string(f->text, p);
        first = false;
    }
    for (char** a = argv; *a; ++a) {
        if (!first)
            p = stack_put_char(' ', p);
        p = stack_put_string(*a, p);
        first = false;
    }
    p = stack_put_char('\n', p);
    size_t n = p - stack_next;
    char* s = stack_take_string(p);
    ssize_t w = write(trace_fd, s, n);
    (void)w;
}

static void eval_command_body(node* n, int flags, char** last_field)
{
    stack_mark_guard mark;
    back_status = 0;
    field_list args{nullptr, &args.first};
    for (node* w = n->b; w; w = w->next)
        expand_word(w, &args, EXPAND_FULL | EXPAND_TILDE);
    int argc = 0;
    for (field* f = args.first; f; f = f->next)
        ++argc;
    auto** argv = static_cast<char**>(stack_alloc((argc + 1) * sizeof(char*)));
    {
        int i = 0;
        for (field* f = args.first; f; f = f->next)
            argv[i++] = f->text;
        argv[i] = nullptr;
    }
    // An interactive shell keeps the last word of each top-level command in $_.
    if (opt_interactive && function_depth == 0 && argc > 0)
        *last_field = shell_strdup(argv[argc - 1]);
    trace_fd = 2;
    expand_redirections(n->c);
    int redir_status = redirect_safe(n->c, REDIR_PUSH | REDIR_SAVE_FD2);
    bool is_exec = false;
    int status = 0;
    struct pop_guard {
        bool* exec_flag;
        bool active = true;
        ~pop_guard()
        {
            if (active)
                redirect_pop(*exec_flag);
        }
    } pop{&is_exec};
    field_list assigns{nullptr, &assigns.first};
    const char* path = var_value(&var_path);
    // Without a command each assignment is made before the next is expanded, so that
    // a=1 b=$a gives b the new value.
    bool assign_now = argc == 0 && redir_status == 0;
    for (node* w = n->a; w; w = w->next) {
        field** before = assigns.tail;
        expand_word(w, &assigns, EXPAND_ASSIGN_TILDE);
        if (assign_now && *before)
            var_set_text((*before)->text, 0);
    }
    for (field* f = assigns.first; f; f = f->next)
        if (std::strncmp(f->text, "PATH=", 5) == 0)
            path = f->text + 5;
    if (!path)
        path = "";
    if (opt_xtrace)
        trace_command(&assigns, argv);
    cmd_entry e{CMD_UNKNOWN, -1, nullptr, nullptr};
    bool special = false;
    if (argc > 0) {
        lookup_command(argv[0], &e, FIND_REPORT, path);
        if (e.kind == CMD_UNKNOWN) {
            exit_status = 127;
            std::fflush(stderr);
            return;
        }
        if (e.kind == CMD_BUILTIN) {
            special = builtin_flags(e.builtin) & BUILTIN_SPECIAL;
            is_exec = std::strcmp(argv[0], "exec") == 0;
        }
    }
    if (redir_status) {
        if (special) {
            pop.active = false;
            redirect_pop(0);
            raise_exception(EXC_ERROR);
        }
        exit_status = redir_status;
        return;
    }
    if (argc == 0) {
        exit_status = back_status;
        return;
    }
    switch (e.kind) {
    case CMD_NORMAL:
        if (!(flags & EVAL_EXIT) || traps[0]) {
            if (spawn_command(n, argv, path, e.index, &assigns, &status)) {
                exit_status = status;
                return;
            }
            hold_interrupts();
            job* j = job_create(1);
            if (fork_job(j, n, FORK_FG) != 0) {
                status = job_wait(j);
                release_interrupts();
                exit_status = status;
                return;
            }
            force_release_interrupts();
        }
        for (field* f = assigns.first; f; f = f->next)
            var_set_text(f->text, VAR_EXPORT | VAR_STACK_TEXT);
        exec_command(argv, path, e.index, nullptr);
    case CMD_BUILTIN: {
        int bflags = builtin_flags(e.builtin);
        char** saved_env = command_env;
        int saved_env_count = command_env_count;
        int na = 0;
        for (field* f = assigns.first; f; f = f->next)
            ++na;
        auto** env = static_cast<char**>(stack_alloc((na + 1) * sizeof(char*)));
        na = 0;
        for (field* f = assigns.first; f; f = f->next)
            env[na++] = f->text;
        env[na] = nullptr;
        if (bflags & BUILTIN_SPECIAL) {
            int vf = (std::strcmp(argv[0], "exec") == 0 && argc > 1) ? VAR_EXPORT : 0;
            make_assignments(&assigns, vf);
        } else {
            make_assignments(&assigns, VAR_NO_SET);
        }
        command_env = env;
        command_env_count = na;
        // eval in a tested place (an if test, the left of &&) runs its string tested
        // too, so that errexit leaves a failing command there to the test.
        int saved_string_flags = string_eval_flags;
        string_eval_flags = flags & EVAL_TESTED;
        bool raised = run_builtin(e.builtin, argc, argv, &status);
        string_eval_flags = saved_string_flags;
        command_env = saved_env;
        command_env_count = saved_env_count;
        if (raised) {
            int k = exception_kind;
            if (k == EXC_EXIT)
                throw shell_exception{};
            status = 2;
            if (k == EXC_INTERRUPT)
                status = 128 + SIGINT;
            else if (k == EXC_SIGNAL)
                status = 128 + pending_signal;
            exit_status = status;
            if (k == EXC_INTERRUPT || (bflags & BUILTIN_SPECIAL))
                throw shell_exception{};
            force_release_interrupts();
        }
        exit_status = status;
        return;
    }
    case CMD_FUNCTION:
        make_assignments(&assigns, 0);
        call_function(e.func, argc, argv, flags);
        return;
    default:
        return;
    }
}

static void eval_command(node* n, int flags)
{
    struct last_holder {
        char* text = nullptr;
        ~last_holder() { std::free(text); }
    } last;
    eval_command_body(n, flags, &last.text);
    if (last.text)
        var_set("_", last.text, 0);
}

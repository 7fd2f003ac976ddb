// The builtin table, the option scanner and number rule all builtins share, and the
// builtins not kept with their subject: . : true false break continue return exit eval
// exec cd chdir pwd read type hash help times ulimit umask.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include "common/mode.h"
#include "common/xfuncs.h"
#include "shell/shell.h"

// Maps command names to functions and runs the builtins that act on the shell itself.
// builtin_lookup searches the sorted table, and the functions share one option scanner:
// builtin_options_reset must run before a builtin calls next_option, which leaves option_cursor at
// the first operand. break, continue and return leave a request in skip_request and skip_count for
// the code that runs loops, functions and files, whereas exit raises an exception. cd keeps the
// directory name in logical_dir, which pwd prints and later relative cd calls build on.
int alias_builtin(int, char**);
int export_builtin(int, char**);
int let_builtin(int, char**);
int local_builtin(int, char**);
int set_builtin(int, char**);
int shift_builtin(int, char**);
int trap_builtin(int, char**);
int unalias_builtin(int, char**);
int unset_builtin(int, char**);
int wait_builtin(int, char**);
static int dot_builtin(int, char**);
static int true_builtin(int, char**) { return 0; }
static int false_builtin(int, char**) { return 1; }
static int break_builtin(int, char**);
static int cd_builtin(int, char**);
static int eval_builtin(int, char**);
static int exec_builtin(int, char**);
static int exit_builtin(int, char**);
static int hash_builtin(int, char**);
static int help_builtin(int, char**);
static int pwd_builtin(int, char**);
static int read_builtin(int, char**);
static int return_builtin(int, char**);
static int times_builtin(int, char**);
static int type_builtin(int, char**);
static int ulimit_builtin(int, char**);
static int umask_builtin(int, char**);

// The character in front of each name is not part of it, so code that compares or prints a name
// starts at name + 1. Two names may share a function; break and continue are told apart by
// argv[0]. A new entry must go in its sorted place, as the lookup is a binary search.
constexpr builtin_entry builtin_table[] = {
    {"3.", dot_builtin},           {"3:", true_builtin},          {"6alias", alias_builtin},
    {"2bg", fg_builtin},           {"3break", break_builtin},     {"2cd", cd_builtin},           {"0chdir", cd_builtin},
    {"3continue", break_builtin},  {"3eval", eval_builtin},       {"3exec", exec_builtin},
    {"3exit", exit_builtin},       {"7export", export_builtin},   {"2false", false_builtin},      {"2fg", fg_builtin},
    {"0hash", hash_builtin},       {"0help", help_builtin},       {"2jobs", jobs_builtin},       {"2kill", kill_builtin},       {"0let", let_builtin},
    {"4local", local_builtin},     {"0pwd", pwd_builtin},         {"2read", read_builtin},
    {"7readonly", export_builtin}, {"3return", return_builtin},   {"3set", set_builtin},
    {"3shift", shift_builtin},     {"3times", times_builtin},     {"3trap", trap_builtin},
    {"2true", true_builtin},       {"0type", type_builtin},       {"0ulimit", ulimit_builtin},
    {"2umask", umask_builtin},     {"2unalias", unalias_builtin}, {"3unset", unset_builtin},
    {"2wait", wait_builtin},
};
constinit const int builtin_count = sizeof builtin_table / sizeof builtin_table[0];

// Compares bytes as unsigned, as strcmp does, and demands strict order, so a duplicate name also
// stops the build.
consteval bool builtin_table_sorted()
{
    for (int i = 1; i < int(sizeof builtin_table / sizeof builtin_table[0]); ++i) {
        const char* a = builtin_table[i - 1].name + 1;
        const char* b = builtin_table[i].name + 1;
        while (*a && *a == *b) {
            ++a;
            ++b;
        }
        if (static_cast<unsigned char>(*a) >= static_cast<unsigned char>(*b))
            return false;
    }
    return true;
}
static_assert(builtin_table_sorted(), "builtin table must be in byte order");

const builtin_entry* builtin_lookup(const char* name)
{
    int lo = 0, hi = builtin_count - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = std::strcmp(name, builtin_table[mid].name + 1);
        if (c == 0)
            return &builtin_table[mid];
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return nullptr;
}

// ---------------------------------------------------------------- option scanner

constinit char** option_cursor = nullptr;
// Points at the next letter inside a cluster such as -rp; null or empty means that the next
// argument has to be opened.
static constinit const char* option_pos = nullptr;
constinit const char* option_arg = nullptr;

void builtin_options_reset(char** argv)
{
    option_cursor = argv + 1;
    option_pos = nullptr;
    option_arg = nullptr;
}

// Returns the next option letter, or 0 when the options end: at an operand, at a lone "-", which
// stays an operand, or after "--", which is skipped. In letters a ":" marks an option with an
// argument. With "p:r" and the words -rp text name, the calls return r, then p with option_arg at
// text, then 0 with option_cursor at name.
int next_option(const char* letters)
{
    const char* p = option_pos;
    if (!p || !*p) {
        p = *option_cursor;
        if (!p || p[0] != '-' || p[1] == '\0')
            return 0;
        ++option_cursor;
        if (p[1] == '-' && p[2] == '\0')
            return 0;
        ++p;
    }
    int c = static_cast<unsigned char>(*p++);
    const char* q = std::strchr(letters, c);
    if (!q || c == ':')
        shell_fail("Illegal option -%c", c);
    if (q[1] == ':') {
        if (*p) {
            option_arg = p;
            // The rest of the word was the argument; the empty string makes the next call open a
            // new word.
            p = "";
        } else if (*option_cursor) {
            option_arg = *option_cursor++;
        } else {
            shell_fail("No arg for -%c option", c);
        }
    }
    option_pos = p;
    return c;
}

// Accepts digits alone, so the result lies in 0 to INT_MAX, and a sign or an empty string is
// refused.
int builtin_number(const char* s)
{
    // Accumulated digit by digit: strtol saturates at LONG_MAX, which is INT_MAX on the
    // 32-bit target, so a huge count would pass as INT_MAX instead of being refused.
    int v = 0;
    for (const char* p = s; *p; ++p) {
        // Tested before the multiplication, so v cannot overflow. With INT_MAX at 2147483647, v at
        // 214748364 and a next digit of 8, the bound is 2147483639 / 10 = 214748363 and the number
        // is refused; a 7 still passes.
        if (*p < '0' || *p > '9' || v > (INT_MAX - (*p - '0')) / 10)
            shell_fail("Illegal number: %s", s);
        v = v * 10 + (*p - '0');
    }
    if (!*s)
        shell_fail("Illegal number: %s", s);
    return v;
}

// ---------------------------------------------------------------- control

static int break_builtin(int argc, char** argv)
{
    int n = 1;
    if (argc > 1) {
        n = builtin_number(argv[1]);
        if (n <= 0)
            shell_fail("Illegal number: %s", argv[1]);
    }
    // Asking for more levels than there are means the outermost loop, and outside a loop nothing
    // is requested.
    if (n > loop_depth)
        n = loop_depth;
    if (n > 0) {
        skip_request = argv[0][0] == 'c' ? SKIP_CONTINUE : SKIP_BREAK;
        skip_count = n;
    }
    return 0;
}

// Without an argument the current exit_status is returned. Outside a function the request is to
// end the file being read, and dot_builtin clears it once its file has stopped.
static int return_builtin(int argc, char** argv)
{
    int st = argc > 1 ? builtin_number(argv[1]) : exit_status;
    skip_request = function_depth ? SKIP_FUNCTION : SKIP_FILE;
    skip_count = 1;
    return st;
}

static int exit_builtin(int argc, char** argv)
{
    if (stopped_jobs_check())
        return 0;
    if (argc > 1)
        exit_status = builtin_number(argv[1]);
    // Without an EXIT trap to run, nothing the way up would undo can be seen any more:
    // the shell ends here. (A process's first exception costs the unwinder a sort of
    // all its tables, more than a short script spends running.)
    if (!(traps[0] && traps[0][0]) && !shell_finishing) {
        hold_interrupts();
        exception_kind = EXC_EXIT;
        finish_shell();
    }
    raise_exception(EXC_EXIT);
}

// Bounds the nesting of eval and dot files together with function calls, so endless recursion ends
// in a shell error. The count rises after the check, because the destructor does not run when the
// constructor fails; once raised, it falls again on exceptions too.
struct eval_depth_guard {
    eval_depth_guard()
    {
        if (function_depth + eval_depth >= 1000)
            shell_fail("recursion too deep");
        ++eval_depth;
    }
    ~eval_depth_guard() { --eval_depth; }
};

// Joins its arguments with single spaces and runs the result as shell text, so eval 'a=1;' echo b
// runs a=1; echo b.
static int eval_builtin(int argc, char** argv)
{
    if (argc < 2)
        return exit_status;
    eval_depth_guard depth;
    char* p = stack_string_start();
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            p = stack_put_char(' ', p);
        p = stack_put_string(argv[i], p);
    }
    p = stack_put_char('\0', p);
    char* s = stack_take_string(p);
    run_string(s);
    return exit_status;
}

static int exec_builtin(int argc, char** argv)
{
    if (argc < 2)
        return 0;
    options[OPT_i] = 0;
    options[OPT_m] = 0;
    options_changed();
    const char* path = var_value(&var_path);
    // No return follows, so exec_command must not come back, not even when the command cannot be
    // run.
    exec_command(argv + 1, path ? path : "", 0, nullptr);
}

// Searches PATH for a regular file, for the dot builtin.
static char* find_dot_file(const char* name)
{
    if (std::strchr(name, '/'))
        return const_cast<char*>(name);
    const char* cursor = var_value(&var_path);
    if (!cursor)
        cursor = "";
    const char* cand;
    while ((cand = path_next(&cursor, name))) {
        struct stat st;
        if (stat(cand, &st) == 0 && S_ISREG(st.st_mode))
            return const_cast<char*>(cand);
    }
    shell_fail("%s: not found", name);
}

// Makes the file the input and its path the command_name, runs it and restores both, also when an
// exception passes through. The depth is checked before the file is opened, so a refusal leaves no
// input to pop.
void read_dot_file(const char* path)
{
    eval_depth_guard depth;
    input_open_file(path, 1);
    const char* saved_name = command_name;
    command_name = path;
    try {
        shell_loop(0);
    } catch (shell_exception&) {
        input_pop_file();
        command_name = saved_name;
        throw;
    }
    input_pop_file();
    command_name = saved_name;
}

static int dot_builtin(int argc, char** argv)
{
    exit_status = 0;
    var_set_list(command_env, command_env_count, 0);
    if (argc < 2)
        return 0;
    char* file = find_dot_file(argv[1]);
    shell_params saved = params;
    bool swapped = argc > 2;
    if (swapped) {
        params.count = argc - 2;
        params.owned = 0;
        params.argv = argv + 2;
    }
    try {
        read_dot_file(file);
    } catch (shell_exception&) {
        if (swapped) {
            params_free(&params);
            params = saved;
        }
        throw;
    }
    if (swapped) {
        // Frees whatever the file may have put in place of the borrowed parameters before the
        // saved ones return.
        params_free(&params);
        params = saved;
    }
    // A return in the file ends that file alone; a break or continue request stays for the loop
    // around it.
    if (skip_request == SKIP_FILE) {
        skip_request = 0;
        skip_count = 0;
    }
    return exit_status;
}

// ---------------------------------------------------------------- directories

static constinit char* logical_dir = nullptr;
static constinit char* physical_dir = nullptr;

// Works out the new directory name from the text alone, without looking at links: from /usr/lib,
// ../bin first drops lib, then appends bin and gives /usr/bin. Returns null for a relative target
// while logical_dir is unset. The result lies on the shell's string stack, so cd copies it.
static char* compute_logical(const char* target)
{
    char* p = stack_string_start();
    if (target[0] != '/') {
        if (!logical_dir)
            return nullptr;
        p = stack_put_string(logical_dir, p);
    } else {
        p = stack_put_char('/', p);
        // Exactly two leading slashes are kept, since POSIX lets them have a meaning of their own:
        // //a stays //a, while ///a becomes /a.
        if (target[1] == '/' && target[2] != '/')
            p = stack_put_char('/', p);
    }
    // Length of the part that ".." cannot remove, 1 for / and 2 for //. From /a, ../.. therefore
    // stops at /.
    size_t root_len = p - stack_next;
    if (target[0] != '/')
        root_len = (logical_dir[0] == '/' && logical_dir[1] == '/' && logical_dir[2] != '/') ? 2 : 1;
    const char* t = target;
    while (*t) {
        while (*t == '/')
            ++t;
        if (!*t)
            break;
        const char* e = std::strchr(t, '/');
        size_t n = e ? size_t(e - t) : std::strlen(t);
        if (n == 1 && t[0] == '.') {
        } else if (n == 2 && t[0] == '.' && t[1] == '.') {
            size_t len = p - stack_next;
            while (len > root_len && stack_next[len - 1] != '/')
                --len;
            if (len > root_len)
                --len;
            p = stack_next + len;
        } else {
            size_t len = p - stack_next;
            if (len == 0 || stack_next[len - 1] != '/')
                p = stack_put_char('/', p);
            p = stack_put_bytes(t, n, p);
        }
        t += n;
    }
    if (size_t(p - stack_next) == 0)
        p = stack_put_char('/', p);
    p = stack_put_char('\0', p);
    return stack_take_string(p);
}

static void set_pwd_vars(const char* old)
{
    if (old)
        var_set("OLDPWD", old, VAR_EXPORT);
    if (logical_dir)
        var_set("PWD", logical_dir, VAR_EXPORT);
}

// Keeps PWD from the environment if it is absolute and names the same device and inode as the real
// directory, so a path through a symbolic link survives the start. Otherwise the path from getcwd
// is used. If getcwd fails, logical_dir stays null, which compute_logical and pwd allow for.
void shell_init_pwd()
{
    char* cwd = getcwd(nullptr, 0);
    if (!cwd)
        return;
    const char* pwd = var_lookup("PWD");
    struct stat a, b;
    if (pwd && pwd[0] == '/' && stat(pwd, &a) == 0 && stat(cwd, &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino) {
        logical_dir = shell_strdup(pwd);
        std::free(cwd);
    } else {
        logical_dir = cwd;
    }
    var_set("PWD", logical_dir, 0);
}

// Picks the target, looks it up through CDPATH, changes directory and then brings logical_dir, PWD
// and OLDPWD into line. With -P, or when compute_logical has no starting point, the new name comes
// from getcwd. The last of -L and -P wins.
static int cd_builtin(int, char**)
{
    int physical = 0;
    while (int c = next_option("LP"))
        physical = c == 'P';
    const char* target = *option_cursor;
    bool print = false;
    if (!target) {
        target = var_lookup_for_builtin("HOME");
        if (!target)
            target = "";
    } else if (std::strcmp(target, "-") == 0) {
        target = var_lookup_for_builtin("OLDPWD");
        if (!target)
            return 0;
        print = true;
    }
    const char* dir = target;
    bool direct = target[0] == '/' || std::strcmp(target, ".") == 0 || std::strcmp(target, "..") == 0 ||
                  std::strncmp(target, "./", 2) == 0 || std::strncmp(target, "../", 3) == 0;
    if (!direct) {
        if (!*target)
            target = ".";
        const char* cdpath = var_lookup_for_builtin("CDPATH");
        if (cdpath) {
            const char* cursor = cdpath;
            const char* cand;
            bool found = false;
            while ((cand = path_next(&cursor, target))) {
                struct stat st;
                if (stat(cand, &st) == 0 && S_ISDIR(st.st_mode)) {
                    // A directory found through CDPATH is printed, as the operand alone does not
                    // tell where it lies.
                    if (cand[0] != '\0' && std::strcmp(cand, target) != 0)
                        print = true;
                    dir = cand;
                    found = true;
                    break;
                }
            }
            if (!found)
                shell_fail("can't cd to %s", target);
        } else {
            dir = target;
        }
    }
    // An interrupt between chdir and the updates would leave PWD and logical_dir naming the wrong
    // directory.
    hold_interrupts();
    char* logical = physical ? nullptr : compute_logical(dir);
    if (chdir(logical ? logical : dir) < 0) {
        release_interrupts();
        shell_fail("can't cd to %s", target);
    }
    // The old name is still needed for OLDPWD, so it is freed after set_pwd_vars and not here.
    char* old = logical_dir;
    if (logical) {
        logical_dir = shell_strdup(logical);
    } else {
        char* cwd = getcwd(nullptr, 0);
        logical_dir = cwd ? cwd : shell_strdup(dir);
    }
    std::free(physical_dir);
    physical_dir = nullptr;
    set_pwd_vars(old);
    std::free(old);
    hash_after_cd();
    release_interrupts();
    if (print)
        out_fmt("%s\n", logical_dir);
    return 0;
}

static int pwd_builtin(int, char**)
{
    int physical = 0;
    while (int c = next_option("LP"))
        physical = c == 'P';
    if (physical || !logical_dir) {
        char* cwd = getcwd(nullptr, 0);
        if (!cwd)
            shell_fail("getcwd: %s", std::strerror(errno));
        out_fmt("%s\n", cwd);
        std::free(cwd);
        return 0;
    }
    out_fmt("%s\n", logical_dir);
    return 0;
}

// ---------------------------------------------------------------- read

// Standard input for read: nothing after the line may be consumed, so a pipe or a terminal
// is read a byte at a time; a regular file is read in blocks and what the line did not use
// is given back by seeking, on every way out.
namespace {
struct line_input {
    char buffer[512];
    ssize_t length = 0;
    ssize_t next = 0;
    bool blocks;
    line_input()
    {
        struct stat st;
        blocks = fstat(0, &st) == 0 && S_ISREG(st.st_mode) && lseek(0, 0, SEEK_CUR) >= 0;
    }
    ~line_input()
    {
        // next - length is negative: with 512 bytes read and 10 used, the offset goes back by 502,
        // so the next reader starts right after the line.
        if (next < length)
            (void)lseek(0, next - length, SEEK_CUR);
    }
    line_input(const line_input&) = delete;
    line_input& operator=(const line_input&) = delete;
    // Returns like read: 1 with a byte, 0 at the end of input, negative on error. In the last two
    // cases next still equals length, so the destructor does not seek.
    ssize_t get(char* ch)
    {
        if (next < length) {
            *ch = buffer[next++];
            return 1;
        }
        if (!blocks)
            return read(0, ch, 1);
        ssize_t n = read(0, buffer, sizeof buffer);
        if (n <= 0)
            return n;
        length = n;
        next = 1;
        *ch = buffer[0];
        return 1;
    }
};
} // namespace

// Splits one line over the names: with x y z and two names, the first gets x and the second the
// rest, y z. The words are stored even when the input ends without a newline, but the status is
// then 1.
static int read_builtin(int, char**)
{
    const char* prompt = nullptr;
    int raw = 0;
    while (int c = next_option("p:r")) {
        if (c == 'p')
            prompt = option_arg;
        else
            raw = 1;
    }
    char** names = option_cursor;
    if (!*names)
        shell_fail("arg count");
    if (prompt && isatty(0))
        err_string(prompt);
    const char* ifs = var_lookup_for_builtin("IFS");
    if (!ifs)
        ifs = " \t\n";
    // Leading separators are skipped just when IFS starts with a space. With IFS set to ":" and
    // three names, a::b gives a, an empty word and b.
    bool skip_leading = ifs[0] == ' ';
    // strchr would find the closing zero of ifs, so a zero byte is ruled out first.
    auto is_sep = [&](char ch) { return ch && std::strchr(ifs, ch); };
    int status = 0;
    char* p = stack_string_start();
    size_t word_start = 0;
    bool at_word_start = true;
    // Length up to which the current word holds escaped bytes that trailing-separator
    // trimming must keep.
    size_t protect = 0;
    line_input in;
    for (;;) {
        char ch;
        ssize_t n = in.get(&ch);
        if (n < 0 && errno == EINTR) {
            check_interrupts();
            continue;
        }
        if (n <= 0) {
            status = 1;
            break;
        }
        if (ch == '\0')
            continue;
        // Without -r a backslash makes the next byte literal, and one before a newline joins the
        // two lines.
        if (!raw && ch == '\\') {
            char c2;
            ssize_t m;
            do
                m = in.get(&c2);
            while (m < 0 && errno == EINTR);
            if (m <= 0) {
                status = 1;
                break;
            }
            if (c2 == '\n' || c2 == '\0')
                continue;
            p = stack_put_char(c2, p);
            protect = p - stack_next;
            at_word_start = false;
            continue;
        }
        if (ch == '\n')
            break;
        if (at_word_start && skip_leading && is_sep(ch))
            continue;
        // The last name does not split; it takes the rest of the line.
        if (names[1] && is_sep(ch)) {
            p = stack_put_char('\0', p);
            var_set(*names, stack_next + word_start, 0);
            ++names;
            p = stack_string_start();
            word_start = 0;
            protect = 0;
            at_word_start = true;
            continue;
        }
        at_word_start = false;
        p = stack_put_char(ch, p);
    }
    size_t len = p - stack_next;
    // Trims trailing separators but not escaped ones: for an a, a backslash and a space, protect
    // is 2 and the word keeps its space.
    while (len > protect && len > word_start && is_sep(stack_next[len - 1]))
        --len;
    p = stack_next + len;
    p = stack_put_char('\0', p);
    var_set(*names, stack_next + word_start, 0);
    // Names left without a word are set empty, so no old value survives.
    while (*++names)
        var_set(*names, "", 0);
    return status;
}

// ---------------------------------------------------------------- type, hash, help

int type_one(const char* name)
{
    if (keyword_lookup(name)) {
        out_fmt("%s is a shell keyword\n", name);
        return 0;
    }
    if (alias_rec* a = alias_lookup(name, 0)) {
        out_fmt("%s is an alias for %s\n", name, a->value);
        return 0;
    }
    cmd_entry e;
    bool tracked = lookup_hash_only(name, &e);
    if (!tracked)
        lookup_command(name, &e, FIND_ABSOLUTE, nullptr);
    switch (e.kind) {
    case CMD_NORMAL: {
        const char* full = name;
        if (!std::strchr(name, '/')) {
            const char* cursor = var_value(&var_path);
            if (!cursor)
                cursor = "";
            int idx = e.index;
            const char* cand;
            // Walks PATH again to rebuild the path of the entry at e.index, counted from 0: with 2
            // the third candidate is taken.
            while ((cand = path_next(&cursor, name)) && idx-- > 0)
                ;
            if (cand)
                full = cand;
        }
        out_fmt("%s is%s %s\n", name, tracked ? " a tracked alias for" : "", full);
        return 0;
    }
    case CMD_FUNCTION:
        out_fmt("%s is a shell function\n", name);
        return 0;
    case CMD_BUILTIN:
        out_fmt("%s is a %sshell builtin\n", name, (builtin_flags(e.builtin) & BUILTIN_SPECIAL) ? "special " : "");
        return 0;
    default:
        out_fmt("%s: not found\n", name);
        return 127;
    }
}

static int type_builtin(int argc, char** argv)
{
    int st = 0;
    for (int i = 1; i < argc; ++i)
        st |= type_one(argv[i]);
    return st;
}

static int hash_builtin(int, char**)
{
    int forget = 0;
    while (int c = next_option("r"))
        forget = c == 'r';
    if (forget) {
        hash_forget_all(1);
        return 0;
    }
    if (!*option_cursor) {
        hash_print();
        return 0;
    }
    int st = 0;
    for (char** ap = option_cursor; *ap; ++ap) {
        cmd_entry e;
        if (lookup_hash_only(*ap, &e) && e.kind != CMD_FUNCTION)
            hash_command(*ap);
        lookup_command(*ap, &e, FIND_REPORT, nullptr);
        if (e.kind == CMD_UNKNOWN)
            st = 1;
    }
    return st;
}

static int help_builtin(int, char**)
{
    out_fmt("\nBuilt-in commands:\n-------------------\n");
    int col = 0;
    for (int i = 0; i < builtin_count; ++i) {
        const char* name = builtin_table[i].name + 1;
        out_fmt("%c%s", col == 0 ? '\t' : ' ', name);
        col += 1 + static_cast<int>(std::strlen(name));
        if (col > 60) {
            out_fmt("\n");
            col = 0;
        }
    }
    out_fmt("\n\n");
    return 0;
}

// ---------------------------------------------------------------- times, ulimit, umask

static void print_ticks(clock_t ticks, long hz, char end)
{
    // In 64 bits: ticks times 1000 overflows a 32-bit long after six hours of CPU time.
    long long ms = static_cast<long long>(ticks) * 1000 / hz;
    // For 12345 ticks at 100 a second, ms is 123450 and the output is 2m3.450s.
    out_fmt("%ldm%ld.%.3lds%c", static_cast<long>(ms / 60000), static_cast<long>(ms / 1000 % 60),
            static_cast<long>(ms % 1000), end);
}

static int times_builtin(int, char**)
{
    long hz = sysconf(_SC_CLK_TCK);
    struct tms t;
    times(&t);
    print_ticks(t.tms_utime, hz, ' ');
    print_ticks(t.tms_stime, hz, '\n');
    print_ticks(t.tms_cutime, hz, ' ');
    print_ticks(t.tms_cstime, hz, '\n');
    return 0;
}

// factor turns the unit given in the name into the kernel's: 1024 for kbytes, 512 for blocks, 1
// where they agree. Input is multiplied by it and output divided.
struct limit_entry {
    char letter;
    const char* name;
    int resource;
    int factor;
};
static const limit_entry limits[] = {
    {'t', "time(seconds)", RLIMIT_CPU, 1},          {'f', "file(blocks)", RLIMIT_FSIZE, 512},
    {'d', "data(kbytes)", RLIMIT_DATA, 1024},        {'s', "stack(kbytes)", RLIMIT_STACK, 1024},
    {'c', "coredump(blocks)", RLIMIT_CORE, 512},     {'m', "memory(kbytes)", RLIMIT_RSS, 1024},
    {'l', "locked memory(kbytes)", RLIMIT_MEMLOCK, 1024}, {'p', "process", RLIMIT_NPROC, 1},
    {'n', "nofiles", RLIMIT_NOFILE, 1},              {'v', "vmemory(kbytes)", RLIMIT_AS, 1024},
    {'w', "locks", RLIMIT_LOCKS, 1},
};

static void print_limit(rlim_t v, int factor)
{
    if (v == RLIM_INFINITY)
        out_fmt("unlimited\n");
    else
        out_fmt("%lld\n", static_cast<long long>(v / factor));
}

static int ulimit_builtin(int, char**)
{
    int which = 0; // bits: 1 hard (-H), 2 soft (-S); none given means both
    int all = 0;
    const limit_entry* sel = &limits[1];
    while (int c = next_option("HSatfdscmlpnvw")) {
        if (c == 'H')
            which |= 1;
        else if (c == 'S')
            which |= 2;
        else if (c == 'a')
            all = 1;
        else
            for (const limit_entry& l : limits)
                if (l.letter == c)
                    sel = &l;
    }
    char** ap = option_cursor;
    if (*ap && (all || ap[1]))
        shell_fail("too many arguments");
    if (*ap) {
        rlim_t v;
        if (std::strncmp(*ap, "unlimited", 9) == 0) {
            v = RLIM_INFINITY;
        } else {
            // A value whose byte count does not fit a limit is refused: wrapped, it
            // would set a tiny limit (ulimit -f of 2^32 / 512 blocks would become 0).
            // The kernel compares the file size limit as a signed offset, so the top
            // bit is out of reach too.
            const char* s = *ap;
            if (!*s)
                shell_fail("bad number");
            constexpr rlim_t signed_max = static_cast<rlim_t>(-1) >> 1;
            constexpr rlim_t most = RLIM_INFINITY - 1 < signed_max ? RLIM_INFINITY - 1 : signed_max;
            rlim_t n = 0;
            for (; *s; ++s) {
                if (*s < '0' || *s > '9' || n > (most - (*s - '0')) / 10)
                    shell_fail("bad number");
                n = n * 10 + (*s - '0');
            }
            if (n > most / sel->factor)
                shell_fail("bad number");
            v = n * sel->factor;
        }
        struct rlimit rl;
        getrlimit(sel->resource, &rl);
        if (which != 2)
            rl.rlim_max = v;
        if (which != 1)
            rl.rlim_cur = v;
        // (-S and -H together set both, as neither does.)
        if (setrlimit(sel->resource, &rl) < 0)
            shell_fail("error setting limit (%s)", std::strerror(errno));
        return 0;
    }
    if (all) {
        for (const limit_entry& l : limits) {
            struct rlimit rl;
            getrlimit(l.resource, &rl);
            out_fmt("%-20s ", l.name);
            print_limit(which == 1 ? rl.rlim_max : rl.rlim_cur, l.factor);
        }
        return 0;
    }
    struct rlimit rl;
    getrlimit(sel->resource, &rl);
    print_limit(which == 1 ? rl.rlim_max : rl.rlim_cur, sel->factor);
    return 0;
}

static int umask_builtin(int, char**)
{
    int symbolic = 0;
    while (int c = next_option("S"))
        symbolic = c == 'S';
    const char* arg = *option_cursor;
    // umask reports the old value only while setting a new one, so the old one is put straight
    // back.
    mode_t mask = umask(0);
    umask(mask);
    if (!arg) {
        if (!symbolic) {
            out_fmt("%.4o\n", static_cast<unsigned>(mask));
            return 0;
        }
        char buf[32];
        char* b = buf;
        const char* who = "ugo";
        for (int i = 0; i < 3; ++i) {
            int shift = 6 - 3 * i;
            // The mask lists denied bits, so it is inverted: 022 gives 7, 5 and 5 in the low three
            // bits, printed as u=rwx,g=rx,o=rx.
            mode_t allowed = ~mask >> shift;
            *b++ = who[i];
            *b++ = '=';
            if (allowed & 4)
                *b++ = 'r';
            if (allowed & 2)
                *b++ = 'w';
            if (allowed & 1)
                *b++ = 'x';
            if (i < 2)
                *b++ = ',';
        }
        *b = '\0';
        out_fmt("%s\n", buf);
        return 0;
    }
    if (arg[0] >= '0' && arg[0] <= '9') {
        mode_t m = 0;
        for (const char* s = arg; *s; ++s) {
            if (*s < '0' || *s > '7')
                shell_fail("Illegal number: %s", arg);
            m = (m << 3) | (*s - '0');
            // Tested at each digit, so m cannot overflow; the bits above 0777 are accepted but
            // then dropped.
            if (m > 07777)
                shell_fail("Illegal number: %s", arg);
        }
        umask(m & 0777);
        return 0;
    }
    // Symbolic modes change the allowed bits, the complement of the mask: with 022, g+w turns 0755
    // into 0775 and the new mask is 002.
    mode_t mode = ~mask & 0777;
    if (!*arg || !zx_parse_mode(arg, &mode))
        shell_fail("Illegal mode: %s", arg);
    umask(~mode & 0777);
    return 0;
}

// modprobe: loads a module with the modules it needs, or removes a module and them,
// from the kernel's dependency file and the module configuration file. insmod and
// rmmod run as this program's own applets (fork and exec with an argument vector; no
// shell sees a path or an option).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/handle.h"
#include "common/xfuncs.h"
#include "modules/modules.h"

namespace {

enum : unsigned {
    flag_autoclean = 1,  // -k
    flag_dry_run = 2,    // -n
    flag_quiet = 4,      // -q
    flag_remove = 8,     // -r
    flag_syslog = 16,    // -s
    flag_verbose = 32,   // -v
};

constinit unsigned modprobe_flags = 0;
constinit zx::dep_table dep_records;

// One module to load or remove: the run list holds the requested module first and its
// dependencies after it, deepest last.
struct run_entry {
    const char* name;
    const char* path;
    const char* options;   // the text -v shows, or null
    char** words;          // the option words given to insmod, one argument each
    int word_count;
    run_entry* prev;
    run_entry* next;
};

struct run_list {
    run_entry* head = nullptr;
    run_entry* tail = nullptr;
};

// The walk over aliases and dependencies is bounded: a chain of aliases longer than
// this, dependencies nested deeper, or more steps in all end it.
constexpr int max_alias_steps = 64;
constexpr int max_depth = 128;
constexpr unsigned max_visits = 10000;

struct walk_state {
    const char* expanding[max_depth];  // the records whose dependencies are being added
    int depth = 0;
    unsigned visits = 0;
    bool stopped = false;
};

void append_entry(run_list& list, run_entry* e)
{
    e->next = nullptr;
    e->prev = list.tail;
    if (list.tail)
        list.tail->next = e;
    else
        list.head = e;
    list.tail = e;
}

void unlink_entry(run_list& list, run_entry* e)
{
    (e->prev ? e->prev->next : list.head) = e->next;
    (e->next ? e->next->prev : list.tail) = e->prev;
}

void not_found(const char* name) { zx_error_msg("module %s not found.", name); }

} // namespace

// Adds the module `name` (after its aliases) and, after it, its dependencies to the run
// list; a module already in the list moves to the end.
void modprobe_build_list(const char* name, run_list& list, walk_state& walk)
{
    if (walk.stopped)
        return;
    if (++walk.visits > max_visits || walk.depth >= max_depth) {
        walk.stopped = true;
        not_found(name);
        return;
    }
    zx::dep_record* record = zx::dep_find(dep_records, name);
    if (!record) {
        not_found(name);
        return;
    }
    const zx::dep_record* options = record->options ? record : nullptr;
    for (int steps = 0; record->alias; ++steps) {
        if (record->target_count != 1)
            return;
        if (steps == max_alias_steps) {
            not_found(name);
            return;
        }
        record = zx::dep_find(dep_records, record->targets[0]);
        if (!record)
            return;
        if (!options && record->options)
            options = record;
    }
    if (!record->path || !*record->path) {
        not_found(name);
        return;
    }
    // A module whose dependencies are being added is never added again: a cycle.
    for (int i = 0; i < walk.depth; ++i) {
        if (zx::module_names_equal(walk.expanding[i], record->name)) {
            not_found(name);
            return;
        }
    }
    run_entry* e = list.head;
    while (e && !zx::module_names_equal(e->name, record->name))
        e = e->next;
    if (e) {
        unlink_entry(list, e);
    } else {
        e = static_cast<run_entry*>(xcalloc(1, sizeof(run_entry)));
        e->name = record->name;
        e->path = record->path;
        if (options) {
            e->options = options->options;
            e->words = options->option_words;
            e->word_count = options->option_count;
        }
    }
    append_entry(list, e);
    walk.expanding[walk.depth++] = record->name;
    for (int i = 0; i < record->target_count; ++i)
        modprobe_build_list(record->targets[i], list, walk);
    --walk.depth;
}

namespace {

// Runs argv (our own applet: this very program, else the name on PATH) and returns its
// status: the exit status, or 128 + the signal that ended it.
int run_command(char** argv)
{
    zx_xfflush_stdout();
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        zx_perror_msg("fork");
        return 1;
    }
    if (pid == 0) {
        execv("/proc/self/exe", argv);
        execvp(argv[0], argv);
        zx_perror_msg("%s", argv[0]);
        _exit(127);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

} // namespace

// Runs insmod (walking backward from `start`) or rmmod (forward) for the entries the
// kernel does not already have (or still has). Loading returns the status of the last
// command run, removing that of the command for `start`; 0 when none ran, and under -n.
int modprobe_run_list(run_entry* start, bool loading)
{
    int result = 0;
    for (run_entry* e = start; e; e = loading ? e->prev : e->next) {
        char text[4096];
        char* args[4];
        char** argv;
        int loaded = module_is_loaded(e->name);
        if (loading) {
            if (loaded == 1)
                continue;
            snprintf(text, sizeof text, "insmod %s %s %s %s %s",
                     modprobe_flags & flag_syslog ? "-s" : "",
                     modprobe_flags & flag_autoclean ? "-k" : "",
                     modprobe_flags & flag_quiet ? "-q" : "", e->path,
                     e->options ? e->options : "");
            // insmod takes the file first and every later argument as a parameter
            // (no options): the flags above stay in the text -v shows.
            argv = static_cast<char**>(xmalloc(sizeof(char*) * (e->word_count + 3)));
            argv[0] = const_cast<char*>("insmod");
            argv[1] = const_cast<char*>(e->path);
            for (int i = 0; i < e->word_count; ++i)
                argv[2 + i] = e->words[i];
            argv[2 + e->word_count] = nullptr;
        } else {
            if (loaded == 0)
                continue;
            snprintf(text, sizeof text, "rmmod %s %s", modprobe_flags & flag_syslog ? "-s" : "",
                     e->name);
            int n = 0;
            args[n++] = const_cast<char*>("rmmod");
            if (e->name[0] == '-')
                args[n++] = const_cast<char*>("--");
            args[n++] = const_cast<char*>(e->name);
            args[n] = nullptr;
            argv = args;
        }
        if (modprobe_flags & flag_verbose)
            puts(text);
        if (modprobe_flags & flag_dry_run)
            continue;
        int status = run_command(argv);
        if (loading || e == start)
            result = status;
    }
    return result;
}

namespace {

// The whole file of fd (at most 64 MB) in a new NUL-ended buffer; null on a read error
// or a larger file.
char* read_whole_file(int fd, std::size_t* len)
{
    constexpr std::size_t limit = std::size_t{64} << 20;
    std::size_t size = 4096;
    std::size_t used = 0;
    char* text = static_cast<char*>(xmalloc(size));
    for (;;) {
        if (size - used < 2) {
            if (size >= limit) {
                free(text);
                return nullptr;
            }
            size *= 2;
            text = static_cast<char*>(xrealloc(text, size));
        }
        ssize_t n = safe_read(fd, text + used, size - used - 1);
        if (n < 0) {
            free(text);
            return nullptr;
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    text[used] = '\0';
    *len = used;
    return text;
}

// Reads modules.dep of the running kernel (or the one shared by all); false when no
// dependency file could be read.
bool read_dependencies()
{
    struct utsname uts;
    if (uname(&uts) != 0 || std::strlen(uts.release) >= 1985)
        return false;
    char dir[2048];
    char path[2048 + 16];
    snprintf(dir, sizeof dir, "/lib/modules/%s", uts.release);
    snprintf(path, sizeof path, "%s/modules.dep", dir);
    zx::unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        snprintf(dir, sizeof dir, "/lib/modules");
        snprintf(path, sizeof path, "%s/modules.dep", dir);
        fd.reset(open(path, O_RDONLY | O_CLOEXEC));
        if (!fd)
            return false;
    }
    std::size_t len;
    char* text = read_whole_file(fd.get(), &len);
    if (!text)
        return false;
    zx::parse_stats stats;
    // Malformed lines are skipped; the entries of the others are what modprobe knows.
    (void)zx::parse_modules_dep(text, len, dir, zx::release_has_ko_modules(uts.release),
                                dep_records, stats);
    free(text);
    return true;
}

void read_configuration()
{
    static const char* const files[] = {"/etc/modprobe.conf", "/etc/modules.conf",
                                        "/etc/conf.modules"};
    for (const char* file : files) {
        zx::unique_fd fd(open(file, O_RDONLY | O_CLOEXEC));
        if (!fd)
            continue;
        std::size_t len;
        if (char* text = read_whole_file(fd.get(), &len)) {
            zx::parse_stats stats;
            // Lines of other kinds are ignored.
            (void)zx::parse_modprobe_conf(text, len, dep_records, stats);
            free(text);
        }
        return;
    }
}

} // namespace

int modprobe_main(int argc, char** argv)
{
    modprobe_flags = 0;
    int c;
    while ((c = getopt(argc, argv, "acdklnqrst:vVC:")) != -1) {
        switch (c) {
        case 'c':
        case 'l':
            return 0;
        case 't':
        case 'C':
            zx_error_msg_and_die("-t and -C not supported");
        case 'a':
        case 'd':
            break;
        case 'k':
            modprobe_flags |= flag_autoclean;
            break;
        case 'n':
            modprobe_flags |= flag_dry_run;
            break;
        case 'q':
            modprobe_flags |= flag_quiet;
            break;
        case 'r':
            modprobe_flags |= flag_remove;
            break;
        case 's':
            modprobe_flags |= flag_syslog;
            break;
        case 'v':
            modprobe_flags |= flag_verbose;
            break;
        default:
            zx_show_usage();
        }
    }
    if (!read_dependencies())
        zx_error_msg_and_die("could not parse modules.dep\n");
    read_configuration();

    if (modprobe_flags & flag_remove) {
        // Without a module there is nothing to remove.
        int status = 0;
        for (int i = optind; i < argc; ++i) {
            run_list list;
            walk_state walk;
            modprobe_build_list(argv[i], list, walk);
            if (!list.head || modprobe_run_list(list.head, false) != 0) {
                zx_error_msg("failed to remove module %s", argv[i]);
                status = 1;
            }
        }
        zx_fflush_stdout_and_exit(status);
    }

    if (optind >= argc)
        zx_error_msg_and_die("No module or pattern provided\n");
    const char* module = argv[optind];
    run_list list;
    walk_state walk;
    modprobe_build_list(module, list, walk);
    if (list.head && optind + 1 < argc) {
        // The command line's options replace the configuration's, one argument each.
        std::size_t size = 1;
        for (int i = optind + 1; i < argc; ++i)
            size += std::strlen(argv[i]) + 1;
        char* text = static_cast<char*>(xmalloc(size));
        char* p = text;
        for (int i = optind + 1; i < argc; ++i) {
            std::size_t n = std::strlen(argv[i]);
            std::memcpy(p, argv[i], n);
            p += n;
            *p++ = ' ';
        }
        *p = '\0';
        list.head->options = text;
        list.head->words = argv + optind + 1;
        list.head->word_count = argc - optind - 1;
    }
    if (!list.head || modprobe_run_list(list.tail, true) != 0)
        zx_error_msg_and_die("failed to load module %s", module);
    zx_fflush_stdout_and_exit(0);
}

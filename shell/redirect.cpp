// Redirections and here-documents: opening files, feeding documents through pipes,
// duplicating and closing descriptors, and saving the replaced descriptors of one command
// so that they can be put back afterwards.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/xfuncs.h"
#include "shell/shell.h"

// Carries out a command's redirections on descriptors 0 to 9 and can undo them later.
// expand_redirections must run first, since it stores the file names and descriptor numbers in the
// nodes that redirect_apply then reads from left to right. With REDIR_PUSH, redirect_apply stacks
// a record of the descriptors it replaces, and redirect_pop takes the newest record off again, so
// pushes and pops have to pair up. A push without redirections is merely counted.
struct redir_save {
    redir_save* prev;
    // One slot per descriptor: -1 means untouched, -3 means it was closed before, and 0 or more is
    // the number of the copy to restore from.
    int saved[10];
    int empty_levels;
};
static constinit redir_save* redir_stack = nullptr;
// Counts empty pushes made while the stack has no record to hold the count.
static constinit int base_empty_levels = 0;
constinit int trace_fd = 2;

int copy_fd(int from, int to)
{
    // F_DUPFD picks the lowest free descriptor that is not below `to`, so the result can be higher
    // than asked for.
    int fd = fcntl(from, F_DUPFD, to);
    if (fd < 0) {
        if (errno == EMFILE)
            return -2;
        shell_fail("%d: %s", from, std::strerror(errno));
    }
    return fd;
}

int open_heredoc(node* r)
{
    int pip[2];
    if (pipe(pip) < 0)
        shell_fail("Pipe call failed");
    node* doc = r->b;
    const char* text = doc ? doc->text : "";
    size_t len = std::strlen(text);
    // A short literal document fits in the empty pipe, so the shell can write it before anything
    // reads. Longer or expanded text could block the shell, so a child feeds the pipe instead.
    if (r->kind == NODE_HEREDOC && len <= 4096) {
        (void)zx_full_write(pip[1], text, len);
    } else if (fork_job(nullptr, r, FORK_NOJOB) == 0) {
        close(pip[0]);
        signal(SIGINT, SIG_IGN);
        signal(SIGQUIT, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        signal(SIGTSTP, SIG_IGN);
        signal(SIGPIPE, SIG_DFL);
        int st = 0;
        // An exception must not leave this block, or the child would carry on running the parent's
        // code.
        try {
            if (r->kind == NODE_HEREDOC)
                (void)zx_full_write(pip[1], text, len);
            else if (doc)
                expand_heredoc(doc, pip[1]);
        } catch (shell_exception&) {
            st = 2;
        }
        _exit(st);
    }
    // The reader sees end of file only once every write end is closed, including this one.
    close(pip[1]);
    return pip[0];
}

static const char* open_error_text(int err, const char* enoent_text)
{
    return err == ENOENT || err == ENOTDIR ? enoent_text : std::strerror(err);
}

static int open_noclobber(const char* name)
{
    struct stat st;
    if (stat(name, &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            errno = EEXIST;
            return -1;
        }
        int fd = open(name, O_WRONLY);
        if (fd < 0)
            return fd;
        struct stat st2;
        // The name may have been pointed at something else between stat and open, so the opened
        // file must be the same non-regular one that was checked.
        if (fstat(fd, &st2) < 0 || S_ISREG(st2.st_mode) || st2.st_dev != st.st_dev || st2.st_ino != st.st_ino) {
            close(fd);
            errno = EEXIST;
            return -1;
        }
        return fd;
    }
    // O_EXCL makes this fail if the file has appeared since the stat, so it is not overwritten.
    return open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
}

static int open_redirection(node* r)
{
    const char* name = r->text;
    int fd;
    switch (r->kind) {
    case NODE_IN:
        fd = open(name, O_RDONLY);
        if (fd < 0)
            shell_fail("cannot open %s: %s", name, open_error_text(errno, "No such file"));
        return fd;
    case NODE_IN_OUT:
        // Read and write without truncating: the file's data stays.
        fd = open(name, O_RDWR | O_CREAT, 0666);
        break;
    case NODE_OUT:
        if (opt_noclobber) {
            fd = open_noclobber(name);
            break;
        }
        [[fallthrough]];
    case NODE_OUT_CLOBBER:
        fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        break;
    case NODE_APPEND:
        fd = open(name, O_WRONLY | O_CREAT | O_APPEND, 0666);
        break;
    case NODE_HEREDOC:
    case NODE_HEREDOC_EXPAND:
        return open_heredoc(r);
    default:
        return -1;
    }
    if (fd < 0)
        shell_fail("cannot create %s: %s", name, open_error_text(errno, "Directory nonexistent"));
    return fd;
}

static bool is_dup(const node* r) { return r->kind == NODE_DUP_IN || r->kind == NODE_DUP_OUT; }

void expand_redirections(node* redirs)
{
    for (node* r = redirs; r; r = r->next) {
        if (r->kind == NODE_HEREDOC || r->kind == NODE_HEREDOC_EXPAND)
            continue;
        if (is_dup(r)) {
            // Without a word to expand, the node keeps the dupfd it already has.
            if (!r->b)
                continue;
            field_list fl{nullptr, &fl.first};
            expand_word(r->b, &fl, EXPAND_FULL | EXPAND_TILDE);
            const char* t = fl.first ? fl.first->text : nullptr;
            // Only a single digit is accepted: "7" gives 7, while "12" fails on its second
            // character. A lone "-" becomes -1, which redirect_apply treats as a close.
            if (t && t[0] >= '0' && t[0] <= '9' && t[1] == '\0')
                r->dupfd = t[0] - '0';
            else if (t && t[0] == '-' && t[1] == '\0')
                r->dupfd = -1;
            else
                report_syntax_error("Bad fd number");
            continue;
        }
        field_list fl{nullptr, &fl.first};
        expand_word(r->b, &fl, EXPAND_TILDE | EXPAND_REDIR);
        r->text = fl.first->text;
    }
}

void redirect_apply(node* redirs, int flags)
{
    if (!redirs) {
        if (flags & REDIR_PUSH) {
            if (redir_stack)
                ++redir_stack->empty_levels;
            else
                ++base_empty_levels;
        }
        return;
    }
    redir_save* sv = nullptr;
    if (flags & REDIR_PUSH) {
        sv = static_cast<redir_save*>(shell_malloc(sizeof(redir_save)));
        sv->prev = redir_stack;
        for (int& s : sv->saved)
            s = -1;
        sv->empty_levels = 0;
        redir_stack = sv;
    }
    hold_interrupts();
    for (node* r = redirs; r; r = r->next) {
        int fd = r->fd;
        // Duplicating a descriptor onto itself must be skipped, because the close below would
        // destroy the source.
        if (is_dup(r) && r->dupfd == fd)
            continue;
        int newfd = is_dup(r) ? -1 : open_redirection(r);
        if (newfd == fd) {
            // The target was closed, so the file landed on it: close it again when
            // popping, or the command's file would stay the shell's descriptor.
            if (sv && sv->saved[fd] == -1)
                sv->saved[fd] = -3;
            continue;
        }
        // Only the first change to a descriptor is saved. With two redirections of 1, the first
        // stores the original, say as 10, and the second finds 10 in the slot and leaves it.
        if (sv && sv->saved[fd] == -1) {
            // Copies start at 10 to stay clear of the descriptors being redirected, and
            // close-on-exec keeps them out of executed programs.
            int i = fcntl(fd, F_DUPFD_CLOEXEC, 10);
            if (i < 0) {
                int err = errno;
                if (err != EBADF) {
                    if (newfd >= 0)
                        close(newfd);
                    release_interrupts();
                    shell_fail("%d: %s", fd, std::strerror(err));
                }
                sv->saved[fd] = -3; // was closed: close again when popping
            } else {
                sv->saved[fd] = i;
            }
        }
        close(fd);
        if (is_dup(r)) {
            if (r->dupfd >= 0) {
                if (fcntl(r->dupfd, F_DUPFD, fd) < 0 && errno != EMFILE) {
                    int err = errno;
                    release_interrupts();
                    shell_fail("%d: %s", r->dupfd, std::strerror(err));
                }
            }
        } else if (newfd >= 0) {
            // Since fd was just closed, the lowest free number from fd upwards is fd itself.
            if (fcntl(newfd, F_DUPFD, fd) < 0 && errno != EMFILE) {
                int err = errno;
                close(newfd);
                release_interrupts();
                shell_fail("%d: %s", newfd, std::strerror(err));
            }
            close(newfd);
        }
    }
    if ((flags & REDIR_SAVE_FD2) && sv && sv->saved[2] >= 0)
        trace_fd = sv->saved[2];
    release_interrupts();
}

int redirect_safe(node* redirs, int flags)
{
    // redirect_apply can throw while interrupts are still held, so the earlier count is put back
    // when the error is swallowed.
    int held = interrupts_held;
    try {
        redirect_apply(redirs, flags);
    } catch (shell_exception&) {
        if (exception_kind != EXC_ERROR)
            throw;
        interrupts_held = held;
        return 2;
    }
    return 0;
}

void redirect_pop(int drop)
{
    int* levels = redir_stack ? &redir_stack->empty_levels : &base_empty_levels;
    // Empty pushes made after the top record are popped before it. After a real push and an empty
    // one, the first pop only lowers the count and the second restores descriptors.
    if (*levels > 0) {
        --*levels;
        return;
    }
    redir_save* sv = redir_stack;
    if (!sv)
        return;
    ++interrupts_held;
    for (int fd = 0; fd < 10; ++fd) {
        int s = sv->saved[fd];
        if (s == -1)
            continue;
        // With drop set, the current descriptors stay as they are and only the saved copies are
        // closed.
        if (!drop) {
            close(fd);
            if (s >= 0)
                (void)fcntl(s, F_DUPFD, fd);
        }
        if (s >= 0)
            close(s);
    }
    if (trace_fd >= 10)
        trace_fd = 2;
    redir_stack = sv->prev;
    std::free(sv);
    // Runs from destructors: a pending interrupt waits for the next release point.
    --interrupts_held;
}

void redirect_clear_all(int drop)
{
    // A pass may only lower an empty level, so the loop runs until the records themselves are
    // gone.
    while (redir_stack)
        redirect_pop(drop);
    base_empty_levels = 0;
}

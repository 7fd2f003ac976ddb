// The shell's foundation: the stack allocator with marks, the heap wrappers, the
// interrupt hold, exceptions and the error format, output helpers, and the input stack
// of files, strings and alias texts from which the lexer reads.
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <stdio_ext.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/xfuncs.h"
#include "shell/cmdedit.h"
#include "shell/shell.h"

// ---------------------------------------------------------------- shell stack

struct stack_block {
    // The block that was current before this one. stack_restore follows the chain down to
    // first_block, where prev is null.
    stack_block* prev;
    // The declared 504 bytes hold for first_block alone. Blocks from push_block are allocated with
    // their own size, so their room is reached through block_space and measured by stack_left, not
    // by this array bound.
    alignas(8) char space[504];
};
constexpr size_t block_header = offsetof(stack_block, space);
constexpr size_t first_space = 504;

// Static storage, so it must never reach free or realloc; stack_restore and stack_grow_block test
// for its address for that reason.
static constinit stack_block first_block{};
static constinit stack_block* stack_current = &first_block;
// Marks not yet restored, newest first. stack_grow_block walks this list when it moves a block, so
// that no mark keeps the old address.
static constinit stack_position* stack_marks = nullptr;
// Start of the free room. A string under construction also begins here and stays uncounted until
// stack_take_string moves this pointer past it; any stack_alloc before that would overwrite it.
constinit char* stack_next = first_block.space;
constinit size_t stack_left = first_space;
constinit char* stack_end = first_block.space + first_space;
constinit int heredoc_out_fd = -1;

[[noreturn]] static void memory_exhausted() { shell_fail("%s", zx_msg_memory_exhausted); }

// Does not return null: failure leaves through shell_fail as an exception. A request for zero
// bytes asks for one, so a null from malloc can mean nothing but failure.
void* shell_malloc(size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (!p)
        memory_exhausted();
    return p;
}

// On failure the old block is still allocated and the exception leaves before the caller can
// assign the result, so the caller's pointer p remains the one to free.
void* shell_realloc(void* p, size_t n)
{
    void* q = std::realloc(p, n ? n : 1);
    if (!q)
        memory_exhausted();
    return q;
}

char* shell_strdup(const char* s)
{
    char* p = ::strdup(s);
    if (!p)
        memory_exhausted();
    return p;
}

static inline char* block_space(stack_block* b) { return reinterpret_cast<char*>(b) + block_header; }

// Makes a new block of size bytes the current one; interrupts are held by the caller.
static void push_block(size_t size)
{
    auto* b = static_cast<stack_block*>(std::malloc(block_header + size));
    if (!b) {
        // The throw skips the caller's release, so its hold is given back here first.
        release_interrupts();
        memory_exhausted();
    }
    b->prev = stack_current;
    stack_current = b;
    stack_next = block_space(b);
    stack_left = size;
    stack_end = stack_next + size;
}

// Carves n bytes, rounded up to a multiple of 8 (13 becomes 16), off the current block. If they do
// not fit, a new block is pushed and the tail of the old one lies idle until stack_restore comes
// back to it.
void* stack_alloc(size_t n)
{
    // Without this test the rounding below could wrap, turning a huge request into a tiny one.
    if (n > SIZE_MAX - 16)
        memory_exhausted();
    n = (n + 7) & ~size_t(7);
    if (n > stack_left) {
        // A block has at least 504 bytes: a request for 16 gets 504, of which 488 remain, while
        // one for 600 gets a block of exactly 600 with nothing left over.
        size_t size = n < first_space ? first_space : n;
        if (size > SIZE_MAX - block_header)
            memory_exhausted();
        hold_interrupts();
        push_block(size);
        release_interrupts();
    }
    char* p = stack_next;
    stack_next += n;
    stack_left -= n;
    return p;
}

// Gives back p and whatever was allocated after it. p must lie in the current block, because the
// room is recovered by plain pointer subtraction from stack_next.
void stack_unalloc(void* p)
{
    stack_left += stack_next - static_cast<char*>(p);
    stack_next = static_cast<char*>(p);
}

// The mark is the caller's own storage and is linked in, not copied, so it has to stay alive until
// stack_restore takes it off the list.
void stack_save(stack_position* mark)
{
    mark->block = stack_current;
    mark->next = stack_next;
    mark->left = stack_left;
    mark->prev = stack_marks;
    stack_marks = mark;
}

// Frees the blocks pushed since the mark and resumes at the recorded position. Marks set after
// this one drop off the list too, since the head becomes mark->prev.
void stack_restore(stack_position* mark)
{
    hold_interrupts();
    stack_marks = mark->prev;
    while (stack_current != mark->block && stack_current != &first_block) {
        stack_block* b = stack_current;
        stack_current = b->prev;
        std::free(b);
    }
    stack_next = mark->next;
    stack_left = mark->left;
    stack_end = stack_next + stack_left;
    // Runs from destructors: a pending interrupt waits for the next release point.
    --interrupts_held;
}

// Enlarges the room for the unfinished string at stack_next. The room doubles, with 128 added when
// the result is under 128: 40 bytes left give 80, then 208. The block itself is resized if
// possible; otherwise the string moves to a new one.
void stack_grow_block()
{
    size_t newlen = stack_left * 2;
    if (newlen < 128)
        newlen += 128;
    // The first test catches a doubling that wrapped around, the second keeps the size within what
    // pointer subtraction can express.
    if (newlen < stack_left || newlen > size_t(PTRDIFF_MAX) - block_header)
        memory_exhausted();
    // Resizing may move the block, which is allowed only while nothing has been taken from it:
    // pointers already handed out would dangle. stack_next at the very start of the room shows
    // that.
    if (stack_next == block_space(stack_current) && stack_current != &first_block) {
        hold_interrupts();
        stack_block* old = stack_current;
        auto* b = static_cast<stack_block*>(std::realloc(old, block_header + newlen));
        if (!b) {
            release_interrupts();
            memory_exhausted();
        }
        stack_current = b;
        stack_next = block_space(b);
        stack_left = newlen;
        stack_end = stack_next + newlen;
        // Marks in the moved block get its new address and size. Left alone, stack_restore would
        // look for a block that is gone and resume in released memory.
        for (stack_position* m = stack_marks; m; m = m->prev) {
            if (m->block == old) {
                m->block = b;
                m->next = block_space(b);
                m->left = newlen;
            }
        }
        release_interrupts();
        return;
    }
    char* oldspace = stack_next;
    size_t oldlen = stack_left;
    // Take a fresh block and move the bytes written so far into it.
    hold_interrupts();
    push_block(newlen);
    // How much was written is not known here, so the whole old remainder is copied; the new room
    // is at least twice as large.
    std::memcpy(stack_next, oldspace, oldlen);
    release_interrupts();
}

// p is the write position in the unfinished string. Since the string may move, callers must go on
// with the returned pointer and drop p.
char* stack_grow_string(char* p)
{
    size_t len = p - stack_next;
    if (heredoc_out_fd >= 0 && len >= 1024) {
        // A here-document being expanded into a pipe: hand over what is there and reuse the block.
        (void)zx_full_write(heredoc_out_fd, stack_next, len);
        return stack_next;
    }
    stack_grow_block();
    return stack_next + len;
}

// One doubling may not be enough for a large n, so growth repeats until n bytes fit between p and
// stack_end.
char* stack_make_room(size_t n, char* p)
{
    while (size_t(stack_end - p) < n)
        p = stack_grow_string(p);
    return p;
}

// Adds no NUL. The source must not lie inside the unfinished string, because making room can
// release the memory it points to.
char* stack_put_bytes(const char* s, size_t n, char* p)
{
    p = stack_make_room(n, p);
    std::memcpy(p, s, n);
    return p + n;
}

char* stack_put_string(const char* s, char* p) { return stack_put_bytes(s, std::strlen(s), p); }

// Turns the unfinished string into a finished allocation, rounded up to 8 bytes (5 become 8). The
// rounding stays inside the block as long as stack_left is a multiple of 8, which the sizes used
// by stack_alloc and stack_grow_block preserve. A terminating NUL must already have been put.
char* stack_take_string(char* p)
{
    char* start = stack_next;
    size_t n = ((p - start) + 7) & ~size_t(7);
    stack_next += n;
    stack_left -= n;
    return start;
}

char* stack_copy_string(const char* s)
{
    size_t n = std::strlen(s) + 1;
    auto* p = static_cast<char*>(stack_alloc(n));
    std::memcpy(p, s, n);
    return p;
}

// ---------------------------------------------------------------- errors and interrupts

constinit int exception_kind = 0;
// Nesting depth of holds. A pending interrupt is acted on by release_interrupts and
// check_interrupts when this is zero, so each hold needs its release.
constinit int interrupts_held = 0;
constinit volatile int interrupt_pending = 0;
constinit int exit_status = 0;
constinit int exec_errno = 0;
constinit const char* command_name = nullptr;
constinit const char* arg0 = "sh";
constinit int start_line = 0;
constinit int root_shell = 1;
constinit pid_t shell_pid = 0;
constinit int login_shell = 0;
constinit const char* minus_c_command = nullptr;

// Adds a hold before throwing, so that a second interrupt does not raise another exception during
// unwinding. The hold is still in place when the exception is caught.
void raise_exception(int kind)
{
    ++interrupts_held;
    exception_kind = kind;
    throw shell_exception{};
}

// Ends in one of four ways: the process dies from SIGINT, EXC_INTERRUPT is thrown, EXC_SIGNAL is
// thrown, or it returns. The flag is cleared first because the throws never come back here.
void act_on_interrupt()
{
    interrupt_pending = 0;
    // Despite its name the set is empty, so the call unblocks all signals. A throw would not
    // restore the mask, and the SIGINT raised below would stay pending if it were blocked.
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    if (pending_signals[SIGINT] && !traps[SIGINT]) {
        if (!(root_shell && opt_interactive)) {
            // The default action is put back so that the process really dies from the signal and
            // its parent can see that in the wait status.
            signal(SIGINT, SIG_DFL);
            raise(SIGINT);
        }
        raise_exception(EXC_INTERRUPT);
    }
    // A trapped signal unwinds only while a signal exception is wanted (wait); arriving
    // after that, it is left to its trap.
    if (signal_exception > 0)
        raise_exception(EXC_SIGNAL);
}

// The outermost release may throw, so shared state must be consistent before the call and nothing
// essential may depend on code after it.
void release_interrupts()
{
    if (--interrupts_held == 0 && interrupt_pending)
        act_on_interrupt();
}

// Drops all holds at once, however deep, including those that an exception left behind.
void force_release_interrupts()
{
    interrupts_held = 0;
    if (interrupt_pending)
        act_on_interrupt();
}

void check_interrupts()
{
    if (interrupt_pending && interrupts_held == 0)
        act_on_interrupt();
}

// The whole message goes out in one write, so that the messages of a shell and of its
// children sharing the descriptor do not interleave.
static void error_prefix_and_message(const char* fmt, va_list ap)
{
    // Used twice when the message is long: first to measure while filling the small buffer, then
    // again to write into the allocated one.
    auto prefix = [](char* to, size_t size) {
        return command_name ? std::snprintf(to, size, "%s: %d: ", command_name, start_line)
                            : std::snprintf(to, size, "%s: ", arg0);
    };
    char small[512];
    int pn = prefix(small, sizeof small);
    if (pn < 0)
        return;
    // The measuring call uses up ap, so the real formatting needs its own copy.
    va_list again;
    va_copy(again, ap);
    int mn = std::vsnprintf(nullptr, 0, fmt, ap);
    if (mn < 0)
        mn = 0;
    // Counts the newline but not the NUL: a prefix of 4 bytes and a message of 10 give a total of
    // 15 and need a buffer of 16.
    size_t total = static_cast<size_t>(pn) + mn + 1;
    char* buf = small;
    if (total + 1 > sizeof small) {
        buf = static_cast<char*>(std::malloc(total + 1));
        if (!buf) {
            va_end(again);
            return;
        }
        prefix(buf, total + 1);
    }
    std::vsnprintf(buf + pn, total + 1 - pn, fmt, again);
    va_end(again);
    // Overwrites the NUL that ended the message, so from here on the buffer is written by length.
    buf[total - 1] = '\n';
    std::fwrite(buf, 1, total, stderr);
    std::fflush(stderr);
    if (buf != small)
        std::free(buf);
}

// Never returns: it prints the message and throws EXC_ERROR. stdout is flushed first so that
// earlier output appears before the message.
void shell_fail(const char* fmt, ...)
{
    std::fflush(stdout);
    va_list ap;
    va_start(ap, fmt);
    error_prefix_and_message(fmt, ap);
    va_end(ap);
    raise_exception(EXC_ERROR);
}

void shell_warn(const char* fmt, ...)
{
    std::fflush(stdout);
    va_list ap;
    va_start(ap, fmt);
    error_prefix_and_message(fmt, ap);
    va_end(ap);
}

void report_syntax_error(const char* text) { shell_fail("Syntax error: %s", text); }

void out_fmt(const char* fmt, ...)
{
    hold_interrupts();
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    release_interrupts();
}

void err_string(const char* s)
{
    std::fputs(s, stderr);
    std::fflush(stderr);
}

void flush_all()
{
    // After most builtins nothing is waiting: a look at the buffers costs less than a flush.
    if (__fpending(stdout))
        std::fflush(stdout);
    if (__fpending(stderr))
        std::fflush(stderr);
}

// ---------------------------------------------------------------- input stack

struct pushed_string {
    pushed_string* prev;
    // Reading position and count of the text underneath, put back when this string is popped.
    char* saved_next;
    int saved_left;
    alias_rec* alias;
    char* string;
    // Marks text without an alias that input_pop_string must free.
    int owned;
};

// One level of input. The live position of the top level is in in_next, in_left, in_buf_left and
// input_line; it is copied into the record when another file is pushed on top, so the top record's
// own copies are stale.
struct input_file {
    input_file* prev;
    int line_number;
    int fd;
    int left_in_line;
    int left_in_buffer;
    char* next_char;
    // Null for text set by input_set_string; refill then reports end of input as soon as that text
    // is used up.
    char* buffer;
    pushed_string* pushed;
    // Serves the first string pushed on this file without an allocation, so it must not be freed
    // on its own.
    pushed_string base_pushed;
};

// Far enough below the -1 of an ordinary line end to make end of input stick: input_getc may lower
// in_left further, and refill tests with <=.
constexpr int EOF_SENTINEL = -99;
constexpr int CHUNK = 4095;
static constinit char base_buffer[4097];
static constinit input_file base_file{nullptr, 1, 0, 0, 0, base_buffer, base_buffer, nullptr, {}};
static constinit input_file* in_file = &base_file;
// Bytes not yet read of the current line or pushed string. input_getc takes it to -1 on running
// past the end, and that sends it to refill.
static constinit int in_left = 0;
static constinit int in_buf_left = 0;
static constinit char* in_next = base_buffer;
// Room for a single returned character: input_getc hands out last_char again, even when that was
// an end marker.
static constinit int ungot = 0;
static constinit int last_char = 0;
constinit int input_line = 1;
constinit const char* input_prompt = "";
constinit int input_nesting = 0;
static constinit int prompt_kind = 0;

void choose_prompt(int which)
{
    prompt_kind = which;
    switch (which) {
    case 1: input_prompt = var_value(&var_ps1); break;
    case 2: input_prompt = var_value(&var_ps2); break;
    default: input_prompt = ""; break;
    }
    if (!input_prompt)
        input_prompt = "";
}

// The builtins' names, offered by the line editor's command completion.
static const char* builtin_name(int index)
{
    // The first byte of a table name is left out of what is offered, and null ends the listing.
    return index < builtin_count ? builtin_table[index].name + 1 : nullptr;
}

// One line from the operator through the line editor, which shows the prompt. The
// interrupt key gives a fresh line, or, with a trap set for it, an empty line and the
// signal to the shell itself. Returns the byte count, 0 at end of input, -1 on error.
static int read_terminal_line(char* buffer)
{
    cmdedit_builtin_names = builtin_name;
    for (;;) {
        cmdedit_path_lookup = var_lookup("PATH");
        int r = cmdedit_read_input(input_prompt, buffer);
        if (r > 0)
            return r;
        if (r < 0)
            return errno == 0 ? 0 : -1;
        // On a continuation line the interrupt key abandons the whole command: what
        // was typed before must not run glued to the lines typed after.
        if (prompt_kind == 2 && !traps[SIGINT])
            raise_exception(EXC_INTERRUPT);
        if (traps[SIGINT]) {
            buffer[0] = '\n';
            buffer[1] = '\0';
            raise(SIGINT);
            return 1;
        }
    }
}

// The line editor is used just for an interactive shell reading descriptor 0 at the bottom of the
// input stack; other sources get a plain read. Returns the byte count, 0 at the end, negative on
// error.
static int read_chunk()
{
    char* buf = in_file->buffer;
    for (;;) {
        ssize_t n;
        if (!opt_interactive || in_file->fd != 0 || in_file != &base_file) {
            n = safe_read(in_file->fd, buf, CHUNK);
        } else {
            n = read_terminal_line(buf);
        }
        // O_NONBLOCK belongs to the open file, so another process sharing the terminal can have
        // left it set. It is cleared and the read repeated; if that fails, the error is returned.
        if (n < 0 && errno == EAGAIN && in_file->fd == 0) {
            int fl = fcntl(0, F_GETFL);
            if (fl >= 0 && (fl & O_NONBLOCK) && fcntl(0, F_SETFL, fl & ~O_NONBLOCK) >= 0) {
                err_string("sh: turning off NDELAY mode\n");
                continue;
            }
        }
        return static_cast<int>(n);
    }
}

// Entered once in_left has dropped below zero. It first finishes pushed strings, then honours a
// sticky end of input, then takes the next buffered line, and reads more only when the buffer is
// empty.
static int refill()
{
    for (;;) {
        while (in_file->pushed) {
            pushed_string* ps = in_file->pushed;
            // Reports the end of an alias once: the next input_getc makes in_left -2, so the
            // string is popped. Text ending in a blank skips the marker and runs straight on into
            // what follows.
            if (in_left == -1 && ps->alias && in_next[-1] != ' ' && in_next[-1] != '\t')
                return END_OF_ALIAS;
            input_pop_string();
            // Repeats the step of input_getc on the uncovered text: with 3 bytes saved it returns
            // one and leaves 2; with none, the loop goes on to the next level.
            if (--in_left >= 0)
                return static_cast<unsigned char>(*in_next++);
        }
        if (in_left <= EOF_SENTINEL || !in_file->buffer) {
            in_left = EOF_SENTINEL;
            return END_OF_INPUT;
        }
        flush_all();
        if (in_buf_left <= 0) {
            int n = read_chunk();
            if (n <= 0) {
                in_left = in_buf_left = EOF_SENTINEL;
                return END_OF_INPUT;
            }
            in_next = in_file->buffer;
            in_buf_left = n;
        }
        // Hand out one line; NUL bytes are dropped by moving the rest down over them.
        char* q = in_next;
        char* end = in_next + in_buf_left;
        char* w = in_next;
        while (q < end) {
            char c = *q++;
            if (c == '\0')
                continue;
            *w++ = c;
            if (c == '\n')
                break;
        }
        // With "a", NUL, "b", newline, "XY" in the buffer, linelen is 3 and rest is 2; "XY" moves
        // down one byte so that it directly follows the line.
        int linelen = static_cast<int>(w - in_next);
        int rest = static_cast<int>(end - q);
        if (q != w && rest > 0)
            std::memmove(w, q, rest);
        in_buf_left = rest;
        // The bytes scanned were all NULs, so there is no line to hand out yet.
        if (linelen == 0)
            continue;
        if (options[OPT_v]) {
            std::fwrite(in_next, 1, linelen, stderr);
            std::fflush(stderr);
        }
        in_left = linelen - 1;
        return static_cast<unsigned char>(*in_next++);
    }
}

int input_getc()
{
    if (ungot) {
        ungot = 0;
        return last_char;
    }
    if (--in_left >= 0)
        return last_char = static_cast<unsigned char>(*in_next++);
    return last_char = refill();
}

int input_getc_skip_alias_end()
{
    int c;
    do
        c = input_getc();
    while (c == END_OF_ALIAS);
    return c;
}

void input_ungetc() { ungot = 1; }

// The text is read in place, not copied, so it must outlive its time on the input stack. After it
// is used up, reading resumes exactly where it stopped.
void input_push_string(const char* s, alias_rec* alias)
{
    hold_interrupts();
    if (ungot) {
        // A character given back belongs in front of the new text: fold it into it.
        ungot = 0;
        // A negative last_char is an end marker and took no byte, so the position stays as it is.
        if (last_char >= 0) {
            --in_next;
            ++in_left;
        }
    }
    pushed_string* ps;
    if (!in_file->pushed)
        ps = &in_file->base_pushed;
    else
        ps = static_cast<pushed_string*>(shell_malloc(sizeof(pushed_string)));
    ps->prev = in_file->pushed;
    ps->saved_next = in_next;
    ps->saved_left = in_left;
    ps->alias = alias;
    ps->string = const_cast<char*>(s);
    ps->owned = 0;
    if (alias)
        alias->flags |= 1;
    in_file->pushed = ps;
    in_next = const_cast<char*>(s);
    in_left = static_cast<int>(std::strlen(s));
    release_interrupts();
}

void input_push_owned_string(char* s)
{
    input_push_string(s, nullptr);
    in_file->pushed->owned = 1;
}

// Needs a pushed string on the current file. Releases the text if this record is responsible for
// it and returns to the position underneath.
void input_pop_string()
{
    hold_interrupts();
    pushed_string* ps = in_file->pushed;
    if (ps->alias) {
        // Alias text ending in a blank makes next_token check the following word for an alias as
        // well.
        if (in_next > ps->string && (in_next[-1] == ' ' || in_next[-1] == '\t'))
            need_check_alias_next = 1;
        // If the alias was given another value while its old text was being read, the old text
        // hangs on this record alone and is freed here.
        if (ps->string != ps->alias->value)
            std::free(ps->string);
        alias_done(ps->alias);
    } else if (ps->owned) {
        std::free(ps->string);
    }
    in_next = ps->saved_next;
    in_left = ps->saved_left;
    in_file->pushed = ps->prev;
    if (ps != &in_file->base_pushed)
        std::free(ps);
    release_interrupts();
}

// Parks the live position in the current record and starts an empty one, which takes over fd and
// buffer. With in_left at 0 the first input_getc goes to refill.
static void push_file_record(int fd, char* buffer)
{
    hold_interrupts();
    in_file->line_number = input_line;
    in_file->left_in_line = in_left;
    in_file->left_in_buffer = in_buf_left;
    in_file->next_char = in_next;
    // ungot is shared by all levels, so the returned character is folded into the saved position;
    // otherwise the new source would deliver it first.
    if (ungot) {
        ungot = 0;
        if (last_char >= 0) {
            --in_file->next_char;
            ++in_file->left_in_line;
        }
    }
    auto* f = static_cast<input_file*>(shell_malloc(sizeof(input_file)));
    std::memset(f, 0, sizeof *f);
    f->prev = in_file;
    f->fd = fd;
    f->buffer = buffer;
    in_file = f;
    in_left = 0;
    in_buf_left = 0;
    in_next = buffer;
    input_line = 1;
    ++input_nesting;
    release_interrupts();
}

void input_set_fd(int fd, int push)
{
    if (push) {
        push_file_record(fd, static_cast<char*>(shell_malloc(4097)));
        return;
    }
    if (in_file->fd > 0)
        close(in_file->fd);
    in_file->fd = fd;
    if (!in_file->buffer)
        in_file->buffer = static_cast<char*>(shell_malloc(4097));
    in_left = in_buf_left = 0;
    in_next = in_file->buffer;
    input_line = 1;
}

// Descriptors below 10 are moved up, because the parser accepts a single digit before < or > and a
// script could otherwise redirect its own input away. An open that yields 3 becomes 10 or more.
void input_open_file(const char* path, int push)
{
    hold_interrupts();
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        release_interrupts();
        shell_fail("Can't open %s", path);
    }
    if (fd < 10) {
        int moved = fcntl(fd, F_DUPFD, 10);
        close(fd);
        if (moved < 0) {
            release_interrupts();
            shell_fail("Out of file descriptors");
        }
        fd = moved;
    }
    // Must follow the move, since a descriptor made by F_DUPFD starts without the close-on-exec
    // flag.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    input_set_fd(fd, push);
    release_interrupts();
}

// The text is not copied and has to stay valid until input_pop_file.
void input_set_string(const char* s)
{
    push_file_record(-1, nullptr);
    in_next = const_cast<char*>(s);
    in_left = static_cast<int>(std::strlen(s));
}

void input_pop_file()
{
    hold_interrupts();
    input_file* f = in_file;
    if (f == &base_file) {
        release_interrupts();
        return;
    }
    // Strings go first: input_pop_string overwrites the live position, which is then reloaded from
    // the record below.
    while (f->pushed)
        input_pop_string();
    if (f->fd >= 0)
        close(f->fd);
    std::free(f->buffer);
    in_file = f->prev;
    std::free(f);
    in_left = in_file->left_in_line;
    in_buf_left = in_file->left_in_buffer;
    in_next = in_file->next_char;
    input_line = in_file->line_number;
    ungot = 0;
    --input_nesting;
    release_interrupts();
}

void input_pop_all()
{
    while (in_file != &base_file)
        input_pop_file();
    while (in_file->pushed)
        input_pop_string();
    ungot = 0;
}

// After an error at the prompt: what was left of the line is thrown away, and a sticky
// end of input is lifted so that an interactive shell reads its terminal again.
void input_reset()
{
    ungot = 0;
    if (in_file == &base_file) {
        in_left = 0;
        in_buf_left = 0;
        in_next = base_buffer;
    }
}

// Lets an input that reported its end be read again. The test uses <= because reads after the end
// can push in_left below the sentinel.
void input_clear_eof()
{
    if (in_left <= EOF_SENTINEL)
        in_left = in_buf_left = 0;
}

int input_base_fd() { return base_file.fd; }

void input_close_script_in_child()
{
    if (base_file.fd > 0) {
        close(base_file.fd);
        base_file.fd = 0;
    }
}

// Stores at most size - 1 bytes, including the newline, and a NUL. The rest of a longer line stays
// in the input, and 0 means end of input. Lines are not counted here; that is left to the caller.
int input_read_line(char* buffer, int size)
{
    int n = 0;
    while (n < size - 1) {
        int c = input_getc_skip_alias_end();
        if (c == END_OF_INPUT)
            break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buffer[n] = '\0';
    return n;
}

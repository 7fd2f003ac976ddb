// Checked wrappers: allocation, files and streams, descriptors, the copy loop and the
// terminal size.
#include "common/xfuncs.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

// ---- allocation -------------------------------------------------------------------

[[noreturn]] static void die_memory_exhausted() { zx_error_msg_and_die(zx_msg_memory_exhausted); }

// Wraps C library calls so that callers need not check each result: many of these functions end
// the process on failure, others report it or return it. The reading helpers and the copy loop go
// through safe_read, which waits under the terminal time-out and retries after signals; writes go
// through safe_write, which only retries. Standard output is used both through stdio and by
// descriptor, so it has to be flushed before the descriptor is written.
void zx_install_new_handler() { std::set_new_handler(die_memory_exhausted); }

void* xmalloc(size_t size)
{
    void* p = malloc(size);
    // malloc may return null for size 0, which is not exhaustion; callers can therefore get null
    // for an empty request.
    if (!p && size)
        die_memory_exhausted();
    return p;
}

void* xrealloc(void* ptr, size_t size)
{
    // A null ptr makes this a plain allocation, which lets growth loops such as read_line start
    // from nothing.
    void* p = realloc(ptr, size);
    if (!p && size)
        die_memory_exhausted();
    return p;
}

void* xcalloc(size_t count, size_t size)
{
    void* p = calloc(count, size);
    if (!p && count && size)
        die_memory_exhausted();
    return p;
}

char* zx_xstrdup(const char* text)
{
    if (!text)
        return nullptr;
    char* copy = strdup(text);
    if (!copy)
        die_memory_exhausted();
    return copy;
}

char* zx_xstrndup(const char* text, size_t n)
{
    if (!text)
        zx_error_msg_and_die("zx_xstrndup bug");
    // At most n characters of text are read, so it need not be terminated within them: "abcdef"
    // with n = 3 gives "abc".
    return safe_strncpy(static_cast<char*>(xmalloc(n + 1)), text, n + 1);
}

int zx_xasprintf(char** result, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int length = vasprintf(result, fmt, args);
    va_end(args);
    if (length < 0)
        zx_perror_msg_and_die("zx_xasprintf");
    return length;
}

char* safe_strncpy(char* dst, const char* src, size_t size)
{
    // size must be at least 1, since 0 would write in front of dst. With size 4, three characters
    // are kept; shorter text is padded with NULs.
    dst[size - 1] = '\0';
    // strncpy may stop short of the terminator on purpose: it was written above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-truncation"
    return strncpy(dst, src, size - 1);
#pragma GCC diagnostic pop
}

// ---- files and streams ------------------------------------------------------------

int zx_xopen(const char* path, int flags)
{
    int fd = open(path, flags, 0666);
    if (fd < 0)
        zx_perror_msg_and_die("%s", path);
    return fd;
}

FILE* zx_xfopen(const char* path, const char* mode)
{
    FILE* stream = fopen(path, mode);
    if (!stream)
        zx_perror_msg_and_die("%s", path);
    return stream;
}

FILE* zx_wfopen(const char* path, const char* mode)
{
    FILE* stream = fopen(path, mode);
    if (!stream) {
        zx_perror_msg("%s", path);
        // The failure has been reported, so errno is cleared to keep a later check from taking it
        // for a new one.
        errno = 0;
    }
    return stream;
}

FILE* zx_wfopen_input(const char* path)
{
    // The first test compares pointers: only the shared constant itself means standard input, not
    // a file name with the same text.
    if (path == zx_msg_standard_input || path[0] == '\0' || (path[0] == '-' && path[1] == '\0'))
        return stdin;
    return zx_wfopen(path, "r");
}

int zx_fclose_nonstdin(FILE* stream)
{
    if (stream == stdin)
        return 0;
    return fclose(stream);
}

int zx_xferror(FILE* stream, const char* name)
{
    if (ferror(stream))
        zx_error_msg_and_die("%s", name);
    return 0;
}

int zx_xferror_stdout() { return zx_xferror(stdout, zx_msg_standard_output); }

// A write that failed before the flush may have dropped the buffered bytes and left only
// the stream's error indicator: some C libraries (uClibc-ng) then return 0 from fflush
// and fclose, which would report lost output as written. These report it. errno is the
// failed write's when the library kept it, else EIO.
int zx_fflush(FILE* stream)
{
    if (fflush(stream) != 0)
        return EOF;
    if (stream && ferror(stream)) {
        if (errno == 0)
            errno = EIO;
        return EOF;
    }
    return 0;
}

int zx_fclose(FILE* stream)
{
    bool failed = zx_fflush(stream) != 0;
    int saved_errno = errno;
    if (fclose(stream) != 0)
        return EOF;
    if (failed) {
        errno = saved_errno;
        return EOF;
    }
    return 0;
}

void zx_xfflush_stdout()
{
    if (zx_fflush(stdout) != 0)
        zx_perror_msg_and_die(zx_msg_standard_output);
}

void zx_fflush_stdout_and_exit(int status)
{
    // A write that failed earlier leaves the buffer empty and only the error
    // indicator set: that output is lost too.
    if (zx_fflush(stdout) != 0)
        exit(zx_default_error_retval);
    exit(status);
}

int zx_vfprintf(FILE* stream, const char* fmt, va_list args)
{
    int ret = vfprintf(stream, fmt, args);
    // Not every failure of vfprintf (a wide character with no multibyte form, EOVERFLOW)
    // marks the stream, so the flush at exit would not see it: mark it here.
    if (ret < 0) {
#if defined(_IO_ERR_SEEN)
        stream->_flags |= _IO_ERR_SEEN;
#elif defined(__UCLIBC__)
        stream->__modeflags |= __FLAG_ERROR;
#endif
    }
    return ret;
}

int zx_printf(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int ret = zx_vfprintf(stdout, fmt, args);
    va_end(args);
    return ret;
}

size_t zx_strlen(const char* text) { return strlen(text); }

int zx_xprint_and_close_file(FILE* stream)
{
    // The copy writes straight to the descriptor, so text still buffered in stdout would otherwise
    // appear after the file's contents.
    zx_xfflush_stdout();
    // Reading by descriptor bypasses the stream's own buffer: anything stdio has already read
    // ahead is not copied.
    if (zx_copyfd_eof(fileno(stream), STDOUT_FILENO) == -1)
        exit(zx_default_error_retval);
    return fclose(stream);
}

int zx_xprint_file_by_name(const char* path)
{
    FILE* stream = zx_wfopen(path, "r");
    if (!stream)
        return -1;
    zx_xprint_and_close_file(stream);
    return 0;
}

// ---- descriptors ------------------------------------------------------------------

// The idle time-out of an operator at a terminal: TMOUT seconds without input end the
// process with status 0. Pipes, files and sockets are never cut off: a program reading
// them in a script must not stop in the middle of its data and report success.
// Returns 0 when fd is readable (or in error, which the read then reports), -1 with
// errno when the wait itself failed.
static int wait_for_terminal_input(int fd)
{
    const char* text = getenv("TMOUT");
    // An unset, zero, negative or non-numeric TMOUT turns the time-out off.
    int seconds = text ? atoi(text) : 0;
    if (seconds <= 0 || !isatty(fd))
        return 0;
    for (;;) {
        // The whole time-out starts again after a signal, as for a fresh read.
        long long left_ms = seconds * 1000LL;
        int ready = 0;
        while (left_ms > 0) {
            // poll takes its wait as an int of milliseconds, so a long time-out is split: 3000000
            // seconds become one wait of 2147483647 ms and another of 852516353 ms.
            int slice = left_ms > INT_MAX ? INT_MAX : static_cast<int>(left_ms);
            struct pollfd p = {fd, POLLIN, 0};
            ready = poll(&p, 1, slice);
            if (ready != 0)
                break;
            left_ms -= slice;
        }
        if (ready > 0)
            return 0;
        if (ready == 0) {
            printf("Shell exited due to idle timeout (%d seconds)\n", seconds);
            exit(0);
        }
        // A signal restarts the outer loop; other poll failures go back to the caller with errno
        // intact.
        if (errno != EINTR)
            return -1;
    }
}

ssize_t safe_read(int fd, void* buffer, size_t size)
{
    for (;;) {
        if (wait_for_terminal_input(fd) < 0)
            return -1;
        ssize_t n = read(fd, buffer, size);
        // A short count is returned as it is; callers that need the full size loop over this
        // function. After a signal the wait for input is done again before reading.
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

ssize_t safe_write(int fd, const void* buffer, size_t size)
{
    ssize_t n;
    do
        n = write(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t zx_full_read(int fd, void* buffer, size_t size)
{
    auto* at = static_cast<char*>(buffer);
    size_t total = 0;
    while (total < size) {
        ssize_t n = safe_read(fd, at + total, size - total);
        // An error hides the bytes already read, whereas end of input returns the smaller total.
        if (n < 0)
            return n;
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

ssize_t zx_full_write(int fd, const void* buffer, size_t size)
{
    const auto* at = static_cast<const char*>(buffer);
    size_t total = 0;
    while (total < size) {
        ssize_t n = safe_write(fd, at + total, size - total);
        // Callers must compare the result with size: it is negative after an error and merely
        // short when the device stopped taking data.
        if (n < 0)
            return n;
        // A device that takes nothing would otherwise be asked for ever.
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

ssize_t zx_xread(int fd, void* buffer, size_t size)
{
    ssize_t n = safe_read(fd, buffer, size);
    if (n < 0)
        zx_perror_msg_and_die("Read error");
    return n;
}

void zx_xread_all(int fd, void* buffer, size_t size)
{
    auto* at = static_cast<char*>(buffer);
    while (size) {
        // Reads may arrive in pieces, so at and size advance together; end of input before size
        // reaches 0 is fatal.
        ssize_t n = zx_xread(fd, at, size);
        if (n == 0)
            zx_error_msg_and_die("Short read");
        at += n;
        size -= n;
    }
}

unsigned char zx_xread_char(int fd)
{
    unsigned char c;
    zx_xread_all(fd, &c, 1);
    return c;
}

off_t copy_fd_bytes(int from, int to, off_t size)
{
    char buffer[4096];
    off_t total = 0;
    while (size == 0 || total < size) {
        // With size 5000 the loop reads at most 4096 bytes and then only what is left, so nothing
        // past the limit is taken from the source.
        size_t want = sizeof buffer;
        if (size && size - total < static_cast<off_t>(want))
            want = size - total;
        ssize_t n = safe_read(from, buffer, want);
        if (n > 0) {
            // A negative descriptor in to discards the data: bytes are read and counted but not
            // written.
            if (to >= 0 && zx_full_write(to, buffer, n) < n) {
                zx_perror_msg(zx_msg_write_error);
                return -1;
            }
            total += n;
            continue;
        }
        // End of input is the normal finish when size is 0, but an error when a fixed number of
        // bytes was asked for.
        if (n == 0) {
            if (!size)
                return total;
            zx_error_msg("Unable to read all data");
            return -1;
        }
        zx_perror_msg("Read error");
        return -1;
    }
    return total;
}

off_t zx_copyfd_eof(int from, int to) { return copy_fd_bytes(from, to, 0); }

// ---- terminal ---------------------------------------------------------------------

int get_terminal_width_height(int fd, int* width, int* height)
{
    struct winsize win = {};
    if (ioctl(fd, TIOCGWINSZ, &win) != 0) {
        win.ws_row = 24;
        win.ws_col = 80;
    }
    // A terminal can answer the ioctl and still report 0 by 0, so values below 2 get the same 80
    // by 24 default as a failed call. Callers can thus subtract 1 from either size and stay
    // positive.
    if (win.ws_row < 2)
        win.ws_row = 24;
    if (win.ws_col < 2)
        win.ws_col = 80;
    if (width)
        *width = win.ws_col;
    if (height)
        *height = win.ws_row;
    return win.ws_col;
}

// Checked wrappers: allocation, files and streams, descriptors, the copy loop and the
// terminal size. Each either succeeds or prints a diagnostic and ends the process,
// except where a line below says it warns and returns.
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

#include "common/diag.h"

// Allocation: failure ends the process with "memory exhausted".
void* xmalloc(size_t size);
void* xrealloc(void* ptr, size_t size);
void* xcalloc(size_t count, size_t size);
char* zx_xstrdup(const char* text);
char* zx_xstrndup(const char* text, size_t n);
int zx_xasprintf(char** result, const char* fmt, ...) ZX_PRINTF(2, 3);
char* safe_strncpy(char* dst, const char* src, size_t size);
// Installed by zx_main: operator new failing ends the process the same way.
void zx_install_new_handler();

// Files and streams.
int zx_xopen(const char* path, int flags);
FILE* zx_xfopen(const char* path, const char* mode);
FILE* zx_wfopen(const char* path, const char* mode);   // warns, returns null
FILE* zx_wfopen_input(const char* path);                // "-", "" or zx_msg_standard_input: stdin
int zx_fclose_nonstdin(FILE* stream);
int zx_xferror(FILE* stream, const char* name);
// fflush and fclose that also fail (EOF, errno set) when an earlier write failed.
int zx_fflush(FILE* stream);
int zx_fclose(FILE* stream);
int zx_xferror_stdout();
void zx_xfflush_stdout();
[[noreturn]] void zx_fflush_stdout_and_exit(int status);
int zx_printf(const char* fmt, ...) ZX_PRINTF(1, 2);
int zx_vfprintf(FILE* stream, const char* fmt, va_list args) ZX_PRINTF(2, 0);
size_t zx_strlen(const char* text);
int zx_xprint_and_close_file(FILE* stream);
int zx_xprint_file_by_name(const char* path);

// Descriptors.
ssize_t safe_read(int fd, void* buffer, size_t size);
ssize_t safe_write(int fd, const void* buffer, size_t size);
ssize_t zx_full_read(int fd, void* buffer, size_t size);
ssize_t zx_full_write(int fd, const void* buffer, size_t size);
ssize_t zx_xread(int fd, void* buffer, size_t size);
void zx_xread_all(int fd, void* buffer, size_t size);
unsigned char zx_xread_char(int fd);
off_t zx_copyfd_eof(int from, int to);
off_t copy_fd_bytes(int from, int to, off_t size);

// The window size of fd's terminal (80x24 when it is none); returns the columns.
int get_terminal_width_height(int fd, int* width, int* height);

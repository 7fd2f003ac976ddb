// Diagnostics: the applet name, ": ", the message, on standard error after the
// output written so far.
#include "common/diag.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>

// Formats error reports and holds message texts shared across the program. The reporters all go
// through zx_verror_msg, which writes the prefix and message; its callers add the line end, the
// errno text or the resolver's text. The variants ending in _and_die then exit with
// zx_default_error_retval. zx_applet_name is the shared prefix, which the dispatcher replaces with
// the name being run.
constinit const char* zx_applet_name = "zentrix";
constinit int zx_default_error_retval = 1;

const char zx_msg_full_version[] = "Zentrix v1.00 (2014.09.24-02:53+0000) multi-call binary";
const char zx_msg_memory_exhausted[] = "memory exhausted";
const char zx_msg_write_error[] = "Write Error";
const char zx_msg_unknown[] = "(unknown)";
const char zx_msg_perm_denied_are_you_root[] = "permission denied. (are you root?)";
const char zx_msg_standard_input[] = "standard input";
const char zx_msg_standard_output[] = "standard output";
const char zx_default_login_shell[] = "-/bin/sh";
// A format, not plain text: it needs one string argument.
const char zx_msg_invalid_date[] = "invalid date `%s'";
const char zx_msg_can_not_create_raw_socket[] = "can`t create raw socket";

void zx_verror_msg(const char* fmt, va_list args)
{
    // Keeps earlier output ahead of the message when both streams go to the same place.
    fflush(stdout);
    fprintf(stderr, "%s: ", zx_applet_name);
    vfprintf(stderr, fmt, args);
}

void zx_error_msg(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    zx_verror_msg(fmt, args);
    va_end(args);
    putc('\n', stderr);
}

void zx_error_msg_and_die(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    zx_verror_msg(fmt, args);
    va_end(args);
    putc('\n', stderr);
    exit(zx_default_error_retval);
}

void zx_vperror_msg(const char* fmt, va_list args)
{
    // Saved first, since the flush and the writes below may change errno.
    int err = errno;
    if (!fmt)
        fmt = "";
    zx_verror_msg(fmt, args);
    // With an empty message the separator is left out, giving "ls: No such file or directory"
    // rather than a doubled colon.
    if (*fmt)
        fputs(": ", stderr);
    fprintf(stderr, "%s\n", strerror(err));
}

void zx_perror_msg(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    zx_vperror_msg(fmt, args);
    va_end(args);
}

void zx_perror_msg_and_die(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    zx_vperror_msg(fmt, args);
    va_end(args);
    exit(zx_default_error_retval);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
// The null format becomes an empty one in zx_vperror_msg, leaving just the applet name and the
// errno text.
void zx_perror_nomsg() { zx_perror_msg(nullptr); }

void zx_perror_nomsg_and_die() { zx_perror_msg_and_die(nullptr); }
#pragma GCC diagnostic pop

// Like zx_vperror_msg, but the reason comes from the resolver's h_errno instead of errno.
void zx_vherror_msg(const char* fmt, va_list args)
{
    if (!fmt)
        fmt = "";
    zx_verror_msg(fmt, args);
    if (*fmt)
        fputs(": ", stderr);
    // herror with an empty prefix writes just the resolver's text and the line end.
    herror("");
}

void zx_herror_msg_and_die(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    zx_vherror_msg(fmt, args);
    va_end(args);
    exit(zx_default_error_retval);
}

// Silent when n is 0; otherwise it reports and returns, so the caller carries on.
void zx_warn_ignoring_args(int n)
{
    if (n)
        zx_perror_msg("ignoring all arguments");
}

// Diagnostics, the shared message texts and the process-wide values every applet uses.
#pragma once

#include <cstdarg>

#define ZX_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// Written by zx_main and run_applet_by_name: the name that begins every diagnostic.
extern const char* zx_applet_name;
// Written by applets that want another status for fatal errors (tty sets 2).
extern int zx_default_error_retval;

// Fixed texts, shared by pointer (zx_wfopen_input compares zx_msg_standard_input).
extern const char zx_msg_full_version[];
extern const char zx_msg_memory_exhausted[];
extern const char zx_msg_write_error[];
extern const char zx_msg_unknown[];
extern const char zx_msg_perm_denied_are_you_root[];
extern const char zx_msg_standard_input[];
extern const char zx_msg_standard_output[];
extern const char zx_default_login_shell[];
extern const char zx_msg_invalid_date[];
extern const char zx_msg_can_not_create_raw_socket[];

void zx_verror_msg(const char* fmt, va_list args) ZX_PRINTF(1, 0);
void zx_error_msg(const char* fmt, ...) ZX_PRINTF(1, 2);
[[noreturn]] void zx_error_msg_and_die(const char* fmt, ...) ZX_PRINTF(1, 2);
void zx_vperror_msg(const char* fmt, va_list args) ZX_PRINTF(1, 0);
void zx_perror_msg(const char* fmt, ...) ZX_PRINTF(1, 2);
[[noreturn]] void zx_perror_msg_and_die(const char* fmt, ...) ZX_PRINTF(1, 2);
void zx_perror_nomsg();
[[noreturn]] void zx_perror_nomsg_and_die();
void zx_vherror_msg(const char* fmt, va_list args) ZX_PRINTF(1, 0);
[[noreturn]] void zx_herror_msg_and_die(const char* fmt, ...) ZX_PRINTF(1, 2);
void zx_warn_ignoring_args(int n);

// Prints the usage text of the current applet on standard error and exits with 1.
// Defined with the applet table.
[[noreturn]] void zx_show_usage();

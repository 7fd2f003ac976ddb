/* librvn_util: the firmware maker's logging calls, as the TFTP server uses them.
 *
 * Stand-in (platform/rvn_util.cpp): log_log writes one line "LEVEL FUNCTION:LINE: TEXT"
 * to standard error when LEVEL is at or below the level set (syslog numbering: 3 error,
 * 5 notice, 7 debug). The level is 3 until rvnLog_setLevel changes it. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Component identifiers of the callers. */
#define RVN_COMPONENT_TFTPD 26

int rvnLog_init(int component);
void rvnLog_setLevel(int level);
void log_log(int level, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif

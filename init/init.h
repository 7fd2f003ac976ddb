// System start: the inittab decoder and the routines init, reboot and sysinfo share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <sys/sysinfo.h>

// Action bits of an inittab entry; each entry has exactly one.
enum : int {
    INIT_SYSINIT = 0x01,    // at start, first; waited for
    INIT_RESPAWN = 0x02,    // in the main loop; started again whenever it has exited
    INIT_ASKFIRST = 0x04,   // like respawn, after Enter on its terminal
    INIT_WAIT = 0x08,       // at start, after sysinit; waited for
    INIT_ONCE = 0x10,       // at start, after wait; not waited for
    INIT_CTRLALTDEL = 0x20, // on SIGINT; waited for
    INIT_SHUTDOWN = 0x40,   // first step of the shutdown sequence; waited for
    INIT_RESTART = 0x80,    // what init becomes on an early SIGHUP
};
// The groups init waits for, entry by entry.
constexpr int INIT_WAITED_FOR =
    INIT_SYSINIT | INIT_WAIT | INIT_CTRLALTDEL | INIT_SHUTDOWN | INIT_RESTART;

// The action bit of an action name (exact, case-sensitive), or 0 for none.
[[nodiscard]] int inittab_action_of(std::string_view name);

// An inittab line as decoded: what to add to the table.
struct inittab_fields {
    int action;
    char command[256];  // the process field
    char terminal[32];  // "/dev/" + the id; empty for the console
};

enum class inittab_result {
    entry,  // a well-formed line: `fields` holds it
    skip,   // empty or a comment
    bad,    // malformed, an unknown action or an empty process field
};

// Decodes one line as read, with its line feed when it had one (at most 255 characters
// before it); a NUL byte ends the line. Never prints, never reads past `line`.
[[nodiscard]] inittab_result parse_inittab_line(std::string_view line, inittab_fields& fields);

enum class inittab_read { line, too_long, end };

// Reads the next line of `f` into `buf` with its line feed, NUL-terminated. A line of
// more than 255 characters gives too_long: `buf` holds its first 255 characters and the
// rest of the line has been read and dropped.
[[nodiscard]] inittab_read read_inittab_line(FILE* f, char (&buf)[257]);

// Total RAM plus total swap in KiB from sysinfo's values, without overflowing: the
// largest 32-bit value when the sum does not fit.
[[nodiscard]] std::uint32_t memory_kib_of(unsigned long totalram, unsigned long totalswap,
                                          unsigned mem_unit);

// Sends `sig` to the running init (found by the names "init" and "linuxrc"): kill's
// result. Dies with "no process killed" when there is none.
int kill_init(int sig);

// sysinfo's report from the local time and two samples of the kernel's sysinfo.
void sysinfo_report(FILE* out, const struct tm& now, const struct sysinfo& first,
                    const struct sysinfo& second);

// The recording build: the test variant of the executable (zentrix_record, with its
// links in links-record/) replaces each platform call that would change the machine
// (reboot, the kernel log's clear and level, module loading, VLAN and overlay requests)
// by one that writes a line to a log and returns a result the test chose. Which calls
// record is fixed when the variant is linked, never by the environment; the environment
// only says where the lines go and what each call returns.
//
//   ZX_RECORD_LOG=FILE          each call appends one line "NAME ARGS..." to FILE
//   ZX_RECORD_RESULT_<NAME>=R   what call NAME returns: 0 (the default), or an errno
//                               name or number (the call returns -1 with errno set)
#pragma once

namespace zx {

// Appends one line (a newline is added) to the record log in a single write; does
// nothing when ZX_RECORD_LOG is not set.
void record_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The result the test set for call `name` (see above): 0, or -1 with errno set.
[[nodiscard]] int record_result(const char* name);

// Lower-case hex of the first `max` bytes of `data` (at most 64), for record lines.
const char* record_hex(const void* data, unsigned long len, unsigned long max);

} // namespace zx

// What the stand-ins of the maker's libraries share: the message log and the flash
// folder, opened once by rvnMsg_init (platform/rvn_msg.cpp).
#pragma once

namespace zx::rvn {

// Appends one line (the newline added here) to the message log in one write.
void message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The flash folder, opened on first use; -1 when it cannot be opened.
int flash_dir();
// An environment setting in bytes: a positive decimal number, else fallback.
int size_setting(const char* name, int fallback);

} // namespace zx::rvn

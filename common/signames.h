// Signal names and numbers, shared by kill, killall, trap and the shell's job reports.
#pragma once

// Converts between signal names and numbers; a non-zero startnum skips the EXIT entry.
//   text null:        the name of *number ("EXIT" or "SIG" + name), or null
//   text a number:    stores it (0..127) in *number and returns the bare name, or null
//   text a name:      ("kill", "SIGKILL", any case) stores the number and returns
//                     "SIG" + name ("EXIT"), or its decimal text when startnum < 0
// The text returned lives in a static buffer that the next call overwrites.
const char* u_signal_names(const char* text, int* number, int startnum);

// Terminal device opening with retries, mknod's -m option, the kernel release number.
#pragma once

#include <sys/types.h>

// Opens path with flags (retrying up to 5 times); the descriptor or a negative value.
int device_open(const char* path, int flags);
// Parses mknod's and mkfifo's options ("m:"); the mode to create with (0666 by default;
// with -m the umask is cleared so the mode is applied exactly).
mode_t getopt_mk_fifo_nod(int argc, char** argv);
// A release text such as "2.6.8-rc1" as a*65536 + b*256 + c (missing parts are 0).
[[nodiscard]] int zx_kernel_revision_of(const char* release);
// The running kernel's release as one number, or 0 after reporting.
[[nodiscard]] int get_kernel_revision();

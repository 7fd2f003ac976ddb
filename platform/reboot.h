// The kernel's reboot call, behind one function so that the recording build can note
// the code it was given instead of acting on it (platform/record/reboot.cpp).
#pragma once

// reboot(2) with one of the RB_* codes of <sys/reboot.h>: 0, or -1 with errno set.
[[nodiscard]] int zx_platform_reboot(int how);

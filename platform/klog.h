// The kernel-log actions that change the kernel's state (clearing the buffer, turning
// console messages off or on, setting the console level), behind one function so that
// the recording build can note them instead (platform/record/klog.cpp). Reading the
// log (actions 2, 3, 9, 10) is klogctl itself.
#pragma once

// klogctl(type, buffer, length) for the actions 4 (read all and clear), 5 (clear),
// 6 and 7 (console off, on) and 8 (console level = length): what klogctl returns,
// -1 with errno set on failure.
[[nodiscard]] int zx_platform_klog_control(int type, char* buffer, int length);

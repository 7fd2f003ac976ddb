// The kernel-log actions that change the kernel's state, as the device makes them.
#include "platform/klog.h"

#include <sys/klog.h>

int zx_platform_klog_control(int type, char* buffer, int length)
{
    return ::klogctl(type, buffer, length);
}

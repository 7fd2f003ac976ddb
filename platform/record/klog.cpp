// Recording build: the kernel-log actions that would change the kernel's state note
// themselves ("klogctl TYPE LENGTH") and return what the test set in
// ZX_RECORD_RESULT_KLOG; the kernel's log is never cleared nor its level changed. Read
// and clear (4) reads the log as action 3 does (it only reads), so that the caller
// still prints what it would have.
#include "platform/klog.h"

#include <sys/klog.h>

#include "platform/record/record.h"

int zx_platform_klog_control(int type, char* buffer, int length)
{
    zx::record_line("klogctl %d %d", type, length);
    if (zx::record_result("KLOG") < 0)
        return -1;
    if (type == 4)
        return ::klogctl(3, buffer, length);
    return 0;
}

// Recording build: the reboot call notes its code ("reboot 0x%x") and returns what the
// test set in ZX_RECORD_RESULT_REBOOT; the machine is never touched.
#include "platform/reboot.h"

#include "platform/record/record.h"

int zx_platform_reboot(int how)
{
    zx::record_line("reboot 0x%x", static_cast<unsigned>(how));
    return zx::record_result("REBOOT");
}

// The kernel's reboot call, as the device makes it.
#include "platform/reboot.h"

#include <sys/reboot.h>

int zx_platform_reboot(int how)
{
    return ::reboot(how);
}

// The kernel's module calls, as the device makes them: raw system calls.
#include "platform/modules.h"

#include <sys/syscall.h>
#include <unistd.h>

int zx_platform_init_module(const void* image, unsigned long len, const char* params)
{
    return static_cast<int>(::syscall(SYS_init_module, image, len, params));
}

int zx_platform_delete_module(const char* name, unsigned flags)
{
    return static_cast<int>(::syscall(SYS_delete_module, name, flags));
}

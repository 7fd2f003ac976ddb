// Requests for virtual network devices, as the device makes them.
#include "platform/netdev.h"

#include <sys/ioctl.h>

int zx_platform_netdev_request(int fd, unsigned long request, void* record, std::size_t)
{
    return ::ioctl(fd, request, record);
}

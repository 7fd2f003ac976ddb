// Requests for virtual network devices: the kernel's VLAN request (SIOCSIFVLAN) and the
// device kernel's overlay request, behind one function so that the recording build can
// note the request and its record instead of sending it (platform/record/netdev.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// The overlay request of the device's kernel and its record (native byte order).
constexpr unsigned long ZX_SIOCSIFSMUX = 0x89C2;
struct zx_smux_request {
    std::int32_t command;      // 0 add, 1 remove
    std::int32_t mode;         // 0 PPPoE, 1 IPoE, 2 bridge; 0 for remove
    char lower[16];            // lower-layer interface (add only)
    char overlay[16];          // overlay interface
};
static_assert(sizeof(zx_smux_request) == 40);

// ioctl(fd, request, record): 0, or -1 with errno set. size is the record's length.
[[nodiscard]] int zx_platform_netdev_request(int fd, unsigned long request, void* record,
                                             std::size_t size);

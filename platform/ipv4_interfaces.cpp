// The IPv4 interface list through SIOCGIFCONF and SIOCGIFNETMASK.
#include "platform/ipv4_interfaces.h"

#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

int zx_ipv4_interfaces(zx_ipv4_interface* list, int max)
{
    if (max <= 0)
        return 0;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    constexpr int slots = 64;
    ifreq requests[slots];
    ifconf conf{};
    conf.ifc_len = sizeof requests;
    conf.ifc_req = requests;
    if (ioctl(fd, SIOCGIFCONF, &conf) < 0) {
        close(fd);
        return -1;
    }
    int n = 0;
    int given = conf.ifc_len / static_cast<int>(sizeof(ifreq));
    for (int i = 0; i < given && n < max; ++i) {
        ifreq& r = requests[i];
        if (r.ifr_addr.sa_family != AF_INET)
            continue;
        zx_ipv4_interface& out = list[n];
        std::snprintf(out.name, sizeof out.name, "%.*s", IF_NAMESIZE - 1, r.ifr_name);
        sockaddr_in address;
        std::memcpy(&address, &r.ifr_addr, sizeof address);
        out.address = address.sin_addr;
        out.netmask.s_addr = 0;
        if (ioctl(fd, SIOCGIFNETMASK, &r) == 0) {
            sockaddr_in mask;
            std::memcpy(&mask, &r.ifr_netmask, sizeof mask);
            out.netmask = mask.sin_addr;
        }
        ++n;
    }
    close(fd);
    return n;
}

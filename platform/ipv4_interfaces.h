// The interfaces that hold an IPv4 address, with their masks: what the TFTP server and
// the image library need to know of the local networks. Through the socket requests
// SIOCGIFCONF and SIOCGIFNETMASK, which every C library and kernel of the device's
// family have (getifaddrs needs netlink support in the C library).
#pragma once

#include <net/if.h>
#include <netinet/in.h>

struct zx_ipv4_interface {
    char name[IF_NAMESIZE];
    in_addr address;
    in_addr netmask;
};

// Up to max interfaces into list; their count, or -1 when the request fails.
int zx_ipv4_interfaces(zx_ipv4_interface* list, int max);

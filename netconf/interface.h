// The interface listing of ifconfig: the kernel's interfaces from /proc/net/dev and the
// interface configuration, one fixed-layout block each.
#pragma once

#include <cstddef>

// Written by ifconfig_main ("-a"): the listing of all interfaces also shows those down.
extern int interface_opt_a;

// Prints interface `name`, or every interface (null), and ends the process: status 0,
// or 1 when an interface could not be read.
[[noreturn]] void display_interfaces(const char* name);

namespace zx {
// Six bytes of an Ethernet address from text: one or two hex digits a byte, ':' between
// bytes allowed, nothing after the sixth. False for anything else.
[[nodiscard]] bool parse_ether_address(const char* text, unsigned char out[6]);
// "eth2" before "eth10", "eth0" before "eth0:1": < 0, 0 or > 0 as a before b.
[[nodiscard]] int interface_name_compare(const char* a, const char* b);
// X bytes:COUNT (SCALED UNITB)TAIL into buf.
void format_scaled_bytes(char* buf, std::size_t size, unsigned long long count,
                         const char* tail);
} // namespace zx

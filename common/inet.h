// IPv4 address helpers: names and addresses both ways with a reverse-lookup cache,
// service ports, a connected TCP socket and the raw ICMP socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netdb.h>
#include <netinet/in.h>

// "default": the any-address 0.0.0.0 in both directions.
extern const char zx_INET_default[];

// inet_aton with the same forms on every C library: a.b.c.d, a.b.c, a.b or a, each
// part decimal, 0-prefixed octal or 0x-prefixed hexadecimal; the text may go on after
// white space. Returns 1 and stores the address (when address is not null), or 0.
int zx_inet_aton(const char* text, struct in_addr* address);

// Fills address from name: "default", a dotted quad, a host or a network name.
// Returns 1 for a network (or "default"), 0 for a host, -1 (errno = h_errno) when
// unresolved. host_first asks the host database before the network database.
int INET_resolve(const char* name, struct sockaddr_in* address, int host_first);

// Bits of INET_rresolve's numeric argument.
enum : int {
    ZX_RRESOLVE_NUMERIC = 0x0FFF,   // any of these: the dotted quad, no lookups
    ZX_RRESOLVE_HOST = 0x4000,      // look up as a host, never as a network
    ZX_RRESOLVE_DEFAULT = 0x8000,   // the any-address prints as "default", not "*"
};
// Writes the text of address into buffer (size bytes, always terminated). netmask is in
// host byte order (0xFFFFFF00 is 255.255.255.0): an address with bits outside it is a
// host. Lookups are cached for the life of the process. Returns 0, or -1 with
// errno = EAFNOSUPPORT for a family other than AF_INET.
int INET_rresolve(char* buffer, size_t size, const struct sockaddr_in* address, int numeric,
                  uint32_t netmask);

// Zeroes address, sets AF_INET and host's address: a dotted form (zx_inet_aton) or the
// first IPv4 address of the host's name; dies when unresolved.
void zx_lookup_host(struct sockaddr_in* address, const char* host);
// The port of a decimal text or a service name, in network byte order; default_port
// (host order) for a null or unknown text. errno is left as it was.
[[nodiscard]] uint16_t zx_lookup_port(const char* port, const char* protocol,
                                      uint16_t default_port);
// A TCP socket connected to address; dies with "Unable to connect to remote host (...)".
int xconnect(const struct sockaddr_in* address);
// gethostbyname, or death with the resolver's message naming name.
struct hostent* xgethostbyname(const char* name);
// A raw ICMP socket; afterwards the effective user id is the real one. Dies on failure.
int create_icmp_socket();

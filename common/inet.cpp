// IPv4 address helpers: names to addresses and back (with a cache of reverse lookups),
// service ports, a connected TCP socket and the raw ICMP socket for ping.
#include "common/inet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/xfuncs.h"

const char zx_INET_default[] = "default";

namespace {

// The first address of a resolver answer, when it is an IPv4 one: anything else
// (another family, another length) is not copied.
bool take_ipv4(const struct hostent* answer, struct in_addr* out)
{
    if (!answer || answer->h_addrtype != AF_INET || answer->h_length != 4
        || !answer->h_addr_list || !answer->h_addr_list[0])
        return false;
    memcpy(out, answer->h_addr_list[0], 4);
    return true;
}

// One earlier reverse lookup; the list is newest first and lives as long as the process.
struct inet_cache_entry {
    struct sockaddr_in address;
    char* name;
    int host;
    inet_cache_entry* next;
};

constinit inet_cache_entry* inet_name_cache = nullptr;

} // namespace

// The numbers-and-dots forms of POSIX inet_addr: a.b.c.d, a.b.c (c fills 16 bits), a.b
// (b fills 24), a (32 bits); each part decimal, octal with a leading 0 or hexadecimal
// with 0x. The address ends at the end of the text or at white space. Written out here
// because C libraries differ: some take only four decimal parts, and a script that names
// 127.1 must reach the same host on the device as anywhere else.
int zx_inet_aton(const char* text, struct in_addr* address)
{
    uint32_t parts[4];
    int count = 0;
    const char* p = text;
    for (;;) {
        if (*p < '0' || *p > '9')
            return 0;
        uint32_t base = 10;
        if (*p == '0') {
            base = 8;
            p++;
            if (*p == 'x' || *p == 'X') {
                base = 16;
                p++;
            }
        }
        uint64_t value = 0;
        bool digits = base != 10; // the leading "0" is a digit ("0x" alone is 0)
        for (;; p++) {
            int digit;
            if (*p >= '0' && *p <= '9')
                digit = *p - '0';
            else if (base == 16 && *p >= 'a' && *p <= 'f')
                digit = *p - 'a' + 10;
            else if (base == 16 && *p >= 'A' && *p <= 'F')
                digit = *p - 'A' + 10;
            else
                break;
            if (static_cast<uint32_t>(digit) >= base)
                return 0;
            value = value * base + static_cast<uint32_t>(digit);
            if (value > 0xFFFFFFFFu)
                return 0;
            digits = true;
        }
        if (!digits)
            return 0;
        parts[count++] = static_cast<uint32_t>(value);
        if (*p != '.')
            break;
        if (count == 4)
            return 0;
        p++;
    }
    if (*p != '\0' && *p != ' ' && (*p < '\t' || *p > '\r'))
        return 0;
    uint32_t result = parts[count - 1];
    // Every part but the last is one byte; the last fills the bytes that are left.
    static constexpr uint32_t last_max[] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
    if (result > last_max[count - 1])
        return 0;
    for (int i = 0; i < count - 1; i++) {
        if (parts[i] > 0xFF)
            return 0;
        result |= parts[i] << (24 - 8 * i);
    }
    if (address)
        address->s_addr = htonl(result);
    return 1;
}

int INET_resolve(const char* name, struct sockaddr_in* address, int host_first)
{
    address->sin_family = AF_INET;
    address->sin_port = 0;
    if (strcmp(name, zx_INET_default) == 0) {
        address->sin_addr.s_addr = htonl(INADDR_ANY);
        return 1;
    }
    if (zx_inet_aton(name, &address->sin_addr))
        return 0;
    if (host_first && take_ipv4(gethostbyname(name), &address->sin_addr))
        return 0;
    struct netent* net = getnetbyname(name);
    if (net && net->n_addrtype == AF_INET) {
        address->sin_addr.s_addr = htonl(net->n_net);
        return 1;
    }
    if (!host_first && take_ipv4(gethostbyname(name), &address->sin_addr))
        return 0;
    // An answer that is not IPv4 counts as no address.
    errno = h_errno ? h_errno : NO_DATA;
    return -1;
}

int INET_rresolve(char* buffer, size_t size, const struct sockaddr_in* address, int numeric,
                  uint32_t netmask)
{
    if (address->sin_family != AF_INET) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    const uint32_t a = address->sin_addr.s_addr;   // network byte order
    if (a == INADDR_ANY && !(numeric & ZX_RRESOLVE_NUMERIC)) {
        safe_strncpy(buffer, (numeric & ZX_RRESOLVE_DEFAULT) ? zx_INET_default : "*", size);
        return 0;
    }
    if (numeric & ZX_RRESOLVE_NUMERIC) {
        safe_strncpy(buffer, inet_ntoa(address->sin_addr), size);
        return 0;
    }
    const int host = (ntohl(a) & ~netmask) != 0 ? 1 : ((numeric & ZX_RRESOLVE_HOST) ? 1 : 0);
    for (const inet_cache_entry* e = inet_name_cache; e; e = e->next) {
        if (e->address.sin_addr.s_addr == a && e->host == host) {
            safe_strncpy(buffer, e->name, size);
            return 0;
        }
    }
    const char* found = nullptr;
    if (host) {
        if (struct hostent* ent = gethostbyaddr(&a, 4, AF_INET))
            found = ent->h_name;
    } else if (struct netent* net = getnetbyaddr(ntohl(a), AF_INET)) {
        found = net->n_name;
    }
    safe_strncpy(buffer, found ? found : inet_ntoa(address->sin_addr), size);

    auto* entry = static_cast<inet_cache_entry*>(xmalloc(sizeof(inet_cache_entry)));
    entry->address = *address;
    entry->name = zx_xstrdup(buffer);
    entry->host = host;
    entry->next = inet_name_cache;
    inet_name_cache = entry;
    return 0;
}

struct hostent* xgethostbyname(const char* name)
{
    struct hostent* answer = gethostbyname(name);
    if (!answer)
        zx_herror_msg_and_die("%s", name);
    return answer;
}

void zx_lookup_host(struct sockaddr_in* address, const char* host)
{
    memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    if (zx_inet_aton(host, &address->sin_addr))
        return;
    if (!take_ipv4(xgethostbyname(host), &address->sin_addr)) {
        h_errno = NO_DATA;   // "No address associated with name"
        zx_herror_msg_and_die("%s", host);
    }
}

uint16_t zx_lookup_port(const char* port, const char* protocol, uint16_t default_port)
{
    const int saved_errno = errno;
    uint16_t result = htons(default_port);
    if (port) {
        char* end;
        errno = 0;
        long value = strtol(port, &end, 10);
        if (end != port && *end == '\0' && errno == 0 && value >= 0 && value <= 65535) {
            result = htons(static_cast<uint16_t>(value));
        } else if (struct servent* service = getservbyname(port, protocol)) {
            result = static_cast<uint16_t>(service->s_port);
        }
    }
    errno = saved_errno;
    return result;
}

int xconnect(const struct sockaddr_in* address)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<const struct sockaddr*>(address), sizeof *address) < 0) {
        // The text of the address first: the message must carry connect's errno.
        int err = errno;
        const char* text = inet_ntoa(address->sin_addr);
        if (s >= 0)
            close(s);
        errno = err;
        zx_perror_msg_and_die("Unable to connect to remote host (%s)", text);
    }
    return s;
}

int create_icmp_socket()
{
    struct protoent* proto = getprotobyname("icmp");
    int s = socket(AF_INET, SOCK_RAW, proto ? proto->p_proto : 1);
    if (s < 0) {
        if (errno == EPERM)
            zx_error_msg_and_die(zx_msg_perm_denied_are_you_root);
        zx_perror_msg_and_die(zx_msg_can_not_create_raw_socket);
    }
    // Root was needed for the socket only: a set-user-ID start drops it here.
    if (setuid(getuid()) != 0)
        zx_perror_msg_and_die("setuid");
    return s;
}

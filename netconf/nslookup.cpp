// nslookup: the resolver's first name server and the addresses of a name (or the name
// of an address), through the C library's resolver.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include "common/diag.h"
#include "common/inet.h"
#include "common/xfuncs.h"

int nslookup_main(int argc, char** argv);

namespace {

bool is_ipv4_answer(const struct hostent* h)
{
    return h && h->h_addrtype == AF_INET && h->h_length == 4 && h->h_addr_list;
}

// The name of a dotted quad, parsed back into its four numbers.
struct hostent* lookup_address(const char* text)
{
    int a = 0, b = 0, c = 0, d = 0;
    sscanf(text, "%d.%d.%d.%d", &a, &b, &c, &d);
    unsigned char addr[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                             static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    return gethostbyaddr(addr, sizeof addr, AF_INET);
}

void print_answer(const struct hostent* h, const char* header)
{
    if (!is_ipv4_answer(h)) {
        puts("*** Unknown host");
        return;
    }
    printf("%s     %s\n", header, h->h_name);
    int n = 0;
    while (h->h_addr_list[n])
        ++n;
    fputs(n > 1 ? "Addresses: " : "Address:   ", stdout);
    putchar(' ');
    for (int i = 0; i < n; ++i) {
        const auto* a = reinterpret_cast<const unsigned char*>(h->h_addr_list[i]);
        printf("%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
        if (i + 1 < n) {
            // Five on the first line, four on each after it.
            if (i == 4 || (i > 4 && (i - 4) % 4 == 0))
                fputs("\n          ", stdout);
            else
                fputs(", ", stdout);
        }
    }
    putchar('\n');
}

bool digits_and_dots(const char* text)
{
    return strspn(text, "0123456789.") == strlen(text);
}

} // namespace

int nslookup_main(int argc, char** argv)
{
    res_init();
    if (argc < 2 || argc > 3 || argv[1][0] == '-')
        zx_show_usage();
    if (argc == 3) {
        struct in_addr server;
        if (zx_inet_aton(argv[2], &server)) {
            _res.nscount = 1;
            _res.nsaddr_list[0].sin_family = AF_INET;
            _res.nsaddr_list[0].sin_port = htons(NAMESERVER_PORT);
            _res.nsaddr_list[0].sin_addr = server;
        }
    }

    // A slot that holds no IPv4 server (an IPv6 one, or none) shows as 0.0.0.0.
    struct in_addr first{};
    if (_res.nscount > 0 && _res.nsaddr_list[0].sin_family == AF_INET)
        first = _res.nsaddr_list[0].sin_addr;
    char server_text[16];
    safe_strncpy(server_text, inet_ntoa(first), sizeof server_text);
    print_answer(lookup_address(server_text), "Server:");
    putchar('\n');

    const struct hostent* h = digits_and_dots(argv[1]) ? lookup_address(argv[1])
                                                       : xgethostbyname(argv[1]);
    print_answer(h, "Name:  ");
    zx_fflush_stdout_and_exit(is_ipv4_answer(h) ? 0 : 1);
}

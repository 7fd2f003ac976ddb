// The interface listing: a list of interface records sorted in natural name order, filled
// from /proc/net/dev and SIOCGIFCONF, then each record's settings asked from the kernel
// and printed as one fixed block.
#include "netconf/interface.h"

#include <arpa/inet.h>
#include <iterator>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/inet.h"
#include "common/xfuncs.h"
#include "netconf/proc_net.h"

int interface_opt_a = 0;

namespace {

constexpr const char path_proc_net_dev[] = "/proc/net/dev";

struct interface_record {
    interface_record *next, *prev;
    char name[IFNAMSIZ];
    short type;                      // hardware type (ARPHRD_*); -1 when unknown
    unsigned short flags;
    int metric, mtu;
    int tx_queue_len;                // -1 when the kernel does not say
    unsigned long map_mem_start, map_mem_end;
    unsigned short map_base_addr;
    unsigned char map_irq, map_dma, map_port;
    struct sockaddr addr, dstaddr, broadaddr, netmask;
    int has_ip;
    unsigned char hwaddr[32];
    int statistics_valid;
    zx::interface_stats stats;
};

constinit interface_record* interface_list_head = nullptr;
constinit interface_record* interface_list_tail = nullptr;
constinit int proc_net_dev_read = 0;   // a full read without a target was done
constinit int listing_socket = -1;

// --- hardware types and address families ----------------------------------------------
enum class hw_printer { none, colon, hyphen };
struct hardware_type {
    const char* key;
    int type;
    const char* title;
    int alen;
    hw_printer printer;
};
constexpr hardware_type hardware_types[] = {
    {"loop", ARPHRD_LOOPBACK, "Local Loopback", 0, hw_printer::none},
    {"ether", ARPHRD_ETHER, "Ethernet", 6, hw_printer::colon},
    {"ppp", ARPHRD_PPP, "Point-Point Protocol", 0, hw_printer::none},
    {"unspec", -1, "UNSPEC", 0, hw_printer::hyphen},
};

const hardware_type& hardware_type_of(int type)
{
    for (const hardware_type& h : hardware_types) {
        if (h.type == type)
            return h;
    }
    return hardware_types[std::size(hardware_types) - 1];
}

// The first 16 bytes as "XX-XX-...", the final hyphen dropped.
void print_hyphen_form(char* buf, std::size_t size, const unsigned char* bytes)
{
    char* p = buf;
    for (int i = 0; i < 16 && size > 3; ++i) {
        snprintf(p, size, "%02X-", bytes[i]);
        p += 3;
        size -= 3;
    }
    if (p > buf)
        p[-1] = '\0';
}

// An interface address in the listing: "[NONE SET]", the dotted quad, or the hyphen
// form of an address of another family.
const char* address_text(const struct sockaddr& sa)
{
    static char buf[128];
    if (sa.sa_family == 0 || sa.sa_family == 0xFFFF)
        return "[NONE SET]";
    if (sa.sa_family == AF_INET) {
        struct sockaddr_in sin;
        memcpy(&sin, &sa, sizeof sin);
        if (INET_rresolve(buf, sizeof buf, &sin, 1, 0xFFFFFF00) != 0)
            return "[UNKNOWN]";
        return buf;
    }
    unsigned char raw[16];
    memcpy(raw, &sa, sizeof raw);
    print_hyphen_form(buf, sizeof buf, raw);
    return buf;
}

// --- the list ------------------------------------------------------------------------
interface_record* interface_list_insert(const char* name)
{
    interface_record* after = interface_list_tail;
    for (; after; after = after->prev) {
        int c = zx::interface_name_compare(after->name, name);
        if (c == 0)
            return after;
        if (c < 0)
            break;
    }
    auto* r = static_cast<interface_record*>(xcalloc(1, sizeof(interface_record)));
    safe_strncpy(r->name, name, IFNAMSIZ);
    r->prev = after;
    r->next = after ? after->next : interface_list_head;
    if (r->next)
        r->next->prev = r;
    else
        interface_list_tail = r;
    if (after)
        after->next = r;
    else
        interface_list_head = r;
    return r;
}

int read_interface_conf()
{
    // Buffers in units of the kernel's request record, whatever its size here.
    int count = 30;
    struct ifconf ifc{};
    char* buf = nullptr;
    for (;;) {
        ifc.ifc_len = static_cast<int>(sizeof(struct ifreq)) * count;
        buf = static_cast<char*>(xrealloc(buf, static_cast<std::size_t>(ifc.ifc_len)));
        ifc.ifc_buf = buf;
        if (ioctl(listing_socket, SIOCGIFCONF, &ifc) < 0) {
            perror("SIOCGIFCONF");
            free(buf);
            return -1;
        }
        if (ifc.ifc_len != static_cast<int>(sizeof(struct ifreq)) * count)
            break;
        count += 10;
    }
    for (int at = 0; at + static_cast<int>(sizeof(struct ifreq)) <= ifc.ifc_len;
         at += static_cast<int>(sizeof(struct ifreq))) {
        struct ifreq req;
        memcpy(&req, buf + at, sizeof req);
        char name[IFNAMSIZ];
        safe_strncpy(name, req.ifr_name, sizeof name);
        interface_list_insert(name);
    }
    free(buf);
    return 0;
}

int read_proc_net_dev(const char* target)
{
    if (proc_net_dev_read)
        return 0;
    FILE* fh = zx::open_proc_net(path_proc_net_dev);
    if (!fh) {
        zx_perror_msg("Warning: cannot open %s. Limited output.", path_proc_net_dev);
        return read_interface_conf();
    }
    char line[512];
    if (!fgets(line, sizeof line, fh) || !fgets(line, sizeof line, fh)) {
        fclose(fh);
        return 0;
    }
    const int layout = zx::proc_net_dev_layout(line);
    int result = 0;
    if (!target)
        proc_net_dev_read = 1;
    while (fgets(line, sizeof line, fh)) {
        char name[IFNAMSIZ];
        zx::interface_stats stats;
        // A name that does not fit the record is recorded as the empty one.
        (void)zx::parse_proc_net_dev_line(line, layout, name, stats);
        interface_record* r = interface_list_insert(name);
        r->stats = stats;
        r->statistics_valid = 1;
        if (target && strcmp(target, name) == 0)
            break;
    }
    if (ferror(fh)) {
        perror(path_proc_net_dev);
        proc_net_dev_read = 0;
        result = -1;
    }
    fclose(fh);
    return result;
}

// --- asking the kernel ---------------------------------------------------------------
int fetch_interface_info(interface_record* r)
{
    struct ifreq req{};
    auto ask = [&](unsigned long request) {
        memset(&req, 0, sizeof req);
        safe_strncpy(req.ifr_name, r->name, IFNAMSIZ);
        return ioctl(listing_socket, request, &req);
    };
    if (ask(SIOCGIFFLAGS) < 0) {
        zx_error_msg("%s: error fetching interface information: %s\n", r->name,
                     errno == ENODEV ? "Device not found" : strerror(errno));
        return -1;
    }
    r->flags = static_cast<unsigned short>(req.ifr_flags);

    memset(r->hwaddr, 0, sizeof r->hwaddr);
    if (ask(SIOCGIFHWADDR) >= 0) {
        memcpy(r->hwaddr, req.ifr_hwaddr.sa_data, 8);
        r->type = static_cast<short>(req.ifr_hwaddr.sa_family);
    } else {
        r->type = -1;
    }
    r->metric = ask(SIOCGIFMETRIC) >= 0 ? req.ifr_metric : 0;
    r->mtu = ask(SIOCGIFMTU) >= 0 ? req.ifr_mtu : 0;
    if (ask(SIOCGIFMAP) >= 0) {
        r->map_mem_start = req.ifr_map.mem_start;
        r->map_mem_end = req.ifr_map.mem_end;
        r->map_base_addr = req.ifr_map.base_addr;
        r->map_irq = req.ifr_map.irq;
        r->map_dma = req.ifr_map.dma;
        r->map_port = req.ifr_map.port;
    } else {
        r->map_mem_start = r->map_mem_end = 0;
        r->map_base_addr = 0;
        r->map_irq = r->map_dma = r->map_port = 0;
    }
    r->tx_queue_len = ask(SIOCGIFTXQLEN) >= 0 ? req.ifr_qlen : -1;

    auto ask_inet = [&](unsigned long request, struct sockaddr* into) {
        memset(&req, 0, sizeof req);
        safe_strncpy(req.ifr_name, r->name, IFNAMSIZ);
        req.ifr_addr.sa_family = AF_INET;
        if (ioctl(listing_socket, request, &req) < 0) {
            memset(into, 0, sizeof *into);
            return false;
        }
        *into = req.ifr_addr;
        return true;
    };
    r->has_ip = ask_inet(SIOCGIFADDR, &r->addr) ? 1 : 0;
    if (r->has_ip) {
        ask_inet(SIOCGIFDSTADDR, &r->dstaddr);
        ask_inet(SIOCGIFBRDADDR, &r->broadaddr);
        ask_inet(SIOCGIFNETMASK, &r->netmask);
    }
    return 0;
}

// --- printing ------------------------------------------------------------------------
struct flag_word {
    unsigned short bit;
    const char* text;
};
// SLAVE before MASTER, as the listing has always shown them.
constexpr flag_word flag_words[] = {
    {IFF_UP, "UP "},           {IFF_BROADCAST, "BROADCAST "}, {IFF_DEBUG, "DEBUG "},
    {IFF_LOOPBACK, "LOOPBACK "}, {IFF_POINTOPOINT, "POINTOPOINT "},
    {IFF_NOTRAILERS, "NOTRAILERS "}, {IFF_RUNNING, "RUNNING "}, {IFF_NOARP, "NOARP "},
    {IFF_PROMISC, "PROMISC "}, {IFF_ALLMULTI, "ALLMULTI "},  {IFF_SLAVE, "SLAVE "},
    {IFF_MASTER, "MASTER "},   {IFF_MULTICAST, "MULTICAST "},
};

constexpr const char* media_ports[] = {"unknown", "10base2", "10baseT", "AUI",
                                       "100baseT", "100baseTX", "100baseFX"};

constexpr int arphrd_cslip = 257, arphrd_cslip6 = 259;

void print_scaled_bytes(unsigned long long count, const char* tail)
{
    char buf[96];
    zx::format_scaled_bytes(buf, sizeof buf, count, tail);
    fputs(buf, stdout);
}

void print_interface_block(const interface_record* r)
{
    const hardware_type& hw = hardware_type_of(r->type);
    printf("%-15.15s Link encap:%s  ", r->name, hw.title);
    if (hw.printer == hw_printer::colon) {
        const unsigned char* a = r->hwaddr;
        printf("HWaddr %02X:%02X:%02X:%02X:%02X:%02X  ", a[0], a[1], a[2], a[3], a[4], a[5]);
    } else if (hw.printer == hw_printer::hyphen) {
        char buf[64];
        print_hyphen_form(buf, sizeof buf, r->hwaddr);
        printf("HWaddr %s  ", buf);
    }
    if (r->flags & IFF_PORTSEL) {
        printf("Media:%s", r->map_port < std::size(media_ports) ? media_ports[r->map_port]
                                                                : "unknown");
        if (r->flags & IFF_AUTOMEDIA)
            fputs("(auto)", stdout);
    }
    putchar('\n');

    if (r->has_ip) {
        printf("                %s addr:%s ", "inet", address_text(r->addr));
        if (r->flags & IFF_POINTOPOINT)
            printf(" P-t-P:%s ", address_text(r->dstaddr));
        if (r->flags & IFF_BROADCAST)
            printf(" Bcast:%s ", address_text(r->broadaddr));
        printf(" Mask:%s\n", address_text(r->netmask));
    }

    fputs("                ", stdout);
    if (!r->flags)
        fputs("[NO FLAGS] ", stdout);
    for (const flag_word& f : flag_words) {
        if (r->flags & f.bit)
            fputs(f.text, stdout);
    }
    printf(" MTU:%d  Metric:%d\n", r->mtu, r->metric ? r->metric : 1);

    if (r->statistics_valid) {
        const zx::interface_stats& s = r->stats;
        const bool compressing = r->type == arphrd_cslip || r->type == arphrd_cslip6;
        printf("                RX packets:%llu errors:%lu dropped:%lu overruns:%lu frame:%lu\n",
               s.rx_packets, s.rx_errors, s.rx_dropped, s.rx_fifo_errors, s.rx_frame_errors);
        if (compressing)
            printf("             compressed:%lu\n", s.rx_compressed);
        printf("                TX packets:%llu errors:%lu dropped:%lu overruns:%lu carrier:%lu\n",
               s.tx_packets, s.tx_errors, s.tx_dropped, s.tx_fifo_errors, s.tx_carrier_errors);
        printf("                collisions:%lu ", s.collisions);
        if (compressing)
            printf("compressed:%lu ", s.tx_compressed);
        if (r->tx_queue_len != -1)
            printf("txqueuelen:%d ", r->tx_queue_len);
        fputs("\n                R", stdout);
        print_scaled_bytes(s.rx_bytes, "  T");
        print_scaled_bytes(s.tx_bytes, "\n");
    }

    if (r->map_irq || r->map_mem_start || r->map_dma || r->map_base_addr) {
        fputs("                ", stdout);
        if (r->map_irq)
            printf("Interrupt:%d ", r->map_irq);
        if (r->map_base_addr >= 0x100)
            printf("Base address:0x%lx ", static_cast<unsigned long>(r->map_base_addr));
        if (r->map_mem_start)
            printf("Memory:%lx-%lx ", r->map_mem_start, r->map_mem_end);
        if (r->map_dma)
            printf("DMA chan:%x ", r->map_dma);
        putchar('\n');
    }
    putchar('\n');
}

} // namespace

namespace zx {

bool parse_ether_address(const char* text, unsigned char out[6])
{
    auto hex = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    const char* p = text;
    for (int i = 0; i < 6; ++i) {
        int hi = hex(*p);
        if (hi < 0)
            return false;
        ++p;
        int lo = hex(*p);
        if (lo >= 0) {
            out[i] = static_cast<unsigned char>(hi << 4 | lo);
            ++p;
        } else {
            // One digit: only a ':' or the end may follow.
            if (*p != ':' && *p != '\0')
                return false;
            out[i] = static_cast<unsigned char>(hi);
        }
        if (i < 5 && *p == ':')
            ++p;
    }
    return *p == '\0';
}

int interface_name_compare(const char* a, const char* b)
{
    std::size_t na = 0, nb = 0, i = 0;
    for (; a[i] == b[i]; ++i) {
        if (a[i] == '\0')
            return 0;
        const bool digit = a[i] >= '0' && a[i] <= '9';
        if (!digit && a[i + 1] >= '0' && a[i + 1] <= '9')
            na = nb = i + 1;
    }
    const bool da = a[i] >= '0' && a[i] <= '9', db = b[i] >= '0' && b[i] <= '9';
    if (da && db)
        return atoi(a + na) > atoi(b + nb) ? 1 : -1;
    return static_cast<signed char>(a[i]) - static_cast<signed char>(b[i]);
}

void format_scaled_bytes(char* buf, std::size_t size, unsigned long long count,
                         const char* tail)
{
    static constexpr const char* units[] = {"", "Ki", "Mi", "Gi", "Ti"};
    unsigned long long whole = count;
    unsigned fraction = 0;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
        if (whole < 1024)
            break;
        fraction = static_cast<unsigned>(((whole % 1024) * 10) / 1024);
        whole /= 1024;
        ++unit;
    }
    snprintf(buf, size, "X bytes:%llu (%llu.%u %sB)%s", count, whole, fraction, units[unit],
             tail);
}

} // namespace zx

void display_interfaces(const char* name)
{
    listing_socket = socket(AF_INET, SOCK_DGRAM, 0);
    if (listing_socket < 0) {
        int err = errno;
        zx_error_msg("No usable address families found.");
        errno = err;
        zx_perror_msg_and_die("socket");
    }
    int status = 0;
    if (name) {
        (void)read_proc_net_dev(name);
        interface_record* r = interface_list_insert(name);
        if (fetch_interface_info(r) < 0)
            status = 1;
        else
            print_interface_block(r);
    } else {
        if (!interface_list_head
            && (read_proc_net_dev(nullptr) < 0 || read_interface_conf() < 0)) {
            close(listing_socket);
            zx_fflush_stdout_and_exit(1);
        }
        for (interface_record* r = interface_list_head; r; r = r->next) {
            if (fetch_interface_info(r) < 0) {
                status = 1;
                break;
            }
            if ((r->flags & IFF_UP) || interface_opt_a)
                print_interface_block(r);
        }
    }
    close(listing_socket);
    zx_fflush_stdout_and_exit(status);
}

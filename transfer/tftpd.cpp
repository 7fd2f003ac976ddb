// tftpd: a one-shot TFTP server on the UDP socket inherited on descriptor 3. It takes
// one write request in octet mode (RFC 1350), collects the upload in memory and hands it
// to the maker's image library, which checks it and writes it to flash.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "common/diag.h"
#include "platform/ipv4_interfaces.h"
#include "platform/rvn_boardctl.h"
#include "platform/rvn_msg.h"
#include "platform/rvn_util.h"
#include "transfer/tftp_proto.h"

namespace {

using namespace zx;

constexpr int request_fd = 3;
constexpr int request_wait_ms = 300 * 1000;
constexpr int block_wait_ms = 5000;
constexpr int block_timeouts = 4;

// The reply socket, -1 while there is none: every exit closes it.
int reply_fd = -1;
volatile sig_atomic_t got_sigterm = 0;
sigset_t wait_mask;   // the mask while waiting: SIGTERM let through

[[noreturn]] void tftpd_exit()
{
    if (reply_fd >= 0)
        close(reply_fd);
    reply_fd = -1;
    exit(0);
}

[[noreturn]] void fatal(const char* what)
{
    printf("fatal: %s\n", what);
    tftpd_exit();
}

void on_sigterm(int)
{
    got_sigterm = SIGTERM;
}

[[noreturn]] void handler_sigterm()
{
    log_log(5, "handler_sigterm", __LINE__, "received signal %d", static_cast<int>(got_sigterm));
    tftpd_exit();
}

long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Waits up to ms for fd to become readable, SIGTERM ending the server: > 0 readable,
// 0 time-out, < 0 error.
int wait_readable(int fd, long long ms)
{
    long long deadline = now_ms() + ms;
    for (;;) {
        long long left = deadline - now_ms();
        if (left < 0)
            left = 0;
        pollfd p = {fd, POLLIN, 0};
        timespec ts = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
        int r = ppoll(&p, 1, &ts, &wait_mask);
        if (got_sigterm)
            handler_sigterm();
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

// The allowed-client setting: an address or a network (-a ADDRESS[/BITS]); without it
// loopback and the networks of the interface the request arrived on.
struct client_rule {
    bool set;
    in_addr_t network;   // host byte order
    in_addr_t mask;
};

bool parse_rule(const char* text, client_rule* rule)
{
    char address[32];
    const char* slash = std::strchr(text, '/');
    std::size_t n = slash ? static_cast<std::size_t>(slash - text) : std::strlen(text);
    if (n >= sizeof address)
        return false;
    std::memcpy(address, text, n);
    address[n] = 0;
    in_addr a;
    if (inet_pton(AF_INET, address, &a) != 1)
        return false;
    long bits = 32;
    if (slash) {
        char* end;
        bits = std::strtol(slash + 1, &end, 10);
        if (end == slash + 1 || *end || bits < 0 || bits > 32)
            return false;
    }
    rule->mask = bits == 0 ? 0 : ~in_addr_t{0} << (32 - bits);
    rule->network = ntohl(a.s_addr) & rule->mask;
    rule->set = true;
    return true;
}

// Where a request came in: the interface index and the local address it was sent to
// (IP_PKTINFO); known is false when the packet carried no such information.
struct arrival {
    bool known;
    int ifindex;
    in_addr local;
};

// The name of the arrival interface: by its index, else by the interface that holds
// the local address; empty when neither names one.
void arrival_interface(const arrival& a, const zx_ipv4_interface* list, int count, char* name)
{
    name[0] = 0;
    if (!a.known)
        return;
    if (a.ifindex > 0 && if_indextoname(static_cast<unsigned>(a.ifindex), name))
        return;
    name[0] = 0;
    for (int i = 0; i < count; ++i) {
        if (list[i].address.s_addr == a.local.s_addr) {
            std::snprintf(name, IF_NAMESIZE, "%s", list[i].name);
            return;
        }
    }
}

bool on_arrival_network(in_addr_t sender, const arrival& a)
{
    zx_ipv4_interface list[32];
    int count = zx_ipv4_interfaces(list, 32);
    if (count < 0)
        return false;
    char name[IF_NAMESIZE];
    arrival_interface(a, list, count, name);
    for (int i = 0; i < count; ++i) {
        // without the arrival interface, any local network
        if (*name && std::strcmp(list[i].name, name) != 0)
            continue;
        in_addr_t addr = ntohl(list[i].address.s_addr);
        in_addr_t mask = ntohl(list[i].netmask.s_addr);
        if (mask && (addr & mask) == (sender & mask))
            return true;
    }
    return false;
}

bool client_allowed(const client_rule& rule, const sockaddr_in& from, const arrival& a)
{
    in_addr_t sender = ntohl(from.sin_addr.s_addr);
    if (rule.set)
        return (sender & rule.mask) == rule.network;
    if ((sender >> 24) == 127)
        return true;
    return on_arrival_network(sender, a);
}

void send_error(int fd, std::uint16_t code, const char* message)
{
    unsigned char packet[TFTP_PACKET];
    std::size_t n = tftp_make_error(packet, sizeof packet, code, message);
    ssize_t ignored = send(fd, packet, n, 0);
    (void)ignored;
}

void send_ack(std::uint16_t block)
{
    unsigned char packet[4];
    tftp_make_ack(packet, block);
    if (send(reply_fd, packet, sizeof packet, 0) != static_cast<ssize_t>(sizeof packet))
        fatal("tftpd_ack send");
}

// Receives DATA block n into packet (TFTP_PACKET + 1 bytes, a NUL after the length) and
// returns its length. Runts, other kinds and other blocks are never taken as data; the
// block before n arriving again gets its ACK again (its ACK was lost). Four time-outs of
// 5 seconds in all end the server, before the image library is called.
std::size_t receive_block(std::uint16_t n, unsigned char* packet)
{
    int timeouts = 0;
    long long deadline = now_ms() + block_wait_ms;
    for (;;) {
        long long left = deadline - now_ms();
        int r = left > 0 ? wait_readable(reply_fd, left) : 0;
        if (r < 0)
            fatal("select failed");
        if (r == 0) {
            if (++timeouts == block_timeouts) {
                zx_error_msg("last timeout");
                tftpd_exit();
            }
            deadline = now_ms() + block_wait_ms;
            continue;
        }
        ssize_t len = recv(reply_fd, packet, TFTP_PACKET, 0);
        if (len < 0) {
            if (errno == EINTR)
                continue;
            fatal("failed to read (data)");
        }
        packet[len] = 0;
        if (len < 4)
            continue;
        std::uint16_t op = tftp_get16(packet);
        std::uint16_t block = tftp_get16(packet + 2);
        if (op == TFTP_ERROR) {
            zx_error_msg("%s", reinterpret_cast<char*>(packet + 4));
            tftpd_exit();
        }
        if (op != TFTP_DATA)
            continue;
        if (block == n)
            return static_cast<std::size_t>(len);
        if (block == static_cast<std::uint16_t>(n - 1))
            send_ack(block);
    }
}

[[noreturn]] void receive_upload(rvnMsgHandle msg_handle, const char* remote_ifname)
{
    unsigned char packet[TFTP_PACKET + 1];
    unsigned char* image_buffer = nullptr;
    int buffer_size = 0;
    std::size_t total = 0;
    bool is_config_file = false;
    std::uint16_t block = 0;
    for (;;) {
        send_ack(block);
        std::uint16_t expected = static_cast<std::uint16_t>(block + 1);
        std::size_t len = receive_block(expected, packet);
        std::size_t count = len - 4;
        block = expected;
        if (!image_buffer) {
            if (count < TFTP_SEGSIZE) {
                log_log(3, "tftpd_receive", __LINE__,
                        "first packet too short, byteRd=%d default block size=%d",
                        static_cast<int>(count), static_cast<int>(TFTP_SEGSIZE));
                total = count;
                break;
            }
            is_config_file = rvnImg_isConfigFileLikely(packet + 4) != 0;
            log_log(7, "tftpd_receive", __LINE__, "isConfigFile = %d", is_config_file);
            if (is_config_file) {
                buffer_size = rvnImg_getConfigFlashSize();
            } else {
                buffer_size = rvnImg_getImageFlashSize() + rvnImg_getMorvaneImageTagSize();
                rvnImg_sendLoadStartingMsg(msg_handle, remote_ifname);
            }
            image_buffer = buffer_size > 0
                ? static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(buffer_size)))
                : nullptr;
            if (!image_buffer) {
                printf("Not enough memory error (%d bytes needed).\n", buffer_size);
                tftpd_exit();
            }
            printf("%d bytes allocated for image\n", buffer_size);
        }
        if (total + count >= static_cast<std::size_t>(buffer_size)) {
            printf("Image could not fit into %d byte buffer.\n", buffer_size);
            tftpd_exit();
        }
        std::memcpy(image_buffer + total, packet + 4, count);
        total += count;
        if (len < TFTP_PACKET)
            break;
    }
    send_ack(block);
    printf("Total upload size: %d bytes\n", static_cast<int>(total));
    fflush(stdout);
    if (rvnImg_writeImage(image_buffer, static_cast<int>(total), msg_handle) != 0)
        puts("Tftp Image failed: Illegal image.");
    if (!is_config_file)
        rvnImg_sendLoadDoneMsg(msg_handle);
    std::free(image_buffer);
    tftpd_exit();
}

} // namespace

int tftpd_main(int argc, char** argv)
{
    rvnLog_init(RVN_COMPONENT_TFTPD);
    client_rule rule{};
    int c;
    opterr = 0;   // other options are ignored
    while ((c = getopt(argc, argv, "v:a:")) != -1) {
        if (c == 'v') {
            int v = std::atoi(optarg);
            rvnLog_setLevel(v == 0 ? 3 : v == 1 ? 5 : 7);
        } else if (c == 'a' && !parse_rule(optarg, &rule)) {
            zx_error_msg_and_die("bad client address '%s'", optarg);
        }
    }
    rvnMsgHandle msg_handle;
    (void)rvnMsg_init(RVN_COMPONENT_TFTPD, &msg_handle);

    // SIGTERM reaches the server only while it waits (ppoll), where it ends it cleanly.
    struct sigaction sa{};
    sa.sa_handler = on_sigterm;
    sigaction(SIGTERM, &sa, nullptr);
    sigset_t block_term;
    sigemptyset(&block_term);
    sigaddset(&block_term, SIGTERM);
    sigprocmask(SIG_BLOCK, &block_term, &wait_mask);
    sigdelset(&wait_mask, SIGTERM);

    int on = 1;
    (void)setsockopt(request_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);

    // The request, with a NUL kept after its length.
    unsigned char request[TFTP_PACKET + 1];
    sockaddr_in from{};
    arrival where{};
    ssize_t len;
    do {
        std::memset(request, 0, sizeof request);
        if (wait_readable(request_fd, request_wait_ms) <= 0)
            fatal("error during select, exit");
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
        iovec iov = {request, TFTP_PACKET};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        len = recvmsg(request_fd, &msg, 0);
        if (len < 0 && errno == EINTR) {
            len = 0;
            continue;
        }
        if (len < 0)
            fatal("*** error recvmsg < 0\n");
        for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
            if (cm->cmsg_level != IPPROTO_IP || cm->cmsg_type != IP_PKTINFO)
                continue;
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(cm), sizeof info);
            where = {true, info.ipi_ifindex, info.ipi_spec_dst};
        }
    } while (len == 0);
    request[len] = 0;

    // Who may send images comes before anything else.
    char sender[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
    if (from.sin_family != AF_INET || !client_allowed(rule, from, where)) {
        log_log(3, "tftpd_receive", __LINE__, "request from %s:%u refused", sender,
                ntohs(from.sin_port));
        unsigned char packet[TFTP_PACKET];
        std::size_t n = tftp_make_error(packet, sizeof packet, 2, "Access violation");
        ssize_t ignored = sendto(request_fd, packet, n, 0, reinterpret_cast<sockaddr*>(&from),
                                 sizeof from);
        (void)ignored;
        tftpd_exit();
    }
    log_log(5, "tftpd_receive", __LINE__, "request from %s:%u", sender, ntohs(from.sin_port));

    reply_fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (reply_fd < 0)
        fatal("socket");
    if (chroot(".") < 0)
        fatal("chroot");
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (bind(reply_fd, reinterpret_cast<sockaddr*>(&any), sizeof any) < 0)
        fatal("daemon-child bind");
    if (connect(reply_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) < 0)
        fatal("daemon-child connect");

    char remote_ifname[RVN_IFNAME_SIZE] = "";
    if (rvnImg_saveIfNameFromSocket(reply_fd, remote_ifname) != 0)
        puts("Failed to get remote ifc name!");

    tftp_request req;
    tftp_request_result parsed = tftp_parse_request(request, static_cast<std::size_t>(len), &req);
    if (parsed == tftp_request_result::too_short)
        tftpd_exit();
    if (req.opcode == TFTP_RRQ) {
        send_error(reply_fd, 0, "Get not supported");
        tftpd_exit();
    }
    if (req.opcode != TFTP_WRQ)
        tftpd_exit();
    if (parsed != tftp_request_result::ok || strcasecmp(req.mode, "octet") != 0) {
        puts("Only support 'bin' mode. Type 'bin' at tftp client");
        send_error(reply_fd, 4, "Illegal TFTP operation");
        tftpd_exit();
    }
    receive_upload(msg_handle, remote_ifname);
}

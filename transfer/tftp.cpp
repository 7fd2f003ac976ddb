// tftp: gets a file from a TFTP server or puts one to it (RFC 1350, octet mode,
// 512-byte blocks, no options).
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/inet.h"
#include "common/xfuncs.h"
#include "transfer/tftp_proto.h"

namespace {

using namespace zx;

constexpr int tftp_timeout_ms = 5000;
constexpr int tftp_retries = 5;

enum class command { none, get, put };

struct transfer {
    command cmd;
    int sock;
    int local;
    sockaddr_in server;
    bool port_fixed;               // the first reply fixed the server's port
    unsigned char out[TFTP_PACKET];
    std::size_t out_len;
    unsigned char in[TFTP_PACKET + 1];   // one more for the NUL after a message
};

long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

bool send_packet(transfer& t)
{
    if (sendto(t.sock, t.out, t.out_len, 0, reinterpret_cast<sockaddr*>(&t.server),
               sizeof t.server) < 0) {
        zx_perror_msg("send");
        return false;
    }
    return true;
}

enum class wait_result { packet, failed };

// Waits for a packet from the server of at least 4 bytes; resends the last packet on
// each time-out. Packets from any other address, or after the first reply from any
// other port, and runts are ignored without touching the retry count or the deadline.
// Returns the packet's length through len.
wait_result wait_reply(transfer& t, std::size_t* len)
{
    int retries = tftp_retries;
    long long deadline = now_ms() + tftp_timeout_ms;
    for (;;) {
        long long left = deadline - now_ms();
        pollfd p = {t.sock, POLLIN, 0};
        int r = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            zx_perror_msg("select");
            return wait_result::failed;
        }
        if (r == 0) {
            zx_error_msg("timeout");
            if (--retries == 0) {
                zx_error_msg("last timeout");
                return wait_result::failed;
            }
            if (!send_packet(t))
                return wait_result::failed;
            deadline = now_ms() + tftp_timeout_ms;
            continue;
        }
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(t.sock, t.in, TFTP_PACKET, 0, reinterpret_cast<sockaddr*>(&from),
                             &from_len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            zx_perror_msg("recvfrom");
            return wait_result::failed;
        }
        if (from_len < sizeof from || from.sin_family != AF_INET ||
            from.sin_addr.s_addr != t.server.sin_addr.s_addr)
            continue;
        if (t.port_fixed && from.sin_port != t.server.sin_port)
            continue;
        if (n < 4)
            continue;
        if (!t.port_fixed) {
            t.server.sin_port = from.sin_port;
            t.port_fixed = true;
        }
        t.in[n] = 0;
        *len = static_cast<std::size_t>(n);
        return wait_result::packet;
    }
}

void report_error_packet(const transfer& t, std::size_t len)
{
    const char* message = reinterpret_cast<const char*>(t.in + 4);
    if (len > 4 && *message)
        zx_error_msg("server says: %s", message);
    else
        zx_error_msg("server says: %s", tftp_error_text(tftp_get16(t.in + 2)));
}

// Waits for the server's next packet of kind op (other kinds are ignored); an ERROR
// is reported and fails the transfer.
bool wait_for(transfer& t, std::uint16_t op, std::uint16_t* block, std::size_t* len)
{
    for (;;) {
        if (wait_reply(t, len) != wait_result::packet)
            return false;
        std::uint16_t got = tftp_get16(t.in);
        if (got == TFTP_ERROR) {
            report_error_packet(t, *len);
            return false;
        }
        if (got == op) {
            *block = tftp_get16(t.in + 2);
            return true;
        }
    }
}

bool build_request(transfer& t, const char* remote)
{
    std::size_t n = std::strlen(remote);
    // opcode, name, NUL, "octet", NUL in 516 bytes
    if (n > TFTP_PACKET - 10) {
        zx_error_msg("too long remote-filename");
        return false;
    }
    tftp_put16(t.out, t.cmd == command::get ? TFTP_RRQ : TFTP_WRQ);
    std::memcpy(t.out + 2, remote, n + 1);
    std::memcpy(t.out + 3 + n, "octet", 6);
    t.out_len = n + 9;
    return true;
}

// The get side: ACK each DATA block in order; a repeat of the block before re-sends
// its ACK; a short block ends the transfer once its ACK is sent.
bool run_get(transfer& t)
{
    std::uint16_t expected = 1;
    if (!send_packet(t))
        return false;
    for (;;) {
        std::size_t len;
        std::uint16_t block;
        if (!wait_for(t, TFTP_DATA, &block, &len))
            return false;
        if (block != expected) {
            if (expected != 1 && block == static_cast<std::uint16_t>(expected - 1)
                && !send_packet(t))
                return false;
            continue;
        }
        std::size_t count = len - 4;
        if (count && zx_full_write(t.local, t.in + 4, count) != static_cast<ssize_t>(count)) {
            zx_perror_msg("write");
            return false;
        }
        t.out_len = tftp_make_ack(t.out, expected);
        ++expected;
        if (!send_packet(t))
            return false;
        if (count < TFTP_SEGSIZE)
            return true;
    }
}

// The put side: each DATA block is sent once its predecessor is acknowledged; a
// duplicate or older ACK is ignored (RFC 1350, no Sorcerer's Apprentice resend).
bool run_put(transfer& t)
{
    std::uint16_t sent = 0;   // the block the server must acknowledge next (0: the WRQ)
    bool finished = false;
    if (!send_packet(t))
        return false;
    for (;;) {
        std::size_t len;
        std::uint16_t block;
        if (!wait_for(t, TFTP_ACK, &block, &len))
            return false;
        if (block != sent)
            continue;
        if (finished)
            return true;
        // A full read: a pipe delivers a block in pieces.
        ssize_t n = zx_full_read(t.local, t.out + 4, TFTP_SEGSIZE);
        if (n < 0) {
            zx_perror_msg("read");
            return false;
        }
        ++sent;
        tftp_put16(t.out, TFTP_DATA);
        tftp_put16(t.out + 2, sent);
        t.out_len = static_cast<std::size_t>(n) + 4;
        finished = static_cast<std::size_t>(n) < TFTP_SEGSIZE;
        if (!send_packet(t))
            return false;
    }
}

// Opens the local file for get; *created tells whether this run made it.
int open_for_get(const char* path, bool* created)
{
    for (;;) {
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            *created = true;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        fd = open(path, O_WRONLY | O_TRUNC);
        if (fd >= 0 || errno != ENOENT)
            return fd;
    }
}

} // namespace

int tftp_main(int argc, char** argv)
{
    command cmd = command::none;
    const char* local = nullptr;
    const char* remote = nullptr;
    int c;
    // Options getopt does not know are reported by getopt itself and otherwise ignored.
    while ((c = getopt(argc, argv, "gpl:r:")) != -1) {
        switch (c) {
        case 'g': cmd = command::get; break;
        case 'p': cmd = command::put; break;
        case 'l': local = optarg; break;
        case 'r': remote = optarg; break;
        default: break;
        }
    }
    if (cmd == command::none || optind >= argc)
        zx_show_usage();
    if (!local)
        local = remote;
    if (!remote)
        remote = local;
    if (!local)
        zx_show_usage();

    transfer t{};
    t.cmd = cmd;
    bool to_stdio = std::strcmp(local, "-") == 0;
    bool created = false;
    if (to_stdio)
        t.local = cmd == command::get ? STDOUT_FILENO : STDIN_FILENO;
    else
        t.local = cmd == command::get ? open_for_get(local, &created) : open(local, O_RDONLY);
    if (t.local < 0)
        zx_perror_msg_and_die("local file");

    hostent* host = xgethostbyname(argv[optind]);
    t.server.sin_family = AF_INET;
    std::memcpy(&t.server.sin_addr, host->h_addr_list[0], sizeof t.server.sin_addr);
    t.server.sin_port = zx_lookup_port(optind + 1 < argc ? argv[optind + 1] : nullptr, "udp", 69);

    bool ok = false;
    t.sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (t.sock < 0) {
        zx_perror_msg("socket");
    } else {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        if (bind(t.sock, reinterpret_cast<sockaddr*>(&any), sizeof any) < 0)
            zx_perror_msg("bind");
        else if (build_request(t, remote))
            ok = cmd == command::get ? run_get(t) : run_put(t);
        close(t.sock);
    }
    if (!to_stdio && close(t.local) < 0 && ok && cmd == command::get) {
        zx_perror_msg("write");
        ok = false;
    }
    if (!ok && created)
        unlink(local);
    return ok ? 0 : 1;
}

// ping: ICMP echo requests to one IPv4 host once a second, the replies matched and
// printed, a summary at the end, and optionally /var/pingPid and /var/pingStats for the
// firmware's other services. The signal handlers only set flags; sending, printing and
// the file writes happen in the receive loop, which the signals interrupt.
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/file_op_flags.h"
#include "common/inet.h"
#include "common/numbers.h"
#include "common/remove_file.h"
#include "common/xfuncs.h"
#include "netconf/icmp.h"

int ping_main(int argc, char** argv);

namespace {

constexpr int DEFAULT_DATA_SIZE = 56;
constexpr int MAX_DATA_SIZE = 65507;   // what fits an IPv4 datagram after both headers
constexpr int MAX_DUPLICATES = 1024;
constexpr int OPT_QUIET = 0x1, OPT_STATS_FILES = 0x2;
constexpr const char ping_pid_file[] = "/var/pingPid";
constexpr const char ping_stats_file[] = "/var/pingStats";

// One ping per process.
struct ping_state {
    int data_size;
    int count;
    int options;
    int one_shot;
    int sock;
    struct sockaddr_in destination;
    const char* host_name;
    char address_text[16];
    std::uint16_t identifier;
    long transmitted, received, duplicates;
    unsigned long rtt_min, rtt_max, rtt_sum;   // 0.1 ms units
    unsigned char duplicate_bits[MAX_DUPLICATES / 8];
    unsigned char* packet;
    unsigned char* reply;
    std::size_t reply_size;
};

constinit ping_state ping{};

constinit volatile sig_atomic_t alarm_seen = 0;
constinit volatile sig_atomic_t interrupt_seen = 0;
constinit int finishing = 0;   // the last request went out: the next alarm ends the ping

void on_alarm(int) { alarm_seen = 1; }
void on_interrupt(int) { interrupt_seen = 1; }

void install(int sig, void (*handler)(int))
{
    struct sigaction sa{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;   // no SA_RESTART: a signal must wake the blocked recvfrom
    sigaction(sig, &sa, nullptr);
}

bool duplicate_bit(unsigned seq)
{
    unsigned bit = seq % MAX_DUPLICATES;
    return ping.duplicate_bits[bit / 8] & (1u << (bit % 8));
}
void set_duplicate_bit(unsigned seq, bool on)
{
    unsigned bit = seq % MAX_DUPLICATES;
    auto mask = static_cast<unsigned char>(1u << (bit % 8));
    if (on)
        ping.duplicate_bits[bit / 8] |= mask;
    else
        ping.duplicate_bits[bit / 8] &= static_cast<unsigned char>(~mask);
}

// Opens one of the files for the firmware's services: never through a symbolic link,
// never anything but a regular file. -1 when it cannot be used (silently skipped).
int open_service_file(const char* path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void write_service_file(const char* path, const char* text)
{
    int fd = open_service_file(path);
    if (fd < 0)
        return;
    (void)zx_full_write(fd, text, strlen(text));
    close(fd);
}

void write_stats(int first_line)
{
    const bool any = ping.received > 0;
    const unsigned long min = any ? ping.rtt_min : 0, max = any ? ping.rtt_max : 0;
    const long replies = ping.received + ping.duplicates;
    const unsigned long avg = any && replies ? ping.rtt_sum / static_cast<unsigned long>(replies) : 0;
    char text[256];
    snprintf(text, sizeof text,
             "%d\nIP = %s Sent = %ld Receive = %ld Lost = %ld Min = %lu.%lu ms Max = %lu.%lu ms"
             "  Average = %lu.%lu ms \n",
             first_line, ping.address_text, ping.transmitted, ping.received,
             ping.transmitted - ping.received, min / 10, min % 10, max / 10, max % 10,
             avg / 10, avg % 10);
    write_service_file(ping_stats_file, text);
}

[[noreturn]] void summary()
{
    signal(SIGINT, SIG_IGN);
    printf("\n--- %s ping statistics ---\n", ping.host_name);
    printf("%ld packets transmitted, ", ping.transmitted);
    printf("%ld packets received, ", ping.received);
    if (ping.duplicates)
        printf("%ld duplicates, ", ping.duplicates);
    if (ping.transmitted)
        printf("%ld%% packet loss\n",
               (ping.transmitted - ping.received) * 100 / ping.transmitted);
    // Without the send time in the packets no round trip was measured.
    if (ping.received && ping.rtt_min != ULONG_MAX) {
        const unsigned long avg =
            ping.rtt_sum / static_cast<unsigned long>(ping.received + ping.duplicates);
        printf("round-trip min/avg/max = %lu.%lu/%lu.%lu/%lu.%lu ms\n", ping.rtt_min / 10,
               ping.rtt_min % 10, avg / 10, avg % 10, ping.rtt_max / 10, ping.rtt_max % 10);
    }
    if (ping.options & OPT_STATS_FILES) {
        write_stats(ping.transmitted ? 1 : -1);
        remove_file(ping_pid_file, FILE_OP_FORCE);
    }
    zx_fflush_stdout_and_exit(ping.received ? 0 : 1);
}

void send_request()
{
    const std::size_t size = static_cast<std::size_t>(ping.data_size) + 8;
    const auto seq = static_cast<std::uint16_t>(ping.transmitted);
    ++ping.transmitted;
    set_duplicate_bit(seq, false);
    struct timeval now;
    gettimeofday(&now, nullptr);
    zx::build_echo_request({ping.packet, size}, ping.identifier, seq,
                           static_cast<std::uint32_t>(now.tv_sec),
                           static_cast<std::uint32_t>(now.tv_usec));
    ssize_t sent = sendto(ping.sock, ping.packet, size, 0,
                          reinterpret_cast<const struct sockaddr*>(&ping.destination),
                          sizeof ping.destination);
    if (ping.one_shot) {
        close(ping.sock);
        zx_fflush_stdout_and_exit(0);
    }
    if (sent < 0)
        zx_perror_msg_and_die("sendto");
    if (static_cast<std::size_t>(sent) != size)
        zx_error_msg_and_die("ping wrote %d chars; %d expected", static_cast<int>(sent),
                             static_cast<int>(size));
    if (ping.count == 0 || ping.transmitted < ping.count) {
        alarm(1);
    } else {
        finishing = 1;
        alarm(10);
    }
}

// 0.1 ms units from the send time in a reply to now (0 when the clock went back).
unsigned long round_trip(const zx::icmp_reply& r, const struct timeval& now)
{
    long sec = static_cast<long>(static_cast<std::uint32_t>(now.tv_sec) - r.seconds);
    long usec = static_cast<long>(now.tv_usec) - static_cast<long>(r.microseconds);
    if (usec < 0) {
        --sec;
        usec += 1000000;
    }
    if (sec < 0 || usec < 0 || usec >= 1000000)
        return 0;
    return static_cast<unsigned long>(sec) * 10000 + static_cast<unsigned long>(usec) / 100;
}

void handle_packet(std::size_t length, const struct sockaddr_in& from)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    zx::icmp_reply r;
    switch (zx::decode_icmp_packet({ping.reply, length}, static_cast<std::size_t>(ping.data_size),
                                   ping.identifier, r)) {
    case zx::icmp_result::too_short:
    case zx::icmp_result::not_ours:
    case zx::icmp_result::echo_request:
        return;
    case zx::icmp_result::other_type:
        zx_error_msg("Warning: Got ICMP %d (%s)", static_cast<int>(r.type),
                     zx::icmp_type_name(r.type));
        return;
    case zx::icmp_result::echo_reply:
        break;
    }
    unsigned long rtt = 0;
    if (r.has_time) {
        rtt = round_trip(r, now);
        ping.rtt_sum += rtt;
        if (rtt < ping.rtt_min)
            ping.rtt_min = rtt;
        if (rtt > ping.rtt_max)
            ping.rtt_max = rtt;
    }
    const bool duplicate = duplicate_bit(r.sequence);
    if (duplicate) {
        ++ping.duplicates;
    } else {
        ++ping.received;
        set_duplicate_bit(r.sequence, true);
    }
    if (ping.options & OPT_STATS_FILES) {
        write_stats(0);
        usleep(1);
    }
    if (ping.options & OPT_QUIET)
        return;
    printf("%d bytes from %s: icmp_seq=%u", static_cast<int>(r.data_bytes),
           inet_ntoa(from.sin_addr), static_cast<unsigned>(r.sequence));
    printf(" ttl=%d", static_cast<int>(r.ttl));
    if (r.has_time)
        printf(" time=%lu.%lu ms", rtt / 10, rtt % 10);
    if (duplicate)
        fputs(" (DUP!)", stdout);
    putchar('\n');
    fflush(stdout);
}

[[noreturn]] void ping_loop(const sigset_t& waiting_mask)
{
    struct pollfd pfd{ping.sock, POLLIN, 0};
    for (;;) {
        if (interrupt_seen)
            summary();
        if (alarm_seen) {
            alarm_seen = 0;
            if (finishing)
                summary();
            send_request();
        }
        // The signals are blocked except while waiting here, so none slips in between
        // the test of the flags and the wait.
        if (ppoll(&pfd, 1, nullptr, &waiting_mask) < 0)
            continue;
        struct sockaddr_in from{};
        socklen_t fromlen = sizeof from;
        ssize_t n = recvfrom(ping.sock, ping.reply, ping.reply_size, MSG_DONTWAIT,
                             reinterpret_cast<struct sockaddr*>(&from), &fromlen);
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN)
                zx_perror_msg("recvfrom");
            continue;
        }
        handle_packet(static_cast<std::size_t>(n), from);
        if (ping.count && ping.received >= ping.count)
            summary();
    }
}

} // namespace

int ping_main(int argc, char** argv)
{
    ping = ping_state{};
    ping.data_size = DEFAULT_DATA_SIZE;
    ping.count = 4;
    ping.rtt_min = ULONG_MAX;
    alarm_seen = 0;
    interrupt_seen = 0;
    finishing = 0;

    --argc;
    ++argv;
    while (argc >= 1 && argv[0][0] == '-') {
        switch (argv[0][1]) {
        case 'c':
            if (--argc <= 0)
                zx_show_usage();
            ping.count = atoi(*++argv);
            break;
        case 's':
            if (--argc <= 0)
                zx_show_usage();
            ping.data_size = static_cast<int>(zx_xgetularg10_bnd(*++argv, 0, MAX_DATA_SIZE));
            break;
        case 'q':
            ping.options |= OPT_QUIET;
            break;
        case 'l':
            ping.options |= OPT_STATS_FILES;
            break;
        case 'g':
            if (--argc <= 0)
                zx_show_usage();
            ++argv;
            ping.one_shot = 1;
            break;
        default:
            zx_show_usage();
        }
        --argc;
        ++argv;
    }
    if (argc < 1)
        zx_show_usage();

    // The socket first: it needs root, which is given up right after it.
    ping.sock = create_icmp_socket();
    if (setgid(getgid()) != 0)
        zx_perror_msg_and_die("setgid");
    if (ping.options & OPT_STATS_FILES) {
        char text[32];
        snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
        write_service_file(ping_pid_file, text);
    }

    struct hostent* h = xgethostbyname(argv[0]);
    if (h->h_addrtype != AF_INET || h->h_length != 4 || !h->h_addr_list[0])
        zx_error_msg_and_die("unknown address type; only AF_INET is currently supported.");
    ping.destination.sin_family = AF_INET;
    memcpy(&ping.destination.sin_addr, h->h_addr_list[0], 4);
    ping.host_name = zx_xstrdup(h->h_name);
    safe_strncpy(ping.address_text, inet_ntoa(ping.destination.sin_addr),
                 sizeof ping.address_text);
    ping.identifier = static_cast<std::uint16_t>(getpid() & 0xFFFF);

    int one = 1, rcvbuf = 49152;
    (void)setsockopt(ping.sock, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    (void)setsockopt(ping.sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);

    ping.packet = static_cast<unsigned char*>(xmalloc(static_cast<std::size_t>(ping.data_size) + 8));
    ping.reply_size = static_cast<std::size_t>(ping.data_size) + 136;
    ping.reply = static_cast<unsigned char*>(xmalloc(ping.reply_size));

    printf("PING %s (%s): %d data bytes\n", ping.host_name, ping.address_text, ping.data_size);
    fflush(stdout);

    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGALRM);
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGALRM);
    install(SIGINT, on_interrupt);
    install(SIGALRM, on_alarm);
    send_request();
    ping_loop(waiting);
}

// syslogd: the system log daemon. Receives messages on the local datagram socket
// /var/log/log, labels and filters them by priority, and writes each one to the log file
// (with a record lock on its first byte) or into the shared log ring, and with -R sends
// it to a remote log host over UDP. Its signal handlers only set flags: the wait of the
// main loop is the one place where signals arrive, and the loop records the MARK line or
// runs the exit sequence.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/select.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/device.h"
#include "common/inet.h"
#include "common/numbers.h"
#include "common/opt_bit.h"
#include "common/xfuncs.h"
#include "logging/log_ring.h"
#include "logging/syslog_names.h"
#include "platform/name_service.h"

namespace {

constexpr char options[] = "m:nO:s:Sb:BAR:l:r:LC::";
constexpr auto opt_n = zx::opt_bit(options, 'n');
constexpr auto opt_B = zx::opt_bit(options, 'B');
constexpr auto opt_A = zx::opt_bit(options, 'A');
constexpr auto opt_R = zx::opt_bit(options, 'R');
constexpr auto opt_L = zx::opt_bit(options, 'L');
constexpr auto opt_C = zx::opt_bit(options, 'C');

constexpr char default_socket_path[] = "/var/log/log";
constexpr char pid_file_dir[] = "/var/run/";
constexpr char remote_marker[] = "[SysLog]: ";
// The receive buffer: only as much of it as a datagram fills is ever touched.
constinit char datagram[65536];
// The largest -C size in KiB whose size in bytes still fits an int32.
constexpr unsigned long ring_kib_max = 0x7fffffffUL / 1024;

// Set once from the command line.
constinit unsigned option_flags = 0;
constinit int mark_interval = 3600;                  // seconds; 0: no MARK lines
constinit const char* log_file_path = "/var/log/messages";
constinit int local_level = -1;
constinit int remote_level = -1;
constinit const char* remote_host = nullptr;
constinit int remote_port = 514;                     // host byte order
constinit int ring_segment_bytes = zx::log_ring_default_bytes;

constinit char local_host_name[64];
constinit char socket_path[PATH_MAX];
constinit char last_label[20];
constinit int remote_fd = -1;
constinit sockaddr_in remote_address{};
constinit int ring_shm_id = -1;
constinit int ring_sem_id = -1;
constinit char* ring_segment = nullptr;
constinit zx::log_ring_writer ring_writer{};

volatile sig_atomic_t mark_due = 0;
volatile sig_atomic_t exit_due = 0;

void on_alarm(int) { mark_due = 1; }
void on_exit_signal(int) { exit_due = 1; }

bool has(unsigned bit) { return (option_flags & bit) != 0; }

// --- the ring ------------------------------------------------------------------------
// A leftover object under the ring's key is reused only when it is our own and large
// enough; one that another user owns, or a smaller one, is removed and made anew.
int ring_get_segment()
{
    const int flags = IPC_CREAT | IPC_EXCL | zx::log_ring_segment_mode;
    int id = shmget(zx::log_ring_key, ring_segment_bytes, flags);
    if (id >= 0 || errno != EEXIST)
        return id;
    id = shmget(zx::log_ring_key, 0, 0);
    shmid_ds info;
    if (id < 0 || shmctl(id, IPC_STAT, &info) < 0)
        return -1;
    if (info.shm_perm.uid == geteuid() &&
        info.shm_segsz >= static_cast<size_t>(ring_segment_bytes)) {
        info.shm_perm.mode = zx::log_ring_segment_mode;
        shmctl(id, IPC_SET, &info);
        return id;
    }
    shmctl(id, IPC_RMID, nullptr);
    return shmget(zx::log_ring_key, ring_segment_bytes, flags);
}

// The fourth argument of semctl, which the program defines.
union semctl_arg {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

int ring_get_semaphores()
{
    const int flags = IPC_CREAT | IPC_EXCL | zx::log_ring_semaphore_mode;
    int id = semget(zx::log_ring_key, 2, flags);
    if (id >= 0 || errno != EEXIST)
        return id;
    id = semget(zx::log_ring_key, 0, 0);
    semid_ds info;
    semctl_arg arg;
    arg.buf = &info;
    if (id < 0 || semctl(id, 0, IPC_STAT, arg) < 0)
        return -1;
    if (info.sem_perm.uid == geteuid() && info.sem_nsems >= 2) {
        info.sem_perm.mode = zx::log_ring_semaphore_mode;
        semctl(id, 0, IPC_SET, arg);
        // a writer or reader of an earlier run may have died holding its count
        unsigned short zeros[2] = {0, 0};
        arg.array = zeros;
        semctl(id, 0, SETALL, arg);
        return id;
    }
    semctl(id, 0, IPC_RMID);
    return semget(zx::log_ring_key, 2, flags);
}

void ring_create()
{
    if (ring_segment) {
        puts("Buffer already allocated just grab the semaphore?");
        return;
    }
    ring_shm_id = ring_get_segment();
    if (ring_shm_id < 0)
        zx_perror_msg_and_die("shmget");
    void* at = shmat(ring_shm_id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1))
        zx_perror_msg_and_die("shmat");
    ring_segment = static_cast<char*>(at);
    ring_writer.data = ring_segment + zx::log_ring_header_bytes;
    ring_writer.h = {ring_segment_bytes - zx::log_ring_overhead, 0, 0};
    zx::log_ring_store_header(ring_segment, ring_writer.h);
    ring_sem_id = ring_get_semaphores();
    if (ring_sem_id < 0)
        zx_perror_msg_and_die("semget");
}

void ring_semop(const sembuf* ops, size_t count, const char* name)
{
    sembuf copy[3];
    std::memcpy(copy, ops, count * sizeof *ops);
    while (semop(ring_sem_id, copy, count) < 0) {
        if (errno != EINTR)
            zx_perror_msg_and_die("%s", name);
    }
}

void ring_append(const char* text)
{
    ring_semop(zx::SMwdn, 3, "semop[SMwdn]");
    switch (zx::log_ring_store(ring_writer, text, std::strlen(text))) {
    case zx::ring_append::ok:
        break;
    case zx::ring_append::no_terminator:
        puts("Weird! Can't find the terminator token??? ");
        break;
    case zx::ring_append::no_terminator_wrap:
        puts("Weird! Can't find the terminator token from the beginning??? ");
        break;
    }
    fflush(stdout);
    zx::log_ring_store_header(ring_segment, ring_writer.h);
    ring_semop(zx::SMwup, 1, "semop[SMwup]");
}

void ring_destroy()
{
    puts("Exiting Syslogd!");
    fflush(stdout);
    if (ring_shm_id >= 0) {
        if (ring_segment)
            shmdt(ring_segment);
        shmctl(ring_shm_id, IPC_RMID, nullptr);
        ring_segment = nullptr;
        ring_shm_id = -1;
    }
    if (ring_sem_id >= 0) {
        semctl(ring_sem_id, 0, IPC_RMID);
        ring_sem_id = -1;
    }
}

// --- the local writer ------------------------------------------------------------------
void write_to_console_or_stderr(const char* text, size_t len)
{
    // (appending: a console that is a file keeps every line)
    int fd = open("/dev/console", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_APPEND);
    if (fd >= 0) {
        ssize_t w = zx_full_write(fd, text, len);
        close(fd);
        if (w == static_cast<ssize_t>(len))
            return;
    }
    fputs("Bummer, can't print: ", stderr);
    fwrite(text, 1, len, stderr);
    fflush(stderr);
}

// Appends the whole line under the lock, or nothing: a write the disk cannot hold is
// taken back, and the line goes to the console instead.
bool write_to_file(const char* text, size_t len)
{
    int fd = device_open(log_file_path, O_WRONLY | O_CREAT | O_NOCTTY | O_APPEND | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    while (fcntl(fd, F_SETLKW, &lock) < 0 && errno == EINTR) {
    }
    size_t done = 0;
    while (done < len) {
        const ssize_t w = write(fd, text + done, len - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
    const bool whole = done == len;
    struct stat st;
    // under the lock nobody else appended: the part that went in is taken out again
    if (!whole && done > 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        ftruncate(fd, st.st_size - static_cast<off_t>(done)) < 0) {
        // the part stays; the whole line still goes to the console
    }
    lock.l_type = F_UNLCK;
    fcntl(fd, F_SETLK, &lock);
    close(fd);
    return whole;
}

void write_local(const char* fmt, ...) ZX_PRINTF(1, 2);
void write_local(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (has(opt_C) && ring_segment) {
        char line[1024];
        int n = vsnprintf(line, 1023, fmt, ap);
        va_end(ap);
        // at most 1022 characters; a cut line keeps its line end
        if (n > 1022)
            line[1021] = '\n';
        ring_append(line);
        return;
    }
    char line[1280];
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    if (static_cast<size_t>(n) >= sizeof line)
        line[len - 1] = '\n';
    if (!write_to_file(line, len))
        write_to_console_or_stderr(line, len);
}

// --- remote logging --------------------------------------------------------------------
// Opens the UDP socket to the log host. At start-up a host that does not resolve ends
// the daemon; later it only costs the message at hand, and the next one tries again.
void remote_open(bool at_start_up)
{
    std::memset(&remote_address, 0, sizeof remote_address);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        if (!has(opt_L) && !has(opt_C))
            zx_error_msg_and_die("cannot create socket");
        zx_perror_msg("cannot create socket");
        return;
    }
    zx_platform_name_service_init();
    hostent* host = at_start_up ? xgethostbyname(remote_host) : gethostbyname(remote_host);
    if (!host || host->h_addrtype != AF_INET || !host->h_addr_list[0]) {
        if (at_start_up) {
            h_errno = NO_DATA;
            zx_herror_msg_and_die("%s", remote_host);
        }
        close(fd);
        return;
    }
    remote_address.sin_family = AF_INET;
    std::memcpy(&remote_address.sin_addr, host->h_addr_list[0], sizeof remote_address.sin_addr);
    remote_address.sin_port = htons(static_cast<uint16_t>(remote_port));
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    remote_fd = fd;
    if (has(opt_B)) {
        int on = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
            puts("setsockopt error");
            fflush(stdout);
        }
    }
}

void remote_send(int pri, const char* text)
{
    if (remote_fd < 0)
        remote_open(false);
    if (remote_fd < 0)
        return;
    char datagram[1025];
    int n;
    if (has(opt_A)) {
        n = snprintf(datagram, sizeof datagram, "<%d> %s", pri, text);
    } else {
        const char* marker = std::strstr(text, remote_marker);
        if (!marker)
            return;
        n = snprintf(datagram, sizeof datagram, "<%d>%s", pri, marker + sizeof remote_marker - 1);
    }
    if (n < 0)
        return;
    size_t len = static_cast<size_t>(n) < sizeof datagram ? static_cast<size_t>(n) : sizeof datagram - 1;
    // An interrupted send is tried again after 1, 2, 4 and 8 seconds; other failures
    // (the host refused, no route) drop the datagram.
    unsigned pause = 1;
    while (sendto(remote_fd, datagram, len, 0, reinterpret_cast<const sockaddr*>(&remote_address),
                  sizeof remote_address) < 0 && errno == EINTR && pause <= 8) {
        sleep(pause);
        pause *= 2;
    }
}

// --- recording ---------------------------------------------------------------------------
bool looks_like_timestamp(const char* text)
{
    // "Mmm dd hh:mm:ss " (the length check: none of the bytes up to 15 is the NUL)
    return std::strlen(text) >= 16 && text[3] == ' ' && text[6] == ' ' && text[9] == ':' &&
           text[12] == ':' && text[15] == ' ';
}

// keep_label: a "<" without digits: the previous label stays and no filter applies.
void record_message(int pri, const char* text, bool keep_label = false)
{
    bool local_ok = true;
    if (!keep_label) {
        const char* facility = zx::syslog_name_of(facilitynames, pri & zx::syslog_facility_mask);
        const char* level = zx::syslog_name_of(prioritynames, pri & zx::syslog_level_mask);
        if (facility && level)
            snprintf(last_label, sizeof last_label, "%s.%s", facility, level);
        else
            snprintf(last_label, sizeof last_label, "<%d>", pri);
        const int v = pri & zx::syslog_level_mask;
        if (v > local_level) {
            if (v > remote_level)
                return;
            local_ok = false;
        }
    }
    char stamp[16];
    if (looks_like_timestamp(text)) {
        std::memcpy(stamp, text, 15);
        text += 16;
    } else {
        time_t now = time(nullptr);
        std::memcpy(stamp, ctime(&now) + 4, 15);
    }
    stamp[15] = '\0';
    if (has(opt_R))
        remote_send(pri, text);
    if ((has(opt_L) || has(opt_C)) && local_ok) {
        const int count = static_cast<int>(std::strlen(stamp) + std::strlen(local_host_name) +
                                           std::strlen(last_label) + std::strlen(text)) + 9;
        write_local("%s %s %s %s %3i\n", stamp, local_host_name, last_label, text, count);
    }
}

void split_datagram(const char* buffer, size_t length)
{
    zx::syslog_message message;
    size_t pos = 0;
    bool continued = false;
    while (pos < length) {
        zx::parse_syslog_message(buffer, length, &pos, &message, continued);
        continued = message.cut;
        record_message(message.pri, message.text, message.kind == zx::syslog_priority::no_digits);
    }
}

[[noreturn]] void exit_sequence()
{
    record_message(40, "System log daemon exiting.");
    unlink(socket_path);
    char pid_file[64];
    snprintf(pid_file, sizeof pid_file, "%s%s.pid", pid_file_dir, "syslogd");
    unlink(pid_file);
    ring_destroy();
    exit(1);
}

// --- start-up --------------------------------------------------------------------------
int open_log_socket()
{
    // The resolved path is removed only when it is a socket (a leftover of an earlier
    // run); anything else in its place is not ours to remove.
    char resolved[PATH_MAX];
    if (realpath(default_socket_path, resolved)) {
        struct stat st;
        if (lstat(resolved, &st) == 0) {
            if (!S_ISSOCK(st.st_mode))
                zx_error_msg_and_die("Could not connect to socket %s", default_socket_path);
            unlink(resolved);
        }
        safe_strncpy(socket_path, resolved, sizeof socket_path);
    } else {
        safe_strncpy(socket_path, default_socket_path, sizeof socket_path);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(socket_path) >= sizeof address.sun_path)
        zx_error_msg_and_die("Could not connect to socket %s", default_socket_path);
    std::strcpy(address.sun_path, socket_path);
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0)
        zx_error_msg_and_die("Couldn't get file descriptor for socket %s", default_socket_path);
    // Made 0666 by the mask at bind: no chmod through a path someone could swap.
    const mode_t old_mask = umask(0111);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address),
                           static_cast<socklen_t>(std::strlen(socket_path) + 2));
    umask(old_mask);
    if (bound < 0)
        zx_error_msg_and_die("Could not connect to socket %s", default_socket_path);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

int level_of(const char* text)
{
    // the documented forms are 1-7; anything below 0 means the default
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

void parse_options(int argc, char** argv)
{
    int c;
    while ((c = getopt(argc, argv, options)) > 0) {
        switch (c) {
        case 'm':
            mark_interval = static_cast<int>(zx_xgetularg10_bnd(optarg, 0, 0x7fffffff / 60)) * 60;
            break;
        case 'n':
            option_flags |= opt_n;
            break;
        case 'O':
            log_file_path = optarg;
            break;
        case 'S':
            break;
        case 'B':
            option_flags |= opt_B;
            break;
        case 'A':
            option_flags |= opt_A;
            break;
        case 'R': {
            option_flags |= opt_R;
            remote_host = zx_xstrdup(optarg);
            if (char* colon = std::strchr(const_cast<char*>(remote_host), ':')) {
                *colon = '\0';
                remote_port = ntohs(zx_lookup_port(colon + 1, "udp", 514));
            }
            break;
        }
        case 'l':
            local_level = level_of(optarg);
            break;
        case 'r':
            remote_level = level_of(optarg);
            break;
        case 'L':
            option_flags |= opt_L;
            break;
        case 'C':
            option_flags |= opt_C;
            if (optarg) {
                const unsigned long kib = zx_xgetularg10_bnd(optarg, 0, ring_kib_max);
                if (kib >= 4)
                    ring_segment_bytes = static_cast<int>(kib * 1024);
            }
            break;
        default:   // -s, -b and anything unknown
            zx_show_usage();
        }
    }
}

} // namespace

int syslogd_main(int argc, char** argv)
{
    parse_options(argc, argv);
    if (!has(opt_R))
        option_flags |= opt_L;

    gethostname(local_host_name, sizeof local_host_name - 1);
    local_host_name[sizeof local_host_name - 1] = '\0';
    if (char* dot = std::strchr(local_host_name, '.'))
        *dot = '\0';
    umask(0);

    if (!has(opt_n) && daemon(0, 1) < 0)
        zx_perror_msg_and_die("daemon");

    // Handlers only set flags. The signals are held except while the loop waits, so
    // each one interrupts that wait and nothing else.
    static constexpr int exit_signals[] = {SIGINT, SIGTERM, SIGQUIT};
    sigset_t held, waiting;
    sigemptyset(&held);
    for (int sig : exit_signals)
        sigaddset(&held, sig);
    sigaddset(&held, SIGALRM);
    sigprocmask(SIG_BLOCK, &held, &waiting);
    for (int sig : exit_signals)
        sigdelset(&waiting, sig);
    sigdelset(&waiting, SIGALRM);
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_exit_signal;
    for (int sig : exit_signals)
        sigaction(sig, &action, nullptr);
    action.sa_handler = on_alarm;
    sigaction(SIGALRM, &action, nullptr);
    signal(SIGHUP, SIG_IGN);
    signal(SIGCHLD, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    alarm(static_cast<unsigned>(mark_interval));

    const int sock = open_log_socket();
    if (has(opt_C))
        ring_create();
    if (has(opt_R))
        remote_open(true);
    if (local_level < 0)
        local_level = 7;
    if (remote_level < 0)
        remote_level = 3;

    record_message(40, "MRV71820  started: Zentrix v1.00 (2014.09.24-02:53+0000)");

    for (;;) {
        if (exit_due)
            exit_sequence();
        if (mark_due) {
            mark_due = 0;
            if (mark_interval > 0) {
                record_message(46, "-- MARK --");
                alarm(static_cast<unsigned>(mark_interval));
            }
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(sock, &readable);
        if (pselect(sock + 1, &readable, nullptr, nullptr, nullptr, &waiting) < 0) {
            if (errno == EINTR)
                continue;
            zx_perror_msg_and_die("select error");
        }
        // What has queued up is taken in one go (a bounded number, so that a signal
        // waits no longer than that), each datagram whole up to 64 KiB: a message
        // longer than a line becomes several lines.
        for (int taken = 0; taken < 32; ++taken) {
            const ssize_t n = recv(sock, datagram, sizeof datagram, MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    break;
                zx_perror_msg_and_die("UNIX socket error");
            }
            // a datagram of length 0 holds no message
            split_datagram(datagram, static_cast<size_t>(n) < sizeof datagram
                                         ? static_cast<size_t>(n) : sizeof datagram);
        }
    }
}

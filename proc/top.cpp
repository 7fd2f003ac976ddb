// top: every few seconds a screen of memory use, load and the busiest processes. On a
// terminal it reads keys between screens: q ends it, and so does an interrupt, with the
// terminal's modes given back either way.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "common/getopt_ulflags.h"
#include "common/procps.h"
#include "common/xfuncs.h"
#include "proc/proc.h"

namespace {

// One process of the previous snapshot.
struct cpu_history {
    unsigned long total; // utime + stime
    int pid;
    unsigned long utime;
    unsigned long stime;
};

constexpr int max_lines = 25 - 5;

constinit long hertz = 0;
constinit cpu_history* history = nullptr; // sorted by pid
constinit size_t history_count = 0;
constinit timeval previous_snapshot = {};

// The terminal: its modes before top changed them, and whether it did.
constinit termios saved_modes = {};
constinit bool modes_changed = false;
constinit volatile sig_atomic_t stop_signal = 0;
// The signal mask to wait in: the stop signals are blocked everywhere else, so that one
// arriving just before the wait is not left until the wait ends.
constinit sigset_t wait_mask = {};

void restore_terminal()
{
    if (modes_changed) {
        modes_changed = false;
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    }
}

void on_stop_signal(int signo) { stop_signal = signo; }

// Keys without Enter and without echo; the interrupt key still interrupts.
void setup_terminal()
{
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigset_t caught;
    sigemptyset(&caught);
    // A signal ignored from the start (top run in the background by a script) stays so.
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old;
        if (sigaction(signo, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            sigaction(signo, &sa, nullptr);
            sigaddset(&caught, signo);
        }
    }
    sigprocmask(SIG_BLOCK, &caught, &wait_mask);
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_modes) != 0)
        return;
    termios modes = saved_modes;
    modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0)
        return;
    modes_changed = true;
    // Every way out through exit(), the fatal diagnostics included, gives the modes back.
    std::atexit(restore_terminal);
}

// Ends the program as the signal would have, after the terminal is set back.
[[noreturn]] void die_of_signal(int signo)
{
    std::fflush(stdout);
    restore_terminal();
    std::signal(signo, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signo);
    _exit(128 + signo);
}

// Waits `seconds`, reading keys from the terminal meanwhile: q ends top. The stop
// signals get in only here (a wait of 0 still lets them in).
void wait_interval(long seconds)
{
    static bool keys_open = true;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long deadline = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + seconds * 1000LL;
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = deadline - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
        if (left < 0)
            left = 0;
        pollfd pfd = {STDIN_FILENO, POLLIN, 0};
        bool reading = modes_changed && keys_open;
        timespec wait = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
        int ready = ::ppoll(&pfd, reading ? 1 : 0, &wait, &wait_mask);
        if (stop_signal)
            die_of_signal(stop_signal);
        if (ready > 0 && reading) {
            char key;
            ssize_t n = ::read(STDIN_FILENO, &key, 1);
            if (n == 0 || (n < 0 && errno != EINTR))
                keys_open = false; // the terminal hung up: just wait
            if (n > 0 && (key == 'q' || key == 'Q'))
                zx_fflush_stdout_and_exit(0);
        }
        if (left == 0)
            return;
    }
}

// One read of at most 79 bytes from the start of an open /proc file.
void read_from_start(int fd, const char* name, char* buf)
{
    ssize_t n = -1;
    if (lseek(fd, 0, SEEK_SET) == 0)
        n = safe_read(fd, buf, 79);
    if (n < 0)
        zx_perror_msg_and_die("%s", name);
    buf[n] = '\0';
}

int open_proc_file(const char* name)
{
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        zx_perror_msg_and_die("/proc not be mounted?");
    return fd;
}

// The clock-tick rate, from how far the CPU counters moved in the time since boot.
void measure_tick_rate()
{
    long cpus = sysconf(_SC_NPROCESSORS_CONF);
    if (cpus < 1)
        cpus = 1;
    int uptime_fd = open_proc_file("uptime");
    int stat_fd = open_proc_file("stat");
    char buf[80];
    double up1, up2;
    unsigned long user = 0, nice = 0, system = 0, idle = 0;
    do {
        read_from_start(uptime_fd, "uptime", buf);
        up1 = std::strtod(buf, nullptr);
        read_from_start(stat_fd, "stat", buf);
        if (std::sscanf(buf, "cpu %lu %lu %lu %lu", &user, &nice, &system, &idle) != 4)
            user = nice = system = idle = 0;
        read_from_start(uptime_fd, "uptime", buf);
        up2 = std::strtod(buf, nullptr);
        // No time since boot cannot be divided by: the rate stays the common one.
        if (!(up1 > 0) || !(up2 >= up1)) {
            up1 = up2 = 0;
            break;
        }
    } while (static_cast<long>((up2 - up1) * 1000 / up1) != 0);
    ::close(uptime_fd);
    ::close(stat_fd);
    double seconds = (up1 + up2) / 2;
    long measured = seconds > 0 ? static_cast<long>((user + nice + system + idle) / seconds / static_cast<double>(cpus)) : 0;
    hertz = zx_tick_rate_for(measured);
}

int history_by_pid(const void* a, const void* b)
{
    int x = static_cast<const cpu_history*>(a)->pid, y = static_cast<const cpu_history*>(b)->pid;
    return (x > y) - (x < y);
}

const cpu_history* find_history(int pid)
{
    if (history_count == 0)
        return nullptr;
    cpu_history key = {0, pid, 0, 0};
    return static_cast<const cpu_history*>(
        std::bsearch(&key, history, history_count, sizeof *history, history_by_pid));
}

int compare_records(const void* a, const void* b)
{
    return top_compare(*static_cast<const process_record*>(a), *static_cast<const process_record*>(b));
}

void compute_cpu_shares(process_record* snapshot, size_t count)
{
    timeval now;
    gettimeofday(&now, nullptr);
    double elapsed = static_cast<double>(now.tv_sec - previous_snapshot.tv_sec) +
                     static_cast<double>(now.tv_usec - previous_snapshot.tv_usec) / 1000000.0;
    previous_snapshot = now;

    cpu_history* next = static_cast<cpu_history*>(xmalloc(sizeof(cpu_history) * (count ? count : 1)));
    for (size_t i = 0; i < count; ++i) {
        process_record& p = snapshot[i];
        unsigned long total = p.utime + p.stime;
        unsigned long ticks = total;
        // A process seen before counts what it used since; one whose id was taken
        // anew (its counters went back) counts from its start.
        if (const cpu_history* h = find_history(p.pid); h && h->total <= total)
            ticks = total - h->total;
        p.pcpu = cpu_share(ticks, elapsed, hertz);
        next[i] = {total, p.pid, p.utime, p.stime};
    }
    std::free(history);
    history = next;
    history_count = count;
    std::qsort(history, history_count, sizeof *history, history_by_pid);
    std::qsort(snapshot, count, sizeof *snapshot, compare_records);
}

// A small /proc file whole, NUL-terminated; false when it cannot be read.
bool read_small_file(const char* name, char* buf, size_t size)
{
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = zx_full_read(fd, buf, size - 1);
    ::close(fd);
    if (n < 0)
        return false;
    buf[n] = '\0';
    return true;
}

void show_screen(const process_record* snapshot, size_t count)
{
    static char text[8192];
    mem_report mem;
    if (!read_small_file("meminfo", text, sizeof text) || !parse_meminfo(text, &mem))
        zx_error_msg_and_die("failed to read '%s'", "meminfo");
    float load[3];
    if (!read_small_file("loadavg", text, sizeof text) ||
        std::sscanf(text, "%f %f %f", &load[0], &load[1], &load[2]) != 3)
        zx_error_msg_and_die("failed to read '%s'", "loadavg");

    std::printf("\033[H\033[JMem: %luK used, %luK free, %luK shrd, %luK buff, %luK cached\n",
                mem.used, mem.free, mem.shared, mem.buffers, mem.cached);
    std::printf("Load average: %.2f, %.2f, %.2f    (State: S=sleeping R=running, W=waiting)\n",
                static_cast<double>(load[0]), static_cast<double>(load[1]), static_cast<double>(load[2]));
    std::fputs("\n\033[7m  PID USER     STATUS   RSS  PPID %CPU %MEM COMMAND\033[0m\n", stdout);
    for (size_t i = 0; i < count; ++i) {
        const process_record& p = snapshot[i];
        unsigned share = mem_share(p.rss, mem.total);
        char size[16];
        if (p.rss > 10240)
            std::snprintf(size, sizeof size, "%6ldM", p.rss / 1024);
        else
            std::snprintf(size, sizeof size, "%7ld", p.rss);
        std::printf("%5d %-8s %s  %s %5d %2d.%d %2u.%u %.29s\n", p.pid, p.user, p.state, size, p.ppid,
                    static_cast<int>(p.pcpu / 10), static_cast<int>(p.pcpu % 10), share / 10, share % 10,
                    p.short_cmd);
    }
    zx_xfflush_stdout();
}

} // namespace

long zx_tick_rate_for(long measured)
{
    struct band {
        short low, high, rate;
    };
    static constexpr band bands[] = {
        {30, 34, 32},     {48, 52, 50},     {58, 62, 60},     {63, 65, 64},     {124, 132, 128},
        {195, 204, 200},  {253, 260, 256},  {295, 304, 300},  {393, 408, 400},  {495, 504, 500},
        {595, 604, 600},  {695, 704, 700},  {790, 808, 800},  {895, 904, 900},  {990, 1010, 1000},
        {1015, 1035, 1024}, {1095, 1104, 1100}, {1180, 1220, 1200},
    };
    for (const band& b : bands)
        if (measured >= b.low && measured <= b.high)
            return b.rate;
    return 100;
}

bool parse_meminfo(const char* text, mem_report* out)
{
    *out = {};
    if (std::strncmp(text, "MemTotal:", 9) == 0) {
        struct key {
            const char* name;
            unsigned long* value;
        };
        unsigned long free = 0;
        const key keys[] = {
            {"MemTotal", &out->total}, {"MemFree", &free},      {"MemShared", &out->shared},
            {"Buffers", &out->buffers}, {"Cached", &out->cached},
        };
        for (const char* line = text; *line;) {
            const char* colon = std::strchr(line, ':');
            const char* nl = std::strchr(line, '\n');
            if (colon && (!nl || colon < nl)) {
                size_t len = static_cast<size_t>(colon - line);
                for (const key& k : keys)
                    if (std::strlen(k.name) == len && std::strncmp(line, k.name, len) == 0)
                        *k.value = std::strtoul(colon + 1, nullptr, 10);
            }
            if (!nl)
                break;
            line = nl + 1;
        }
        out->free = free;
        out->used = out->total >= free ? out->total - free : 0;
        return true;
    }
    // The older layout: a header line, then "Mem:" and six byte counts.
    const char* second = std::strchr(text, '\n');
    if (!second)
        return false;
    unsigned long v[6];
    if (std::sscanf(second + 1, "Mem: %lu %lu %lu %lu %lu %lu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    *out = {v[0] / 1024, v[1] / 1024, v[2] / 1024, v[3] / 1024, v[4] / 1024, v[5] / 1024};
    return true;
}

unsigned cpu_share(unsigned long ticks, double elapsed, long rate)
{
    if (ticks == 0)
        return 0;
    // In 64 bits: a long of 32 would wrap after 12 hours of CPU time.
    double tenths = static_cast<double>(1000ULL * ticks / static_cast<unsigned long long>(rate > 0 ? rate : 100));
    if (!(elapsed > 0) || tenths / elapsed >= 999)
        return 999;
    return static_cast<unsigned>(tenths / elapsed);
}

unsigned mem_share(long rss, unsigned long total)
{
    if (total == 0 || rss <= 0)
        return 0;
    unsigned long long share = 1000ULL * static_cast<unsigned long>(rss) / total;
    return share > 999 ? 999 : static_cast<unsigned>(share);
}

int top_compare(const process_record& a, const process_record& b)
{
    if (a.pcpu != b.pcpu)
        return a.pcpu > b.pcpu ? -1 : 1;
    if (a.rss != b.rss)
        return a.rss > b.rss ? -1 : 1;
    unsigned long ta = a.utime + a.stime, tb = b.utime + b.stime;
    if (ta != tb)
        return ta > tb ? -1 : 1;
    return 0;
}

int top_main(int argc, char** argv)
{
    char* delay = nullptr;
    long interval = 5;
    if (zx_getopt_ulflags(argc, argv, "d:", &delay) & zx::opt_bit("d:", 'd')) {
        interval = std::atoi(delay);
        if (interval < 0)
            interval = 0; // a negative wait would be for ever
    }
    if (chdir("/proc") != 0)
        zx_perror_msg_and_die("chdir('/proc')");
    setup_terminal();

    for (;;) {
        process_record* snapshot = nullptr;
        size_t count = 0, capacity = 0;
        while (process_record* p = procps_scan(0)) {
            if (count == capacity) {
                capacity = capacity ? capacity * 2 : 64;
                snapshot = static_cast<process_record*>(xrealloc(snapshot, capacity * sizeof *snapshot));
            }
            snapshot[count++] = *p;
        }
        if (count == 0)
            zx_perror_msg_and_die("scandir('/proc')");
        if (hertz == 0) {
            measure_tick_rate();
            compute_cpu_shares(snapshot, count);
            std::free(snapshot);
            wait_interval(1);
            continue;
        }
        compute_cpu_shares(snapshot, count);
        show_screen(snapshot, count < max_lines ? count : max_lines);
        std::free(snapshot);
        wait_interval(interval);
    }
}

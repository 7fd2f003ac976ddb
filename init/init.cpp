// init (and linuxrc): process 1. Settles the console, reads the table of actions from
// /etc/inittab, runs the boot entries, keeps the console shells running, and on signals
// runs the shutdown entries and halts, powers off or reboots.
//
// Signals only set flags. Outside the few places where init waits (the one-second sleep
// and the waits for children) every signal it handles is blocked, and each wait unblocks
// them atomically (ppoll), so a signal is never lost between a test of the flags and the
// wait, and the list of entries never changes under a walk over it. A walk checks the
// flags between two entries: what ends this run of init (halt, power-off, reboot, and a
// restart before the main loop) happens at once, a reload or the Ctrl-Alt-Del group runs
// there and the walk then starts again from the head of the list.
#include "init/init.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/serial.h>
#include <linux/vt.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include "common/device.h"
#include "common/diag.h"
#include "common/handle.h"
#include "common/xfuncs.h"
#include "platform/reboot.h"

namespace {

// Where a message goes.
enum : int { INIT_LOG = 1, INIT_CONSOLE = 2, INIT_BOTH = 3 };

struct inittab_entry {
    pid_t pid;            // the child running for this entry, 0 when none
    char command[256];
    char terminal[32];    // never empty: an empty id means the console
    inittab_entry* next;
    int action;           // exactly one action bit
};

constexpr char inittab_path[] = "/etc/inittab";

constinit inittab_entry* inittab_list = nullptr;
constinit char console_path[32] = "/dev/console";

// Set by the signal handlers, cleared where the loop acts on them.
volatile sig_atomic_t got_cont = 0;
volatile sig_atomic_t got_hup = 0;
volatile sig_atomic_t got_usr1 = 0;
volatile sig_atomic_t got_usr2 = 0;
volatile sig_atomic_t got_int = 0;
volatile sig_atomic_t got_term = 0;
volatile sig_atomic_t got_chld = 0;

constinit bool in_main_loop = false;   // SIGHUP means restart until then, reload after
constinit bool shutting_down = false;  // the shutdown sequence has begun
constinit bool in_deferred = false;    // a reload or the Ctrl-Alt-Del group is running

constinit sigset_t original_mask = {};  // the mask init was started with; children get it
constinit sigset_t wait_mask = {};      // the mask while init waits: the handled ones open

constexpr int handled_signals[] = {SIGHUP, SIGUSR1, SIGUSR2, SIGINT, SIGTERM, SIGCHLD};

// Sends on a non-blocking socket; while the reader's queue is full, waits for room for
// at most about a quarter of a second in all.
void send_within_a_moment(int fd, const char* data, std::size_t len)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (send(fd, data, len, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0 || (errno != EAGAIN && errno != EINTR))
            return;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= 250)
            return;
        struct pollfd p = {fd, POLLOUT, 0};
        (void)poll(&p, 1, static_cast<int>(250 - spent));
    }
}

// One message to the system log, as syslog(3) with openlog(name, 0, LOG_DAEMON) and
// LOG_INFO would send it ("<30>Mmm dd hh:mm:ss init: text"), except that it does not
// wait for long: a log reader that has stopped reading (syslogd stopped, or stuck on a
// full disk) would otherwise hold process 1 in the send once its queue is full, and
// nothing would be reaped or restarted. A burst that fills the queue waits a moment for
// the reader; a message that still finds no room is dropped.
void send_to_log(const char* text)
{
    char datagram[1120];
    time_t now = time(nullptr);
    struct tm tm;
    char stamp[32] = "";
    if (localtime_r(&now, &tm))
        strftime(stamp, sizeof stamp, "%h %e %T ", &tm);
    int n = std::snprintf(datagram, sizeof datagram, "<%d>%s%s: %s", LOG_DAEMON | LOG_INFO, stamp,
                          zx_applet_name, text);
    if (n < 0)
        return;
    std::size_t len = static_cast<std::size_t>(n) < sizeof datagram ? n : sizeof datagram - 1;
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    safe_strncpy(addr.sun_path, "/dev/log", sizeof addr.sun_path);
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        zx::unique_fd fd(socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd)
            return;
        if (connect(fd.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) {
            // A stream reader takes the message with its NUL as the end.
            send_within_a_moment(fd.get(), datagram, type == SOCK_STREAM ? len + 1 : len);
            return;
        }
        if (errno != EPROTOTYPE)
            return;
    }
}

// The console is opened non-blocking, so that a line held by flow control never holds
// init. But a non-blocking write to a terminal also fails (EAGAIN, nothing written)
// while another process is inside its own write to it: when init and a few children
// report at once, most of their lines would be lost. A write that would block is tried
// again for a moment (about 0.2 s) before the rest of the line is given up.
void console_write(int fd, const char* p, std::size_t len)
{
    const struct timespec pause = {0, 2 * 1000 * 1000};
    int waits = 0;
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n > 0) {
            p += n;
            len -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && ++waits <= 100) {
            nanosleep(&pause, nullptr);
        } else {
            return;
        }
    }
}

// Formats a message and sends it to the system log, the console or both.
void init_log(int where, const char* fmt, ...) ZX_PRINTF(2, 3);
void init_log(int where, const char* fmt, ...)
{
    char msg[1024];
    msg[0] = '\r';
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(msg + 1, sizeof msg - 2, fmt, ap);   // at most 1021 characters
    va_end(ap);
    n = n < 0 ? 0 : n > 1021 ? 1021 : n;
    if (where & INIT_LOG)
        send_to_log(msg);
    if (where & INIT_CONSOLE) {
        msg[1 + n] = '\n';
        msg[2 + n] = '\0';
        zx::unique_fd fd(device_open("/dev/console", O_WRONLY | O_NOCTTY | O_NONBLOCK));
        if (fd)
            console_write(fd.get(), msg, static_cast<std::size_t>(n) + 2);
    }
}

[[noreturn]] void halt_forever()
{
    for (;;)
        sleep(1);
}

// Kernel reboot commands run in a child, which the parent waits for. A container refuses
// the Ctrl-Alt-Del codes (EINVAL, EPERM): init goes on as if they had been taken.
void init_reboot(int how)
{
    pid_t pid = fork();
    if (pid == 0) {
        int r = zx_platform_reboot(how);
        bool cad = how == static_cast<int>(RB_ENABLE_CAD) || how == static_cast<int>(RB_DISABLE_CAD);
        _exit(r == 0 || (cad && (errno == EINVAL || errno == EPERM)) ? 0 : 1);
    }
    if (pid > 0)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
}

// The terminal modes of the console and of every child's terminal.
void set_term(int fd)
{
    struct termios tty;
    if (tcgetattr(fd, &tty) != 0)
        return;
    tty.c_cc[VINTR] = 3;
    tty.c_cc[VQUIT] = 28;
    tty.c_cc[VERASE] = 127;
    tty.c_cc[VKILL] = 21;
    tty.c_cc[VEOF] = 4;
    tty.c_cc[VSTART] = 17;
    tty.c_cc[VSTOP] = 19;
    tty.c_cc[VSUSP] = 26;
    tty.c_line = 0;
    tty.c_cflag &= CBAUD | CBAUDEX | CSIZE | CSTOPB | PARENB | PARODD;
    tty.c_cflag |= CREAD | HUPCL | CLOCAL;
    tty.c_iflag = ICRNL | IXON | IXOFF;
    tty.c_oflag = OPOST | ONLCR;
    tty.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    tcsetattr(fd, TCSANOW, &tty);
}

// Finds the console's path and sets TERM to suit it.
void console_init()
{
    struct serial_struct sr;
    struct vt_stat vt;
    static const char* const fallbacks[] = {"/dev/console", "/dev/tty0"};
    unsigned tried = 0;
    const char* s = std::getenv("CONSOLE");
    if (!s)
        s = std::getenv("console");
    if (s) {
        safe_strncpy(console_path, s, sizeof console_path);
    } else if (ioctl(0, TIOCGSERIAL, &sr) == 0) {
        std::snprintf(console_path, sizeof console_path, "/dev/ttyS%d", sr.line);
    } else if (ioctl(0, VT_GETSTATE, &vt) == 0) {
        std::snprintf(console_path, sizeof console_path, "/dev/tty%d", vt.v_active);
    } else {
        safe_strncpy(console_path, "/dev/console", sizeof console_path);
        tried = 1;
    }
    int fd;
    while ((fd = open(console_path, O_RDONLY | O_NONBLOCK)) < 0 && tried < 2)
        safe_strncpy(console_path, fallbacks[tried++], sizeof console_path);
    if (fd < 0) {
        safe_strncpy(console_path, "/dev/null", sizeof console_path);
        return;
    }
    static char term_vt102[] = "TERM=vt102";
    static char term_linux[] = "TERM=linux";
    const char* term = std::getenv("TERM");
    if (ioctl(fd, TIOCGSERIAL, &sr) == 0) {
        if (!term || std::strcmp(term, "linux") == 0)
            putenv(term_vt102);
    } else if (!term) {
        putenv(term_linux);
    }
    close(fd);
}

// Total RAM plus swap in KiB.
std::uint32_t memory_total_kib()
{
    struct sysinfo info;
    if (sysinfo(&info) != 0) {
        zx_perror_msg("Error checking free memory");
        return UINT32_MAX;
    }
    return memory_kib_of(info.totalram, info.totalswap, info.mem_unit);
}

void remove_entry(inittab_entry* victim)
{
    for (inittab_entry** link = &inittab_list; *link; link = &(*link)->next) {
        if (*link == victim) {
            *link = victim->next;
            std::free(victim);
            return;
        }
    }
}

void add_inittab_entry(int action, const char* command, const char* terminal)
{
    const char* term = *terminal ? terminal : console_path;
    if (access(term, R_OK | W_OK) != 0)
        return;
    if (action == INIT_ASKFIRST && std::strcmp(term, "/dev/null") == 0)
        return;
    inittab_entry** link = &inittab_list;
    for (; *link; link = &(*link)->next) {
        inittab_entry* e = *link;
        if (std::strcmp(e->command, command) == 0 && std::strcmp(e->terminal, term) == 0) {
            e->action = action;
            return;
        }
    }
    auto* e = static_cast<inittab_entry*>(std::calloc(1, sizeof(inittab_entry)));
    if (!e) {
        init_log(INIT_BOTH, "Memory allocation failure");
        halt_forever();
    }
    safe_strncpy(e->command, command, sizeof e->command);
    safe_strncpy(e->terminal, term, sizeof e->terminal);
    e->action = action;
    *link = e;
}

void add_builtin_table()
{
    add_inittab_entry(INIT_CTRLALTDEL, "/sbin/reboot", "");
    add_inittab_entry(INIT_SHUTDOWN, "/bin/umount -a -r", "");
    add_inittab_entry(INIT_SHUTDOWN, "/sbin/swapoff -a", "");
    add_inittab_entry(INIT_RESTART, "/sbin/init", "");
    add_inittab_entry(INIT_ASKFIRST, zx_default_login_shell, "");
    add_inittab_entry(INIT_ASKFIRST, zx_default_login_shell, "/dev/tty2");
    add_inittab_entry(INIT_ASKFIRST, zx_default_login_shell, "/dev/tty3");
    add_inittab_entry(INIT_ASKFIRST, zx_default_login_shell, "/dev/tty4");
    add_inittab_entry(INIT_SYSINIT, "/etc/init.d/rcS", "");
}

// The line as the messages quote it: the whole line, its line feed cut.
const char* line_for_message(char* buf)
{
    std::size_t len = std::strlen(buf);
    if (len && buf[len - 1] == '\n')
        buf[len - 1] = '\0';
    return buf;
}

void parse_inittab()
{
    FILE* f = std::fopen(inittab_path, "r");
    if (!f) {
        // A table that exists but cannot be read is a fault worth a word; a missing
        // one is the documented way to get the built-in table.
        if (errno != ENOENT && errno != ENOTDIR)
            init_log(INIT_BOTH, "Can't read %s: %m", inittab_path);
        add_builtin_table();
        return;
    }
    char buf[257];
    bool any = false;
    for (;;) {
        inittab_read r = read_inittab_line(f, buf);
        if (r == inittab_read::end)
            break;
        any = true;
        if (r == inittab_read::too_long) {
            // A comment stays a comment however long it is; any other long line is
            // refused whole, never taken in pieces.
            std::size_t start = std::strspn(buf, " \t");
            if (buf[start] != '#')
                init_log(INIT_BOTH, "Bad inittab entry: %s", buf);
            continue;
        }
        inittab_fields fields;
        switch (parse_inittab_line(buf, fields)) {
        case inittab_result::entry:
            add_inittab_entry(fields.action, fields.command, fields.terminal);
            break;
        case inittab_result::skip:
            break;
        case inittab_result::bad:
            init_log(INIT_BOTH, "Bad inittab entry: %s", line_for_message(buf));
            break;
        }
    }
    bool failed = std::ferror(f) != 0;
    int err = errno;
    std::fclose(f);
    if (failed && !any) {
        errno = err;
        init_log(INIT_BOTH, "Can't read %s: %m", inittab_path);
        add_builtin_table();
    }
}

// ---- children --------------------------------------------------------------------

// The message for a terminal a child cannot open.
void report_terminal(const char* terminal)
{
    struct stat st;
    if (stat(terminal, &st) != 0)
        init_log(INIT_BOTH, "device '%s' does not exist.", terminal);
    else
        init_log(INIT_BOTH, "Bummer, can't open %s", terminal);
}

constexpr char shell_metachars[] = "~`!$^&*()=|\\{}[];\"'<>?";

// In the child of a waited-for entry: the command runs in a grandchild, and this process
// takes the terminal back once it has finished, so that init's wait ends only then.
void wait_for_grandchild()
{
    pid_t pid = fork();
    if (pid < 0) {
        init_log(INIT_BOTH, "Can't fork!");
        _exit(1);
    }
    if (pid == 0)
        return;
    signal(SIGINT, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGCHLD, SIG_DFL);
    int status;
    while (waitpid(pid, &status, 0) != pid && errno != ECHILD) {
    }
    if (tcgetpgrp(0) == getpid()) {
        pid_t taker = fork();
        if (taker < 0) {
            init_log(INIT_BOTH, "Can't fork!");
            _exit(1);
        }
        if (taker == 0) {
            setsid();
            ioctl(0, TIOCSCTTY, 1);
            _exit(0);
        }
        while (waitpid(taker, &status, 0) < 0 && errno != ECHILD) {
        }
    }
    _exit(0);
}

[[noreturn]] void exec_entry(const inittab_entry* e)
{
    char buf[sizeof e->command + 5];
    char* argv[sizeof e->command / 2 + 2];
    if (std::strpbrk(e->command, shell_metachars)) {
        std::snprintf(buf, sizeof buf, "exec %s", e->command);
        static char sh[] = "/bin/sh";
        static char dash_c[] = "-c";
        argv[0] = sh;
        argv[1] = dash_c;
        argv[2] = buf;
        argv[3] = nullptr;
    } else {
        safe_strncpy(buf, e->command, sizeof buf);
        int n = 0;
        for (char* word = std::strtok(buf, " \t"); word; word = std::strtok(nullptr, " \t"))
            argv[n++] = word;
        argv[n] = nullptr;
    }
    char* path = argv[0];
    if (path[0] == '-') {
        // A login shell: argv[0] is "-" and the program's last path component.
        ++path;
        const char* base = std::strrchr(path, '/');
        base = base ? base + 1 : path;
        char* login = static_cast<char*>(std::malloc(std::strlen(base) + 2));
        if (login) {
            login[0] = '-';
            std::strcpy(login + 1, base);
            argv[0] = login;
        } else {
            init_log(INIT_BOTH, "%s", zx_msg_memory_exhausted);
            argv[0] = path;
        }
    }
    if (e->action == INIT_ASKFIRST) {
        static const char prompt[] = "\nPlease press Enter to activate this console. ";
        (void)zx_full_write(1, prompt, sizeof prompt - 1);
        char c;
        while (safe_read(0, &c, 1) == 1 && c != '\n') {
        }
    }
    init_log(INIT_LOG, "Starting pid %d, console %s: '%s'", getpid(), e->terminal, path);
    execv(path, argv);
    init_log(INIT_BOTH, "Bummer, could not run '%s': %m", path);
    _exit(255);
}

// Starts the entry's command on its terminal: the child's pid, or negative when fork failed.
pid_t start_entry(const inittab_entry* e)
{
    sigset_t chld, previous;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &previous);
    pid_t pid = fork();
    if (pid != 0) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        return pid;
    }
    close(0);
    close(1);
    close(2);
    for (int sig : {SIGUSR1, SIGUSR2, SIGINT, SIGTERM, SIGHUP, SIGCONT, SIGTSTP, SIGCHLD})
        signal(sig, SIG_DFL);
    sigprocmask(SIG_SETMASK, &original_mask, nullptr);
    setsid();
    if (device_open(e->terminal, O_RDWR) < 0) {
        report_terminal(e->terminal);
        _exit(1);
    }
    set_term(0);
    dup2(0, 1);
    dup2(0, 2);
    if (e->action & INIT_WAITED_FOR)
        wait_for_grandchild();
    exec_entry(e);
}

// ---- signals ---------------------------------------------------------------------

void on_signal(int sig)
{
    switch (sig) {
    case SIGHUP: got_hup = 1; break;
    case SIGUSR1: got_usr1 = 1; break;
    case SIGUSR2: got_usr2 = 1; break;
    case SIGINT: got_int = 1; break;
    case SIGTERM: got_term = 1; break;
    case SIGCHLD: got_chld = 1; break;
    case SIGCONT: got_cont = 1; break;
    default: break;
    }
}

// Stopped by SIGTSTP: stays here until SIGCONT.
void on_stop(int)
{
    int saved = errno;
    got_cont = 0;
    while (!got_cont)
        pause();
    got_cont = 0;
    errno = saved;
}

void install_handlers()
{
    struct sigaction sa = {};
    sa.sa_handler = on_signal;   // no SA_RESTART: a wait returns to look at the flags
    sigemptyset(&sa.sa_mask);
    for (int sig : handled_signals)
        sigaction(sig, &sa, nullptr);
    // The stop and continue handlers are never blocked, so they restart what they
    // interrupt (as signal() installs them): a read of the table goes on unharmed.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &sa, nullptr);
    sa.sa_handler = on_stop;
    sigaction(SIGTSTP, &sa, nullptr);
    sigaction(SIGSTOP, &sa, nullptr);   // refused by the kernel; kept for the table's sake
}

// Blocks the handled signals for good; they open only inside wait_signal.
void block_handled_signals()
{
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : handled_signals)
        sigaddset(&handled, sig);
    sigprocmask(SIG_BLOCK, &handled, &original_mask);
    wait_mask = original_mask;
    for (int sig : handled_signals)
        sigdelset(&wait_mask, sig);
}

// Sleeps until a signal arrives, or at most `timeout` (null: no limit).
void wait_signal(const struct timespec* timeout)
{
    ppoll(nullptr, 0, timeout, &wait_mask);
}

void run_entries(int action);
bool act_on_deferred_signals();

// Waits for exactly this child; a halt, power-off or reboot asked for meanwhile
// happens at once.
void wait_for_entry(pid_t pid);

void shutdown_sequence()
{
    shutting_down = true;
    run_entries(INIT_SHUTDOWN);
    sigset_t all;
    sigemptyset(&all);
    for (int sig : {SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGINT, SIGTERM, SIGCONT, SIGSTOP, SIGTSTP})
        sigaddset(&all, sig);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    init_reboot(static_cast<int>(RB_ENABLE_CAD));
    init_log(INIT_BOTH, "The system is going down NOW !!");
    sync();
    init_log(INIT_BOTH, "Sending SIGTERM to all processes.");
    kill(-1, SIGTERM);
    sleep(1);
    sync();
    init_log(INIT_BOTH, "Sending SIGKILL to all processes.");
    kill(-1, SIGKILL);
    sleep(1);
    sync();
}

[[noreturn]] void finish(const char* message, int how)
{
    init_log(INIT_BOTH, "%s", message);
    sync();
    sleep(2);
    init_reboot(how);
    halt_forever();
}

[[noreturn]] void halt_signal(int how)
{
    shutdown_sequence();
    finish("The system is halted. Press Reset or turn off power", how);
}

[[noreturn]] void reboot_signal()
{
    shutdown_sequence();
    finish("Please stand by while rebooting the system.", static_cast<int>(RB_AUTOBOOT));
}

// An early SIGHUP: init becomes the command of the first restart entry.
void restart_signal()
{
    inittab_entry* e = inittab_list;
    while (e && e->action != INIT_RESTART)
        e = e->next;
    if (!e)
        return;
    shutdown_sequence();
    sigprocmask(SIG_SETMASK, &original_mask, nullptr);
    close(0);
    close(1);
    close(2);
    if (device_open(e->terminal, O_RDWR) < 0) {
        report_terminal(e->terminal);
        finish("The system is halted. Press Reset or turn off power",
               static_cast<int>(RB_HALT_SYSTEM));
    }
    set_term(0);
    dup2(0, 1);
    dup2(0, 2);
    execl(e->command, e->command, static_cast<char*>(nullptr));
    init_log(INIT_BOTH, "exec of '%s' failed: %m", e->command);
    sync();
    sleep(2);
    init_reboot(static_cast<int>(RB_HALT_SYSTEM));
    halt_forever();
}

// What ends this run of init: halt, power-off, reboot, and a restart before the main loop.
void act_on_final_signals()
{
    if (shutting_down)
        return;
    if (got_usr1)
        halt_signal(static_cast<int>(RB_HALT_SYSTEM));
    if (got_usr2)
        halt_signal(static_cast<int>(RB_POWER_OFF));
    if (got_term)
        reboot_signal();
    if (!in_main_loop && got_hup) {
        got_hup = 0;
        restart_signal();   // returns only when there is no restart entry
    }
}

void reload_inittab()
{
    init_log(INIT_LOG, "Reloading %s", inittab_path);
    for (inittab_entry* e = inittab_list; e; e = e->next)
        e->action = INIT_ONCE;
    parse_inittab();
    for (inittab_entry *e = inittab_list, *next; e; e = next) {
        next = e->next;
        if ((e->action & (INIT_ONCE | INIT_SYSINIT | INIT_WAIT)) && e->pid == 0)
            remove_entry(e);
    }
    run_entries(INIT_RESPAWN);
}

// Acts on every signal that has come; true when the list may have changed.
bool act_on_deferred_signals()
{
    act_on_final_signals();
    if (in_deferred || shutting_down)
        return false;
    bool acted = false;
    in_deferred = true;
    while (got_int || (in_main_loop && got_hup)) {
        if (in_main_loop && got_hup) {
            got_hup = 0;
            reload_inittab();
            acted = true;
        }
        if (got_int) {
            got_int = 0;
            run_entries(INIT_CTRLALTDEL);
            acted = true;
        }
        act_on_final_signals();
    }
    in_deferred = false;
    return acted;
}

void wait_for_entry(pid_t pid)
{
    for (;;) {
        got_chld = 0;
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return;
        act_on_final_signals();
        if (r == 0)
            wait_signal(nullptr);
    }
}

void run_entries(int action)
{
again:
    for (inittab_entry *e = inittab_list, *next; e; e = next) {
        next = e->next;
        if (e->action != action)
            continue;
        if (action & INIT_WAITED_FOR) {
            pid_t pid = start_entry(e);
            if (pid > 0)
                wait_for_entry(pid);
            remove_entry(e);
        } else if (action == INIT_ONCE) {
            (void)start_entry(e);
            remove_entry(e);
        } else if (e->pid == 0) {
            pid_t pid = start_entry(e);
            if (pid > 0)
                e->pid = pid;
        }
        if (act_on_deferred_signals())
            goto again;
    }
}

// ---- the main loop ---------------------------------------------------------------

void mark_exited(pid_t pid)
{
    for (inittab_entry* e = inittab_list; e; e = e->next) {
        if (e->pid == pid) {
            e->pid = 0;
            init_log(INIT_LOG, "Process '%s' (pid %d) exited.  Scheduling it for restart.",
                     e->command, pid);
        }
    }
}

// Reaps every child that has ended; false when none had.
bool reap_children()
{
    bool any = false;
    int status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        mark_exited(pid);
        any = true;
    }
    return any;
}

void sleep_one_second()
{
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += 1;
    for (;;) {
        struct timespec now, left;
        clock_gettime(CLOCK_MONOTONIC, &now);
        left.tv_sec = end.tv_sec - now.tv_sec;
        left.tv_nsec = end.tv_nsec - now.tv_nsec;
        if (left.tv_nsec < 0) {
            left.tv_nsec += 1000000000L;
            --left.tv_sec;
        }
        if (left.tv_sec < 0)
            return;
        wait_signal(&left);
        act_on_deferred_signals();
    }
}

// Waits until a child ends (or a signal comes) and reaps what has ended.
void wait_for_children()
{
    got_chld = 0;
    if (reap_children())
        return;
    errno = 0;
    int status;
    if (waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD)
        return;
    wait_signal(nullptr);
    reap_children();
}

// Overwrites the command line so that the process shows as "init".
void blank_command_line(int argc, char** argv)
{
    std::size_t len = std::strlen(argv[0]);
    std::memset(argv[0], 0, len);
    std::strncpy(argv[0], "init", len);
    for (int i = 1; i < argc; ++i)
        std::memset(argv[i], 0, std::strlen(argv[i]));
}

bool is_single_user(const char* arg)
{
    return std::strcmp(arg, "single") == 0 || std::strcmp(arg, "-s") == 0
        || std::strcmp(arg, "1") == 0;
}

void check_memory()
{
    if (memory_total_kib() > 1000)
        return;
    struct stat st;
    if (stat("/etc/fstab", &st) != 0) {
        init_log(INIT_CONSOLE, "Sorry, your computer does not have enough memory.");
        halt_forever();
    }
    add_inittab_entry(INIT_SYSINIT, "/bin/mount -t proc proc /proc", "");
    add_inittab_entry(INIT_SYSINIT, "/sbin/swapon -a", "");
    run_entries(INIT_SYSINIT);
    if (memory_total_kib() < 1000) {
        init_log(INIT_CONSOLE, "Sorry, your computer does not have enough memory.");
        halt_forever();
    }
}

} // namespace

int init_main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "-q") == 0)
        return kill_init(SIGHUP) == 0 ? 0 : 255;
    if (getpid() != 1 && !std::strstr(zx_applet_name, "linuxrc"))
        zx_show_usage();

    block_handled_signals();
    install_handlers();
    init_reboot(static_cast<int>(RB_DISABLE_CAD));
    console_init();

    close(0);
    close(1);
    close(2);
    int fd = device_open(console_path, O_RDWR | O_NOCTTY);
    if (fd == 0)
        set_term(0);
    if (fd >= 0)
        close(fd);
    // Descriptors 0, 1 and 2 stay taken, so that no file init opens later becomes one.
    if (open("/dev/null", O_RDWR) == 0) {
        dup2(0, 1);
        dup2(0, 2);
    }

    (void)chdir("/");
    setsid();
    static char env_home[] = "HOME=/";
    static char env_path[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
    static char env_shell[] = "SHELL=/bin/sh";
    static char env_user[] = "USER=root";
    putenv(env_home);
    putenv(env_path);
    putenv(env_shell);
    putenv(env_user);

    init_log(INIT_BOTH, "init started:  %s", zx_msg_full_version);
    check_memory();

    if (argc > 1 && is_single_user(argv[1]))
        add_inittab_entry(INIT_RESPAWN, zx_default_login_shell, "");
    else
        parse_inittab();
    blank_command_line(argc, argv);

    run_entries(INIT_SYSINIT);
    run_entries(INIT_WAIT);
    run_entries(INIT_ONCE);

    // A SIGHUP that came before this point still means restart.
    act_on_final_signals();
    in_main_loop = true;

    for (;;) {
        act_on_deferred_signals();
        run_entries(INIT_RESPAWN);
        run_entries(INIT_ASKFIRST);
        sleep_one_second();
        wait_for_children();
    }
}

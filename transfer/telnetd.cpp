// telnetd: the telnet server. One process serves every connection from one poll loop;
// each session has a pseudo-terminal running the login program and two ring buffers,
// socket to terminal and terminal to socket. Telnet commands are taken out of the
// client's stream as it is read (transfer/telnet_proto.h).
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "common/diag.h"
#include "platform/pty.h"
#include "transfer/login_issue.h"
#include "transfer/telnet_proto.h"

// ZX_TELNETD_LOGIN: the build's login program setting (CMakeLists.txt).

namespace {

using namespace zx;

constexpr int SESSION_BUFFER_BYTES = 4000;

const char* issue_file_path = "/etc/issue.net";
const char* login_path = ZX_TELNETD_LOGIN;

struct telnet_session {
    telnet_session* next;
    int sockfd;
    int ptyfd;
    pid_t shell_pid;
    telnet_decoder decoder;
    int rdidx1, wridx1, size1;   // buf1: socket to pty
    int rdidx2, wridx2, size2;   // buf2: pty to socket
    unsigned char buf1[SESSION_BUFFER_BYTES];
    unsigned char buf2[SESSION_BUFFER_BYTES];
};

telnet_session* session_list = nullptr;
int max_fd = 0;

void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void raise_max_fd(int fd)
{
    if (fd > max_fd)
        max_fd = fd;
}

void queue_for_client(telnet_session* s, const unsigned char* data, int n)
{
    std::memcpy(s->buf2 + s->rdidx2, data, static_cast<std::size_t>(n));
    s->rdidx2 += n;
    s->size2 += n;
}

// The child: the slave becomes the controlling terminal and descriptors 0 to 2, the
// issue is printed, the login program runs. Never returns.
[[noreturn]] void run_login(const char* slave_name, int held_slave)
{
    setsid();
    // Open the slave again by name now that this is a session leader: it becomes the
    // controlling terminal. The inherited descriptor keeps the slave open meanwhile,
    // so the daemon never sees the terminal hang up before the login program runs.
    int tty = open(slave_name, O_RDWR);
    if (tty < 0) {
        syslog(LOG_ERR, "Could not open tty");
        _exit(1);
    }
    ioctl(tty, TIOCSCTTY, 0);
    // The log connection is among the descriptors closed below: the C library is told,
    // so that a later message opens it again (uClibc's syslog does not on its own, and
    // its closelog forgets the name too).
    closelog();
    openlog(zx_applet_name, 0, LOG_USER);
    for (int fd = 0; fd <= max_fd || fd <= held_slave; ++fd)
        if (fd != tty)
            close(fd);
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(tty, 2);
    if (tty > 2)
        close(tty);
    tcsetpgrp(0, getpid());
    termios t;
    if (tcgetattr(0, &t) == 0) {
        t.c_lflag |= ECHO;
        t.c_oflag |= ONLCR | TAB3;
        t.c_iflag |= ICRNL;
        t.c_iflag &= ~IXOFF;
        tcsetattr(0, TCSANOW, &t);
    }
    print_login_issue(issue_file_path, nullptr);
    signal(SIGPIPE, SIG_DFL);
    char* const argv[] = {const_cast<char*>(login_path), nullptr};
    execv(login_path, argv);
    syslog(LOG_ERR, "execv error");
    _exit(1);
}

telnet_session* start_session(int sockfd)
{
    char slave[64];
    int ptyfd = zx_platform_open_pty(slave, sizeof slave);
    if (ptyfd < 0) {
        syslog(LOG_ERR, "All network ports in use!");
        return nullptr;
    }
    int held = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (held < 0) {
        syslog(LOG_ERR, "Could not open tty");
        close(ptyfd);
        return nullptr;
    }
    auto* s = new telnet_session{};
    s->sockfd = sockfd;
    s->ptyfd = ptyfd;
    raise_max_fd(ptyfd);
    raise_max_fd(held);
    static constexpr unsigned char offer[] = {
        TELNET_IAC, TELNET_DO, TELOPT_ECHO,   TELNET_IAC, TELNET_DO,   TELOPT_NAWS,
        TELNET_IAC, TELNET_DO, TELOPT_LFLOW,  TELNET_IAC, TELNET_WILL, TELOPT_ECHO,
        TELNET_IAC, TELNET_WILL, TELOPT_SGA,
    };
    queue_for_client(s, offer, sizeof offer);
    pid_t pid = fork();
    if (pid < 0) {
        syslog(LOG_ERR, "Can`t forking");
        close(held);
        close(ptyfd);
        delete s;
        return nullptr;
    }
    if (pid == 0)
        run_login(slave, held);
    close(held);
    set_nonblocking(ptyfd);
    set_nonblocking(sockfd);
    s->shell_pid = pid;
    return s;
}

void recompute_max_fd(int listen_fd)
{
    max_fd = listen_fd;
    for (telnet_session* s = session_list; s; s = s->next) {
        raise_max_fd(s->sockfd);
        raise_max_fd(s->ptyfd);
    }
}

void end_session(telnet_session* s, int listen_fd)
{
    for (telnet_session** p = &session_list; *p; p = &(*p)->next) {
        if (*p == s) {
            *p = s->next;
            break;
        }
    }
    kill(s->shell_pid, SIGKILL);
    while (waitpid(s->shell_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close(s->ptyfd);
    close(s->sockfd);
    delete s;
    recompute_max_fd(listen_fd);
}

bool would_block(ssize_t n)
{
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

// Reads into the ring's free run at rdidx: the count, 0 when nothing came, -1 when the
// session ends (end of file or an error).
ssize_t ring_read(int fd, unsigned char* buf, int rdidx, int size)
{
    int room = SESSION_BUFFER_BYTES - rdidx;
    if (room > SESSION_BUFFER_BYTES - size)
        room = SESSION_BUFFER_BYTES - size;
    ssize_t n = read(fd, buf + rdidx, static_cast<std::size_t>(room));
    if (would_block(n))
        return 0;
    return n <= 0 ? -1 : n;
}

// Writes the ring's run at *wridx; false when the session ends.
bool ring_write(int fd, const unsigned char* buf, int* wridx, int* size)
{
    int n = SESSION_BUFFER_BYTES - *wridx;
    if (n > *size)
        n = *size;
    ssize_t w = write(fd, buf + *wridx, static_cast<std::size_t>(n));
    if (would_block(w))
        return true;
    if (w < 0)
        return false;
    *wridx = (*wridx + static_cast<int>(w)) % SESSION_BUFFER_BYTES;
    *size -= static_cast<int>(w);
    return true;
}

// Reads from the client into buf1, taking the telnet commands out. false: the session ends.
bool read_socket(telnet_session* s)
{
    ssize_t n = ring_read(s->sockfd, s->buf1, s->rdidx1, s->size1);
    if (n <= 0)
        return n == 0;
    unsigned char* at = s->buf1 + s->rdidx1;
    std::size_t done = 0;
    std::size_t kept = 0;
    while (done < static_cast<std::size_t>(n)) {
        std::size_t used, made;
        unsigned cols = 0, rows = 0;
        telnet_result r = telnet_decode(&s->decoder, at + done, static_cast<std::size_t>(n) - done,
                                        at + kept, &used, &made, &cols, &rows);
        done += used;
        kept += made;
        if (r == telnet_result::window_size) {
            winsize ws{};
            ws.ws_col = static_cast<unsigned short>(cols);
            ws.ws_row = static_cast<unsigned short>(rows);
            ioctl(s->ptyfd, TIOCSWINSZ, &ws);
        }
    }
    s->rdidx1 = (s->rdidx1 + static_cast<int>(kept)) % SESSION_BUFFER_BYTES;
    s->size1 += static_cast<int>(kept);
    return true;
}

bool read_pty(telnet_session* s)
{
    ssize_t n = ring_read(s->ptyfd, s->buf2, s->rdidx2, s->size2);
    if (n <= 0)
        return n == 0;
    s->rdidx2 = (s->rdidx2 + static_cast<int>(n)) % SESSION_BUFFER_BYTES;
    s->size2 += static_cast<int>(n);
    return true;
}

// What the loop waits for on a session's two descriptors; a descriptor with nothing to
// wait for is left out, so a hung-up peer cannot make the loop spin.
short socket_events(const telnet_session* s)
{
    return static_cast<short>((s->size1 < SESSION_BUFFER_BYTES ? POLLIN : 0) |
                              (s->size2 > 0 ? POLLOUT : 0));
}

short pty_events(const telnet_session* s)
{
    return static_cast<short>((s->size2 < SESSION_BUFFER_BYTES ? POLLIN : 0) |
                              (s->size1 > 0 ? POLLOUT : 0));
}

constexpr short ready_or_hung = POLLERR | POLLHUP | POLLNVAL;

int open_listener(unsigned short port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        zx_perror_msg_and_die("socket");
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0)
        zx_perror_msg_and_die("bind");
    if (listen(fd, 1) < 0)
        zx_perror_msg_and_die("listen");
    return fd;
}

} // namespace

int telnetd_main(int argc, char** argv)
{
    unsigned short port = 23;
    int c;
    while ((c = getopt(argc, argv, "f:l:p:")) != -1) {
        switch (c) {
        case 'f': issue_file_path = optarg; break;
        case 'l': login_path = optarg; break;
        case 'p': port = static_cast<unsigned short>(std::atoi(optarg)); break;
        default: zx_show_usage();
        }
    }
    if (access(login_path, X_OK) < 0)
        zx_error_msg_and_die("'%s' unavailable.", login_path);

    openlog(zx_applet_name, 0, LOG_USER);
    int listen_fd = open_listener(port);
    if (daemon(0, 0) < 0)
        zx_perror_msg_and_die("daemon");
    // A peer that closes first ends only its session, as a failed write.
    signal(SIGPIPE, SIG_IGN);
    max_fd = listen_fd;

    std::vector<pollfd> fds;
    bool accepting = true;
    for (;;) {
        fds.clear();
        fds.push_back({accepting ? listen_fd : -1, POLLIN, 0});
        for (telnet_session* s = session_list; s; s = s->next) {
            short se = socket_events(s);
            short pe = pty_events(s);
            fds.push_back({se ? s->sockfd : -1, se, 0});
            fds.push_back({pe ? s->ptyfd : -1, pe, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            zx_perror_msg_and_die("poll");
        }

        // The sessions first, in list order, with the events of the list as polled.
        std::size_t i = 1;
        for (telnet_session* s = session_list; s; i += 2) {
            telnet_session* next = s->next;
            short sr = fds[i].revents;
            short pr = fds[i + 1].revents;
            if (sr & (POLLERR | POLLNVAL)) {
                end_session(s, listen_fd);
                s = next;
                continue;
            }
            bool ok = true;
            if (ok && s->size1 > 0 && (pr & (POLLOUT | ready_or_hung)))
                ok = ring_write(s->ptyfd, s->buf1, &s->wridx1, &s->size1);
            if (ok && s->size2 > 0 && (sr & (POLLOUT | POLLHUP)))
                ok = ring_write(s->sockfd, s->buf2, &s->wridx2, &s->size2);
            if (ok && s->size1 < SESSION_BUFFER_BYTES && (sr & (POLLIN | POLLHUP)))
                ok = read_socket(s);
            if (ok && s->size2 < SESSION_BUFFER_BYTES && (pr & (POLLIN | ready_or_hung)))
                ok = read_pty(s);
            if (ok && (sr & POLLHUP) && s->size1 == SESSION_BUFFER_BYTES)
                ok = false;   // the client is gone and nothing more can be taken from it
            if (!ok) {
                end_session(s, listen_fd);
                if (!accepting)
                    accepting = true;
                s = next;
                continue;
            }
            if (s->size1 == 0)
                s->rdidx1 = s->wridx1 = 0;
            if (s->size2 == 0)
                s->rdidx2 = s->wridx2 = 0;
            s = next;
        }

        if (fds[0].revents & POLLIN) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
            if (fd < 0) {
                // out of descriptors: stop accepting until a session ends
                if (errno == EMFILE || errno == ENFILE)
                    accepting = session_list == nullptr;
                continue;
            }
            char text[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            syslog(LOG_INFO, "connection from %s:%u", text, ntohs(peer.sin_port));
            telnet_session* s = start_session(fd);
            if (!s) {
                close(fd);
                continue;
            }
            s->next = session_list;
            session_list = s;
            raise_max_fd(fd);
        }
    }
}

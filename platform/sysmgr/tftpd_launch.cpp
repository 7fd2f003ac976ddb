// tftpd-launch: the stand-in for the device's system manager in its one role towards
// tftpd. It binds the TFTP port, and each time a request waits on that socket it starts
// tftpd with the socket on descriptor 3 and waits for it to serve that one request and
// exit. Not an applet: the device's own manager does this there.
//
//   tftpd-launch [-p PORT] [-d DIR] [TFTPD [ARGS...]]
//     PORT   the UDP port (default 69); DIR the directory tftpd starts in (default
//            /var/tmp); TFTPD the program (default /bin/tftpd) and its arguments.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t stop_requested = 0;

void on_stop(int)
{
    stop_requested = 1;
}

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "tftpd-launch: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    int port = 69;
    const char* dir = "/var/tmp";
    int opt;
    while ((opt = getopt(argc, argv, "+p:d:")) != -1) {
        switch (opt) {
        case 'p':
            port = std::atoi(optarg);
            break;
        case 'd':
            dir = optarg;
            break;
        default:
            std::fprintf(stderr, "usage: tftpd-launch [-p PORT] [-d DIR] [TFTPD [ARGS...]]\n");
            return 1;
        }
    }
    char default_prog[] = "/bin/tftpd";
    char* default_argv[] = {default_prog, nullptr};
    char** prog = optind < argc ? argv + optind : default_argv;

    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        die("socket");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        die("bind");

    // A daemon: off the terminal of the boot script that started it, whose end would
    // otherwise hang it up.
    signal(SIGHUP, SIG_IGN);
    setsid();

    struct sigaction act{};
    act.sa_handler = on_stop;
    sigaction(SIGTERM, &act, nullptr);
    sigaction(SIGINT, &act, nullptr);

    while (!stop_requested) {
        pollfd p{sock, POLLIN, 0};
        int r = poll(&p, 1, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            die("poll");
        }
        pid_t child = fork();
        if (child < 0) {
            sleep(1);
            continue;
        }
        if (child == 0) {
            // Descriptor 3, open across the exec (dup2 onto itself keeps close-on-exec).
            if (sock == 3 ? fcntl(3, F_SETFD, 0) != 0 : dup2(sock, 3) != 3)
                _exit(127);
            if (chdir(dir) != 0)
                _exit(127);
            signal(SIGTERM, SIG_DFL);
            signal(SIGINT, SIG_DFL);
            execv(prog[0], prog);
            _exit(127);
        }
        // tftpd takes the request off the socket; until it has ended the socket stays
        // its own.
        int status;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            if (stop_requested)
                kill(child, SIGTERM);
        }
        // A tftpd that failed may have left its request waiting: drop what waits, or
        // the loop would start tftpd again at once for ever (a client whose request is
        // dropped sends it again).
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            char discard[516];
            while (recv(sock, discard, sizeof discard, MSG_DONTWAIT) >= 0) {
            }
        }
    }
    return 0;
}

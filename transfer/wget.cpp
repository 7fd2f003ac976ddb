// wget: fetches one URL over HTTP/1.1 (RFC 7230) or passive FTP (RFC 959) into a file
// or standard output, through a proxy named by http_proxy or ftp_proxy, with -c
// resumption, basic authentication, redirections, chunked coding and a progress meter.
#include "transfer/wget.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/getopt_ulflags.h"
#include "common/inet.h"
#include "common/paths.h"
#include "common/xfuncs.h"

namespace {

constexpr char wget_opts[] = "cq\213O:\203:P:Y:";
constexpr auto opt_continue = zx::opt_bit(wget_opts, 'c');
constexpr auto opt_quiet = zx::opt_bit(wget_opts, 'q');
constexpr auto opt_output = zx::opt_bit(wget_opts, 'O');
constexpr auto opt_header = zx::opt_bit(wget_opts, '\203');
constexpr auto opt_prefix = zx::opt_bit(wget_opts, 'P');

constinit const struct option wget_long_options[] = {
    {"continue", no_argument, nullptr, 'c'},
    {"quiet", no_argument, nullptr, 'q'},
    {"passive-ftp", no_argument, nullptr, 0213},
    {"output-document", required_argument, nullptr, 'O'},
    {"header", required_argument, nullptr, 0203},
    {"directory-prefix", required_argument, nullptr, 'P'},
    {"proxy", required_argument, nullptr, 'Y'},
    {nullptr, 0, nullptr, 0},
};

// The password of an anonymous FTP login: a short word and "@".
constexpr char ftp_anonymous_password[] = "qatopel@";

constexpr std::size_t header_line_size = 512;   // status and header lines
constexpr std::size_t ftp_line_size = 510;      // FTP reply lines
constexpr std::size_t extra_headers_size = 1024;
constexpr std::size_t auth_buffer_size = 512;   // base64 of user:password
constexpr int max_requests = 4;                 // the first and three redirections

// One connection's receive buffer: headers and replies are read as lines from it, the
// body goes past it straight into the caller's buffer.
struct connection {
    int fd = -1;
    std::size_t pos = 0;
    std::size_t len = 0;
    unsigned char buf[4096];
};

struct wget_state {
    // The output: a descriptor; the name when it is a file we may have to remove.
    int out_fd;
    const char* out_name;
    bool out_open;
    bool out_remove_at_exit;  // set while a fatal exit must remove the file
    bool continuing;
    off_t beg_range;
    bool quiet;
    // The body's framing.
    bool got_clen;
    bool chunked;
    std::uint64_t content_len;
    // The meter.
    bool meter;
    bool meter_chunked;
    std::uint64_t transferred;
    std::uint64_t total;
    time_t start_time;
    time_t last_update;
    std::uint64_t last_size;
    const char* curfile;
};

constinit wget_state G{};
// Set by the SIGALRM handler each second: the main loop redraws the meter.
volatile sig_atomic_t meter_due;
// The body passes through this buffer on its way from the socket to the output.
unsigned char body_buffer[131072];

// --- output ---------------------------------------------------------------------

// At a fatal exit: the partial file goes, unless it is being continued (exit runs this).
void remove_partial_output()
{
    if (G.out_remove_at_exit && G.out_name)
        unlink(G.out_name);
}

void open_output(bool append)
{
    if (!G.out_name) {
        G.out_fd = STDOUT_FILENO;
        G.out_open = true;
        return;
    }
    int fd = open(G.out_name, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0)
        zx_perror_msg_and_die("%s", G.out_name);
    G.out_fd = fd;
    G.out_open = true;
    G.out_remove_at_exit = !G.continuing;
}

// A server that ignores the offset sends the whole file: start it over.
void restart_output()
{
    G.continuing = false;
    G.beg_range = 0;
    if (!G.out_open)
        return;
    if (ftruncate(G.out_fd, 0) != 0 && G.out_name)
        zx_perror_msg_and_die("%s", G.out_name);
    G.out_remove_at_exit = G.out_name != nullptr;
}

// All of data to fd, or "write error"; a socket is written without SIGPIPE.
void write_all(int fd, const void* data, std::size_t size, bool socket)
{
    const char* p = static_cast<const char*>(data);
    while (size) {
        ssize_t n = socket ? send(fd, p, size, MSG_NOSIGNAL) : write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            zx_perror_msg_and_die("write error");
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// --- the progress meter -----------------------------------------------------------

time_t monotonic_seconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

void alarm_handler(int)
{
    meter_due = 1;
}

// Draws the meter line: phase -1 starts, 0 updates, 1 finishes it.
void progress_meter(int phase)
{
    if (phase == -1) {
        G.start_time = monotonic_seconds();
        G.last_update = G.start_time;
        G.last_size = 0;
        G.transferred = 0;
    }
    int ratio = 100;
    if (G.total && !G.meter_chunked) {
        std::uint64_t r = G.transferred * 100 / G.total;
        ratio = r > 100 ? 100 : static_cast<int>(r);
    }

    char line[512];
    int width = 80;
    get_terminal_width_height(STDERR_FILENO, &width, nullptr);
    int n = snprintf(line, sizeof line, "\r%-20.20s %3d%% ", G.curfile, ratio);
    int bar = width - 51;
    if (bar > 300)
        bar = 300;
    if (bar > 0) {
        static const char stars[] = "**************************************************"
                                    "**************************************************"
                                    "**************************************************"
                                    "**************************************************"
                                    "**************************************************"
                                    "**************************************************";
        int filled = ratio * bar / 100;
        n += snprintf(line + n, sizeof line - n, "|%.*s%*s|", filled, stars, bar - filled, "");
    }
    std::uint64_t size = G.transferred;
    int unit = 0;
    while (size >= 100000 && unit < 5) {
        ++unit;
        size >>= 10;
    }
    n += snprintf(line + n, sizeof line - n, " %5d %c%c ", static_cast<int>(size),
                  " KMGTP"[unit], unit ? 'B' : ' ');

    time_t now = monotonic_seconds();
    time_t since_last = now - G.last_update;
    if (G.transferred > G.last_size) {
        G.last_update = now;
        G.last_size = G.transferred;
        // A stall that ended does not count against the rate.
        if (since_last >= 5)
            G.start_time += since_last;
        since_last = 0;
    }
    time_t elapsed = now - G.start_time;
    if (since_last >= 5) {
        n += snprintf(line + n, sizeof line - n, " - stalled -");
    } else {
        std::uint64_t rate = elapsed > 0 ? G.transferred / static_cast<std::uint64_t>(elapsed) : 0;
        if (G.transferred == 0 || elapsed <= 0 || G.transferred > G.total || G.meter_chunked
            || rate == 0) {
            n += snprintf(line + n, sizeof line - n, "   --:-- ETA");
        } else {
            std::uint64_t whole = G.total / rate;
            std::uint64_t eta = whole > static_cast<std::uint64_t>(elapsed)
                ? whole - static_cast<std::uint64_t>(elapsed) : 0;
            unsigned hours = static_cast<unsigned>(eta / 3600 % 100);
            if (eta / 3600)
                n += snprintf(line + n, sizeof line - n, "%2u:", hours);
            else
                n += snprintf(line + n, sizeof line - n, "   ");
            n += snprintf(line + n, sizeof line - n, "%02u:%02u ETA",
                          static_cast<unsigned>(eta / 60 % 60), static_cast<unsigned>(eta % 60));
        }
    }
    if (n > static_cast<int>(sizeof line) - 1)
        n = sizeof line - 1;
    ssize_t ignored = write(STDERR_FILENO, line, static_cast<std::size_t>(n));
    (void)ignored;

    if (phase == -1) {
        struct sigaction sa = {};
        sa.sa_handler = alarm_handler;
        // No SA_RESTART: a blocked read returns EINTR, and the loop redraws.
        sigaction(SIGALRM, &sa, nullptr);
        struct itimerval tick = {{1, 0}, {1, 0}};
        setitimer(ITIMER_REAL, &tick, nullptr);
    } else if (phase == 1) {
        struct itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
        meter_due = 0;
        ignored = write(STDERR_FILENO, "\n", 1);
    }
}

void meter_tick()
{
    if (G.meter && meter_due) {
        meter_due = 0;
        progress_meter(0);
    }
}

// Before a fatal message in the body: the meter line is ended and its timer stopped.
void meter_break()
{
    if (G.meter) {
        G.meter = false;
        struct itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
        ssize_t ignored = write(STDERR_FILENO, "\n", 1);
        (void)ignored;
    }
}

// The message "what", or "what: detail".
[[noreturn]] void body_error(const char* what, const char* detail = nullptr)
{
    meter_break();
    if (detail)
        zx_error_msg_and_die("%s: %s", what, detail);
    zx_error_msg_and_die("%s", what);
}

// --- connections ------------------------------------------------------------------

void open_connection(connection& c, const struct sockaddr_in& address)
{
    if (c.fd >= 0)
        close(c.fd);
    c.fd = xconnect(&address);
    c.pos = c.len = 0;
}

void close_connection(connection& c)
{
    if (c.fd >= 0)
        close(c.fd);
    c.fd = -1;
    c.pos = c.len = 0;
}

void send_text(connection& c, const char* text, std::size_t size)
{
    write_all(c.fd, text, size, true);
}

// Refills the buffer; 0 at the end of the stream, -1 on an error (errno says which).
ssize_t fill(connection& c)
{
    ssize_t n;
    while ((n = read(c.fd, c.buf, sizeof c.buf)) < 0 && errno == EINTR)
        meter_tick();
    c.pos = 0;
    c.len = n > 0 ? static_cast<std::size_t>(n) : 0;
    return n;
}

// One line into out (size bytes, NUL included), its "\n" kept. The rest of a longer
// line is read and dropped, and *cut says so. -1 when the stream ended before any
// byte, -2 on a read error.
int read_line(connection& c, char* out, std::size_t size, bool* cut = nullptr)
{
    std::size_t n = 0;
    bool any = false;
    if (cut)
        *cut = false;
    for (;;) {
        if (c.pos == c.len) {
            ssize_t r = fill(c);
            if (r < 0)
                return -2;
            if (r == 0)
                break;
        }
        any = true;
        unsigned char ch = c.buf[c.pos++];
        if (n + 1 < size)
            out[n++] = static_cast<char>(ch);
        else if (cut)
            *cut = true;
        if (ch == '\n')
            break;
    }
    out[n] = '\0';
    return any ? static_cast<int>(n) : -1;
}

// Up to size bytes of the body: what the buffer holds first, then straight from the
// socket. EINTR (the meter's tick) redraws the meter and reads again.
ssize_t read_body(connection& c, unsigned char* out, std::size_t size)
{
    if (c.pos < c.len) {
        std::size_t n = c.len - c.pos;
        if (n > size)
            n = size;
        memcpy(out, c.buf + c.pos, n);
        c.pos += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t n;
    while ((n = read(c.fd, out, size)) < 0 && errno == EINTR)
        meter_tick();
    return n;
}

// --- URLs -------------------------------------------------------------------------

// Splits an owned copy of text into url; shown names the URL in messages.
void parse_url_or_die(char* text, url_parts& url, const char* shown)
{
    switch (zx::split_url(text, url)) {
    case zx::url_result::ok:
        return;
    case zx::url_result::bad_scheme:
        zx_error_msg_and_die("not an http or ftp url: %s", shown);
    case zx::url_result::no_host:
        zx_error_msg_and_die("no host in url: %s", shown);
    case zx::url_result::bad_port:
        zx_error_msg_and_die("bad port in url: %s", shown);
    }
    zx_error_msg_and_die("not an http or ftp url: %s", shown);
}

// The port to connect to: the URL's own, or the scheme's service.
std::uint16_t url_port(const url_parts& url)
{
    if (url.port)
        return url.port;
    return url.is_ftp ? zx_lookup_port("ftp", "tcp", 21) : zx_lookup_port("http", "tcp", 80);
}

bool same_host(const url_parts& a, const url_parts& b)
{
    return strcasecmp(a.host, b.host) == 0 && url_port(a) == url_port(b) && a.is_ftp == b.is_ftp;
}

// --- HTTP -------------------------------------------------------------------------

struct http_job {
    url_parts target;
    url_parts server;      // the target, or the proxy
    bool use_proxy;
    struct sockaddr_in server_address;
    const char* extra_headers;
    const char* proxy_user;
};

// "Authorization: Basic ..." text of user, or death by "buffer overflow".
void encode_user(const char* user, char* out)
{
    if (!zx::base64_encode(user, strlen(user), out, auth_buffer_size))
        zx_error_msg_and_die("buffer overflow");
}

// The Host header's value: the host with its port when that is not the scheme's
// default (RFC 7230 5.4), in brackets when it is an IPv6 literal.
void host_header(const url_parts& url, char* out, std::size_t size)
{
    unsigned port = ntohs(url_port(url));
    unsigned usual = url.is_ftp ? 21 : 80;
    bool v6 = strchr(url.host, ':') != nullptr;
    if (port == usual)
        snprintf(out, size, v6 ? "[%s]" : "%s", url.host);
    else
        snprintf(out, size, v6 ? "[%s]:%u" : "%s:%u", url.host, port);
}

void send_request(connection& c, const http_job& job)
{
    const url_parts& t = job.target;
    char* request;
    if (job.use_proxy) {
        zx_xasprintf(&request,
                     strchr(t.host, ':') ? "GET %stp://[%s]:%d/%s HTTP/1.1\r\n"
                                         : "GET %stp://%s:%d/%s HTTP/1.1\r\n",
                     t.is_ftp ? "f" : "ht", t.host, ntohs(url_port(t)), t.path);
    } else {
        zx_xasprintf(&request, "GET /%s HTTP/1.1\r\n", t.path);
    }
    char host[300];
    host_header(t, host, sizeof host);
    char auth[auth_buffer_size] = "";
    char proxy_auth[auth_buffer_size] = "";
    if (t.user)
        encode_user(t.user, auth);
    if (job.use_proxy && job.proxy_user)
        encode_user(job.proxy_user, proxy_auth);
    char range[48] = "";
    if (G.continuing)
        snprintf(range, sizeof range, "Range: bytes=%lld-\r\n", static_cast<long long>(G.beg_range));
    char* all;
    zx_xasprintf(&all, "%sHost: %s\r\nUser-Agent: Wget\r\n%s%s%s%s%s%s%s%sConnection: close\r\n\r\n",
                 request, host, *auth ? "Authorization: Basic " : "", auth, *auth ? "\r\n" : "",
                 *proxy_auth ? "Proxy-Authorization: Basic " : "", proxy_auth,
                 *proxy_auth ? "\r\n" : "", range, job.extra_headers);
    send_text(c, all, strlen(all));
    free(all);
    free(request);
}

// One header line into buf: ok with its name and value, or end after the empty line.
zx::header_result read_header(connection& c, char* buf, char** name, char** value, bool* cut)
{
    int n = read_line(c, buf, header_line_size, cut);
    if (n == -2)
        zx_perror_msg_and_die("network read error");
    if (n < 0)
        zx_error_msg_and_die("network read error");
    zx::header_result r = zx::parse_header_line(buf, name, value);
    if (r == zx::header_result::bad) {
        buf[strcspn(buf, "\r\n")] = '\0';
        zx_error_msg_and_die("bad header line: %s", buf);
    }
    return r;
}

// A Location that is neither absolute nor "/path": relative to the current path's
// directory (RFC 3986 5.2), in new storage.
char* relative_path(const char* path, const char* ref)
{
    const char* slash = strrchr(path, '/');
    std::size_t dir = slash ? static_cast<std::size_t>(slash - path + 1) : 0;
    char* out = static_cast<char*>(xmalloc(dir + strlen(ref) + 1));
    memcpy(out, path, dir);
    strcpy(out + dir, ref);
    return out;
}

bool has_scheme(const char* text)
{
    const char* p = text;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')
           || *p == '+' || *p == '-' || *p == '.')
        ++p;
    return p != text && *p == ':';
}

// Follows one Location value; true when header reading stops here.
bool follow_location(http_job& job, const char* value)
{
    if (!*value)
        zx_error_msg_and_die("redirection without a location");
    if (*value == '/') {
        job.target.path = zx_xstrdup(value + 1);
        return false;
    }
    if (!has_scheme(value)) {
        job.target.path = relative_path(job.target.path, value);
        return false;
    }
    url_parts next;
    char* copy = zx_xstrdup(value);
    parse_url_or_die(copy, next, value);
    // Credentials stay with their host: a same-host redirect keeps them, another drops them.
    if (!next.user && same_host(next, job.target))
        next.user = job.target.user;
    job.target = next;
    if (!job.use_proxy) {
        job.server = job.target;
        zx_lookup_host(&job.server_address, job.server.host);
        job.server_address.sin_port = url_port(job.server);
    }
    return true;
}

void ftp_fetch(url_parts& target, const struct sockaddr_in& address);
void receive_body(connection& c);

void http_fetch(http_job& job)
{
    connection c;
    char buf[header_line_size];
    int requests = 0;
    for (;;) {
        if (++requests > max_requests)
            zx_error_msg_and_die("too many redirections");
        if (!job.use_proxy && job.target.is_ftp) {
            close_connection(c);
            ftp_fetch(job.target, job.server_address);
            return;
        }
        G.got_clen = false;
        G.chunked = false;
        G.content_len = 0;
        open_connection(c, job.server_address);
        send_request(c, job);

        int status;
        for (;;) {
            int n = read_line(c, buf, sizeof buf);
            if (n < 0)
                zx_error_msg_and_die("no response from server");
            status = zx::parse_status_line(buf);
            if (status < 0) {
                buf[strcspn(buf, "\r\n")] = '\0';
                zx_error_msg_and_die("bad status line: %s", buf);
            }
            if (status != 0 && status != 100)
                break;
            char *name, *value;
            bool cut;
            while (read_header(c, buf, &name, &value, &cut) == zx::header_result::ok) {
            }
        }
        switch (status) {
        case 200:
            if (G.continuing)
                restart_output();
            break;
        case 206:
            if (G.continuing)
                break;
            [[fallthrough]];
        default:
            if (status >= 300 && status <= 303)
                break;
            buf[strcspn(buf, "\r\n")] = '\0';
            zx_error_msg_and_die("server returned error %d: %s", status, buf);
        }

        bool moved = false;
        char *name, *value;
        bool cut;
        while (read_header(c, buf, &name, &value, &cut) == zx::header_result::ok) {
            bool used = strcmp(name, "content-length") == 0 || strcmp(name, "location") == 0
                || strcmp(name, "transfer-encoding") == 0;
            if (cut && used)
                zx_error_msg_and_die("header line too long: %s: %s", name, value);
            if (strcmp(name, "content-length") == 0) {
                std::uint32_t length;
                if (!zx::parse_length(value, &length))
                    zx_error_msg_and_die("content-length %s is garbage", value);
                G.content_len = length;
                G.got_clen = true;
            } else if (strcmp(name, "transfer-encoding") == 0) {
                if (strcasecmp(value, "chunked") != 0)
                    zx_error_msg_and_die("server wants to do %s transfer encoding", value);
                G.chunked = true;
                G.got_clen = true;
            } else if (strcmp(name, "location") == 0 && status >= 300) {
                moved = true;
                if (follow_location(job, value))
                    break;
            }
        }
        if (status < 300)
            break;
        if (!moved)
            zx_error_msg_and_die("redirection without a location");
    }
    if (!G.out_open)
        open_output(false);
    receive_body(c);
    close_connection(c);
}

// --- the body ---------------------------------------------------------------------

// The next chunk's size (RFC 7230 4.1), after the line end of the chunk before it
// unless first.
std::uint32_t next_chunk(connection& c, bool first)
{
    char line[header_line_size];
    bool cut;
    if (!first) {
        int n = read_line(c, line, sizeof line, &cut);
        if (n == -2)
            body_error("network read error", strerror(errno));
        if (n < 0)
            body_error("network read error");
        if (line[0] != '\n' && strcmp(line, "\r\n") != 0)
            body_error("bad chunk end");
    }
    int n = read_line(c, line, sizeof line, &cut);
    if (n == -2)
        body_error("network read error", strerror(errno));
    if (n < 0)
        body_error("network read error");
    std::uint32_t size;
    if (cut || !zx::parse_chunk_size(line, &size)) {
        line[strcspn(line, "\r\n")] = '\0';
        body_error("bad chunk size", line);
    }
    return size;
}

void receive_body(connection& c)
{
    std::uint64_t remaining = G.content_len;
    if (G.chunked) {
        remaining = next_chunk(c, true);
        if (remaining == 0)
            G.chunked = false;
    }
    G.meter_chunked = G.chunked;
    G.total = G.chunked ? 0 : G.content_len;
    G.meter = !G.quiet && isatty(STDERR_FILENO);
    if (G.meter)
        progress_meter(-1);

    bool known = G.got_clen;
    while (remaining > 0 || !known) {
        std::size_t want = sizeof body_buffer;
        if (known && remaining < want)
            want = static_cast<std::size_t>(remaining);
        ssize_t n = read_body(c, body_buffer, want);
        if (n < 0)
            body_error("network read error", strerror(errno));
        if (n == 0) {
            if (!known)
                break;
            // The body ended before its length or inside a chunk.
            body_error("network read error");
        }
        write_all(G.out_fd, body_buffer, static_cast<std::size_t>(n), false);
        G.transferred += static_cast<std::uint64_t>(n);
        if (known)
            remaining -= static_cast<std::uint64_t>(n);
        if (G.chunked && remaining == 0) {
            remaining = next_chunk(c, false);
            if (remaining == 0)
                G.chunked = false;
        }
        meter_tick();
    }
    if (G.meter) {
        progress_meter(1);
        G.meter = false;
    }
}

// --- FTP --------------------------------------------------------------------------

// Sends command and argument (unless command is null) and reads the reply into buf:
// the lines up to one that starts with a digit and has a blank fourth (RFC 959 4.2).
// Returns its number; buf keeps that line without its end.
int ftp_command(connection& c, const char* command, const char* argument, char* buf)
{
    if (command) {
        char* text;
        zx_xasprintf(&text, "%s%s\r\n", command, argument);
        send_text(c, text, strlen(text));
        free(text);
    }
    for (;;) {
        int n = read_line(c, buf, ftp_line_size);
        if (n == -2)
            zx_perror_msg_and_die("fgets()");
        if (n < 0)
            zx_error_msg_and_die("fgets(): connection closed");
        if (n >= 4 && buf[0] >= '0' && buf[0] <= '9' && buf[3] == ' ')
            break;
    }
    buf[strcspn(buf, "\r\n")] = '\0';
    return atoi(buf);
}

void ftp_fetch(url_parts& target, const struct sockaddr_in& address)
{
    char buf[ftp_line_size];
    char anonymous[] = "anonymous";
    char* name = target.user ? target.user : anonymous;
    const char* password = ftp_anonymous_password;
    if (target.user) {
        char* colon = strchr(target.user, ':');
        password = "";
        if (colon) {
            *colon = '\0';
            password = colon + 1;
        }
    }

    connection control;
    open_connection(control, address);
    if (ftp_command(control, nullptr, nullptr, buf) != 220)
        zx_error_msg_and_die("%s", buf + 4);
    switch (ftp_command(control, "USER ", name, buf)) {
    case 230:
        break;
    case 331:
        if (ftp_command(control, "PASS ", password, buf) == 230)
            break;
        [[fallthrough]];
    default:
        zx_error_msg_and_die("ftp login: %s", buf + 4);
    }
    (void)ftp_command(control, "CDUP", "", buf);
    (void)ftp_command(control, "TYPE I", "", buf);

    G.got_clen = false;
    G.chunked = false;
    G.content_len = 0;
    if (ftp_command(control, "SIZE /", target.path, buf) == 213) {
        std::uint32_t size;
        if (!zx::parse_length(buf + 4, &size))
            zx_error_msg_and_die("SIZE value is garbage");
        G.content_len = size;
        G.got_clen = true;
    }

    if (ftp_command(control, "PASV", "", buf) != 227)
        zx_error_msg_and_die("PASV: %s", buf + 4);
    std::uint16_t port;
    if (!zx::parse_pasv_reply(buf + 4, &port))
        zx_error_msg_and_die("PASV: %s", buf + 4);
    // The data connection goes where the control connection goes, whatever the reply
    // names: a server cannot point it elsewhere.
    struct sockaddr_in data_address = address;
    data_address.sin_port = htons(port);
    connection data;
    open_connection(data, data_address);

    if (G.continuing) {
        char offset[32];
        snprintf(offset, sizeof offset, "%lld", static_cast<long long>(G.beg_range));
        if (ftp_command(control, "REST ", offset, buf) == 350) {
            if (G.got_clen) {
                std::uint64_t beg = static_cast<std::uint64_t>(G.beg_range);
                G.content_len = G.content_len > beg ? G.content_len - beg : 0;
            }
        } else {
            restart_output();
        }
    }
    if (ftp_command(control, "RETR /", target.path, buf) > 150)
        zx_error_msg_and_die("RETR: %s", buf + 4);

    if (!G.out_open)
        open_output(false);
    receive_body(data);
    close_connection(data);
    if (ftp_command(control, nullptr, nullptr, buf) != 226)
        zx_error_msg_and_die("ftp error: %s", buf + 4);
    send_text(control, "QUIT\r\n", 6);
    close_connection(control);
}

} // namespace

int wget_main(int argc, char** argv)
{
    char* output_name = nullptr;
    char* dir_prefix = nullptr;
    char* proxy_flag = nullptr;
    llist_t* headers = nullptr;
    G = wget_state{};
    zx_applet_long_options = wget_long_options;
    zx_opt_complementaly = "\203*";
    std::uint32_t opt = zx_getopt_ulflags(argc, argv, wget_opts, &output_name, &headers,
                                          &dir_prefix, &proxy_flag);
    if (argc - optind != 1)
        zx_show_usage();
    char* url_arg = argv[optind];

    // The extra headers, in the order given (the list holds them last first).
    static char extra_headers[extra_headers_size];
    if (opt & opt_header) {
        llist_t* ordered = nullptr;
        for (llist_t* h = headers; h; h = h->link)
            ordered = llist_add_to(ordered, h->data);
        std::size_t used = 0;
        for (llist_t* h = ordered; h; h = h->link) {
            int size_left = static_cast<int>(extra_headers_size - used);
            int arglen = static_cast<int>(strlen(h->data));
            if (arglen + 2 >= size_left)
                zx_error_msg_and_die("extra_headers buffer too small(need %i)", size_left - arglen);
            memcpy(extra_headers + used, h->data, static_cast<std::size_t>(arglen));
            memcpy(extra_headers + used + arglen, "\r\n", 3);
            used += static_cast<std::size_t>(arglen) + 2;
        }
    }

    http_job job{};
    job.extra_headers = extra_headers;
    char* target_text = zx_xstrdup(url_arg);
    zx::hide_password(url_arg);
    parse_url_or_die(target_text, job.target, url_arg);
    job.server = job.target;
    if (!proxy_flag || strcmp(proxy_flag, "off") != 0) {
        const char* proxy = getenv(job.target.is_ftp ? "ftp_proxy" : "http_proxy");
        if (proxy && *proxy) {
            parse_url_or_die(zx_xstrdup(proxy), job.server, proxy);
            job.use_proxy = true;
            job.proxy_user = job.server.user;
        }
    }

    // The output name comes from the command line alone, never from the server.
    if (opt & opt_output) {
        G.curfile = zx_get_last_path_component(zx_xstrdup(output_name));
        G.out_name = strcmp(output_name, "-") == 0 ? nullptr : output_name;
    } else {
        const char* name = strrchr(job.target.path, '/');
        name = name ? name + 1 : job.target.path;
        if (!*name)
            name = "index.html";
        G.curfile = name;
        G.out_name = (opt & opt_prefix) ? concat_path_file(dir_prefix, name) : zx_xstrdup(name);
    }
    G.quiet = (opt & opt_quiet) || !G.out_name;
    atexit(remove_partial_output);

    // -c: the file is opened now for appending (nothing is cut), and its size is where
    // the transfer starts. Without -c the file is opened only once the body comes, so
    // a failed request leaves an existing file as it was.
    if ((opt & opt_continue)) {
        G.continuing = true;
        open_output(true);
        struct stat st;
        if (fstat(G.out_fd, &st) != 0)
            zx_perror_msg_and_die("fstat()");
        if (st.st_size > 0 && S_ISREG(st.st_mode)) {
            G.beg_range = st.st_size;
        } else {
            G.continuing = false;
            G.out_remove_at_exit = G.out_name != nullptr;
        }
    }

    zx_lookup_host(&job.server_address, job.server.host);
    job.server_address.sin_port = url_port(job.server);
    if (!G.quiet) {
        printf("Connecting to %s[%s]:%d\n", job.server.host, inet_ntoa(job.server_address.sin_addr),
               ntohs(job.server_address.sin_port));
        zx_xfflush_stdout();
    }

    if (!job.use_proxy && job.target.is_ftp)
        ftp_fetch(job.target, job.server_address);
    else
        http_fetch(job);

    if (G.out_name && close(G.out_fd) != 0)
        zx_perror_msg_and_die("write error");
    G.out_remove_at_exit = false;
    zx_fflush_stdout_and_exit(0);
}

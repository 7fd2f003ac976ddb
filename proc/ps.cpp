// ps: the process table, one line per process, cut to the terminal's width. The service
// daemons' command lines are not shown, and passwords in command lines are masked.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/procps.h"
#include "common/xfuncs.h"
#include "proc/proc.h"

namespace {

// Daemons whose command lines carry credentials: only their names are shown.
constexpr const char* hidden_daemons[] = {
    "telnetd", "httpd", "sshd", "acscl", "vtyhostd", "lancl", "snmp",
};

bool is_hidden_daemon(const char* short_cmd)
{
    for (const char* name : hidden_daemons)
        if (std::strncmp(short_cmd, name, std::strlen(name)) == 0)
            return true;
    return false;
}

bool is_scheme_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

} // namespace

void mask_pppd_argument(char* cmdline)
{
    char* p = std::strstr(cmdline, "pppd");
    if (!p)
        return;
    // Only a whole word "-p" (so not "-password" or "--pidfile") is the password option.
    for (p = std::strstr(p + 4, "-p"); p; p = std::strstr(p + 2, "-p")) {
        bool word_start = p == cmdline || p[-1] == ' ';
        if (word_start && p[2] == ' ')
            break;
    }
    if (!p)
        return;
    for (p += 3; *p && *p != ' '; ++p)
        *p = '*';
}

void mask_url_passwords(char* cmdline)
{
    for (char* p = std::strstr(cmdline, "://"); p; p = std::strstr(p, "://")) {
        bool has_scheme = p > cmdline && is_scheme_char(p[-1]);
        p += 3;
        if (!has_scheme)
            continue;
        // The authority ends at the path, the query, the fragment or the word's end;
        // its last "@" ends the user part.
        char* end = p + std::strcspn(p, "/?# ");
        char* at = nullptr;
        for (char* q = p; q < end; ++q)
            if (*q == '@')
                at = q;
        if (!at)
            continue;
        char* colon = static_cast<char*>(std::memchr(p, ':', static_cast<size_t>(at - p)));
        if (colon)
            for (char* q = colon + 1; q < at; ++q)
                *q = '*';
        p = end;
    }
}

int ps_main(int, char**)
{
    int width = get_terminal_width_height(STDOUT_FILENO, nullptr, nullptr) - 1;
    std::fputs("  PID  Uid     VmSize Stat Command\n", stdout);
    while (process_record* p = procps_scan(1)) {
        int len;
        if (p->rss == 0)
            len = std::printf("%5d %-8s        %s ", p->pid, p->user, p->state);
        else
            len = std::printf("%5d %-8s %6ld %s ", p->pid, p->user, p->rss, p->state);
        int rest = width - len;
        if (rest < 0)
            rest = 0;
        if (is_hidden_daemon(p->short_cmd)) {
            std::printf("%s\n", p->short_cmd);
        } else if (p->cmd) {
            // Masked whole before it is cut, so that a cut cannot leave part of a
            // secret unmasked.
            if (std::strncmp(p->short_cmd, "pppd", 4) == 0)
                mask_pppd_argument(p->cmd);
            mask_url_passwords(p->cmd);
            std::printf("%.*s\n", rest, p->cmd);
        } else {
            std::printf("[%.*s]\n", rest >= 2 ? rest - 2 : 0, p->short_cmd);
        }
        std::free(p->cmd);
    }
    zx_fflush_stdout_and_exit(0);
}

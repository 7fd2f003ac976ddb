// logger: sends one message, or each line of standard input, to the system log through
// the C library's syslog call.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

#include "common/users.h"
#include "common/xfuncs.h"
#include "logging/syslog_names.h"

namespace {

// A number when it starts with a digit, else a name of the table (any case); -1 when
// it is neither.
int decode(const char* text, const zx_syslog_code* table)
{
    if (std::isdigit(static_cast<unsigned char>(*text)))
        return std::atoi(text);
    int value;
    if (zx::syslog_value_of(table, text, &value))
        return value;
    return -1;
}

int parse_priority(const char* text)
{
    char* copy = zx_xstrdup(text);
    int facility = LOG_USER;
    const char* level_text = copy;
    if (char* dot = std::strchr(copy, '.')) {
        *dot = '\0';
        facility = decode(copy, facilitynames);
        if (facility < 0)
            zx_error_msg_and_die("unknown facility name: %s", copy);
        level_text = dot + 1;
    }
    const int level = decode(level_text, prioritynames);
    if (level < 0)
        zx_error_msg_and_die("unknown priority name: %s", text);
    free(copy);
    return (facility & zx::syslog_facility_mask) | (level & zx::syslog_level_mask);
}

} // namespace

int logger_main(int argc, char** argv)
{
    char tag[128];
    my_getpwuid(tag, static_cast<long>(geteuid()), sizeof tag);
    int priority = zx::syslog_default_priority;
    int log_options = 0;
    int c;
    while ((c = getopt(argc, argv, "p:st:")) > 0) {
        switch (c) {
        case 'p':
            priority = parse_priority(optarg);
            break;
        case 's':
            log_options |= LOG_PERROR;
            break;
        case 't':
            safe_strncpy(tag, optarg, sizeof tag);
            break;
        default:
            zx_show_usage();
        }
    }

    openlog(tag, log_options, priority | zx::syslog_facility_mask);
    if (optind < argc) {
        size_t total = 0;
        for (int i = optind; i < argc; ++i)
            total += std::strlen(argv[i]) + 1;
        char* text = static_cast<char*>(xmalloc(total));
        char* p = text;
        for (int i = optind; i < argc; ++i) {
            if (i > optind)
                *p++ = ' ';
            const size_t len = std::strlen(argv[i]);
            std::memcpy(p, argv[i], len);
            p += len;
        }
        *p = '\0';
        syslog(priority, "%s", text);
    } else {
        // Lines of standard input, each longer one in pieces of 1023 characters.
        char piece[1024];
        size_t n = 0;
        for (;;) {
            const int ch = getchar();
            if (ch == EOF || ch == '\n' || n == sizeof piece - 1) {
                if (n > 0) {
                    piece[n] = '\0';
                    syslog(priority, "%s", piece);
                }
                n = 0;
                if (ch == EOF)
                    break;
                if (ch != '\n')
                    piece[n++] = static_cast<char>(ch);
                continue;
            }
            piece[n++] = static_cast<char>(ch);
        }
    }
    closelog();
    return 0;
}

// echo: prints its arguments, with -n, -e and -E read only from the leading arguments.
#include <cstdio>
#include <cstring>

#include "common/escape.h"
#include "common/xfuncs.h"

// "-" followed by at least one character, all of them n, e or E.
static bool is_echo_option(const char* arg)
{
    if (arg[0] != '-' || arg[1] == '\0')
        return false;
    return arg[1 + std::strspn(arg + 1, "neE")] == '\0';
}

// Writes one argument with backslash escapes decoded; returns false after "\c".
static bool put_escaped(const char* text)
{
    for (const char* at = text; *at;) {
        if (*at != '\\' || at[1] == '\0') {
            putchar(*at++);
            continue;
        }
        ++at;
        if (*at == 'c')
            return false;
        // "\0nnn": the 0 only introduces up to three octal digits.
        if (*at == '0' && at[1] >= '0' && at[1] <= '7')
            ++at;
        putchar(zx_process_escape_sequence(&at));
    }
    return true;
}

int echo_main(int, char** argv)
{
    bool newline = true;
    bool escapes = false;
    ++argv;
    for (; *argv && is_echo_option(*argv); ++argv)
        for (const char* o = *argv + 1; *o; ++o) {
            if (*o == 'n')
                newline = false;
            else
                escapes = *o == 'e';
        }
    for (bool first = true; *argv; ++argv, first = false) {
        if (!first)
            putchar(' ');
        if (!escapes) {
            fputs(*argv, stdout);
            continue;
        }
        if (!put_escaped(*argv))
            zx_fflush_stdout_and_exit(0);
    }
    if (newline)
        putchar('\n');
    zx_fflush_stdout_and_exit(0);
}

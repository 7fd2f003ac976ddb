// The signal-name table, in the device's documented order with this machine's
// numbers (names the C library lacks are left out), and its lookups.
#include "common/signames.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Converts between signal names and numbers by scanning one constant table from its first or
// second entry. Null text looks up *number, a leading digit is parsed and then looked up, and
// other text is compared with the names ignoring case. Non-null answers are built in the one
// buffer named result, so a caller must use or copy one before asking again.
struct signal_name {
    // Six letters and the NUL: "VTALRM" just fits, and a longer name would not compile.
    char name[7];
    unsigned char number;
};

// Order matters. EXIT must stay first, because index 0 is treated specially below, and the first
// entry with a number gives its name: where SIGABRT and SIGIOT are equal, the number reads as
// ABRT.
constexpr signal_name signal_names[] = {
    {"EXIT", 0},      {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT},
    {"ILL", SIGILL},  {"ABRT", SIGABRT}, {"FPE", SIGFPE},   {"KILL", SIGKILL},
    {"SEGV", SIGSEGV}, {"PIPE", SIGPIPE}, {"ALRM", SIGALRM}, {"TERM", SIGTERM},
    {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"CHLD", SIGCHLD}, {"CONT", SIGCONT},
    {"STOP", SIGSTOP}, {"TSTP", SIGTSTP}, {"TTIN", SIGTTIN}, {"TTOU", SIGTTOU},
    {"TRAP", SIGTRAP},
#ifdef SIGIOT
    {"IOT", SIGIOT},
#endif
#ifdef SIGEMT
    {"EMT", SIGEMT},
#endif
    {"BUS", SIGBUS},   {"SYS", SIGSYS},   {"URG", SIGURG},   {"IO", SIGIO},
#ifdef SIGPOLL
    {"POLL", SIGPOLL},
#endif
#ifdef SIGCLD
    {"CLD", SIGCLD},
#endif
    {"XCPU", SIGXCPU}, {"XFSZ", SIGXFSZ}, {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},
#ifdef SIGPWR
    {"PWR", SIGPWR},
#endif
    {"WINCH", SIGWINCH},
};

consteval bool numbers_fit()
{
    for (const signal_name& s : signal_names)
        if (s.number >= NSIG)
            return false;
    return true;
}
static_assert(numbers_fit());

constexpr std::size_t entry_count = sizeof signal_names / sizeof signal_names[0];

char result[16];

const signal_name* find_number(int number, std::size_t first)
{
    for (std::size_t i = first; i < entry_count; ++i)
        if (signal_names[i].number == number)
            return &signal_names[i];
    return nullptr;
}

// "EXIT" for the EXIT entry, "SIG" and the name for the others.
const char* full_name(const signal_name* s)
{
    if (s == signal_names)
        return strcpy(result, "EXIT");
    snprintf(result, sizeof result, "SIG%s", s->name);
    return result;
}

} // namespace

const char* u_signal_names(const char* text, int* number, int startnum)
{
    std::size_t first = startnum ? 1 : 0;
    if (!text) {
        const signal_name* s = find_number(*number, first);
        return s ? full_name(s) : nullptr;
    }
    // "9" stores 9 and returns "KILL", while "9x" is refused because end does not reach the NUL.
    // This lookup ignores startnum, so "0" gives "EXIT". A number in range is stored even when no
    // entry has it.
    if (isdigit(static_cast<unsigned char>(text[0]))) {
        char* end;
        long value = strtol(text, &end, 10);
        if (*end || value < 0 || value > 127)
            return nullptr;
        *number = static_cast<int>(value);
        const signal_name* s = find_number(*number, 0);
        if (!s)
            return nullptr;
        return strcpy(result, s->name);
    }
    for (std::size_t i = first; i < entry_count; ++i) {
        const signal_name* s = &signal_names[i];
        // "sigkill" matches by comparing "kill" with KILL after the prefix. The test on i keeps
        // "SIGEXIT" from matching.
        bool match = strcasecmp(text, s->name) == 0 ||
                     (i != 0 && strncasecmp(text, "SIG", 3) == 0 && strcasecmp(text + 3, s->name) == 0);
        if (!match)
            continue;
        *number = s->number;
        if (startnum < 0) {
            snprintf(result, sizeof result, "%d", s->number);
            return result;
        }
        return full_name(s);
    }
    return nullptr;
}

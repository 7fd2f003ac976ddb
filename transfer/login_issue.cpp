// The issue file shown before a login.
#include "transfer/login_issue.h"

#include <cstdio>
#include <ctime>
#include <sys/utsname.h>
#include <unistd.h>

// Prints a blank line, then copies the issue file to standard output byte by byte, replacing each
// pair of a backslash or percent sign and a letter with system, terminal or time details. The time
// and system names are fetched once beforehand, so repeated codes agree. With a null or unopenable
// file only the blank line appears.
void print_login_issue(const char* issue_file, const char* tty_name)
{
    // The date and time once, at the start.
    char date[64] = "";
    char clock[16] = "";
    time_t now = time(nullptr);
    if (tm* local = localtime(&now)) {
        strftime(date, sizeof date, "%A, %d %B %Y", local);
        strftime(clock, sizeof clock, "%H:%M:%S", local);
    }
    // Zeroed so that the names are empty strings if uname fails.
    utsname uts{};
    uname(&uts);
    puts("\r");
    FILE* f = issue_file ? fopen(issue_file, "r") : nullptr;
    if (f) {
        int c;
        while ((c = getc(f)) != EOF) {
            if (c == '\n') {
                // The carriage return brings the cursor back to the first column even if the
                // terminal does not do so on a newline.
                fputs("\n\r", stdout);
                continue;
            }
            if (c != '\\' && c != '%') {
                putchar(c);
                continue;
            }
            c = getc(f);
            if (c == EOF)
                break;
            char buf[256];
            // Stays null for an unknown code, whose character is then printed by itself: "%%"
            // gives one percent sign.
            const char* text = nullptr;
            switch (c) {
            case 's': text = uts.sysname; break;
            case 'n': text = uts.nodename; break;
            case 'r': text = uts.release; break;
            case 'v': text = uts.version; break;
            case 'm': text = uts.machine; break;
            case 'D':
            case 'o':
                if (getdomainname(buf, sizeof buf) < 0)
                    buf[0] = 0;
                // A truncated name may come back without a terminator.
                buf[sizeof buf - 1] = 0;
                text = buf;
                break;
            case 'd': text = date; break;
            case 't': text = clock; break;
            case 'h':
                if (gethostname(buf, 255) < 0)
                    buf[0] = 0;
                buf[255] = 0;
                text = buf;
                break;
            case 'l': text = tty_name ? tty_name : ""; break;
            default:
                putchar(c);
                break;
            }
            if (text)
                fputs(text, stdout);
        }
        fclose(f);
    }
    fflush(stdout);
}

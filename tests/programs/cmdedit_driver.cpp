// A test program for the line editor: reads lines with it until end of input and prints
// what each call returned in a visible form; the history comes from and goes back to
// $HISTFILE.
//   cmdedit_driver [-p PROMPT] [-b NAME,NAME...]
// The prompt is PROMPT, else $PS1, else "> ". -b gives names offered as builtins. A line
// ":history" prints the remembered lines; ":winch" tells whether the driver's own
// window-change handler is in place again (and how often it ran) between calls.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/diag.h"
#include "shell/cmdedit.h"
#include "shell/cmdedit_parts.h"

namespace {

constinit char* builtin_list[64] = {};
volatile sig_atomic_t own_winch_count = 0;

void own_winch(int)
{
    own_winch_count = own_winch_count + 1;
}

const char* builtin_name(int index)
{
    return index < 64 ? builtin_list[index] : nullptr;
}

void print_visible(const char* s, int n)
{
    putchar('"');
    for (int i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\n')
            fputs("\\n", stdout);
        else if (c == '\\' || c == '"')
            printf("\\%c", c);
        else if (c < 32 || c >= 127)
            printf("\\x%02x", c);
        else
            putchar(c);
    }
    putchar('"');
}

} // namespace

int main(int argc, char** argv)
{
    zx_applet_name = "cmdedit_driver";
    const char* prompt = getenv("PS1");
    if (!prompt)
        prompt = "> ";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "-p") == 0) {
            prompt = argv[i + 1];
        } else if (strcmp(argv[i], "-b") == 0) {
            int n = 0;
            for (char* name = strtok(argv[i + 1], ","); name && n < 63; name = strtok(nullptr, ","))
                builtin_list[n++] = name;
            cmdedit_builtin_names = builtin_name;
        } else {
            fprintf(stderr, "usage: cmdedit_driver [-p PROMPT] [-b NAME,...]\n");
            return 2;
        }
    }
    signal(SIGWINCH, own_winch);
    const char* histfile = getenv("HISTFILE");
    if (histfile)
        load_history(histfile);
    static char buffer[cmdedit_buffer_size];
    for (;;) {
        cmdedit_path_lookup = getenv("PATH");
        int n = cmdedit_read_input(prompt, buffer);
        if (n < 0) {
            printf("end errno=%d\n", errno);
            break;
        }
        if (n == 0) {
            printf("interrupted\n");
            continue;
        }
        printf("got %d ", n);
        print_visible(buffer, n);
        putchar('\n');
        if (strcmp(buffer, ":history\n") == 0) {
            for (int i = 0; i < cmdedit_history_count(); ++i)
                printf("history %d: %s\n", i, cmdedit_history_line(i));
        }
        if (strcmp(buffer, ":winch\n") == 0) {
            struct sigaction now;
            sigaction(SIGWINCH, nullptr, &now);
            printf("winch handler %s, ran %d\n", now.sa_handler == own_winch ? "kept" : "lost",
                   static_cast<int>(own_winch_count));
        }
        fflush(stdout);
    }
    if (histfile)
        save_history(histfile);
    return 0;
}

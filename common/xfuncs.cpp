// Checked wrappers: allocation, files and streams, descriptors and the terminal size.
#include "common/xfuncs.h"

#include <cstdlib>
#include <new>
#include <sys/ioctl.h>

static void die_memory_exhausted() { zx_error_msg_and_die(zx_msg_memory_exhausted); }

void zx_install_new_handler() { std::set_new_handler(die_memory_exhausted); }

void* xmalloc(size_t size)
{
    void* p = malloc(size);
    if (!p && size)
        die_memory_exhausted();
    return p;
}

int get_terminal_width_height(int fd, int* width, int* height)
{
    struct winsize win = {};
    if (ioctl(fd, TIOCGWINSZ, &win) != 0) {
        win.ws_row = 24;
        win.ws_col = 80;
    }
    if (win.ws_row < 2)
        win.ws_row = 24;
    if (win.ws_col < 2)
        win.ws_col = 80;
    if (width)
        *width = win.ws_col;
    if (height)
        *height = win.ws_row;
    return win.ws_col;
}

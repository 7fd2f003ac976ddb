// dmesg: prints the kernel's log buffer without the level prefixes, clears it (-c) or
// sets the console log level (-n).
#include <cstdio>
#include <sys/klog.h>
#include <unistd.h>

#include "common/numbers.h"
#include "common/xfuncs.h"
#include "platform/klog.h"

int dmesg_main(int argc, char** argv)
{
    int command = 3;   // read all
    int size = 8196;
    int level = 0;
    int c;
    while ((c = getopt(argc, argv, "cn:s:")) > 0) {
        switch (c) {
        case 'c':
            command = 4;   // read all and clear
            break;
        case 'n':
            command = 8;
            level = zx_xgetlarg(optarg, 10, 0, 10);
            break;
        case 's':
            size = zx_xgetlarg(optarg, 10, 4096, 524288);
            break;
        default:
            zx_show_usage();
        }
    }
    if (optind < argc)
        zx_show_usage();

    if (command == 8) {
        if (zx_platform_klog_control(8, nullptr, level) < 0)
            zx_perror_nomsg_and_die();
        return 0;
    }
    char* buffer = static_cast<char*>(xmalloc(static_cast<size_t>(size)));
    const int n = command == 4 ? zx_platform_klog_control(4, buffer, size)
                               : klogctl(3, buffer, size);
    if (n < 0)
        zx_perror_nomsg_and_die();
    // At each line start a "<", its digits and an optional ">" are left out.
    int i = 0;
    char last = '\n';
    while (i < n) {
        if (last == '\n' && buffer[i] == '<' && i + 1 < n && buffer[i + 1] >= '0' &&
            buffer[i + 1] <= '9') {
            int j = i + 1;
            while (j < n && buffer[j] >= '0' && buffer[j] <= '9')
                ++j;
            if (j < n && buffer[j] == '>')
                ++j;
            i = j;
            last = '\0';
            continue;
        }
        int j = i;
        while (j < n && buffer[j] != '\n')
            ++j;
        if (j < n)
            ++j;   // with its line feed
        fwrite(buffer + i, 1, static_cast<size_t>(j - i), stdout);
        last = buffer[j - 1];
        i = j;
    }
    if (n > 0 && last != '\n')
        putchar('\n');
    zx_fflush_stdout_and_exit(0);
}

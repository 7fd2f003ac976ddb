// mknod: creates a FIFO or a block or character device node.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/device.h"
#include "common/numbers.h"
#include "common/xfuncs.h"

// Checks the operands (name, type letter and, for devices, major and minor numbers) before a
// single mknod call creates the node. Only the type's first letter is looked at, and an empty type
// falls to the usage text.
int mknod_main(int argc, char** argv)
{
    mode_t mode = getopt_mk_fifo_nod(argc, argv);
    argv += optind;
    int count = argc - optind;
    if (count < 2)
        zx_show_usage();
    mode_t type;
    switch (argv[1][0]) {
    case 'p':
        type = S_IFIFO;
        break;
    case 'c':
    case 'u':
        type = S_IFCHR;
        break;
    case 'b':
        type = S_IFBLK;
        break;
    default:
        zx_show_usage();
    }
    dev_t device = 0;
    if (type == S_IFIFO) {
        if (count != 2)
            zx_show_usage();
    } else {
        // A device needs both numbers: `null c 1 3` counts as 4 and gives device 1 * 256 + 3 =
        // 259.
        if (count != 4)
            zx_show_usage();
        unsigned major_number = zx_xgetularg10_bnd(argv[2], 0, 255);
        unsigned minor_number = zx_xgetularg10_bnd(argv[3], 0, 255);
        // Below 256 each, the kernel's encoding is major * 256 + minor.
        device = makedev(major_number, minor_number);
    }
    if (mknod(argv[0], mode | type, device) < 0)
        zx_perror_msg_and_die("%s", argv[0]);
    return 0;
}

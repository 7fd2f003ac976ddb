// sleep: pauses for the sum of its arguments, each in seconds, minutes, hours or days.
#include <unistd.h>

#include "common/numbers.h"
#include "common/xfuncs.h"

static constexpr suffix_mult sleep_suffixes[] = {
    {"s", 1}, {"m", 60}, {"h", 60 * 60}, {"d", 24 * 60 * 60}, {nullptr, 0},
};

int sleep_main(int argc, char** argv)
{
    if (argc < 2)
        zx_show_usage();
    std::uint32_t total = 0;
    // Each bound leaves room for what came before, so the sum cannot wrap.
    for (int i = 1; i < argc; ++i)
        total += zx_xgetularg_bnd_sfx(argv[i], 10, 0, 0xffffffffUL - total, sleep_suffixes);
    if (sleep(total) != 0)
        zx_perror_nomsg_and_die();
    return 0;
}

// sysinfo: a short status report of the process count, the time and uptime, the load
// averages and a memory table.
#include <cstdio>
#include <ctime>
#include <sys/sysinfo.h>

#include "common/xfuncs.h"
#include "init/init.h"

namespace {

// A load average (16 fraction bits) as its integer part and hundredths.
long load_whole(unsigned long load)
{
    return static_cast<long>(load >> 16);
}

long load_hundredths(unsigned long load)
{
    return static_cast<long>(((load & 0xffff) * 100) >> 16);
}

} // namespace

void sysinfo_report(FILE* out, const struct tm& now, const struct sysinfo& first,
                    const struct sysinfo& second)
{
    std::fprintf(out, "Number of processes: %d\n", static_cast<int>(first.procs));
    int hour = now.tm_hour % 12;
    std::fprintf(out, " %2d:%02d%s  up ", hour ? hour : 12, now.tm_min,
                 now.tm_hour < 12 ? "am" : "pm");
    long up = first.uptime;
    long days = up / 86400;
    if (days)
        std::fprintf(out, "%ld day%s, ", days, days == 1 ? "" : "s");
    long hours = up / 3600 - days * 24;
    long minutes = (up / 60) % 60;
    if (hours == 0)
        std::fprintf(out, "%ld min, ", minutes);
    else
        std::fprintf(out, "%2ld:%02ld, ", hours, minutes);
    std::fprintf(out, "\nload average: 1 min:%ld.%02ld, 5 min:%ld.%02ld, 15 min:%ld.%02ld\n",
                 load_whole(first.loads[0]), load_hundredths(first.loads[0]),
                 load_whole(first.loads[1]), load_hundredths(first.loads[1]),
                 load_whole(first.loads[2]), load_hundredths(first.loads[2]));

    // Sizes in KiB; 64 bits, so that a large memory unit cannot overflow the product.
    unsigned long long unit = second.mem_unit ? second.mem_unit : 1;
    auto kib = [unit](unsigned long long v) { return static_cast<long>(v * unit / 1024); };
    // More free than total (figures the kernel, or an emulator, took at different
    // moments or cut to 32 bits) shows as nothing used, never as a negative amount.
    auto used = [](long total, long free) { return total > free ? total - free : 0L; };
    std::fprintf(out, "%6s%13s%13s%13s%13s%13s\n", "", "total", "used", "free", "shared", "buffers");
    std::fprintf(out, "%6s%13ld%13ld%13ld%13ld%13ld\n", "Mem:", kib(second.totalram),
                 used(kib(second.totalram), kib(second.freeram)), kib(second.freeram),
                 kib(second.sharedram), kib(second.bufferram));
    std::fprintf(out, "%6s%13ld%13ld%13ld\n", "Swap:", kib(second.totalswap),
                 used(kib(second.totalswap), kib(second.freeswap)), kib(second.freeswap));
    long total = kib(second.totalram) + kib(second.totalswap);
    long free_total = kib(second.freeram) + kib(second.freeswap);
    std::fprintf(out, "%6s%13ld%13ld%13ld\n", "Total:", total, used(total, free_total), free_total);
}

int sysinfo_main(int, char**)
{
    std::time_t t = std::time(nullptr);
    struct tm now = *std::localtime(&t);
    struct sysinfo first = {}, second = {};
    sysinfo(&first);
    sysinfo(&second);
    sysinfo_report(stdout, now, first, second);
    zx_fflush_stdout_and_exit(0);
}

// The pieces of ps and top that work on text alone: masking secrets in a shown command
// line, the clock-tick table, the memory report and the CPU shares.
#pragma once

#include <cstddef>

#include "common/procps.h"

// ps: the word after a "-p" of a pppd command line, as that many "*".
void mask_pppd_argument(char* cmdline);
// ps: the password of every "scheme://user:password@" in a command line, as that many "*".
void mask_url_passwords(char* cmdline);

// top: the kernel's tick rate for a measured number of ticks per second per processor.
long zx_tick_rate_for(long measured);

// top: the memory figures of the first line, in KiB.
struct mem_report {
    unsigned long total, used, free, shared, buffers, cached;
};
// Reads the text of /proc/meminfo: lines "Key: value kB" looked up by key, or the older
// layout whose second line is "Mem:" followed by six byte counts. False when neither
// gives a total.
[[nodiscard]] bool parse_meminfo(const char* text, mem_report* out);

// top: the share of `ticks` clock ticks in `elapsed` seconds at `rate` ticks a second,
// in tenths of a percent, at most 999.
unsigned cpu_share(unsigned long ticks, double elapsed, long rate);
// top: the share of `rss` in `total` KiB, in tenths of a percent, at most 999; 0 when
// the total is 0.
unsigned mem_share(long rss, unsigned long total);
// top: the order of its screen: larger CPU share, then larger resident size, then more
// CPU time first.
int top_compare(const process_record& a, const process_record& b);

// The text-only pieces of ps and top: masking secrets in command lines, the tick-rate
// table, both layouts of the memory report, the CPU and memory shares and the order of
// top's screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "proc/proc.h"

namespace {

std::string masked(void (*mask)(char*), const char* line)
{
    std::string text = line;
    mask(text.data());
    return text;
}

TEST(PsMask, PppdPassword)
{
    struct row {
        const char* line;
        const char* want;
    } rows[] = {
        {"pppd -u user -p secret call isp ", "pppd -u user -p ****** call isp "},
        {"/usr/sbin/pppd -p secret", "/usr/sbin/pppd -p ******"},
        // only a whole word is the option: "-password" and "-pX" are left alone and the
        // next "-p" is taken
        {"pppd -password x -p pw ", "pppd -password x -p ** "},
        {"pppd -pX -p pw", "pppd -pX -p **"},
        {"pppd --pidfile f", "pppd --pidfile f"},
        // only the first such word, and only after "pppd"
        {"pppd -p a -p b", "pppd -p * -p b"},
        {"x -p secret pppd", "x -p secret pppd"},
        // nothing after the separator
        {"pppd -p ", "pppd -p "},
        {"pppd -p", "pppd -p"},
        {"no daemon -p secret", "no daemon -p secret"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(masked(mask_pppd_argument, r.line), r.want);
    }
}

TEST(PsMask, UrlPasswords)
{
    struct row {
        const char* line;
        const char* want;
    } rows[] = {
        {"wget ftp://admin:s3cret@192.0.2.1/fw.bin ", "wget ftp://admin:******@192.0.2.1/fw.bin "},
        {"a http://u:p@h b https://v:qq@k/x", "a http://u:*@h b https://v:**@k/x"},
        // the user part ends at the last "@" of the host part; the password at its first ":"
        {"x ftp://u:p@ss:w@host/", "x ftp://u:******@host/"},
        {"x ftp://:pw@host", "x ftp://:**@host"},
        // no password, no user part, no scheme: nothing to mask
        {"x ftp://user@host/a:b@c", "x ftp://user@host/a:b@c"},
        {"x http://host:8080/p?a=b:c@d", "x http://host:8080/p?a=b:c@d"},
        {"x ://u:p@h", "x ://u:p@h"},
        {"tail ftp://u:p", "tail ftp://u:p"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(masked(mask_url_passwords, r.line), r.want);
    }
}

TEST(Top, TickRateTable)
{
    struct row {
        long measured, rate;
    } rows[] = {
        {29, 100}, {30, 32}, {34, 32}, {35, 100}, {50, 50}, {62, 60}, {63, 64}, {65, 64},
        {99, 100}, {124, 128}, {132, 128}, {250, 100}, {256, 256}, {400, 400}, {1000, 1000},
        {1011, 100}, {1024, 1024}, {1100, 1100}, {1220, 1200}, {1221, 100}, {0, 100}, {-3, 100},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.measured);
        EXPECT_EQ(zx_tick_rate_for(r.measured), r.rate);
    }
}

TEST(Top, MeminfoByKeyAndOlderLayout)
{
    struct row {
        const char* name;
        const char* text;
        bool ok;
        mem_report want;
    } rows[] = {
        // Today's layout: MemAvailable sits between MemFree and Buffers, SwapCached
        // before Cached is another key; no MemShared gives 0.
        {"current", "MemTotal:        1000 kB\nMemFree:          300 kB\nMemAvailable:     600 kB\n"
                    "Buffers:           20 kB\nSwapCached:        7 kB\nCached:           40 kB\n",
         true, {1000, 700, 300, 0, 20, 40}},
        {"with MemShared", "MemTotal: 64 kB\nMemShared: 5 kB\nMemFree: 4 kB\nBuffers: 3 kB\nCached: 2 kB\n",
         true, {64, 60, 4, 5, 3, 2}},
        {"keys missing", "MemTotal: 10 kB\n", true, {10, 10, 0, 0, 0, 0}},
        {"no newline at the end", "MemTotal: 10 kB\nMemFree: 4 kB", true, {10, 6, 4, 0, 0, 0}},
        {"older layout", "        total:    used:    free:  shared: buffers:  cached:\n"
                         "Mem:  2048000  1024000  1024000     4096     8192    16384\n"
                         "Swap:        0        0        0\nMemTotal: 2000 kB\n",
         true, {2000, 1000, 1000, 4, 8, 16}},
        {"older layout cut short", "header\nMem: 1 2 3\n", false, {}},
        {"empty", "", false, {}},
        {"nonsense", "garbage\nmore\n", false, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        mem_report got;
        ASSERT_EQ(parse_meminfo(r.text, &got), r.ok);
        if (!r.ok)
            continue;
        EXPECT_EQ(got.total, r.want.total);
        EXPECT_EQ(got.used, r.want.used);
        EXPECT_EQ(got.free, r.want.free);
        EXPECT_EQ(got.shared, r.want.shared);
        EXPECT_EQ(got.buffers, r.want.buffers);
        EXPECT_EQ(got.cached, r.want.cached);
    }
}

TEST(Top, Shares)
{
    // 50 ticks at 100 a second in one second: half a processor.
    EXPECT_EQ(cpu_share(50, 1.0, 100), 500u);
    EXPECT_EQ(cpu_share(50, 2.0, 100), 250u);
    EXPECT_EQ(cpu_share(0, 1.0, 100), 0u);
    // a new process's whole time in one interval is capped at 99.9 %
    EXPECT_EQ(cpu_share(100000, 1.0, 100), 999u);
    // 14 hours of CPU time over 11.6 days: 5 %, with no 32-bit wrap of ticks * 1000
    EXPECT_EQ(cpu_share(5000000, 1000000.0, 100), 50u);
    // no time passed: no division by zero
    EXPECT_EQ(cpu_share(0, 0.0, 100), 0u);
    EXPECT_EQ(cpu_share(5, 0.0, 100), 999u);

    EXPECT_EQ(mem_share(250, 1000), 250u);
    EXPECT_EQ(mem_share(2000, 1000), 999u);
    EXPECT_EQ(mem_share(250, 0), 0u); // a total of 0 gives 0
    EXPECT_EQ(mem_share(0, 1000), 0u);
}

TEST(Top, OrderByCpuThenResidentThenTime)
{
    process_record a = {}, b = {};
    a.pcpu = 10;
    b.pcpu = 5;
    EXPECT_LT(top_compare(a, b), 0);
    EXPECT_GT(top_compare(b, a), 0);
    b.pcpu = 10;
    a.rss = 100;
    b.rss = 200;
    EXPECT_GT(top_compare(a, b), 0);
    b.rss = 100;
    a.utime = 5;
    b.stime = 6;
    EXPECT_GT(top_compare(a, b), 0);
    a.stime = 1;
    EXPECT_EQ(top_compare(a, b), 0);
}

} // namespace

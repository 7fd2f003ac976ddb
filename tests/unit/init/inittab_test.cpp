// The inittab decoder and line reader, init's memory size, and sysinfo's report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "init/init.h"

namespace {

// One inittab line and what the decoder should make of it. The action, command and terminal count
// only when the result is entry; rows for skip and bad fill them with 0 and empty strings, which
// are not compared.
struct line_case {
    const char* name;
    // A std::string carries its own length, which the row with a NUL in its middle needs: a C
    // string would stop there.
    std::string line;
    inittab_result result;
    int action;
    const char* command;
    const char* terminal;
};

// Some rows are near misses: blanks followed by a line feed are skipped, but the same blanks with
// no line feed after them are bad. The 26-character limit on the id does not count the "/dev/" put
// in front of it. In the NUL row the length 20 is 9 bytes, the NUL and 10 more, so the decoder is
// handed the "bogus" part that it must ignore.
const line_case line_cases[] = {
    {"empty id and runlevels", "::sysinit:/etc/init.d/rcS\n", inittab_result::entry, INIT_SYSINIT,
     "/etc/init.d/rcS", ""},
    {"id names the terminal", "ttyS0::respawn:/bin/sh\n", inittab_result::entry, INIT_RESPAWN,
     "/bin/sh", "/dev/ttyS0"},
    {"/dev/ id kept once", "/dev/ttyS0::respawn:/bin/sh\n", inittab_result::entry, INIT_RESPAWN,
     "/bin/sh", "/dev/ttyS0"},
    {"runlevels ignored", "tty2:2345:askfirst:-/bin/sh\n", inittab_result::entry, INIT_ASKFIRST,
     "-/bin/sh", "/dev/tty2"},
    {"leading blanks skipped", " \t::once:/bin/true\n", inittab_result::entry, INIT_ONCE,
     "/bin/true", ""},
    {"colons in the command", "::wait:/bin/echo a:b:c\n", inittab_result::entry, INIT_WAIT,
     "/bin/echo a:b:c", ""},
    {"no line feed at the end", "::shutdown:/bin/umount -a -r", inittab_result::entry,
     INIT_SHUTDOWN, "/bin/umount -a -r", ""},
    {"every action", "::ctrlaltdel:/sbin/reboot\n", inittab_result::entry, INIT_CTRLALTDEL,
     "/sbin/reboot", ""},
    {"restart", "::restart:/sbin/init\n", inittab_result::entry, INIT_RESTART, "/sbin/init", ""},
    {"id cut to 26 characters", "abcdefghijklmnopqrstuvwxyz0123::once:/x\n", inittab_result::entry,
     INIT_ONCE, "/x", "/dev/abcdefghijklmnopqrstuvwxyz"},
    {"a NUL ends the line", std::string("::once:/x\0::bogus:y\n", 20), inittab_result::entry,
     INIT_ONCE, "/x", ""},
    {"empty line", "\n", inittab_result::skip, 0, "", ""},
    {"comment", "# ::sysinit:/x\n", inittab_result::skip, 0, "", ""},
    {"blanks then comment", "  \t# x\n", inittab_result::skip, 0, "", ""},
    {"blanks then line feed", "   \n", inittab_result::skip, 0, "", ""},
    {"last line of blanks", "   ", inittab_result::bad, 0, "", ""},
    {"empty process field", "tty1::respawn:\n", inittab_result::bad, 0, "", ""},
    {"process field of blanks", "tty1::respawn: \t\n", inittab_result::bad, 0, "", ""},
    {"unknown action", "::sometimes:/bin/sh\n", inittab_result::bad, 0, "", ""},
    {"action case matters", "::Respawn:/bin/sh\n", inittab_result::bad, 0, "", ""},
    {"one colon", "tty1:respawn\n", inittab_result::bad, 0, "", ""},
    {"two colons", "tty1::respawn\n", inittab_result::bad, 0, "", ""},
    {"colon last after id", "tty1:\n", inittab_result::bad, 0, "", ""},
    {"no colon", "/bin/sh\n", inittab_result::bad, 0, "", ""},
};

TEST(inittab, parse_line)
{
    for (const auto& c : line_cases) {
        SCOPED_TRACE(c.name);
        inittab_fields f;
        inittab_result r = parse_inittab_line(c.line, f);
        // The casts make a mismatch print as two plain integers.
        EXPECT_EQ(static_cast<int>(r), static_cast<int>(c.result));
        if (r != inittab_result::entry)
            continue;
        EXPECT_EQ(f.action, c.action);
        EXPECT_STREQ(f.command, c.command);
        EXPECT_STREQ(f.terminal, c.terminal);
    }
}

TEST(inittab, action_names)
{
    EXPECT_EQ(inittab_action_of("sysinit"), INIT_SYSINIT);
    EXPECT_EQ(inittab_action_of("askfirst"), INIT_ASKFIRST);
    EXPECT_EQ(inittab_action_of("shutdown"), INIT_SHUTDOWN);
    // 0 means no such action. The whole word has to match: "sysinitx" begins with a known name and
    // still gives 0.
    EXPECT_EQ(inittab_action_of(""), 0);
    EXPECT_EQ(inittab_action_of("sysinitx"), 0);
    EXPECT_EQ(INIT_WAITED_FOR, 0xE9);
}

// Reads every line of `text` through the reader: "L:" line, "T:" too long, one per line.
std::string read_all(const std::string& text)
{
    // The cast only satisfies fmemopen's signature, since mode "r" does not write to the text. The
    // size leaves out the string's final NUL, so the reader meets the bytes of the text and then
    // the end.
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    std::string out;
    // Room for 255 characters, a line feed and the NUL: 255 + 1 + 1 = 257.
    char buf[257];
    for (;;) {
        inittab_read r = read_inittab_line(f, buf);
        if (r == inittab_read::end)
            break;
        out += r == inittab_read::line ? "L:" : "T:";
        out += std::to_string(std::strlen(buf));
        // Shows whether the line feed was kept: "ab\n" gives "3n" and "cd" gives "2-". Testing
        // buf[0] first keeps the index strlen - 1 from wrapping around on an empty buffer.
        out += buf[0] ? std::string(1, buf[std::strlen(buf) - 1] == '\n' ? 'n' : '-') : "";
        out += ' ';
    }
    fclose(f);
    return out;
}

TEST(inittab, long_lines_stay_whole)
{
    // These lengths sit on both sides of the limit. 255 characters and their line feed come back
    // as 256. With 256 characters the first 255 are returned as too long and the rest of that line
    // is dropped, so the next read gives "x\n" and not a leftover "b".
    const std::string l255(255, 'a'), l256(256, 'b');
    struct {
        const char* name;
        std::string text;
        const char* want;
    } cases[] = {
        {"two short lines", "ab\ncd\n", "L:3n L:3n "},
        {"last line without line feed", "ab\ncd", "L:3n L:2- "},
        {"255 characters fit", l255 + "\nx\n", "L:256n L:2n "},
        {"256 characters are too long", l256 + "\nx\n", "T:255- L:2n "},
        {"too long at the end", l256, "T:255- "},
        {"empty lines", "\n\n", "L:1n L:1n "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_all(c.text), c.want);
    }
}

TEST(init, memory_kib)
{
    // RAM and swap are added, then turned into KiB: (4096 + 1024) pages of 4096 bytes give 20480.
    // With unit 3 the order shows: 3000 / 1024 is 2, times 3 is 6, while multiplying first would
    // give 8. A sum too big for 32 bits stops at UINT32_MAX instead of wrapping.
    struct {
        const char* name;
        unsigned long ram, swap;
        unsigned unit;
        std::uint32_t want;
    } cases[] = {
        {"bytes", 16777216, 0, 1, 16384},
        {"unit 0 counts as 1", 16777216, 1048576, 0, 17408},
        {"pages", 4096, 1024, 4096, 20480},
        {"odd unit: scaled before the multiplication", 3000, 0, 3, 6},
        {"large unit", 0xffffffffUL, 0xffffffffUL, 1u << 31, UINT32_MAX},
        {"no memory", 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(memory_kib_of(c.ram, c.swap, c.unit), c.want);
    }
}

std::string report(int hour, int min, long uptime, unsigned long ram = 16777216,
                   unsigned unit = 1)
{
    struct tm now = {};
    now.tm_hour = hour;
    now.tm_min = min;
    struct sysinfo s = {};
    s.uptime = uptime;
    s.procs = 7;
    s.loads[0] = 65536 + 32768;   // 1.50
    s.loads[1] = 655;             // 0.00 (655 * 100 >> 16)
    // 6554 is the smallest fraction that still prints as .10, because the digits are truncated:
    // 6554 * 100 >> 16 is 10, but 6553 would give 9.
    s.loads[2] = 3 * 65536 + 6554; // 3.10
    s.totalram = ram;
    s.freeram = ram / 4;
    // Counted in memory units like the other sizes, so this 1024 is 1 KiB with unit 1 and 4096 KiB
    // with unit 4096.
    s.sharedram = 1024;
    s.bufferram = 2048;
    s.totalswap = 8192;
    s.freeswap = 4096;
    s.mem_unit = unit;
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    sysinfo_report(f, now, s, s);
    // Closing comes before the copy because open_memstream brings buf and len up to date only on a
    // flush or close. The buffer then belongs to the caller, hence the free below.
    fclose(f);
    std::string out(buf, len);
    free(buf);
    return out;
}

TEST(sysinfo, clock_and_uptime)
{
    // 90061 seconds are 86400 + 3600 + 60 + 1: one day, 1:01, with the odd second dropped. When
    // the hours are zero the minutes are written as "2 min" instead of "0:02". Hours 0 and 12 both
    // print as 12, told apart by am and pm.
    struct {
        const char* name;
        int hour, min;
        long uptime;
        const char* want;
    } cases[] = {
        {"a day, an hour, a minute", 0, 5, 90061, " 12:05am  up 1 day,  1:01, \n"},
        {"59 minutes", 12, 5, 59 * 60 + 59, " 12:05pm  up 59 min, \n"},
        {"two days", 13, 0, 2 * 86400 + 120, "  1:00pm  up 2 days, 2 min, \n"},
        {"hours only", 11, 59, 10 * 3600 + 5 * 60, " 11:59am  up 10:05, \n"},
        {"just started", 23, 9, 0, " 11:09pm  up 0 min, \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = report(c.hour, c.min, c.uptime);
        std::size_t first = out.find('\n');
        std::size_t second = out.find('\n', first + 1);
        // The clock is the report's second line. A length of second - first takes in its closing
        // line feed, which the expected strings have too.
        EXPECT_EQ(out.substr(first + 1, second - first), c.want);
    }
}

TEST(sysinfo, whole_report)
{
    // Used is total minus free, 16384 - 4096 = 12288, and the last row adds memory and swap column
    // by column: 16384 + 8 = 16392.
    EXPECT_EQ(report(0, 5, 90061),
              "Number of processes: 7\n"
              " 12:05am  up 1 day,  1:01, \n"
              "load average: 1 min:1.50, 5 min:0.00, 15 min:3.10\n"
              "              total         used         free       shared      buffers\n"
              "  Mem:        16384        12288         4096            1            2\n"
              " Swap:            8            4            4\n"
              "Total:        16392        12292         4100\n");
    // Sizes in pages: the memory unit multiplies before the division.
    std::string pages = report(0, 5, 60, 4096, 4096);
    EXPECT_NE(pages.find("  Mem:        16384        12288         4096         4096         8192\n"),
              std::string::npos) << pages;
}

TEST(sysinfo, more_free_than_total_is_nothing_used)
{
    // (Figures cut to 32 bits by an emulator can say so; never a negative amount.)
    struct tm now = {};
    struct sysinfo s = {};
    // Free exceeds total for both memory and swap. These fields are unsigned, so a bare
    // subtraction would wrap to a huge figure.
    s.totalram = 4096 * 1024;
    s.freeram = 5000 * 1024;
    s.totalswap = 1024;
    s.freeswap = 2048;
    s.mem_unit = 1;
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    sysinfo_report(f, now, s, s);
    fclose(f);
    std::string out(buf, len);
    free(buf);
    // The pattern ends after the free column, so the shared and buffers figures are left unchecked
    // here.
    EXPECT_NE(out.find("  Mem:         4096            0         5000"), std::string::npos) << out;
    EXPECT_NE(out.find(" Swap:            1            0            2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Total:         4097            0         5002\n"), std::string::npos) << out;
}

} // namespace

// The module applets' routines without the applets: names from paths and releases, the
// decoders of modules.dep and of the configuration file, option words, and the line
// reader of /proc/modules.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "modules/modules.h"

namespace {

// Copies the name into a std::string and frees the original, which module_name_from_path allocates
// for its caller.
std::string name_of(const char* path, bool ko)
{
    char* n = zx::module_name_from_path(path, std::strlen(path), ko);
    std::string s = n;
    std::free(n);
    return s;
}

TEST(ModuleNames, Release)
{
    // Major and minor are compared as numbers: "2.10.0" and "10.2" count as newer than 2.5
    // although they sort before it as text. A release without a numeric minor, such as "2" or
    // "2.x", gives false. The 20-digit major is beyond 64 bits and must still read as large, not
    // wrap to something small.
    const struct {
        const char* release;
        bool ko;
    } rows[] = {
        {"2.4.20", false}, {"2.4", false},   {"2.5.1", true},     {"2.6.36", true},
        {"2.6", true},     {"2.10.0", true}, {"3.10.0-957", true}, {"6.1.0-rpi7", true},
        {"10.2", true},    {"1.2.13", false}, {"2", false},       {"", false},
        {"x.y", false},    {"2.x", false},   {"99999999999999999999.0", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.release);
        EXPECT_EQ(zx::release_has_ko_modules(row.release), row.ko);
    }
}

TEST(ModuleNames, FromPath)
{
    // The name is what follows the last slash, less one module suffix. ".o" goes in either mode;
    // ".ko", alone or followed by .xz, .zst or .gz, goes only when ko is true. Just one suffix is
    // taken, so "x.ko.o" gives "x.ko", and a compression ending without ".ko" before it stays, as
    // in "a.xz".
    const struct {
        const char* path;
        bool ko;
        const char* name;
    } rows[] = {
        {"/lib/modules/6.1/kernel/drivers/usb/storage/usb-storage.ko", true, "usb-storage"},
        {"kernel/net/e1000e.ko.xz", true, "e1000e"},
        {"kernel/net/igb.ko.zst", true, "igb"},
        {"kernel/net/tg3.ko.gz", true, "tg3"},
        {"slhc.o", true, "slhc"},
        {"slhc.o", false, "slhc"},
        {"a.ko", false, "a.ko"},
        {"a.ko.xz", false, "a.ko.xz"},
        {"a.ko.bz2", true, "a.ko.bz2"},
        {"a.xz", true, "a.xz"},
        {"x.ko.o", true, "x.ko"},
        {".ko", true, ""},
        {"dir/", true, ""},
        {"plain", true, "plain"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(name_of(row.path, row.ko), row.name);
    }
    // Only the given length counts.
    char* n = zx::module_name_from_path("a/b.ko: rest", 6, true);
    // The six bytes are "a/b.ko". The suffix is recognised at the end of that slice although the
    // string goes on with a colon.
    EXPECT_STREQ(n, "b");
    std::free(n);
}

TEST(ModuleNames, DashAndUnderscore)
{
    // Dash and underscore match each other position by position, in either direction. Lengths must
    // agree, so a prefix is not a match, and no other character is folded: "a.b" differs from
    // "a_b".
    EXPECT_TRUE(zx::module_names_equal("usb-storage", "usb_storage"));
    EXPECT_TRUE(zx::module_names_equal("a_b-c", "a-b_c"));
    EXPECT_TRUE(zx::module_names_equal("", ""));
    EXPECT_FALSE(zx::module_names_equal("usb", "usb_storage"));
    EXPECT_FALSE(zx::module_names_equal("usb-storage", "usb"));
    EXPECT_FALSE(zx::module_names_equal("a.b", "a_b"));
}

// A table as text: "name path [options] : targets" per record, "alias" marked.
std::string describe(const zx::dep_table& table)
{
    std::string out;
    // Follows the list links, so comparing the text also checks the order of the records.
    for (const zx::dep_record* r = table.head; r; r = r->next) {
        out += r->alias ? "alias " : "";
        out += r->name;
        // An alias has no file, so its path is null and is left out of the text. A record with an
        // empty name still prints its path, which is why one expected table begins with a space.
        if (r->path)
            out += std::string(" ") + r->path;
        if (r->options)
            out += std::string(" [") + r->options + "]";
        out += " :";
        for (int i = 0; i < r->target_count; ++i)
            out += std::string(" ") + r->targets[i];
        out += "\n";
    }
    return out;
}

// One modules.dep text with the table and the counters it should produce. The text is a
// std::string because one row contains a NUL byte.
struct dep_row {
    const char* what;
    std::string text;
    // Put in front of relative paths with a slash between; null leaves paths as they were read.
    const char* dir;
    bool ko;
    const char* table;
    unsigned records;
    unsigned bad_lines;
    // Lines count from 1, so 0 means that there was no bad line.
    unsigned first_bad_line;
};

TEST(ModulesDep, Decoder)
{
    // Targets are reduced to module names by the same suffix rules as the record's own name, which
    // is why "b.ko" stays whole for a 2.4 kernel. A backslash at the end of a line joins the next
    // one to the same entry. In the NUL row the length 13 covers the bytes after the NUL, yet
    // "c.ko" must not become a target.
    const dep_row rows[] = {
        {"today's tree: relative paths, compressed files", 
         "kernel/a/usb-storage.ko.xz: kernel/s/scsi_mod.ko.zst kernel/u/usbcore.ko.gz\n"
         "kernel/s/scsi_mod.ko.zst:\n",
         "/lib/modules/6.1", true,
         "usb-storage /lib/modules/6.1/kernel/a/usb-storage.ko.xz : scsi_mod usbcore\n"
         "scsi_mod /lib/modules/6.1/kernel/s/scsi_mod.ko.zst :\n", 2, 0, 0},
        {"absolute paths stay", "/lib/modules/2.6.36/x.ko: /lib/modules/2.6.36/y.ko\n",
         "/lib/modules/2.6.36", true, "x /lib/modules/2.6.36/x.ko : y\n", 1, 0, 0},
        {"a 2.4 kernel keeps .ko in names", "a.ko: b.ko c.o\n", "/lib/modules/2.4.20", false,
         "a.ko /lib/modules/2.4.20/a.ko : b.ko c\n", 1, 0, 0},
        {"a 2.6 kernel drops it", "a.ko: b.ko c.ko\n", nullptr, true, "a a.ko : b c\n", 1, 0, 0},
        {"continuation lines add to the entry",
         "a.ko: b.ko \\\n  c.ko\\\n\td.ko\ne.ko: f.ko\n", nullptr, true,
         "a a.ko : b c d\ne e.ko : f\n", 2, 0, 0},
        {"a continuation at the end of the file", "a.ko: b.ko \\", nullptr, true, "a a.ko : b\n",
         1, 0, 0},
        {"blanks, tabs, CR line ends and empty lines",
         "\n  a.ko :\tb.ko   c.ko \r\n\n\t\nd.ko:", nullptr, true, "a a.ko : b c\nd d.ko :\n", 2, 0, 0},
        {"lines without a colon are skipped", "garbage\na.ko: b.ko\nmore garbage\n", nullptr,
         true, "a a.ko : b\n", 1, 2, 1},
        {"an empty path", ": b.ko\n", "/d", true, " /d/ : b\n", 1, 0, 0},
        {"shell characters are plain text", "k/$(x);`y`'\".ko: k/a|b&.ko\n", "/m", true,
         "$(x);`y`'\" /m/k/$(x);`y`'\".ko : a|b&\n", 1, 0, 0},
        {"only the first colon splits", "a.ko: b:c.ko\n", nullptr, true, "a a.ko : b:c\n", 1, 0, 0},
        {"a NUL byte inside a line", std::string("a.ko: b\0c.ko\n", 13), nullptr, true,
         "a a.ko : b\n", 1, 0, 0},
        {"empty file", "", nullptr, true, "", 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        zx::dep_table table;
        zx::parse_stats stats;
        zx::parse_result r =
            zx::parse_modules_dep(row.text.data(), row.text.size(), row.dir, row.ko, table, stats);
        EXPECT_EQ(describe(table), row.table);
        EXPECT_EQ(stats.records, row.records);
        EXPECT_EQ(stats.bad_lines, row.bad_lines);
        EXPECT_EQ(stats.first_bad_line, row.first_bad_line);
        // A bad line changes the result but does not stop the parse: the table checked above still
        // holds the good lines before and after it.
        EXPECT_EQ(r, row.bad_lines ? zx::parse_result::bad_lines : zx::parse_result::ok);
        zx::dep_table_free(table);
        // Freeing also clears the head, so the table does not keep a pointer to released records.
        EXPECT_EQ(table.head, nullptr);
    }
}

TEST(ModulesDep, LongLines)
{
    // A line far longer than any fixed buffer keeps every dependency.
    std::string text = "big.ko:";
    // Makes a single line of more than 52,000 bytes. The last target is checked by name and not
    // only by count, as a line cut or split on the way would lose or damage the later ones.
    for (int i = 0; i < 3000; ++i)
        text += " kernel/dep" + std::to_string(i) + ".ko";
    text += "\nlast.ko:\n";
    zx::dep_table table;
    zx::parse_stats stats;
    ASSERT_EQ(zx::parse_modules_dep(text.data(), text.size(), nullptr, true, table, stats),
              zx::parse_result::ok);
    ASSERT_NE(table.head, nullptr);
    EXPECT_EQ(table.head->target_count, 3000);
    EXPECT_STREQ(table.head->targets[2999], "dep2999");
    ASSERT_NE(table.head->next, nullptr);
    // The record after the long line shows that reading picks up again at the right place.
    EXPECT_STREQ(table.head->next->name, "last");
    zx::dep_table_free(table);
}

TEST(ModprobeConf, Decoder)
{
    // The configuration is applied on top of these records: "a" receives the options under test,
    // and "usb-storage" has a dash for the underscore spelling to match.
    const std::string dep = "a.ko: b.ko\nb.ko:\nusb-storage.ko:\n";
    const struct {
        const char* what;
        const char* conf;
        const char* table;  // the records after modules.dep's three
        // Null means that record "a" must end up with no options at all.
        const char* a_options;
        unsigned bad_lines;
        // Lines of a kind the decoder does not handle are only counted. Unlike bad lines they
        // leave the result at ok, as the row with six of them shows.
        unsigned unknown_lines;
    } rows[] = {
        {"alias and options", "alias x a\noptions a p=1 q=2\n", "alias x : a\n", "p=1 q=2", 0, 0},
        {"off and null are aliases to nothing", "alias e off\nalias w null\nalias n nullx\n",
         "alias e :\nalias w :\nalias n : nullx\n", nullptr, 0, 0},
        {"comments, blanks and indentation",
         "# all comment\n\n   \t\n  alias x a # trailing\n\toptions a  p=1\t# c\n", "alias x : a\n",
         "p=1", 0, 0},
        {"options of a later line win", "options a p=1\noptions a p=2\n", "", "p=2", 0, 0},
        {"options for a record not yet there are dropped", "options x p=1\nalias x a\n",
         "alias x : a\n", nullptr, 0, 0},
        {"options for an alias", "alias x a\noptions x p=1\n", "alias x [p=1] : a\n", nullptr, 0, 0},
        {"options name the record with - or _", "options usb_storage q=1\n", "", nullptr, 0, 0},
        {"lines of other kinds", "install a /bin/true\nremove a x\nblacklist a\naliasx a b\n"
                                 "optionsa p=1\nprobe a\n",
         "", nullptr, 0, 6},
        {"malformed alias and options lines", "alias\nalias x\noptions\noptions a\n", "", nullptr,
         4, 0},
        {"extra words after an alias target", "alias x a b c\n", "alias x : a\n", nullptr, 0, 0},
        {"a '#' inside quotes still starts a comment", "options a s=\"x#y\"\n", "", "s=\"x", 0, 0},
        {"CR line ends", "alias x a\r\noptions a p=1\r\n", "alias x : a\n", "p=1", 0, 0},
        {"shell characters", "options a x=$(reboot);`id`|y 'q'\n", "", "x=$(reboot);`id`|y 'q'", 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        zx::dep_table table;
        zx::parse_stats stats;
        ASSERT_EQ(zx::parse_modules_dep(dep.data(), dep.size(), nullptr, true, table, stats),
                  zx::parse_result::ok);
        // Separate counters, so that the figures checked below come from the configuration alone.
        zx::parse_stats conf_stats;
        zx::parse_result r = zx::parse_modprobe_conf(row.conf, std::strlen(row.conf), table, conf_stats);
        std::string all = describe(table);
        std::string base = "a a.ko";
        std::size_t skip = 0;
        // Each record is one line of the description, so after three rounds skip stands just past
        // the third line feed. What remains is what the configuration added, or an empty string
        // when it added nothing.
        for (int i = 0; i < 3; ++i)
            skip = all.find('\n', skip) + 1;
        EXPECT_EQ(all.substr(skip), row.table);
        zx::dep_record* a = zx::dep_find(table, "a");
        ASSERT_NE(a, nullptr);
        if (row.a_options)
            EXPECT_STREQ(a->options, row.a_options);
        else
            EXPECT_EQ(a->options, nullptr);
        EXPECT_EQ(conf_stats.bad_lines, row.bad_lines);
        EXPECT_EQ(conf_stats.unknown_lines, row.unknown_lines);
        EXPECT_EQ(r, row.bad_lines ? zx::parse_result::bad_lines : zx::parse_result::ok);
        zx::dep_table_free(table);
    }
    // "usb_storage" found the record of usb-storage.ko.
    zx::dep_table table;
    zx::parse_stats stats;
    (void)zx::parse_modules_dep(dep.data(), dep.size(), nullptr, true, table, stats);
    const char conf[] = "options usb_storage q=1\n";
    (void)zx::parse_modprobe_conf(conf, sizeof conf - 1, table, stats);
    // Looked up with the dash although the options line used an underscore. The matching row in
    // the table could only show that no record was added and that "a" was left alone.
    zx::dep_record* usb = zx::dep_find(table, "usb-storage");
    ASSERT_NE(usb, nullptr);
    EXPECT_STREQ(usb->options, "q=1");
    zx::dep_table_free(table);
}

TEST(ModprobeConf, OptionWords)
{
    // Double quotes keep blanks inside a word and are removed, even in mid-word: p="x"y"z w"
    // becomes "p=xyz w". An empty pair standing alone still makes a word, and an unclosed quote
    // runs to the end of the text. Single quotes, backslashes and other shell characters are
    // ordinary text.
    const struct {
        const char* text;
        std::vector<std::string> words;
    } rows[] = {
        {"", {}},
        {"   \t ", {}},
        {"a=1 b=2", {"a=1", "b=2"}},
        {"  a=1\t\tb=2  ", {"a=1", "b=2"}},
        {"name=\"a b\" c", {"name=a b", "c"}},
        {"\"whole word\"", {"whole word"}},
        {"x=\"\" \"\"", {"x=", ""}},
        {"a=\"open quote runs on", {"a=open quote runs on"}},
        {"'single quotes' stay", {"'single", "quotes'", "stay"}},
        {"$(reboot) `id` a\\ b", {"$(reboot)", "`id`", "a\\", "b"}},
        {"p=\"x\"y\"z w\"", {"p=xyz w"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        char** words;
        int n = zx::split_option_words(row.text, std::strlen(row.text), &words);
        std::vector<std::string> got;
        for (int i = 0; i < n; ++i) {
            got.emplace_back(words[i]);
            // Each word is its own allocation, and so is the array that holds them; the array is
            // freed last because the check below still reads it.
            std::free(words[i]);
        }
        // The array ends with a null pointer like argv, so it has n + 1 slots and exists even when
        // there are no words.
        EXPECT_EQ(words[n], nullptr);
        std::free(words);
        EXPECT_EQ(got, row.words);
    }
}

// read_one_line over a file: the lines in order, however long, and the last one without
// its line end.
TEST(ReadOneLine, Lines)
{
    // A writable array, because mkstemp replaces the X characters in place.
    char path[] = "/tmp/zm-read-one-line-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // With the name removed at once, the file lives only as long as the descriptor, and a failed
    // assertion further down leaves nothing behind in /tmp.
    unlink(path);
    std::string long_line(5000, 'x');
    std::string text = "first line\n\nthird\n" + long_line + "\nafter long\nno end";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Writing left the offset at the end of the file; without going back the first read would find
    // nothing.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    char buffer[16];
    std::vector<std::string> got;
    int n;
    // Only a negative result ends the loop. An empty line is no end: it comes back as "\n" with
    // length 1.
    while ((n = read_one_line(buffer, sizeof buffer, fd)) >= 0) {
        EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(buffer));
        got.emplace_back(buffer);
    }
    close(fd);
    // The buffer of 16 holds 15 characters and the NUL, so the line of 5000 is cut to 15 without
    // its line feed. The other 4985 are skipped, and the next call starts at "after long".
    const std::vector<std::string> want = {"first line\n", "\n", "third\n", std::string(15, 'x'),
                                           "after long\n", "no end"};
    EXPECT_EQ(got, want);
}

} // namespace

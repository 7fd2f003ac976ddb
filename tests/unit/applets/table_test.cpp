// The applet table: order, lookup, usage texts, and the multi-call argument shift.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "applets/applets.h"

namespace {

// Each pass compares two neighbours and wants strictly less, so a duplicate name fails as well as
// a misplaced one.
TEST(AppletTable, SortedAndEndedByNull)
{
    // With no applets the loop below would pass without checking anything.
    ASSERT_GT(zx_applet_count, 0u);
    for (std::size_t i = 1; i < zx_applet_count; ++i) {
        SCOPED_TRACE(applets[i].name);
        EXPECT_LT(std::strcmp(applets[i - 1].name, applets[i].name), 0);
    }
    // The index equals the count, so the array must hold one entry more than zx_applet_count, with
    // a null name as its end mark.
    EXPECT_EQ(applets[zx_applet_count].name, nullptr);
}

TEST(AppletTable, LookupFindsEveryNameAndNothingElse)
{
    for (std::size_t i = 0; i < zx_applet_count; ++i) {
        SCOPED_TRACE(applets[i].name);
        EXPECT_EQ(lookup_applet(applets[i].name), &applets[i]);
        // One extra letter catches a lookup that compares just a prefix. The table itself must not
        // hold a name that is another name plus "x".
        std::string longer = std::string(applets[i].name) + "x";
        EXPECT_EQ(lookup_applet(longer.c_str()), nullptr);
    }
    // Near misses of "zentrix" by case and length, the empty name, and bytes that sort after
    // ("\x7f") and before (" ") the letters, to push a search past both ends.
    for (const char* name : {"", "ZENTRIX", "zentri", "zentrixx", "\x7f", " "}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(lookup_applet(name), nullptr);
    }
}

TEST(AppletTable, OneUsageTextPerApplet)
{
    const char* text = usage_messages;
    for (std::size_t i = 0; i < zx_applet_count; ++i) {
        SCOPED_TRACE(applets[i].name);
        // Must stop here: an empty text means the block has ended, and the step below would walk
        // beyond it.
        ASSERT_NE(*text, '\0') << "every applet has a non-empty usage text";
        text += std::strlen(text) + 1;
    }
}

TEST(AppletTable, PrivilegeOnlyWhereNeeded)
{
    for (std::size_t i = 0; i < zx_applet_count; ++i) {
        SCOPED_TRACE(applets[i].name);
        bool needs = !std::strcmp(applets[i].name, "ping") || !std::strcmp(applets[i].name, "zentrix");
        EXPECT_EQ(zx_applet_privilege(applets[i]), needs ? 1u : 0u);
        EXPECT_LE(zx_applet_install_dir(applets[i]), unsigned{ZX_DIR_USR_SBIN});
    }
}

// Lays the texts out back to back in one block, as the kernel passes them.
struct arg_block {
    // argv points into this buffer, so bytes must not grow once the pointers are taken; the
    // constructor fills it completely first.
    std::vector<char> bytes;
    std::vector<char*> argv;
    explicit arg_block(std::vector<std::string> args)
    {
        // The extra byte is the terminator, which keeps the texts adjacent with exactly one null
        // between them.
        for (const auto& a : args)
            bytes.insert(bytes.end(), a.c_str(), a.c_str() + a.size() + 1);
        char* p = bytes.data();
        for (const auto& a : args) {
            argv.push_back(p);
            p += a.size() + 1;
        }
        argv.push_back(nullptr);
    }
};

TEST(ArgumentShift, MovesTextsOfTheKernelBlock)
{
    struct row {
        std::vector<std::string> args;
    } rows[] = {
        {{"zentrix", "echo", "a", "b"}},
        {{"/bin/zentrix", "ls"}},
        {{"z", "longer-than-the-first", ""}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.args[1]);
        arg_block b(r.args);
        std::size_t total = b.bytes.size();
        int argc = static_cast<int>(r.args.size());
        // For zentrix echo a b the block has 8+5+2+2 = 17 bytes. Afterwards the first 9 hold echo,
        // a and b, and the last 8 are zero.
        zx::shift_arguments(argc, b.argv.data());
        std::string expect;
        for (std::size_t i = 1; i < r.args.size(); ++i) {
            EXPECT_STREQ(b.argv[i - 1], r.args[i].c_str());
            expect += r.args[i];
            expect += '\0';
        }
        EXPECT_EQ(b.argv[argc - 1], nullptr);
        EXPECT_EQ(b.argv[0], b.bytes.data()) << "the first text now starts the block";
        expect.resize(total, '\0');
        EXPECT_EQ(std::string(b.bytes.data(), total), expect) << "the vacated tail reads empty";
    }
}

TEST(ArgumentShift, OnlyPointersWhenTextsAreScattered)
{
    char a0[] = "zentrix", a1[] = "echo", a2[] = "x";
    char* argv[] = {a0, a1, a2, nullptr};
    zx::shift_arguments(3, argv);
    // Compared as pointers: the slots now hold the addresses of the later arrays, and no text was
    // copied.
    EXPECT_EQ(argv[0], a1);
    EXPECT_EQ(argv[1], a2);
    EXPECT_EQ(argv[2], nullptr);
    EXPECT_STREQ(a0, "zentrix") << "texts outside one block are left alone";
}

// A program may be started with no argument at all, not even its name: it then acts as
// the multi-call applet without arguments and lists the applets.
TEST(Dispatch, EmptyArgumentVectorListsTheApplets)
{
    char* argv[] = {nullptr};
    EXPECT_EXIT(zx_main(0, argv), ::testing::ExitedWithCode(0), "Currently defined functions:");
}

} // namespace

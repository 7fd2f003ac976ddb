// User and group names: the three buffer sizes, bounded copies of names and ids.
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <string>

#include "child.h"
#include "common/users.h"

namespace {

using zx_test::run_in_child;

class users : public zx_test::common_test {};

// An id no database here has a name for.
constexpr long no_such_id = 3999999;

TEST_F(users, positive_size_copies_name_or_id_with_a_bound)
{
    char buffer[16];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(my_getug(buffer, "root", 0, 16, 'u'), buffer);
    EXPECT_STREQ(buffer, "root");

    // A long name is cut to size - 1 characters and terminated.
    char small[6];
    memset(small, '#', sizeof small);
    EXPECT_EQ(my_getug(small, "averylongname", 7, 6, 'u'), small);
    EXPECT_STREQ(small, "avery");

    // Without a name: the id in decimal, and null.
    EXPECT_EQ(my_getug(buffer, nullptr, no_such_id, 16, 'u'), nullptr);
    EXPECT_STREQ(buffer, "3999999");
    // ... bounded too: the guard bytes after the buffer stay untouched.
    char guarded[8];
    memset(guarded, '#', sizeof guarded);
    EXPECT_EQ(my_getug(guarded, nullptr, 1234567890L, 4, 'g'), nullptr);
    EXPECT_STREQ(guarded, "123");
    EXPECT_EQ(guarded[4], '#');
}

TEST_F(users, zero_and_negative_sizes)
{
    const char name[] = "daemon";
    EXPECT_EQ(my_getug(nullptr, name, 1, 0, 'u'), name);
    EXPECT_EQ(my_getug(nullptr, nullptr, 1, 0, 'u'), nullptr);
    EXPECT_EQ(my_getug(nullptr, name, 1, -1, 'g'), name);

    auto result = run_in_child([] { my_getug(nullptr, nullptr, no_such_id, -1, 'u'); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "test: unknown uid 3999999\n");
    result = run_in_child([] { my_getgrgid(nullptr, no_such_id, -1); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "test: unknown gid 3999999\n");
}

TEST_F(users, database_lookups)
{
    // Root is user and group 0 on every system these tests run on.
    struct passwd* pw = getpwuid(0);
    struct group* gr = getgrgid(0);
    ASSERT_NE(pw, nullptr);
    ASSERT_NE(gr, nullptr);
    std::string user = pw->pw_name, group = gr->gr_name;
    char buffer[16];
    EXPECT_EQ(my_getpwuid(buffer, 0, sizeof buffer), buffer);
    EXPECT_EQ(std::string(buffer), user);
    EXPECT_EQ(my_getgrgid(buffer, 0, sizeof buffer), buffer);
    EXPECT_EQ(std::string(buffer), group);
    EXPECT_EQ(std::string(my_getpwuid(nullptr, 0, -1)), user);
    EXPECT_EQ(my_getpwuid(buffer, no_such_id, 16), nullptr);
    EXPECT_STREQ(buffer, "3999999");
    EXPECT_EQ(my_getgrgid(nullptr, no_such_id, 0), nullptr);
}

} // namespace

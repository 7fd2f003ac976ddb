// The move-only handle owners: each handle is closed exactly once, by its last owner.
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include <gtest/gtest.h>

#include "common/handle.h"
#include "common/opt_bit.h"

namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(handle, closes_once_by_its_last_owner)
{
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        zx::unique_fd first(fd);
        EXPECT_TRUE(first);
        zx::unique_fd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), fd);
        zx::unique_fd third;
        third = std::move(second);
        EXPECT_TRUE(is_open(fd));
    }
    EXPECT_FALSE(is_open(fd));
}

TEST(handle, release_and_reset)
{
    int a = open("/dev/null", O_RDONLY);
    int b = open("/dev/null", O_RDONLY);
    zx::unique_fd owner(a);
    owner.reset(b);
    EXPECT_FALSE(is_open(a));
    EXPECT_TRUE(is_open(b));
    int released = owner.release();
    EXPECT_EQ(released, b);
    EXPECT_FALSE(owner);
    owner.reset();
    EXPECT_TRUE(is_open(b)); // released: no longer ours to close
    close(b);

    zx::unique_dir dir(opendir("/"));
    EXPECT_TRUE(dir);
    zx::unique_dir none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.get(), nullptr);
}

// Option bits are computed while compiling; a letter not in the string does not build.
static_assert(zx::opt_bit("pdRfiar", 'p') == 1);
static_assert(zx::opt_bit("pdRfiar", 'R') == 4);
static_assert(zx::opt_bit("+m:p", 'p') == 2);
static_assert(zx::opt_bit("-a::b", 'b') == 2);
static_assert(zx::opt_bits("pdRfiar", "ar") == 96);

} // namespace

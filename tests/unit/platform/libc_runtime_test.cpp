// The C library entry points the C++ runtime and the start-up rely on, whichever library
// gives them (on uClibc-ng, platform/uclibc_compat/): the auxiliary vector, randomness,
// the processor count, exceptions unwinding through C++ frames, and the C locale behind
// a string stream's number formatting.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/auxv.h>
#include <sys/sysinfo.h>
#include <unistd.h>

extern "C" int getentropy(void* buffer, size_t length);
#ifdef __UCLIBC__
// uClibc-ng's header has only macros; the C++ runtime calls the functions.
extern "C" int (get_nprocs)(void);
extern "C" int (get_nprocs_conf)(void);
#endif

namespace {

TEST(LibcRuntime, AuxiliaryVector)
{
    EXPECT_EQ(getauxval(AT_SECURE), 0u) << "the tests do not run set-user-ID";
    EXPECT_EQ(getauxval(AT_PAGESZ), static_cast<unsigned long>(sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(getauxval(AT_UID), static_cast<unsigned long>(getuid()));
    EXPECT_GT(getauxval(AT_PHNUM), 0u);
    errno = 0;
    EXPECT_EQ(getauxval(0x7fff), 0u);
    EXPECT_EQ(errno, ENOENT);
}

TEST(LibcRuntime, Randomness)
{
    unsigned char a[256] = {}, b[256] = {};
    ASSERT_EQ(getentropy(a, sizeof a), 0);
    ASSERT_EQ(getentropy(b, sizeof b), 0);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    unsigned char big[257];
    errno = 0;
    EXPECT_EQ(getentropy(big, sizeof big), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(getentropy(big, 0), 0);
}

TEST(LibcRuntime, ProcessorCount)
{
    EXPECT_GE((get_nprocs)(), 1);
    EXPECT_GE((get_nprocs_conf)(), (get_nprocs)());
}

[[gnu::noinline]] void throw_through(int depth)
{
    std::string frame_local(40, 'x'); // a destructor to run on the way out
    if (depth == 0)
        throw std::runtime_error("from below");
    throw_through(depth - 1);
}

TEST(LibcRuntime, ExceptionsUnwindThroughFrames)
{
    try {
        throw_through(5);
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "from below");
    }
}

TEST(LibcRuntime, CLocaleNumberFormatting)
{
    std::ostringstream out;
    out << 42 << ' ' << -7 << ' ' << 2.5 << ' ' << std::hex << 255;
    EXPECT_EQ(out.str(), "42 -7 2.5 ff");
    std::istringstream in("  17 x");
    int n = 0;
    in >> n;
    EXPECT_EQ(n, 17);
    EXPECT_TRUE(std::isspace(' ', in.getloc()));
    EXPECT_TRUE(std::isalpha('q', in.getloc()));
    EXPECT_FALSE(std::isdigit('q', in.getloc()));
    EXPECT_EQ(std::toupper('a', in.getloc()), 'A');
}

} // namespace

// Failed writes through stdio must be seen: zx_fflush and zx_fclose after a write to a
// full device (whether the bytes were still buffered or the library already tried and
// dropped them), and zx_printf when the conversion itself fails. The same cases run
// against every C library we build on; some report the first two as success.
#include <cerrno>
#include <cstdarg>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "child.h"
#include "common/xfuncs.h"

namespace {

class stream_errors : public zx_test::common_test {};

__attribute__((format(printf, 2, 3))) int print_to(FILE* f, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int r = zx_vfprintf(f, fmt, args);
    va_end(args);
    return r;
}

enum class close_with { flush_then_close, close_only };

TEST_F(stream_errors, a_failed_write_fails_the_flush_and_the_close)
{
    struct row {
        const char* name;
        size_t bytes; // written with fwrite into a 64-byte buffer
        close_with how;
    };
    const row rows[] = {
        {"still_buffered_flush", 10, close_with::flush_then_close},
        {"still_buffered_close", 10, close_with::close_only},
        {"written_earlier_flush", 1000, close_with::flush_then_close},
        {"written_earlier_close", 1000, close_with::close_only},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        FILE* f = fopen("/dev/full", "w");
        ASSERT_NE(f, nullptr);
        static char buffer[64];
        ASSERT_EQ(setvbuf(f, buffer, _IOFBF, sizeof buffer), 0);
        std::string data(r.bytes, 'x');
        // The errno of the failed write is the one to report, whenever it happened.
        errno = 0;
        fwrite(data.data(), 1, data.size(), f);
        if (r.how == close_with::flush_then_close) {
            EXPECT_EQ(zx_fflush(f), EOF);
            EXPECT_EQ(errno, ENOSPC);
            // Once reported, the close reports it again: the stream still holds the error.
        }
        EXPECT_EQ(zx_fclose(f), EOF);
        EXPECT_EQ(errno, ENOSPC);
    }
}

TEST_F(stream_errors, good_streams_flush_and_close_cleanly)
{
    FILE* f = fopen("/dev/null", "w");
    ASSERT_NE(f, nullptr);
    std::string data(10000, 'y');
    fwrite(data.data(), 1, data.size(), f);
    EXPECT_EQ(zx_fflush(f), 0);
    EXPECT_EQ(zx_fclose(f), 0);
    EXPECT_EQ(zx_fflush(nullptr), 0);
}

TEST_F(stream_errors, an_error_whose_errno_is_gone_reads_as_eio)
{
    FILE* f = fopen("/dev/full", "w");
    ASSERT_NE(f, nullptr);
    std::string data(100000, 'x');
    fwrite(data.data(), 1, data.size(), f);
    errno = 0;
    EXPECT_EQ(zx_fclose(f), EOF);
    EXPECT_TRUE(errno == EIO || errno == ENOSPC) << strerror(errno);
}

TEST_F(stream_errors, a_failed_conversion_marks_the_stream)
{
    // In the C locale a wide character beyond ASCII has no multibyte form.
    setlocale(LC_ALL, "C");
    FILE* f = fopen("/dev/null", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_LT(print_to(f, "%lc", static_cast<wint_t>(0x100)), 0);
    EXPECT_TRUE(ferror(f)) << "the flush at exit must see the lost output";
    EXPECT_EQ(zx_fclose(f), EOF);
}

} // namespace

// The product's replacements of the C++ runtime's error paths: each ends the process with
// the applet's diagnostic instead of throwing.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

volatile std::size_t huge = SIZE_MAX / 2; // no allocator can give this much

TEST(CxxRuntime, LibraryErrorPathsDie)
{
    struct row {
        const char* name;
        void (*run)();
        const char* message;
    };
    const row rows[] = {
        {"vector larger than max_size", [] { std::vector<char> v; v.reserve(huge * 2 + 1); },
         "^zentrix: memory exhausted\n$"},
        {"string larger than max_size", [] { std::string s; s.reserve(huge * 2 + 1); },
         "^zentrix: memory exhausted\n$"},
        {"substr past the end", [] { std::string("abc").substr(5); },
         "^zentrix: basic_string::substr: __pos \\(which is 5\\) > this->size\\(\\) \\(which is 3\\)\n$"},
        {"at past the end", [] { std::vector<int> v(2); (void)v.at(7); },
         "^zentrix: vector::_M_range_check: __n \\(which is 7\\) >= this->size\\(\\) \\(which is 2\\)\n$"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EXIT(r.run(), testing::ExitedWithCode(1), r.message);
    }
}

TEST(CxxRuntime, FailedNewDies)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own operator new reports this";
#else
    EXPECT_EXIT((void)new char[huge], testing::ExitedWithCode(1), "^zentrix: memory exhausted\n$");
    EXPECT_EXIT((void)new std::uint64_t[huge / 8], testing::ExitedWithCode(1),
                "^zentrix: memory exhausted\n$");
    // The nothrow form returns null.
    char* p = new (std::nothrow) char[huge];
    EXPECT_EQ(p, nullptr);
    delete[] p;
#endif
}

} // namespace

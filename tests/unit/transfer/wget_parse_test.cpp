// The retriever's decoders, each a table: URL splitting and password hiding, status and
// header lines, chunk sizes, the passive reply and base64.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <string>

#include "transfer/wget.h"

namespace {

// Each row is split in its own writable copy, since split_url takes a non-const pointer. The copy
// lives until the end of the loop body, so the strings in url are read while their text still
// exists.
TEST(WgetUrl, Splits)
{
    struct row {
        const char* text;
        zx::url_result result;
        // Null in the rows that expect a failure; the loop moves on before it would be compared.
        const char* host;
        unsigned port;   // host order, 0 for none
        const char* path;
        const char* user;   // null for none
        int is_ftp;
    };
    const row rows[] = {
        {"http://host", zx::url_result::ok, "host", 0, "", nullptr, 0},
        {"http://host/", zx::url_result::ok, "host", 0, "", nullptr, 0},
        {"http://host:8080/a/b.txt", zx::url_result::ok, "host", 8080, "a/b.txt", nullptr, 0},
        {"http://host:/x", zx::url_result::ok, "host", 0, "x", nullptr, 0},
        {"ftp://u:p@h/f", zx::url_result::ok, "h", 0, "f", "u:p", 1},
        {"ftp://u:p@x@h:21/f", zx::url_result::ok, "h", 21, "f", "u:p@x", 1},
        {"http://h/a@b", zx::url_result::ok, "h", 0, "a@b", nullptr, 0},
        {"http://[2001:db8::1]:8080/v6", zx::url_result::ok, "2001:db8::1", 8080, "v6", nullptr, 0},
        {"http://[::1]/", zx::url_result::ok, "::1", 0, "", nullptr, 0},
        {"http://h:65535/", zx::url_result::ok, "h", 65535, "", nullptr, 0},
        {"https://h/", zx::url_result::bad_scheme, nullptr, 0, nullptr, nullptr, 0},
        {"HTTP://h/", zx::url_result::bad_scheme, nullptr, 0, nullptr, nullptr, 0},
        {"h/x", zx::url_result::bad_scheme, nullptr, 0, nullptr, nullptr, 0},
        {"http:///x", zx::url_result::no_host, nullptr, 0, nullptr, nullptr, 0},
        {"http://u@/x", zx::url_result::no_host, nullptr, 0, nullptr, nullptr, 0},
        {"http://:80/", zx::url_result::no_host, nullptr, 0, nullptr, nullptr, 0},
        {"http://h:0/", zx::url_result::bad_port, nullptr, 0, nullptr, nullptr, 0},
        {"http://h:65536/", zx::url_result::bad_port, nullptr, 0, nullptr, nullptr, 0},
        {"http://h:123456/", zx::url_result::bad_port, nullptr, 0, nullptr, nullptr, 0},
        {"http://h:8x/", zx::url_result::bad_port, nullptr, 0, nullptr, nullptr, 0},
        {"http://h:-1/", zx::url_result::bad_port, nullptr, 0, nullptr, nullptr, 0},
        {"http://[::1]x/", zx::url_result::bad_port, nullptr, 0, nullptr, nullptr, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        std::string text = r.text;
        url_parts url;
        // A fatal check: after an unexpected result the fields of url may hold nothing worth
        // reading, so the test stops here.
        ASSERT_EQ(zx::split_url(text.data(), url), r.result);
        if (r.result != zx::url_result::ok)
            continue;
        EXPECT_STREQ(url.host, r.host);
        // The port is kept in network byte order, so it has to be converted before it is compared
        // with the table's number.
        EXPECT_EQ(ntohs(url.port), r.port);
        EXPECT_STREQ(url.path, r.path);
        if (r.user) {
            EXPECT_STREQ(url.user, r.user);
        } else {
            // A URL without a user part must leave user null, not an empty string.
            EXPECT_EQ(url.user, nullptr);
        }
        EXPECT_EQ(url.is_ftp, r.is_ftp);
    }
}

// The password is overwritten in place with one star for each byte: "secret" becomes six stars and
// "p@ss" four, its own '@' included. A colon or '@' after the host's slash is part of the path and
// stays as it is.
TEST(WgetUrl, HidesPassword)
{
    const char* rows[][2] = {
        {"http://u:secret@h/x", "http://u:******@h/x"},
        {"ftp://u:p@ss@h/", "ftp://u:****@h/"},
        {"http://u@h/x:y@z", "http://u@h/x:y@z"},
        {"http://h/a:b@c", "http://h/a:b@c"},
        {"http://u:@h/", "http://u:@h/"},
        {"nothing", "nothing"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r[0]);
        std::string text = r[0];
        zx::hide_password(text.data());
        // Comparing the std::string also compares its size, so a terminator written too early
        // fails the row even if the visible text agrees.
        EXPECT_EQ(text, r[1]);
    }
}

TEST(WgetHttp, StatusLines)
{
    // Failure is -1, not 0, because "000" is a readable status of 0. A fourth digit refuses the
    // line: "2000" must not be taken as 200.
    const std::pair<const char*, int> rows[] = {
        {"HTTP/1.1 200 OK\r\n", 200}, {"HTTP/1.0  404 Not Found", 404}, {"HTTP/1.1\t302", 302},
        {"HTTP/1.1 100 Continue\r\n", 100}, {"HTTP/1.1 000 x", 0}, {"HTTP/1.1 abc", -1},
        {"HTTP/1.1", -1}, {"", -1}, {"HTTP/1.1 2000 big", -1}, {"HTTP/1.1 -200", -1},
    };
    for (auto& [line, status] : rows) {
        SCOPED_TRACE(line);
        EXPECT_EQ(zx::parse_status_line(line), status);
    }
}

TEST(WgetHttp, HeaderLines)
{
    struct row {
        const char* line;
        zx::header_result result;
        const char* name;
        const char* value;
    };
    // Names come back in lower case and values without blanks at either end, but blanks inside a
    // value stay. Leading carriage returns are skipped, so "\r\r\r\n" still ends the headers, as
    // does an empty string. A blank or an underscore in the name makes the line bad.
    const row rows[] = {
        {"Content-Length: 12\r\n", zx::header_result::ok, "content-length", "12"},
        {"LOCATION:\t \t/x y\r\n", zx::header_result::ok, "location", "/x y"},
        {"\r\rX-A:b\n", zx::header_result::ok, "x-a", "b"},
        {"X-Empty:\r\n", zx::header_result::ok, "x-empty", ""},
        {"Content-Length: 5 \t\r\n", zx::header_result::ok, "content-length", "5"},
        {"X-Blank:   \r\n", zx::header_result::ok, "x-blank", ""},
        {"\r\n", zx::header_result::end, nullptr, nullptr},
        {"\n", zx::header_result::end, nullptr, nullptr},
        {"\r\r\r\n", zx::header_result::end, nullptr, nullptr},
        {"", zx::header_result::end, nullptr, nullptr},
        {"Bad Header: x\r\n", zx::header_result::bad, nullptr, nullptr},
        {": no name\r\n", zx::header_result::bad, nullptr, nullptr},
        {"No-Colon\r\n", zx::header_result::bad, nullptr, nullptr},
        {"Under_score: x\r\n", zx::header_result::bad, nullptr, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        std::string line = r.line;
        // Starting from null, a parser that reports ok without setting both pointers fails the
        // string checks instead of reading a stray address.
        char *name = nullptr, *value = nullptr;
        ASSERT_EQ(zx::parse_header_line(line.data(), &name, &value), r.result);
        if (r.result == zx::header_result::ok) {
            EXPECT_STREQ(name, r.name);
            EXPECT_STREQ(value, r.value);
        }
    }
}

TEST(WgetHttp, ChunkSizes)
{
    struct row {
        const char* line;
        bool ok;
        std::uint32_t size;
    };
    // Sizes are hexadecimal: "1a" is 1 * 16 + 10 = 26. The limit of 0x7fffffff applies to the
    // value and not to the digit count, so leading zeros are accepted. A blank may follow the
    // digits but not precede them.
    const row rows[] = {
        {"0\r\n", true, 0}, {"1a\r\n", true, 26}, {"FF\n", true, 255}, {"5;name=value\r\n", true, 5},
        {"5 \t;x\r\n", true, 5}, {"7fffffff\r\n", true, 0x7fffffff}, {"0007fffffff\r\n", true, 0x7fffffff},
        {"80000000\r\n", false, 0}, {"FFFFFFFFFF\r\n", false, 0}, {"-5\r\n", false, 0},
        {"zz\r\n", false, 0}, {" 5\r\n", false, 0}, {"\r\n", false, 0}, {"", false, 0},
        {"5x\r\n", false, 0}, {"0x10\r\n", false, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        // No row expects 12345, so a parser that returns true without storing a size is caught.
        std::uint32_t size = 12345;
        ASSERT_EQ(zx::parse_chunk_size(r.line, &size), r.ok);
        if (r.ok) {
            EXPECT_EQ(size, r.size);
        }
    }
}

TEST(WgetHttp, Lengths)
{
    // A length of -1 marks a text that must be refused; long long holds that mark beside
    // 4294967295, the largest accepted length. "010" is decimal 10, not octal.
    const std::pair<const char*, long long> rows[] = {
        {"0", 0}, {"12", 12}, {"010", 10}, {"4294967295", 4294967295LL}, {"4294967296", -1},
        {"99999999999", -1}, {"", -1}, {"12x", -1}, {"-5", -1}, {"+5", -1}, {"0x10", -1},
        {" 5", -1}, {"5 ", -1},
    };
    for (auto& [text, length] : rows) {
        SCOPED_TRACE(text);
        std::uint32_t got = 7;
        bool ok = zx::parse_length(text, &got);
        EXPECT_EQ(ok, length >= 0);
        if (ok) {
            EXPECT_EQ(got, static_cast<std::uint32_t>(length));
        }
    }
}

TEST(WgetFtp, PassiveReplies)
{
    // The port is the fifth number times 256 plus the sixth: 156 * 256 + 73 = 40009. Port 0, a
    // number above 255 and a missing number are refused, while the text before the first digit may
    // vary.
    const std::pair<const char*, int> rows[] = {
        {"Entering Passive Mode (127,0,0,1,156,73).", 156 * 256 + 73},
        {"=127,0,0,1,0,21", 21},
        {"(10,9,8,7,255,255)", 65535},
        {"(127,0,0,1,0,0)", -1},
        {"(127,0,0,1,256,1)", -1},
        {"(127,0,0,1,1,256)", -1},
        {"(127,0,0,1,,5)", -1},
        {"no numbers", -1},
        {",5", -1},
        {"", -1},
    };
    for (auto& [text, port] : rows) {
        SCOPED_TRACE(text);
        std::uint16_t got = 0;
        bool ok = zx::parse_pasv_reply(text, &got);
        EXPECT_EQ(ok, port >= 0);
        if (ok) {
            EXPECT_EQ(got, port);
        }
    }
}

TEST(WgetHttp, Base64)
{
    // Three bytes become four characters, and a short last group is padded with '='. The bytes ff
    // fe check that values above 127 are not sign-extended: their bits split into 63, 63 and 56,
    // which print as "//4".
    const std::pair<const char*, const char*> rows[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"user:secret", "dXNlcjpzZWNyZXQ="},
        {"\xff\xfe", "//4="},
    };
    for (auto& [in, out] : rows) {
        SCOPED_TRACE(in);
        char buf[64];
        ASSERT_TRUE(zx::base64_encode(in, std::strlen(in), buf, sizeof buf));
        EXPECT_STREQ(buf, out);
    }
    // Three bytes need four characters and the terminator, exactly five. A fourth byte raises that
    // to nine, which has to be refused.
    char small[5];
    EXPECT_TRUE(zx::base64_encode("abc", 3, small, sizeof small));
    EXPECT_FALSE(zx::base64_encode("abcd", 4, small, sizeof small));
}

} // namespace

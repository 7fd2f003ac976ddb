// The telnet command decoder: each kind of command, CR handling, window sizes, and a
// stream cut at every point giving the same result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/telnet_proto.h"

using namespace zx;
using namespace std::string_literals;

namespace {

// Runs byte streams through telnet_decode and compares the data left over and the window sizes
// reported. In decode_pieces each string stands for one read and is decoded in place, while a
// single telnet_decoder carries unfinished commands over to the next read. The tests then cut the
// same streams in two or into single bytes and expect equal results.
struct result {
    std::string data;
    std::vector<std::pair<unsigned, unsigned>> sizes;
};

result decode_pieces(const std::vector<std::string>& pieces)
{
    result r;
    // A fresh decoder for each piece would forget a command or a CR cut off at the end of the last
    // one.
    telnet_decoder d{};
    for (const std::string& p : pieces) {
        std::string buf = p;
        auto* at = reinterpret_cast<unsigned char*>(buf.data());
        std::size_t done = 0, kept = 0;
        // A call may stop early to report a window size, so the rest is decoded by further calls.
        // Output goes to kept, which must not pass done, or unread bytes would be overwritten.
        while (done < buf.size()) {
            std::size_t used, made;
            unsigned cols = 0, rows = 0;
            auto res = telnet_decode(&d, at + done, buf.size() - done, at + kept, &used, &made,
                                     &cols, &rows);
            done += used;
            kept += made;
            if (res == telnet_result::window_size)
                r.sizes.emplace_back(cols, rows);
        }
        r.data += buf.substr(0, kept);
    }
    return r;
}

} // namespace

TEST(telnet_decode, commands)
{
    struct row {
        const char* name;
        // The s suffix keeps NUL bytes in the string, and literals are split, as in "\xff" "b", so
        // that b is not read as a hex digit.
        std::string in;
        std::string data;
        // Sizes are two bytes each, high byte first: 00 50 00 18 is 80 by 24.
        std::vector<std::pair<unsigned, unsigned>> sizes;
    };
    const row rows[] = {
        {"plain data", "abc"s, "abc", {}},
        {"IAC IAC is 255", "a\xff\xff" "b"s, "a\xff" "b", {}},
        {"NOP is two bytes: the next key stays", "\xff\xf1" "b"s, "b", {}},
        {"DO, WILL, WONT, DONT are three", "\xff\xfd\x01" "a\xff\xfb\x03" "b\xff\xfc\x01\xff\xfe\x01" "c"s,
         "abc", {}},
        {"CR LF and CR NUL give CR", "a\r\nb\r\0c\rd"s, "a\rb\rc\rd", {}},
        {"CR CR LF", "\r\r\n"s, "\r\r", {}},
        {"window size", "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0" "x"s, "x", {{80, 24}}},
        {"window size with an escaped 255", "\xff\xfa\x1f\x00\xff\xff\x00\x18\xff\xf0"s,
         "", {{255, 24}}},
        {"other subnegotiation skipped whole", "\xff\xfa\x18\x00VT100\xff\xf0" "z"s, "z", {}},
        {"SB without SE ends at the next command", "\xff\xfa\x18" "abc\xff\xf1" "ok"s, "ok", {}},
        {"a short window size is ignored", "\xff\xfa\x1f\x00\xff\xf0" "q"s, "q", {}},
        {"a lone IAC at the end waits", "ab\xff"s, "ab", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        result whole = decode_pieces({r.in});
        EXPECT_EQ(whole.data, r.data);
        EXPECT_EQ(whole.sizes, r.sizes);
        // every cut into two reads gives the same
        for (std::size_t cut = 1; cut < r.in.size(); ++cut) {
            SCOPED_TRACE(cut);
            // With "\r\r\n" cut after two bytes, the LF arrives alone and must still be dropped.
            result two = decode_pieces({r.in.substr(0, cut), r.in.substr(cut)});
            EXPECT_EQ(two.data, r.data);
            EXPECT_EQ(two.sizes, r.sizes);
        }
    }
}

TEST(telnet_decode, byte_by_byte)
{
    std::string in = "ec\xff\xf1ho\r\n\xff\xfa\x1f\x00\x64\x00\x1e\xff\xf0\xff\xff!\r\0"s;
    std::vector<std::string> bytes;
    for (char c : in)
        bytes.emplace_back(1, c);
    result r = decode_pieces(bytes);
    EXPECT_EQ(r.data, "echo\r\xff!\r");
    // Stops here if no size came, since the next line reads the first element.
    ASSERT_EQ(r.sizes.size(), 1u);
    EXPECT_EQ(r.sizes[0], std::make_pair(100u, 30u));
}

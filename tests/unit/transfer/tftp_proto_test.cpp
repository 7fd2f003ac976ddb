// The TFTP packet routines: the request decoder on malformed requests, the error texts
// and ERROR packets cut to fit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "transfer/tftp_proto.h"

using namespace zx;

namespace {

// Parses well-formed and broken TFTP requests from a table, then checks the error texts and the
// ERROR and ACK packets built in a small buffer. Each row gives the packet and the result, names
// and string count expected from it.
struct request_row {
    const char* name;
    std::string packet;
    tftp_request_result result;
    const char* filename;
    const char* mode;
    unsigned strings;
};

std::string options(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "o" + std::to_string(i) + std::string(1, '\0');
    return s;
}

} // namespace

TEST(tftp_proto, parse_request)
{
    using R = tftp_request_result;
    using namespace std::string_literals;
    // The last row holds 2 + 80 strings, of which 64 are counted.
    const request_row rows[] = {
        {"write request", "\0\2file\0octet\0"s, R::ok, "file", "octet", 2},
        {"options after the mode", "\0\2f\0octet\0tsize\0000\0"s, R::ok, "f", "octet", 4},
        {"no NUL at all", "\0\2abc"s, R::no_mode, "abc", nullptr, 1},
        {"mode without its NUL", "\0\2f\0oct"s, R::ok, "f", "oct", 2},
        {"empty name ends the strings", "\0\2\0octet\0"s, R::no_mode, nullptr, nullptr, 0},
        {"opcode only", "\0\2"s, R::no_mode, nullptr, nullptr, 0},
        {"one byte", "\2"s, R::too_short, nullptr, nullptr, 0},
        {"64 strings at most", "\0\2f\0octet\0"s + options(80), R::ok, "f", "octet", 64},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The size passed below leaves this NUL out. It is what ends "oct" in the row whose mode
        // has none of its own.
        std::string buffer = row.packet + '\0';   // the NUL the server keeps after it
        tftp_request req;
        auto result = tftp_parse_request(reinterpret_cast<const unsigned char*>(buffer.data()),
                                         row.packet.size(), &req);
        EXPECT_EQ(result, row.result);
        // EXPECT_STREQ accepts two null pointers as equal, which the rows without a name or mode
        // rely on.
        EXPECT_STREQ(req.filename, row.filename);
        EXPECT_STREQ(req.mode, row.mode);
        EXPECT_EQ(req.strings, row.strings);
    }
}

TEST(tftp_proto, error_packets)
{
    EXPECT_STREQ(tftp_error_text(1), "File not found");
    EXPECT_STREQ(tftp_error_text(7), "No such user");
    EXPECT_STREQ(tftp_error_text(8), "Undefined error");
    unsigned char out[16];
    std::size_t n = tftp_make_error(out, sizeof out, 4, "Illegal TFTP operation");
    // Four header bytes and the closing NUL leave 11 of the 16 for text, so the message is cut to
    // "Illegal TFT".
    ASSERT_EQ(n, sizeof out);
    EXPECT_EQ(std::memcmp(out, "\0\5\0\4Illegal TFT", 15), 0);
    EXPECT_EQ(out[15], 0);
    EXPECT_EQ(tftp_make_ack(out, 0x1234), 4u);
    // The block number is stored high byte first.
    EXPECT_EQ(std::memcmp(out, "\0\4\x12\x34", 4), 0);
}

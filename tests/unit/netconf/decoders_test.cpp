// The network configuration decoders: /proc/net lines (address words in this machine's
// byte order, as its kernel prints them), ICMP echo packets, the packed keyword tables,
// Ethernet address text, the natural interface order and the scaled byte counts.
#include <arpa/inet.h>
#include <bit>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "netconf/icmp.h"
#include "netconf/interface.h"
#include "netconf/keywords.h"
#include "netconf/proc_net.h"

namespace {

// How this machine's kernel prints the address word of a dotted quad.
std::string word(const char* dotted)
{
    in_addr a{};
    inet_aton(dotted, &a);
    char buf[16];
    snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(a.s_addr));
    return buf;
}

std::string text(in_addr a) { return inet_ntoa(a); }

TEST(proc_net, dev_layouts_and_names)
{
    EXPECT_EQ(zx::proc_net_dev_layout(" face |bytes    packets errs drop fifo frame compressed multicast|bytes"), 3);
    EXPECT_EQ(zx::proc_net_dev_layout(" face |bytes    packets errs drop fifo frame|bytes"), 2);
    EXPECT_EQ(zx::proc_net_dev_layout(" face |packets errs drop fifo frame|packets"), 1);
    struct row {
        const char* line;
        int layout;
        const char* name;
        unsigned long long rx_bytes, rx_packets, tx_bytes;
        unsigned long rx_multicast, tx_carrier, tx_compressed;
    };
    const row rows[] = {
        {"  eth0: 100 2 0 0 0 0 0 5 300 4 0 0 0 0 7 8\n", 3, "eth0", 100, 2, 300, 5, 7, 8},
        {"eth0:1: 100 2 0 0 0 0 0 5 300 4 0 0 0 0 7 8\n", 3, "eth0:1", 100, 2, 300, 5, 7, 8},
        {"  eth0:100 2 0 0 0 0 300 4 0 0 0 0 7\n", 2, "eth0", 100, 2, 300, 0, 7, 0},
        {"    lo: 2 0 0 0 0 4 0 0 0 0 7\n", 1, "lo", 0, 2, 0, 0, 7, 0},
        {"  eth0: 1 2\n", 3, "eth0", 1, 2, 0, 0, 0, 0},                 // short line
        {"  a234567890123456: 1 2 3\n", 3, "", 0, 0, 0, 0, 0, 0},       // too long a name
        {"  noname 1 2 3\n", 3, "", 0, 0, 0, 0, 0, 0},
        {"", 3, "", 0, 0, 0, 0, 0, 0},
        {"x:12", 3, "x", 12, 0, 0, 0, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        char name[16];
        zx::interface_stats s;
        auto res = zx::parse_proc_net_dev_line(r.line, r.layout, name, s);
        EXPECT_EQ(res, r.name[0] ? zx::dev_line_result::ok : zx::dev_line_result::no_name);
        EXPECT_STREQ(name, r.name);
        if (!r.name[0])
            continue;
        EXPECT_EQ(s.rx_bytes, r.rx_bytes);
        EXPECT_EQ(s.rx_packets, r.rx_packets);
        EXPECT_EQ(s.tx_bytes, r.tx_bytes);
        EXPECT_EQ(s.rx_multicast, r.rx_multicast);
        EXPECT_EQ(s.tx_carrier_errors, r.tx_carrier);
        EXPECT_EQ(s.tx_compressed, r.tx_compressed);
    }
}

TEST(proc_net, inet_socket_lines)
{
    const std::string lo = word("127.0.0.1"), net = word("198.51.100.2");
    const std::string l1 = "   0: " + lo + ":0016 " + net + ":A000 01 00000003:00000004 00:00000000 "
                           "00000000     0        0 12 1 0 100 0 0 10 0\n";
    zx::inet_socket_line s;
    ASSERT_EQ(zx::parse_inet_socket_line(l1.c_str(), s), zx::inet_line_result::ok);
    EXPECT_TRUE(s.addresses_decoded);
    EXPECT_EQ(text(s.local), "127.0.0.1");
    EXPECT_EQ(text(s.remote), "198.51.100.2");
    EXPECT_EQ(s.local_port, 22u);
    EXPECT_EQ(s.remote_port, 0xA000u);
    EXPECT_EQ(s.state, 1u);
    EXPECT_EQ(s.tx_queue, 3ul);
    EXPECT_EQ(s.rx_queue, 4ul);

    const std::string six = "   1: 0000000000000000FFFF0000" + lo + ":0016 "
                            "00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 "
                            "00000000     0        0 13\n";
    ASSERT_EQ(zx::parse_inet_socket_line(six.c_str(), s), zx::inet_line_result::ok);
    EXPECT_FALSE(s.addresses_decoded);
    EXPECT_EQ(s.state, 10u);

    const char* bogus[] = {"", "garbage\n", "   0: 0100007F:0016\n",
                           "   0: 0100007F:0016 00000000:0000 0A 00000000\n",
                           "x: 0100007F:0016 00000000:0000 0A 00000000:00000000 00:00000000 0\n"};
    for (const char* b : bogus) {
        SCOPED_TRACE(b);
        EXPECT_EQ(zx::parse_inet_socket_line(b, s), zx::inet_line_result::bogus);
    }
    // An address word longer than the field is cut by the scan, never overrun.
    std::string huge = "   0: " + std::string(200, 'A') + ":0016 00000000:0000 0A 0:0 0:0 0 0 0 1\n";
    (void)zx::parse_inet_socket_line(huge.c_str(), s);
}

TEST(proc_net, unix_and_route_lines)
{
    zx::unix_socket_line u;
    ASSERT_EQ(zx::parse_unix_socket_line(
                  "0000000000000000: 00000002 00000000 00010000 0001 01 4242 /run/x\n", u),
              zx::unix_line_result::ok);
    EXPECT_EQ(u.refcount, 2ul);
    EXPECT_EQ(u.flags, 0x10000ul);
    EXPECT_EQ(u.type, 1u);
    EXPECT_EQ(u.state, 1u);
    EXPECT_EQ(u.inode, 4242);
    EXPECT_STREQ(u.path, "/run/x");
    ASSERT_EQ(zx::parse_unix_socket_line("0000000000000000: 00000003 00000000 00000000 0002 03 77\n", u),
              zx::unix_line_result::ok);
    EXPECT_STREQ(u.path, "");
    EXPECT_EQ(zx::parse_unix_socket_line("0: 1 2\n", u), zx::unix_line_result::bogus);

    zx::route_line r;
    const std::string line = "eth0\t" + word("10.0.0.0") + "\t" + word("198.51.100.1") +
                             "\t0003\t1\t2\t3\t" + word("255.0.0.0") + "\t1500\t0\t7\n";
    ASSERT_EQ(zx::parse_route_line(line.c_str(), r), zx::route_line_result::ok);
    EXPECT_STREQ(r.iface, "eth0");
    in_addr a;
    a.s_addr = static_cast<in_addr_t>(r.destination);
    EXPECT_EQ(text(a), "10.0.0.0");
    a.s_addr = static_cast<in_addr_t>(r.gateway);
    EXPECT_EQ(text(a), "198.51.100.1");
    a.s_addr = static_cast<in_addr_t>(r.mask);
    EXPECT_EQ(text(a), "255.0.0.0");
    EXPECT_EQ(r.flags, 3u);
    EXPECT_EQ(r.metric, 3);
    EXPECT_EQ(r.mtu, 1500);
    EXPECT_EQ(r.irtt, 7);
    EXPECT_EQ(zx::parse_route_line("eth0\t00000000\n", r), zx::route_line_result::short_line);
}

TEST(icmp, request_fields_and_checksum)
{
    std::vector<unsigned char> p(64);
    zx::build_echo_request(p, 0x1234, 0x0102, 0x5F000001, 999999);
    const unsigned char head[] = {8, 0, 0, 0, 0x12, 0x34, 0x01, 0x02,
                                  0x5F, 0x00, 0x00, 0x01, 0x00, 0x0F, 0x42, 0x3F};
    std::vector<unsigned char> zeroed = p;
    zeroed[2] = zeroed[3] = 0;
    EXPECT_EQ(0, memcmp(zeroed.data(), head, sizeof head));
    // A packet whose checksum is right sums to zero (RFC 1071).
    EXPECT_EQ(zx::internet_checksum(p), 0);
    // The RFC 1071 example: 0001 f203 f4f5 f6f7 sums to ddf2, complement 220d.
    const unsigned char ex[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(zx::internet_checksum(ex), 0x220d);
    const unsigned char odd[] = {0xff};
    EXPECT_EQ(zx::internet_checksum(odd), 0x00ff);

    std::vector<unsigned char> small(8 + 7);
    zx::build_echo_request(small, 1, 2, 3, 4);
    EXPECT_EQ(zx::internet_checksum(small), 0);
    EXPECT_EQ(small[8], 8);   // the pattern, no time: there is no room for it
}

std::vector<unsigned char> reply(unsigned type, unsigned id, unsigned seq, std::size_t data,
                                 unsigned ihl = 5)
{
    std::vector<unsigned char> icmp(8 + data);
    zx::build_echo_request(icmp, static_cast<std::uint16_t>(id), static_cast<std::uint16_t>(seq),
                           100, 2000);
    icmp[0] = static_cast<unsigned char>(type);
    std::vector<unsigned char> pkt(ihl * 4, 0);
    pkt[0] = static_cast<unsigned char>(0x40 | ihl);
    pkt[8] = 61;
    pkt.insert(pkt.end(), icmp.begin(), icmp.end());
    return pkt;
}

TEST(icmp, decoding_replies)
{
    struct row {
        const char* what;
        std::vector<unsigned char> packet;
        std::size_t data_size;
        zx::icmp_result result;
        bool has_time;
    };
    const row rows[] = {
        {"echo reply", reply(0, 77, 5, 56), 56, zx::icmp_result::echo_reply, true},
        {"with IP options", reply(0, 77, 5, 56, 15), 56, zx::icmp_result::echo_reply, true},
        {"another identifier", reply(0, 78, 5, 56), 56, zx::icmp_result::not_ours, false},
        {"our request", reply(8, 77, 5, 56), 56, zx::icmp_result::echo_request, false},
        {"other type", reply(3, 77, 5, 56), 56, zx::icmp_result::other_type, false},
        {"shorter than a request", reply(0, 77, 5, 20), 56, zx::icmp_result::too_short, false},
        {"no room for the time", reply(0, 77, 5, 7), 7, zx::icmp_result::echo_reply, false},
        {"data size 0", reply(0, 77, 5, 0), 0, zx::icmp_result::echo_reply, false},
        {"header length below 20", [] { auto p = reply(0, 77, 5, 56); p[0] = 0x44; return p; }(),
         56, zx::icmp_result::too_short, false},
        {"header length past the end", [] { auto p = reply(0, 77, 5, 0); p[0] = 0x4F; return p; }(),
         0, zx::icmp_result::too_short, false},
        {"empty", {}, 0, zx::icmp_result::too_short, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        zx::icmp_reply out;
        EXPECT_EQ(zx::decode_icmp_packet(r.packet, r.data_size, 77, out), r.result);
        EXPECT_EQ(out.has_time, r.has_time);
        if (r.result == zx::icmp_result::echo_reply) {
            EXPECT_EQ(out.sequence, 5);
            EXPECT_EQ(out.ttl, 61u);
            EXPECT_EQ(out.data_bytes, r.data_size);
        }
        if (r.has_time) {
            EXPECT_EQ(out.seconds, 100u);
            EXPECT_EQ(out.microseconds, 2000u);
        }
    }
    EXPECT_STREQ(zx::icmp_type_name(5), "Redirect (change route)");
    EXPECT_STREQ(zx::icmp_type_name(19), "unknown ICMP type");
}

constexpr zx::keyword sample_list[] = {{"add", 1, 4}, {"Remove", 9, 3}};
constexpr auto sample_commands = zx::pack_keywords<sample_list, zx::keyword_shape::command>();
constexpr auto sample_values = zx::pack_keywords<sample_list, zx::keyword_shape::value>();
constexpr auto sample_route = zx::pack_keywords<sample_list, zx::keyword_shape::route>();

TEST(keywords, packed_shapes_and_lookups)
{
    const unsigned char commands[] = {4, 1, 7, 'a', 'd', 'd', 0, 3, 9, 10,
                                      'R', 'e', 'm', 'o', 'v', 'e', 0, 0, 0, 0};
    ASSERT_EQ(sample_commands.size(), sizeof commands);
    EXPECT_EQ(0, memcmp(sample_commands.data(), commands, sizeof commands));
    const unsigned char values[] = {1, 6, 'a', 'd', 'd', 0, 9, 9, 'R', 'e', 'm', 'o', 'v', 'e', 0, 0, 0};
    ASSERT_EQ(sample_values.size(), sizeof values);
    EXPECT_EQ(0, memcmp(sample_values.data(), values, sizeof values));
    const unsigned char route[] = {6, 1, 'a', 'd', 'd', 0, 9, 9, 'R', 'e', 'm', 'o', 'v', 'e', 0, 0};
    ASSERT_EQ(sample_route.size(), sizeof route);
    EXPECT_EQ(0, memcmp(sample_route.data(), route, sizeof route));

    const unsigned char* p = zx::packed_find(sample_commands.data(), zx::keyword_shape::command, "REMOVE");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[-1], 9);
    EXPECT_EQ(p[-2], 3);
    EXPECT_EQ(zx::packed_find(sample_commands.data(), zx::keyword_shape::command, "ad"), nullptr);
    p = zx::packed_find(sample_values.data(), zx::keyword_shape::value, "add");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[-1], 1);
    EXPECT_EQ(zx::packed_route_lookup(sample_route.data(), "Remove"), 9);
    EXPECT_EQ(zx::packed_route_lookup(sample_route.data(), "remove"), 0);   // route: exact case
    EXPECT_EQ(zx::packed_route_lookup(sample_route.data(), ""), 0);
}

TEST(interface, ether_addresses)
{
    struct row {
        const char* text;
        bool ok;
        unsigned char bytes[6];
    };
    const row rows[] = {
        {"0:1:2:a:B:c", true, {0, 1, 2, 0xa, 0xb, 0xc}},
        {"00:11:22:33:44:55", true, {0, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"001122334455", true, {0, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"00112233445566", false, {}}, {"0:1:2:3:4", false, {}}, {"0:1:2:3:4:5:", false, {}},
        {"0g:1:2:3:4:5", false, {}}, {"123:4:5:6:7:8", false, {}}, {"", false, {}},
        {"0::1:2:3:4", false, {}}, {"1 2:3:4:5:6", false, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        unsigned char out[6] = {};
        EXPECT_EQ(zx::parse_ether_address(r.text, out), r.ok);
        if (r.ok) {
            EXPECT_EQ(0, memcmp(out, r.bytes, 6));
        }
    }
}

TEST(interface, natural_order_and_scaled_bytes)
{
    struct row {
        const char *a, *b;
        int sign;
    };
    const row rows[] = {{"eth2", "eth10", -1}, {"eth10", "eth2", 1}, {"eth0", "eth0:1", -1},
                        {"eth0:1", "eth0", 1}, {"eth0", "eth0", 0}, {"lo", "eth0", 1},
                        {"eth1:2", "eth1:10", -1}, {"br0", "br0.5", -1}, {"1", "10", -1}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " " + r.b);
        int c = zx::interface_name_compare(r.a, r.b);
        EXPECT_EQ((c > 0) - (c < 0), r.sign);
    }
    struct scaled {
        unsigned long long count;
        const char* text;
    };
    const scaled s[] = {{0, "X bytes:0 (0.0 B)"}, {1000, "X bytes:1000 (1000.0 B)"},
                        {1536, "X bytes:1536 (1.5 KiB)"}, {1048576, "X bytes:1048576 (1.0 MiB)"},
                        {5ULL << 40, "X bytes:5497558138880 (5.0 TiB)"},
                        {5ULL << 50, "X bytes:5629499534213120 (5120.0 TiB)"}};
    for (const scaled& r : s) {
        char buf[96];
        zx::format_scaled_bytes(buf, sizeof buf, r.count, "");
        EXPECT_STREQ(buf, r.text);
    }
}

} // namespace

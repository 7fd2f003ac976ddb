// IPv4 helpers on the paths that need no resolver: "default", dotted quads, the
// numeric forms of INET_rresolve, numeric ports and the raw socket's refusal.
// The database paths run in resolver_test.cpp inside a private mount namespace.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "child.h"
#include "common/diag.h"
#include "common/inet.h"

namespace {

using zx_test::run_in_child;

class inet : public zx_test::common_test {};

sockaddr_in ipv4(const char* dotted)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_aton(dotted, &a.sin_addr);
    return a;
}

// inet_ntoa returns a static buffer that its next call overwrites, so the text is copied into a
// string at once.
std::string dotted(const sockaddr_in& a) { return inet_ntoa(a.sin_addr); }

TEST_F(inet, resolve_without_the_resolver)
{
    struct row {
        const char* name;
        int host_first;
        // The expected return value: 1 for the word "default", 0 for a numeric address.
        int kind;
        const char* address;
    };
    const row rows[] = {
        {"default", 0, 1, "0.0.0.0"}, {"default", 1, 1, "0.0.0.0"},
        {"10.0.0.1", 0, 0, "10.0.0.1"}, {"10.0.0.0", 0, 0, "10.0.0.0"},
        {"10.0.0.1", 1, 0, "10.0.0.1"}, {"127.1", 0, 0, "127.0.0.1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.host_first ? " host first" : ""));
        sockaddr_in a;
        // Filling the structure with a non-zero pattern shows that the family, the zero port and
        // the address are all written by the call.
        memset(&a, 0xAA, sizeof a);
        EXPECT_EQ(INET_resolve(r.name, &a, r.host_first), r.kind);
        EXPECT_EQ(a.sin_family, AF_INET);
        EXPECT_EQ(a.sin_port, 0);
        EXPECT_EQ(dotted(a), r.address);
    }
}

// The same forms on every C library (some take only a.b.c.d in decimal).
TEST_F(inet, inet_aton_forms)
{
    struct row {
        const char* text;
        const char* address; // null: refused
    };
    const row rows[] = {
        {"127.1", "127.0.0.1"},        {"10.1.2", "10.1.0.2"},
        {"10.65535", "10.0.255.255"},  {"2130706433", "127.0.0.1"},
        {"0x7f.1", "127.0.0.1"},       {"0177.0.0.1", "127.0.0.1"},
        {"0X7F.0.0.0x1", "127.0.0.1"}, {"1.2.3.4", "1.2.3.4"},
        {"1.2.3.4 rest", "1.2.3.4"},   {"1.2.3.4\tx", "1.2.3.4"},
        {"0", "0.0.0.0"},              {"0x", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"1.2.3.256", nullptr},        {"256.1", nullptr},
        {"1.16777216", nullptr},       {"1.2.65536", nullptr},
        {"4294967296", nullptr},       {"08.1", nullptr},
        {"1.2.3.4.5", nullptr},        {"1..2", nullptr},
        {"1.2.", nullptr},             {".1", nullptr},
        {"", nullptr},                 {"1.2.3.4x", nullptr},
        {"-1", nullptr},               {"0xg", nullptr},
        {"router", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("\"") + r.text + "\"");
        in_addr a;
        a.s_addr = 0xAAAAAAAA;
        ASSERT_EQ(zx_inet_aton(r.text, &a), r.address ? 1 : 0);
        if (r.address)
            EXPECT_STREQ(inet_ntoa(a), r.address);
        else
            EXPECT_EQ(a.s_addr, 0xAAAAAAAAu) << "a refused text stores nothing";
        // A null destination is allowed: the text is only checked, with the same answer.
        EXPECT_EQ(zx_inet_aton(r.text, nullptr), r.address ? 1 : 0);
    }
}

TEST_F(inet, rresolve_numeric_forms)
{
    struct row {
        const char* address;
        int numeric;
        const char* text;
    };
    // For the zero address 0x8000 selects "default" instead of "*", but a low bit such as 1 wins
    // over it and gives the digits, as 0x8001 shows. The non-zero addresses all have low bits set,
    // which keeps them away from the resolver.
    const row rows[] = {
        {"0.0.0.0", 0x8000, "default"}, {"0.0.0.0", 0, "*"},
        {"0.0.0.0", 1, "0.0.0.0"},      {"0.0.0.0", 0x8001, "0.0.0.0"},
        {"0.0.0.0", 0x4000, "*"},       {"10.1.2.3", 1, "10.1.2.3"},
        {"10.1.2.3", 0x4FFF, "10.1.2.3"}, {"192.0.2.200", 0x0800, "192.0.2.200"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.address) + " numeric " + std::to_string(r.numeric));
        sockaddr_in a = ipv4(r.address);
        char buffer[128];
        // The filler holds no terminator, so the comparison below also proves that the call writes
        // one.
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(INET_rresolve(buffer, sizeof buffer, &a, r.numeric, 0xFFFFFFFF), 0);
        EXPECT_STREQ(buffer, r.text);
    }
}

TEST_F(inet, rresolve_truncates_and_refuses_other_families)
{
    sockaddr_in a = ipv4("192.168.100.200");
    char buffer[8];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(INET_rresolve(buffer, sizeof buffer, &a, 1, 0xFFFFFF00), 0);
    EXPECT_STREQ(buffer, "192.168");
    char tiny[4] = "abc";
    sockaddr_in zero = ipv4("0.0.0.0");
    EXPECT_EQ(INET_rresolve(tiny, 4, &zero, 0x8000, 0), 0);
    EXPECT_STREQ(tiny, "def");

    sockaddr_in other = a;
    other.sin_family = AF_INET6;
    char untouched[16] = "keep";
    // Cleared first so that EAFNOSUPPORT can only come from this call.
    errno = 0;
    EXPECT_EQ(INET_rresolve(untouched, sizeof untouched, &other, 1, 0), -1);
    EXPECT_EQ(errno, EAFNOSUPPORT);
    EXPECT_STREQ(untouched, "keep");
}

TEST_F(inet, lookup_port_numbers_and_defaults)
{
    struct row {
        const char* port;
        const char* protocol;
        // Returned when the text is null, out of range, or neither a whole number nor a known
        // service. Zero is a valid port and does not fall back to it.
        uint16_t default_port;
        uint16_t expected;
    };
    // Only texts that no services database names: these never reach a lookup result.
    const row rows[] = {
        {"21", "tcp", 80, 21},     {"0", "tcp", 80, 0},       {"65535", "udp", 69, 65535},
        {nullptr, "udp", 69, 69},  {"65536", "tcp", 80, 80},  {"12x", "tcp", 80, 80},
        {"-1", "tcp", 80, 80},     {"99999999999999999999", "tcp", 80, 80},
        {"no-such-service-zx", "tcp", 8080, 8080},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.port ? r.port : "(null)");
        errno = EINTR;   // a caller's pending errno survives
        // Ports are given in host order here, but the result is in network order, default
        // included.
        EXPECT_EQ(zx_lookup_port(r.port, r.protocol, r.default_port), htons(r.expected));
        EXPECT_EQ(errno, EINTR);
    }
}

TEST_F(inet, icmp_socket_refused_without_privilege)
{
    // Meaningful only where raw sockets are refused: the namespace script runs this
    // test in a user namespace without privileges.
    int probe = socket(AF_INET, SOCK_RAW, 1);
    if (probe >= 0) {
        close(probe);
        GTEST_SKIP() << "raw sockets are allowed here";
    }
    // The refusal ends the process with status 1, so it must happen in a child; the fork inherits
    // the "test" name set up by the fixture.
    auto result = run_in_child([] { create_icmp_socket(); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "test: permission denied. (are you root?)\n");
}

TEST_F(inet, icmp_socket_as_root)
{
    int probe = socket(AF_INET, SOCK_RAW, 1);
    if (probe < 0)
        GTEST_SKIP() << "raw sockets are refused here";
    close(probe);
    auto result = run_in_child([] {
        // The socket is left to be closed by the child's exit.
        int s = create_icmp_socket();
        int type = 0;
        socklen_t len = sizeof type;
        getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len);
        // The first flag confirms a raw socket, the second that real and effective user are equal
        // once the call is done. Under plain root they are equal beforehand too, so only a
        // set-user-ID start would show a change.
        printf("%d %d", type == SOCK_RAW, getuid() == geteuid());
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "1 1");
}

} // namespace

// The IPv4 helpers against the host, network and services databases. These tests run
// only inside the private namespaces of tests/scripts/common/resolver.py, where /etc
// holds the fixture files (marked by a comment line in /etc/hosts) and the network
// namespace has nothing but its own loopback; anywhere else they are skipped.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "child.h"
#include "common/diag.h"
#include "common/inet.h"

namespace {

using zx_test::read_file;
using zx_test::run_in_child;
using zx_test::write_file;

// Names, addresses and ports are looked up through the system databases, and the answers are
// compared with the fixture's entries. SetUp checks for this marker and skips the test when it is
// absent. Reverse lookups remember their answers for the life of the process, so those tests do
// all their lookups in one child and the parent's memory stays untouched. Calls that end the
// process on failure also run in a child, where status and message can be read. The last test
// makes real connections over loopback.
constexpr char marker[] = "# zentrix resolver fixture\n";

class resolver : public zx_test::common_test {
protected:
    void SetUp() override
    {
        common_test::SetUp();
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the file begins with the marker.
        if (read_file("/etc/hosts").rfind(marker, 0) != 0)
            GTEST_SKIP() << "not inside the resolver fixture namespace";
    }
};

// The port and padding are zero. The conversion result is not looked at, so dotted must be a valid
// address.
sockaddr_in ipv4(const char* dotted)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_aton(dotted, &a.sin_addr);
    return a;
}

// size is the room reported to INET_rresolve and must not exceed the 128 bytes of the local
// buffer; a smaller one shows how long names are cut.
std::string rresolve(const char* dotted, int numeric, uint32_t netmask, size_t size = 128)
{
    sockaddr_in a = ipv4(dotted);
    char buffer[128];
    memset(buffer, '#', sizeof buffer);
    if (INET_rresolve(buffer, size, &a, numeric, netmask) != 0)
        return "(failed)";
    return buffer;
}

TEST_F(resolver, resolve_names_to_hosts_and_networks)
{
    struct row {
        const char* name;
        int host_first;
        int kind;
        const char* address;
    };
    // A kind of 0 means a host and 1 a network. host_first only sets the order: testnet is still
    // found as a network when hosts are tried first, while both changes its answer because it is
    // in the two databases.
    const row rows[] = {
        {"router.test", 0, 0, "198.51.100.1"}, {"router", 1, 0, "198.51.100.1"},
        {"testnet", 0, 1, "198.51.100.0"},     {"testnet", 1, 1, "198.51.100.0"},
        {"both", 0, 1, "203.0.113.0"},         // a network first without host_first
        {"both", 1, 0, "198.51.100.20"},
        {"default", 1, 1, "0.0.0.0"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.host_first ? " host first" : ""));
        sockaddr_in a;
        // The filler makes sure that the family and the zero port below were written by the call
        // and were not there by chance.
        memset(&a, 0x55, sizeof a);
        EXPECT_EQ(INET_resolve(r.name, &a, r.host_first), r.kind);
        EXPECT_EQ(a.sin_family, AF_INET);
        EXPECT_EQ(a.sin_port, 0);
        EXPECT_STREQ(inet_ntoa(a.sin_addr), r.address);
    }
    for (int host_first : {0, 1}) {
        SCOPED_TRACE(host_first);
        sockaddr_in a;
        errno = 0;
        EXPECT_EQ(INET_resolve("nosuch.test", &a, host_first), -1);
        // The code stored in errno is a resolver code from netdb.h, not an ordinary errno value,
        // so strerror would describe it wrongly.
        EXPECT_EQ(errno, HOST_NOT_FOUND);
    }
}

TEST_F(resolver, rresolve_chooses_host_or_network)
{
    auto result = run_in_child([] {
        printf("%s|", rresolve("10.1.2.0", 0, 0xFFFFFF00).c_str());        // a network
        printf("%s|", rresolve("10.1.2.0", 0x4000, 0xFFFFFF00).c_str());   // asked as a host
        printf("%s|", rresolve("10.1.2.0", 0, 0xFFFF0000).c_str());        // bits outside the mask
        printf("%s|", rresolve("198.51.100.1", 0, 0xFFFFFFFF).c_str());    // no such network
        printf("%s|", rresolve("198.51.100.1", 0x4000, 0xFFFFFFFF).c_str());
        printf("%s|", rresolve("198.51.100.0", 0x8000, 0xFFFFFF00).c_str());
        printf("%s|", rresolve("198.51.100.1", 0x8001, 0xFFFFFFFF).c_str());   // numeric wins
        printf("%s", rresolve("0.0.0.0", 0x8000, 0).c_str());
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "net-ten|host-ten|host-ten|198.51.100.1|router.test|testnet|"
                          "198.51.100.1|default");
}

TEST_F(resolver, rresolve_caches_answers_and_failures)
{
    // Kept so that the fixture can be put back, because the child rewrites the real files of this
    // namespace.
    std::string hosts = read_file("/etc/hosts");
    std::string networks = read_file("/etc/networks");
    auto result = run_in_child([] {
        printf("%s|", rresolve("10.1.2.0", 0x4000, 0xFFFFFF00).c_str());
        // The same address is remembered separately as a host and as a network, so this gives
        // net-ten although host-ten has just been learned.
        printf("%s|", rresolve("10.1.2.0", 0, 0xFFFFFF00).c_str());
        printf("%s|", rresolve("192.0.2.55", 0x4000, 0xFFFFFFFF).c_str());   // unknown: cached too
        // The databases change; what was learned stays, what is new is read afresh.
        write_file("/etc/hosts", std::string(marker) + "10.1.2.0 renamed\n192.0.2.55 late\n"
                                     "198.51.100.77 fresh\n");
        write_file("/etc/networks", "renamed-net 10.1.2.0\n");
        printf("%s|", rresolve("10.1.2.0", 0x4000, 0xFFFFFF00).c_str());
        printf("%s|", rresolve("10.1.2.0", 0, 0xFFFFFF00).c_str());
        printf("%s|", rresolve("192.0.2.55", 0x4000, 0xFFFFFFFF).c_str());
        // This address was not asked about before the files changed, so finding fresh proves that
        // they are read again and that the old answers above come from memory.
        printf("%s", rresolve("198.51.100.77", 0x4000, 0xFFFFFFFF).c_str());
    });
    // Restored before any check, since the other tests need these entries and would be skipped
    // without the marker.
    write_file("/etc/hosts", hosts);
    write_file("/etc/networks", networks);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "host-ten|net-ten|192.0.2.55|host-ten|net-ten|192.0.2.55|fresh");
}

TEST_F(resolver, rresolve_caches_the_truncated_text)
{
    auto result = run_in_child([] {
        // Ten bytes hold nine characters and the terminator, which gives averyvery. The second
        // call has room for more but gets the same short text, because the cut form is what was
        // remembered.
        printf("%s|", rresolve("203.0.113.9", 0x4000, 0xFFFFFFFF, 10).c_str());
        printf("%s", rresolve("203.0.113.9", 0x4000, 0xFFFFFFFF).c_str());
    });
    EXPECT_EQ(result.out, "averyvery|averyvery");
}

TEST_F(resolver, lookup_port_falls_back_to_services_then_default)
{
    struct row {
        const char* port;
        const char* protocol;
        uint16_t default_port;
        uint16_t expected;
    };
    // Text that isn't a whole number within the port range is tried as a service name, so 65536
    // and 12x find the fixture's services 6553 and 1212. An empty, null or unknown name gives the
    // default.
    const row rows[] = {
        {"21", "tcp", 80, 21},         {"zx-ftp", "tcp", 80, 2121},
        {"zx-ftp", "udp", 80, 80},     // the service is tcp only
        {"65536", "tcp", 80, 6553},    // out of range: a name in the database
        {"12x", "tcp", 80, 1212},      {"", "tcp", 80, 80},
        {nullptr, "udp", 69, 69},      {"nothing", "udp", 69, 69},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.port ? r.port : "(null)");
        errno = ENOENT;
        // The result is in network byte order, while the default is passed in host order, so the
        // function converts both kinds of answer.
        EXPECT_EQ(ntohs(zx_lookup_port(r.port, r.protocol, r.default_port)), r.expected);
        EXPECT_EQ(errno, ENOENT);
    }
}

TEST_F(resolver, lookup_host_and_its_failure)
{
    sockaddr_in a;
    // The filler and the comparison of the whole structure show that every byte is set, including
    // the port and the padding.
    memset(&a, 0x77, sizeof a);
    zx_lookup_host(&a, "router.test");
    sockaddr_in expected{};
    expected.sin_family = AF_INET;
    inet_aton("198.51.100.1", &expected.sin_addr);
    EXPECT_EQ(memcmp(&a, &expected, sizeof a), 0);

    zx_applet_name = "ping";
    // The plus signs turn both lambdas into plain function pointers, giving the list a single type
    // to loop over.
    for (auto call : {+[] { xgethostbyname("nosuch"); }, +[] {
             sockaddr_in s;
             zx_lookup_host(&s, "nosuch");
         }}) {
        auto result = run_in_child(call);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "ping: nosuch: Unknown host\n");
    }
    EXPECT_NE(xgethostbyname("router"), nullptr);
}

TEST_F(resolver, xconnect_connects_or_dies_naming_the_address)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system choose a free port; getsockname then writes the chosen one into a for
    // the connections below.
    sockaddr_in a = ipv4("127.0.0.1");
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);

    // The connection completes in the listen queue before accept is called, so one thread can play
    // both sides without blocking.
    int s = xconnect(&a);
    ASSERT_GE(s, 0);
    int peer = accept(listener, nullptr, nullptr);
    EXPECT_GE(peer, 0);
    EXPECT_EQ(write(s, "hi", 2), 2);
    char got[2] = {};
    EXPECT_EQ(read(peer, got, 2), 2);
    close(peer);
    close(s);
    close(listener);   // nothing listens on that port any more

    // a still holds the port of the closed listener, which is why the connection is refused.
    auto result = run_in_child([&] { xconnect(&a); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "test: Unable to connect to remote host (127.0.0.1): Connection refused\n");
    sockaddr_in far = ipv4("198.51.100.9");   // no route in this namespace
    far.sin_port = htons(9);
    result = run_in_child([&] { xconnect(&far); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "test: Unable to connect to remote host (198.51.100.9): Network is unreachable\n");
}

} // namespace

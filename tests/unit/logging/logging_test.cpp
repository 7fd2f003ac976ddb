// The logging decoders: the socket's message parser, the name tables, the shared ring's
// store and walk (wrap-around, a full ring, a follower overtaken), the kernel log's
// line splitter.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/klog_lines.h"
#include "logging/log_ring.h"
#include "logging/syslog_names.h"

namespace {

// --- the message parser ---------------------------------------------------------------
struct parsed {
    int pri;
    zx::syslog_priority kind;
    std::string text;
};

std::vector<parsed> parse_all(const std::string& datagram)
{
    std::vector<parsed> out;
    zx::syslog_message m;
    std::size_t pos = 0;
    while (pos < datagram.size()) {
        const std::size_t before = pos;
        zx::parse_syslog_message(datagram.data(), datagram.size(), &pos, &m);
        EXPECT_GT(pos, before);
        EXPECT_LE(pos, datagram.size());
        EXPECT_EQ(std::strlen(m.text), m.length);
        out.push_back({m.pri, m.kind, m.text});
    }
    return out;
}

TEST(syslog_parse, priorities_and_text)
{
    using k = zx::syslog_priority;
    struct row {
        std::string in;
        int pri;
        k kind;
        const char* text;
    };
    const row rows[] = {
        {"<30>Jan  1 00:00:00 init: up", 30, k::given, "Jan  1 00:00:00 init: up"},
        {"no priority", 13, k::none, "no priority"},
        {"<0>zero", 0, k::given, "zero"},                       // explicit 0: kern.emerg
        {"<1023>top", 1023, k::given, "top"},
        {"<1024>over", 13, k::too_big, "over"},
        {"<99999999999999999999>huge", 13, k::too_big, "huge"},  // saturates, no overflow
        {"<abc", 0, k::no_digits, "abc"},                       // the label stays
        {"<>x", 0, k::no_digits, "x"},
        {"<13", 13, k::given, ""},
        {"<14 no close", 14, k::given, " no close"},
        {"a <3> b", 3, k::given, "a  b"},                        // the first "<" anywhere
        {"<3>x<4>y", 3, k::given, "x<4>y"},                      // later ones are text
        {"line\nfeed\ttab\x01\x1f\x7f", 13, k::none, "line feed^Itab^A^_\x7f"},
        {"\xc3\xa9t\xc3\xa9", 13, k::none, "\xc3\xa9t\xc3\xa9"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.in);
        auto got = parse_all(r.in);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].pri, r.pri);
        EXPECT_EQ(got[0].kind, r.kind);
        EXPECT_EQ(got[0].text, r.text);
    }
}

TEST(syslog_parse, nul_bytes_separate_messages)
{
    auto got = parse_all(std::string("<11>one\0<12>two\0\0three", 23));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].text, "one");
    EXPECT_EQ(got[1].pri, 12);
    EXPECT_EQ(got[1].text, "two");
    EXPECT_EQ(got[2].text, "");   // an empty message between two NULs
    EXPECT_EQ(got[3].text, "three");
    // a NUL right after the digits ends the message, and is not skipped as the ">"
    got = parse_all(std::string("<11\0next", 8));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, "");
    EXPECT_EQ(got[1].text, "next");
}

TEST(syslog_parse, a_full_line_loses_no_byte)
{
    // 1024 tabs give 2048 characters: two full lines, and every tab in one of them
    const std::string tabs(1024, '\t');
    auto got = parse_all(tabs);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text.size(), zx::syslog_line_max);
    EXPECT_EQ(got[0].text.size() + got[1].text.size(), 2048u);
    EXPECT_EQ(got[1].pri, 13);
    // 1024 plain bytes fill exactly one line
    got = parse_all(std::string(1024, 'x'));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text.size(), 1024u);
    // one control character that no longer fits starts the next message
    got = parse_all(std::string(1023, 'x') + "\x01");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].text, "^A");
}

TEST(syslog_parse, a_cut_message_goes_on_with_its_priority)
{
    const std::string d = "<11>" + std::string(1030, 'x') + "<5>";
    zx::syslog_message m;
    std::size_t pos = 0;
    zx::parse_syslog_message(d.data(), d.size(), &pos, &m);
    EXPECT_TRUE(m.cut);
    EXPECT_EQ(m.length, 1024u);
    zx::parse_syslog_message(d.data(), d.size(), &pos, &m, m.cut);
    EXPECT_FALSE(m.cut);
    EXPECT_EQ(m.pri, 11);
    EXPECT_EQ(std::string(m.text), std::string(6, 'x') + "<5>");   // no second priority
    EXPECT_EQ(pos, d.size());
}

TEST(syslog_names, lookups_take_the_first_match)
{
    EXPECT_STREQ(zx::syslog_name_of(facilitynames, 32), "auth");   // not "security"
    EXPECT_STREQ(zx::syslog_name_of(facilitynames, 184), "local7");
    EXPECT_STREQ(zx::syslog_name_of(facilitynames, 192), "mark");
    EXPECT_EQ(zx::syslog_name_of(facilitynames, 96), nullptr);
    EXPECT_STREQ(zx::syslog_name_of(prioritynames, 0), "emerg");   // not "panic"
    EXPECT_STREQ(zx::syslog_name_of(prioritynames, 3), "err");
    EXPECT_STREQ(zx::syslog_name_of(prioritynames, 4), "warn");
    int v = -1;
    EXPECT_TRUE(zx::syslog_value_of(facilitynames, "LOCAL3", &v));
    EXPECT_EQ(v, 152);
    EXPECT_TRUE(zx::syslog_value_of(prioritynames, "Warning", &v));
    EXPECT_EQ(v, 4);
    EXPECT_FALSE(zx::syslog_value_of(facilitynames, "foo", &v));
}

// --- the ring ---------------------------------------------------------------------------
struct ring {
    std::vector<char> area;
    zx::log_ring_writer w;
    explicit ring(int size) : area(static_cast<std::size_t>(size), '\x55')
    {
        w.data = area.data();
        w.h = {size, 0, 0};
    }
    void add(const std::string& s) { EXPECT_EQ(zx::log_ring_store(w, s.data(), s.size()), zx::ring_append::ok); }
};

void collect(void* ctx, const char* text, std::size_t len)
{
    static_cast<std::string*>(ctx)->append(text, len);
}

std::string walk(const ring& r, std::int32_t from, std::int32_t* end = nullptr)
{
    EXPECT_EQ(zx::log_ring_check(r.w.h, r.area.size() + 12), zx::ring_check::ok);
    std::string out;
    std::int32_t stop = zx::log_ring_walk(r.area.data(), r.w.h, from, collect, &out);
    if (end)
        *end = stop;
    EXPECT_EQ(stop, r.w.h.tail);
    return out;
}

TEST(log_ring, holds_the_newest_lines_oldest_first_across_wraps)
{
    // 10-byte lines with their NUL: a 64-byte area holds the last few whole lines
    ring r(64);
    std::vector<std::string> sent;
    for (int i = 0; i < 40; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "line%04d\n", i);
        sent.push_back(line);
        r.add(line);
        ASSERT_NE(r.w.h.head, r.w.h.tail) << i;   // a full ring never reads as empty
        ASSERT_GE(r.w.h.head, 0);
        ASSERT_LT(r.w.h.head, 64);
        ASSERT_LT(r.w.h.tail, 64);
        // what the ring holds is a run of the newest lines, each whole, ending with i
        std::string text = walk(r, r.w.h.head);
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(text.size() % 9, 0u) << text;
        std::string want;
        const std::size_t n = text.size() / 9;
        for (std::size_t j = sent.size() - n; j < sent.size(); ++j)
            want += sent[j];
        ASSERT_EQ(text, want) << i;
        ASSERT_GE(n, i < 4 ? static_cast<std::size_t>(i + 1) : 4u) << i;   // nothing lost early
    }
}

TEST(log_ring, a_wrapped_line_comes_out_whole)
{
    ring r(32);
    r.add("aaaaaaaaaaaaaaaaaaaa");   // 21 bytes
    r.add("bbbbbbbbbbbbbbb");        // 16 bytes: wraps after 10
    EXPECT_EQ(walk(r, r.w.h.head), "bbbbbbbbbbbbbbb");
    EXPECT_EQ(r.area[31], '\0');
}

TEST(log_ring, an_overlong_text_is_cut_to_fit)
{
    ring r(16);
    const std::string big(100, 'z');
    EXPECT_EQ(zx::log_ring_store(r.w, big.data(), big.size()), zx::ring_append::ok);
    EXPECT_NE(r.w.h.head, r.w.h.tail);
    EXPECT_EQ(walk(r, r.w.h.head), std::string(13, 'z'));
}

TEST(log_ring, a_follower_resumes_or_restarts_at_head)
{
    ring r(64);
    r.add("first\n");
    std::int32_t at = r.w.h.tail;
    r.add("second\n");
    EXPECT_EQ(zx::log_ring_resume(r.area.data(), r.w.h, at), at);
    EXPECT_EQ(walk(r, at), "second\n");
    // the writer laps the follower: it starts again at the oldest line held
    for (int i = 0; i < 20; ++i)
        r.add("xxxxxxxx\n");
    const std::int32_t resumed = zx::log_ring_resume(r.area.data(), r.w.h, at);
    const std::string text = walk(r, resumed);
    EXPECT_EQ(text.find("second"), std::string::npos);
    EXPECT_EQ(text.size() % 9, 0u) << text;   // whole lines only
    EXPECT_EQ(zx::log_ring_resume(r.area.data(), r.w.h, 1000), r.w.h.head);
    EXPECT_EQ(zx::log_ring_resume(r.area.data(), r.w.h, -5), r.w.h.head);
}

TEST(log_ring, a_follower_lapped_onto_a_boundary_again_restarts_at_head)
{
    // 8-byte messages in a 64-byte area: after whole laps the follower's offset falls on
    // a message boundary again, with other text before it.
    ring r(64);
    char line[16];
    int n = 0;
    auto add_line = [&] {
        std::snprintf(line, sizeof line, "m%05d\n", n++);
        r.add(line);
    };
    for (int i = 0; i < 3; ++i)
        add_line();
    const std::int32_t at = r.w.h.tail;
    const std::string printed = line;   // the last line the follower printed
    EXPECT_EQ(zx::log_ring_resume(r.area.data(), r.w.h, at, printed.data(), printed.size()), at);
    // Laps until a message starts at `at` again with another one ending before it (a
    // wrapped message moves the boundaries by the NUL that ends its first part).
    bool again = false;
    for (int i = 0; i < 1000 && !again; ++i) {
        add_line();
        again = i > 8 && r.w.h.head != at && r.w.h.tail != at &&
                r.area[static_cast<std::size_t>(at) - 1] == '\0' &&
                std::string(r.area.data() + at - 8, 7) != printed;
        const bool live = r.w.h.head <= r.w.h.tail ? (at >= r.w.h.head && at <= r.w.h.tail)
                                                   : (at >= r.w.h.head || at <= r.w.h.tail);
        again = again && live;
    }
    ASSERT_TRUE(again);
    EXPECT_EQ(zx::log_ring_resume(r.area.data(), r.w.h, at, printed.data(), printed.size()), r.w.h.head);
    // without what it printed last, the follower could not tell
    EXPECT_EQ(zx::log_ring_resume(r.area.data(), r.w.h, at), at);
}

TEST(log_ring, headers_that_do_not_fit_the_segment_are_refused)
{
    struct row {
        zx::log_ring_header h;
        std::size_t segment;
        zx::ring_check want;
    };
    const row rows[] = {
        {{16368, 0, 0}, 16384, zx::ring_check::ok},
        {{16372, 5, 9}, 16384, zx::ring_check::ok},   // up to the last word is readable
        {{16373, 0, 0}, 16384, zx::ring_check::bad_size},
        {{0, 0, 0}, 16384, zx::ring_check::bad_size},
        {{-8, 0, 0}, 16384, zx::ring_check::bad_size},
        {{100, 0, 0}, 4, zx::ring_check::bad_size},
        {{100, 100, 0}, 16384, zx::ring_check::bad_head},
        {{100, -1, 0}, 16384, zx::ring_check::bad_head},
        {{100, 0, 100}, 16384, zx::ring_check::bad_tail},
        {{100, 0, -3}, 16384, zx::ring_check::bad_tail},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.h.size) + "/" + std::to_string(r.h.head) + "/" +
                     std::to_string(r.h.tail));
        EXPECT_EQ(zx::log_ring_check(r.h, r.segment), r.want);
    }
}

TEST(log_ring, a_walk_over_garbage_stays_in_the_area)
{
    // no NUL anywhere, tail inside a "string": the walk ends, bounded by the area
    std::vector<char> area(50, 'q');
    zx::log_ring_header h{50, 10, 5};
    std::string out;
    zx::log_ring_walk(area.data(), h, 10, collect, &out);
    EXPECT_LE(out.size(), 50u);
}

// --- the kernel log's lines ---------------------------------------------------------------
struct klog_seen {
    std::vector<std::pair<int, std::string>> lines;
};

void klog_collect(void* ctx, int level, const char* text)
{
    static_cast<klog_seen*>(ctx)->lines.emplace_back(level, text);
}

TEST(klog_split, levels_lines_and_the_unfinished_rest)
{
    std::string text = "<3>disk error\nplain line\n<14>[ 1.5] user\n<9999>big\n<5>unfini";
    klog_seen seen;
    std::size_t rest = zx::klog_split(text.data(), text.size(), klog_collect, &seen);
    ASSERT_EQ(seen.lines.size(), 4u);
    EXPECT_EQ(seen.lines[0], std::make_pair(3, std::string("disk error")));
    EXPECT_EQ(seen.lines[1], std::make_pair(6, std::string("plain line")));
    EXPECT_EQ(seen.lines[2], std::make_pair(14, std::string("[ 1.5] user")));
    EXPECT_EQ(seen.lines[3], std::make_pair(6, std::string("big")));
    EXPECT_EQ(text.substr(rest), "<5>unfini");
    // a buffer without any line end is kept whole
    std::string partial = "no end yet";
    EXPECT_EQ(zx::klog_split(partial.data(), partial.size(), klog_collect, &seen), 0u);
}

} // namespace

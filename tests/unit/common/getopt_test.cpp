// The option parser: flag words, argument destinations, the complement grammar,
// long options, and the usage exit on bad options.
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

#include "child.h"
#include "common/getopt_ulflags.h"

namespace {

using zx::opt_bit;
using zx::opt_bits;
using zx::opt_conflict;

// A mutable argv made from words, argv[0] "test" first.
class argv_builder {
public:
    // The words come by value, so the test name can be put in front and the result moved into the
    // object. Copying a builder would leave the copy's pointers aimed at the source's strings, so
    // use each one where it was made.
    explicit argv_builder(std::vector<std::string> words)
    {
        words.insert(words.begin(), "test");
        storage_ = std::move(words);
        // Pointers are taken only now that the strings are in their final place: a short string
        // keeps its characters inside the object, so inserting or reallocating afterwards would
        // leave them dangling.
        for (auto& w : storage_)
            pointers_.push_back(w.data());
        // The closing null is the argv[argc] that C parsers expect; argc() leaves it out of the
        // count.
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(pointers_.size()) - 1; }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> storage_;
    // The C library may reorder these pointers while it permutes operands; the strings in storage_
    // stay in their given order.
    std::vector<char*> pointers_;
};

class getopt : public zx_test::common_test {
protected:
    void SetUp() override
    {
        zx_test::common_test::SetUp();
        // Zero, not one, makes the C library start its scan afresh, dropping any position left
        // inside a grouped word. Every further parse in the same process needs this again.
        optind = 0;
        // The table is a global that a test may point at its own array, so TearDown puts the old
        // one back for later tests.
        saved_long_ = zx_applet_long_options;
    }
    void TearDown() override
    {
        zx_applet_long_options = saved_long_;
        zx_test::common_test::TearDown();
    }
    const struct option* saved_long_ = nullptr;
};

// The list's items in list order; the nodes are freed.
std::vector<std::string> list_items(llist_t* list)
{
    std::vector<std::string> items;
    while (list) {
        items.emplace_back(list->data ? list->data : "(null)");
        // The link must be read before the node is freed. The text was already copied into items,
        // and data itself is not freed here.
        llist_t* next = list->link;
        free(list);
        list = next;
    }
    return items;
}

TEST_F(getopt, flag_words)
{
    // Bits follow the letters' order in the string: p is 1, d 2, R 4, f 8, i 16, a 32, r 64.
    static constexpr char pdRfiar[] = "pdRfiar";
    static_assert(opt_bit(pdRfiar, 'a') == 32 && opt_bit(pdRfiar, 'r') == 64);
    struct row {
        const char* name;
        const char* opts;
        const char* complement;
        std::vector<std::string> args;
        std::uint32_t want;
        // The expected optind, counted with argv[0]: after "test -a -r" it is 3, equal to argc
        // when no operand is left.
        int operand_index;
    };
    // In a complement rule the first letter is the trigger. Plain letters after it are set too,
    // those after '-' are cleared, and those after '~' raise opt_conflict if already set. With
    // "a~b-c" and -c -b -a, the final a finds b set, reports the conflict and clears c, leaving a
    // and b. Rules run as each option is met, so "C-AB" with -C -A keeps both letters.
    const row rows[] = {
        {"plain", "pdRfiar", nullptr, {"-a", "-r"}, opt_bits(pdRfiar, "ar"), 3},
        {"grouped", "pdRfiar", nullptr, {"-pR", "x"}, opt_bits(pdRfiar, "pR"), 2},
        {"none", "pdRfiar", nullptr, {"x", "y"}, 0, 1},
        {"double_dash", "ab", nullptr, {"-a", "--", "-b"}, opt_bit("ab", 'a'), 3},
        {"permuted", "ab", nullptr, {"x", "-b"}, opt_bit("ab", 'b'), 2},
        {"plus_stops_at_operand", "+ab", nullptr, {"-a", "x", "-b"}, opt_bit("+ab", 'a'), 2},
        {"later_wins_f", "fi", "f-i:i-f", {"-i", "-f"}, opt_bit("fi", 'f'), 3},
        {"later_wins_i", "fi", "f-i:i-f", {"-f", "-i"}, opt_bit("fi", 'i'), 3},
        {"last_of_three_h", "hkm", "h-km:k-hm:m-hk", {"-k", "-m", "-h"}, opt_bit("hkm", 'h'), 4},
        {"last_of_three_k", "hkm", "h-km:k-hm:m-hk", {"-h", "-mk"}, opt_bit("hkm", 'k'), 3},
        {"last_of_three_m", "hkm", "h-km:k-hm:m-hk", {"-hkm"}, opt_bit("hkm", 'm'), 2},
        {"conflict_repeat", "d:s:", "d~ds:s~ds", {"-d", "x", "-d", "y"}, opt_conflict | opt_bit("d:s:", 'd'), 5},
        {"conflict_pair", "d:s:", "d~ds:s~ds", {"-d", "x", "-s", "y"},
         opt_conflict | opt_bits("d:s:", "ds"), 5},
        {"no_conflict", "d:s:", "d~ds:s~ds", {"-s", "y"}, opt_bit("d:s:", 's'), 3},
        {"set_also", "ab", "ab", {"-a"}, opt_bits("ab", "ab"), 2},
        {"cancel_two", "ABC", "C-AB", {"-A", "-B", "-C"}, opt_bit("ABC", 'C'), 4},
        {"cancel_then_set_again", "ABC", "C-AB", {"-C", "-A"}, opt_bits("ABC", "AC"), 3},
        {"unknown_letters_ignored", "ab", "a-z:z-a:b-a", {"-a", "-b"}, opt_bit("ab", 'b'), 3},
        {"tilde_then_dash", "abc", "a~b-c", {"-c", "-b", "-a"}, opt_conflict | opt_bits("abc", "ab"), 4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        optind = 0;
        // Assigned for each row, null included, so no row runs under the rules of the one before.
        zx_opt_complementaly = r.complement;
        argv_builder args(r.args);
        char* d = nullptr;
        char* s = nullptr;
        // Each letter that takes an argument consumes one destination pointer, in option string
        // order. The rows with a colon use "d:s:", hence exactly two.
        std::uint32_t got = std::strchr(r.opts, ':')
                                ? zx_getopt_ulflags(args.argc(), args.argv(), r.opts, &d, &s)
                                : zx_getopt_ulflags(args.argc(), args.argv(), r.opts);
        EXPECT_EQ(got, r.want);
        EXPECT_EQ(optind, r.operand_index);
    }
}

TEST_F(getopt, arguments_go_to_their_destinations)
{
    // Colons take no bit: in "m:p" m is 1 and p is 2, giving 3.
    argv_builder args({"-m", "755", "-p"});
    char* m = nullptr;
    EXPECT_EQ(zx_getopt_ulflags(args.argc(), args.argv(), "m:p", &m), 3u);
    EXPECT_STREQ(m, "755");

    optind = 0;
    // Covers both spellings of an argument, in the next word and attached as in -osecond. The bits
    // are o 1, v 2 and u 4, and the operand x is argv[7].
    argv_builder repeated({"-o", "first", "-v", "-osecond", "-u", "u1", "x"});
    char* o = nullptr;
    char* u = nullptr;
    EXPECT_EQ(zx_getopt_ulflags(repeated.argc(), repeated.argv(), "o:vu:", &o, &u), 7u);
    EXPECT_STREQ(o, "second"); // a later occurrence replaces an earlier one
    EXPECT_STREQ(u, "u1");
    EXPECT_EQ(optind, 7);

    // Two colons: an optional argument, still one destination.
    for (bool attached : {true, false}) {
        SCOPED_TRACE(attached ? "-afoo" : "-a");
        optind = 0;
        // An optional argument counts only when attached. After a bare -a the next word is parsed
        // as an option of its own, so a stays null while both bits are set.
        argv_builder optional({attached ? "-afoo" : "-a", "-b"});
        char* a = nullptr;
        EXPECT_EQ(zx_getopt_ulflags(optional.argc(), optional.argv(), "a::b", &a), 3u);
        EXPECT_STREQ(a, attached ? "foo" : nullptr);
    }
}

TEST_F(getopt, collected_arguments_come_last_first)
{
    argv_builder args({"-u", "a", "-x", "-ub", "-u", "c"});
    // The star turns u's destination from a char* into a list head, so the caller must pass the
    // address of an llist_t* that starts as null.
    zx_opt_complementaly = "u*";
    llist_t* users = nullptr;
    EXPECT_EQ(zx_getopt_ulflags(args.argc(), args.argv(), "u:x", &users), 3u);
    EXPECT_EQ(list_items(users), (std::vector<std::string>{"c", "b", "a"}));

    optind = 0;
    zx_opt_complementaly = "H-h:e*:f*:C-AB";
    static constexpr char opts[] = "Hhe:f:ABC";
    // H clears the earlier h, and C clears A and B, so 1 (H), 4 (e), 8 (f) and 64 (C) remain.
    argv_builder grep_like({"-h", "-e", "one", "-A", "-f", "list", "-H", "-e", "two", "-B", "-C"});
    llist_t* patterns = nullptr;
    llist_t* files = nullptr;
    EXPECT_EQ(zx_getopt_ulflags(grep_like.argc(), grep_like.argv(), opts, &patterns, &files),
              opt_bits(opts, "HefC"));
    EXPECT_EQ(list_items(patterns), (std::vector<std::string>{"two", "one"}));
    EXPECT_EQ(list_items(files), (std::vector<std::string>{"list"}));
}

TEST_F(getopt, only_32_letters_have_bits)
{
    // There are 34 letters: a to z fill bits 0 to 25 and A to F bits 26 to 31, leaving none for G
    // and H.
    static constexpr char opts[] = "abcdefghijklmnopqrstuvwxyzABCDEFGH:";
    static_assert(opt_bit(opts, 'F') == 1u << 31);
    argv_builder args({"-F", "-a"});
    EXPECT_EQ(zx_getopt_ulflags(args.argc(), args.argv(), opts), (1u << 31) | 1u);
    // G and H are past the 32nd letter: no record, and H takes no destination.
    optind = 0;
    argv_builder past({"-G"});
    // The match covers all of standard error, so the usage text must come without a complaint from
    // the C library, which finds G in the option string.
    EXPECT_EXIT(zx_getopt_ulflags(past.argc(), past.argv(), opts), testing::ExitedWithCode(1),
                zx_test::exactly(zx_test::usage_of_zentrix()));
}

TEST_F(getopt, long_options)
{
    // The fourth field ties a long name to a letter of the option string. The byte 0xfd serves a
    // name without a typed letter; where char is signed it reads as -3 against 253 here, and both
    // must still match.
    static const struct option longs[] = {
        {"verbose", no_argument, nullptr, 'v'},
        {"port", required_argument, nullptr, 'P'},
        {"only-long", no_argument, nullptr, 0xfd},
        {nullptr, 0, nullptr, 0},
    };
    zx_applet_long_options = longs;
    // The hex escape stands last because it would swallow any hex digits that followed it.
    static constexpr char opts[] = "vP:c\xfd";
    argv_builder args({"--verbose", "--port", "2121", "--only-long", "-c", "host"});
    char* port = nullptr;
    EXPECT_EQ(zx_getopt_ulflags(args.argc(), args.argv(), opts, &port), opt_bits(opts, "vPc\xfd"));
    EXPECT_STREQ(port, "2121");
    EXPECT_EQ(optind, 6);
}

TEST_F(getopt, bad_options_show_the_usage_text)
{
    struct row {
        const char* name;
        const char* opts;
        std::vector<std::string> args;
        std::string complaint;        // the GNU C library's words
        std::string uclibc_complaint; // uClibc-ng's: the letter bare, `--name'
    };
    // The complaint is the C library's own: its wording is the library's choice, the
    // usage text after it and the status are ours.
    const row rows[] = {
        {"unknown_letter", "ab", {"-a", "-z"}, "test: invalid option -- 'z'\n",
         "test: invalid option -- z\n"},
        {"missing_argument", "m:", {"-m"}, "test: option requires an argument -- 'm'\n",
         "test: option requires an argument -- m\n"},
        {"unknown_long", "ab", {"--nope"}, "test: unrecognized option '--nope'\n",
         "test: unrecognized option `--nope'\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
#ifdef __UCLIBC__
        const std::string& complaint = r.uclibc_complaint;
#else
        const std::string& complaint = r.complaint;
#endif
        // A bad option ends the process, so the parse runs in a child whose output and status can
        // be compared.
        auto result = zx_test::run_in_child([&] {
            optind = 0;
            argv_builder args(r.args);
            char* m = nullptr;
            zx_getopt_ulflags(args.argc(), args.argv(), r.opts, &m);
            // Reached only if the parser returns; the empty standard output expected below rules
            // that out.
            printf("returned\n");
        });
        EXPECT_EQ(result.err, complaint + zx_test::usage_of_zentrix());
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 1);
    }
}

TEST_F(getopt, list_nodes)
{
    char a[] = "a", b[] = "b";
    llist_t* list = llist_add_to(nullptr, a);
    list = llist_add_to(list, b);
    // These compare addresses, not text: a node keeps the caller's pointer, and a new node goes in
    // front.
    EXPECT_EQ(list->data, b);
    EXPECT_EQ(list->link->data, a);
    EXPECT_EQ(list->link->link, nullptr);
    // The second node goes first, since it can be reached only through the head.
    free(list->link);
    free(list);
}

} // namespace

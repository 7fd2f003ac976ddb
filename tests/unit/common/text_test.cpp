// Escapes, signal names, the line readers and the small string routines.
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "child.h"
#include "common/escape.h"
#include "common/signames.h"
#include "common/strutil.h"

namespace {

// Most tests here feed short texts to a routine and compare the result together with its side
// effects: how far a cursor moved, what number was stored or how much input was left. The line
// readers get their input from streams in memory, and one stream fails on purpose. Routines that
// read standard input or end the process are run in a child, whose output and status are then
// compared. Where the expected text depends on the system, as with signal numbers and regex
// messages, it is computed at run time.
class text : public zx_test::common_test {};

TEST_F(text, escapes)
{
    struct row {
        const char* after_backslash;
        int want;
        int consumed; // characters the cursor moves over
    };
    // Octal takes up to three digits but stops before the value passes 255: 777 uses two digits, 7
    // * 8 + 7 = 63, and leaves the third. Hex takes at most two. The byte 255 comes back as -1, as
    // from a signed char. An unknown escape gives the backslash itself and consumes nothing, so
    // the caller still has the next character to read.
    const row rows[] = {
        {"101", 'A', 3}, {"0", 0, 1},     {"777", 63, 2},   {"400", 32, 2},  {"377", -1, 3},
        {"18", 1, 1},    {"8", '\\', 0},  {"x41", 'A', 3},  {"x4g", 4, 2},   {"xff", -1, 3},
        {"xFF1", -1, 3}, {"xg", '\\', 0}, {"x", '\\', 0},   {"q", '\\', 0},  {"", '\\', 0},
        {"a", 7, 1},     {"b", 8, 1},     {"f", 12, 1},     {"n", 10, 1},    {"r", 13, 1},
        {"t", 9, 1},     {"v", 11, 1},    {"\\", '\\', 1},  {"nx", 10, 1},   {"0123", 012, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("\\") + r.after_backslash);
        const char* cursor = r.after_backslash;
        EXPECT_EQ(zx_process_escape_sequence(&cursor), r.want);
        EXPECT_EQ(cursor - r.after_backslash, r.consumed);
    }
}

TEST_F(text, signal_names)
{
    // Shows whether the lookup stored a number. A number in range but without a name, such as 50,
    // is stored even though the result is null, while 128 is out of range and stores nothing.
    constexpr int untouched = -99;
    struct row {
        const char* text; // null: look up `number`
        int number;       // in: for null text; out: what is stored
        int startnum;
        const char* want; // null: no result
    };
    // Numeric text gives the bare name, while a name in any case gives the full SIG form, or the
    // number as text when startnum is -1. EXIT as a name is known only with a startnum of 0. An
    // alias keeps its own spelling, so IOT gives SIGIOT, but looking up the same number gives
    // SIGABRT.
    const row rows[] = {
        {"9", 9, 0, "KILL"},
        {"0", 0, 1, "EXIT"},
        {"1", 1, 1, "HUP"},
        {"sigkill", SIGKILL, 0, "SIGKILL"},
        {"SiGkIlL", SIGKILL, 1, "SIGKILL"},
        {"kill", SIGKILL, 0, "SIGKILL"},
        {"KILL", SIGKILL, -1, "9"},
        {"EXIT", 0, 0, "EXIT"},
        {"exit", 0, 0, "EXIT"},
        {"EXIT", untouched, 1, nullptr},
        {"EXIT", untouched, -1, nullptr},
        {"SIGEXIT", untouched, 0, nullptr},
        {"50", 50, 0, nullptr},
        {"127", 127, 0, nullptr},
        {"128", untouched, 0, nullptr},
        {"9x", untouched, 0, nullptr},
        {"", untouched, 0, nullptr},
        {"SIG", untouched, 0, nullptr},
        {"SIGSIGKILL", untouched, 0, nullptr},
        {"IOT", SIGABRT, 0, "SIGIOT"},
        {"CLD", SIGCHLD, 0, "SIGCLD"},
        {"poll", SIGIO, 0, "SIGPOLL"},
        {"vtalrm", SIGVTALRM, 0, "SIGVTALRM"},
        {nullptr, 6, 0, "SIGABRT"},
        {nullptr, SIGCHLD, 1, "SIGCHLD"},
        {nullptr, SIGIO, 1, "SIGIO"},
        {nullptr, 0, 0, "EXIT"},
        {nullptr, 0, 1, nullptr},
        {nullptr, 64, 0, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.text ? r.text : "(number)") + " " + std::to_string(r.number) +
                     " start " + std::to_string(r.startnum));
        int number = r.text ? untouched : r.number;
        const char* got = u_signal_names(r.text, &number, r.startnum);
        if (r.want)
            EXPECT_STREQ(got, r.want);
        else
            EXPECT_EQ(got, nullptr) << got;
        EXPECT_EQ(number, r.number);
    }
    int number = 0;
    // Comparing with a std::string compares the characters, not the pointers.
    EXPECT_EQ(u_signal_names("WINCH", &number, -1), std::to_string(SIGWINCH));
}

TEST_F(text, every_named_signal_round_trips)
{
    int named = 0;
    for (int n = 1; n < NSIG; ++n) {
        int number = n;
        const char* name = u_signal_names(nullptr, &number, 1);
        if (!name)
            continue;
        ++named;
        SCOPED_TRACE(name);
        // The copy keeps the second lookup independent of wherever the first one stored its text.
        std::string copy = name;
        int back = -1;
        ASSERT_NE(u_signal_names(copy.c_str(), &back, 1), nullptr);
        EXPECT_EQ(back, n);
        EXPECT_LT(std::strlen(name), 16u);
    }
    // Signals without a name are skipped above, so this keeps the test from passing when nothing
    // was found.
    EXPECT_GE(named, 30);
}

std::vector<std::string> read_lines(const std::string& content, bool chomped)
{
    std::vector<std::string> lines;
    // The cast is harmless because the stream is opened only for reading. It reads content in
    // place and is closed before the function returns.
    FILE* f = fmemopen(const_cast<char*>(content.data()), content.size(), "r");
    EXPECT_NE(f, nullptr);
    while (char* line = chomped ? zx_get_chomped_line_from_file(f) : zx_get_line_from_file(f)) {
        lines.emplace_back(line);
        // Each line returned belongs to the caller.
        free(line);
    }
    fclose(f);
    return lines;
}

TEST_F(text, line_readers)
{
    using lines = std::vector<std::string>;
    struct row {
        const char* name;
        std::string content;
        lines kept;
        lines chomped;
    };
    // The length is given for the text with a zero byte, as the string would otherwise end there.
    // That byte ends a line and is dropped in both modes. Chomping removes only the newline, so
    // the carriage return stays.
    const row rows[] = {
        {"no_final_newline", "ab", {"ab"}, {"ab"}},
        {"two_lines", "a\nb\n", {"a\n", "b\n"}, {"a", "b"}},
        {"empty_line", "\n", {"\n"}, {""}},
        {"empty_stream", "", {}, {}},
        {"nul_ends_a_line", std::string("a\0b", 3), {"a", "b"}, {"a", "b"}},
        {"crlf_kept", "a\r\n", {"a\r\n"}, {"a\r"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(read_lines(r.content, false), r.kept);
        EXPECT_EQ(read_lines(r.content, true), r.chomped);
    }
    // Lengths around the 80-byte growth steps, and a long line, come back whole.
    for (size_t n : {1, 77, 78, 79, 80, 81, 158, 159, 160, 500, 100000}) {
        SCOPED_TRACE(n);
        std::string line(n, 'x');
        // A different last character reveals a line that lost or repeated its end where the buffer
        // grew. The text after the newline shows that the next read starts in the right place.
        line[n - 1] = 'e';
        EXPECT_EQ(read_lines(line + "\nnext", false), (lines{line + "\n", "next"}));
        EXPECT_EQ(read_lines(line, true), (lines{line}));
    }
}

// A stream that gives some bytes and then fails.
ssize_t failing_read(void* cookie, char* buffer, size_t size)
{
    // The cookie counts the calls: the first gives up to three bytes and later ones fail with EIO.
    int& calls = *static_cast<int*>(cookie);
    if (calls++ > 0) {
        errno = EIO;
        return -1;
    }
    size_t n = size < 3 ? size : 3;
    memcpy(buffer, "abc", n);
    return static_cast<ssize_t>(n);
}

TEST_F(text, line_reader_gives_null_on_a_read_error)
{
    int calls = 0;
    cookie_io_functions_t io = {failing_read, nullptr, nullptr, nullptr};
    FILE* f = fopencookie(&calls, "r", io);
    ASSERT_NE(f, nullptr);
    // Three bytes had already arrived, but the partial line is dropped and the caller sees only
    // null.
    EXPECT_EQ(zx_get_line_from_file(f), nullptr);
    fclose(f);
}

TEST_F(text, small_routines)
{
    struct chomp_row {
        const char* in;
        const char* out;
    };
    for (const chomp_row& r : {chomp_row{"a\n", "a"}, {"a\n\n", "a\n"}, {"a", "a"}, {"", ""}, {"\n", ""}}) {
        SCOPED_TRACE(r.in);
        std::string buffer = r.in;
        // chomp changes the text in place, so it gets a writable copy. It removes a single newline
        // even when there are two.
        chomp(buffer.data());
        EXPECT_STREQ(buffer.c_str(), r.out);
    }
    chomp(nullptr);

    const char* s = "path/";
    EXPECT_EQ(last_char_is(s, '/'), s + 4);
    EXPECT_EQ(last_char_is(s, 'h'), nullptr);
    // The terminator does not count as a last character, so an empty text never matches.
    EXPECT_EQ(last_char_is("", '\0'), nullptr);
    EXPECT_EQ(last_char_is(static_cast<const char*>(nullptr), '/'), nullptr);

    const char* blanks = " \t\n\v\f\rword ";
    EXPECT_STREQ(zx_skip_whitespace(blanks), "word ");
    EXPECT_STREQ(zx_skip_whitespace(""), "");
    EXPECT_STREQ(zx_skip_whitespace("\xa0x"), "\xa0x"); // a high byte is not a blank
}

TEST_F(text, ask_confirmation)
{
    struct row {
        const char* input;
        int answer;
        const char* rest;
    };
    // The first character that is not blank decides, so yy is a yes and x y is a no. The rest of
    // that line is swallowed and the next line stays unread. End of input counts as no.
    const row rows[] = {
        {"y\n", 1, ""},      {"Y\n", 1, ""},         {"  yes please\nnext", 1, "next"},
        {"n\nnext", 0, "next"}, {"", 0, ""},       {"\nnext", 0, "next"},
        {" \t y", 1, ""},    {"x y\n", 0, ""},       {"yy", 1, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.input);
        auto result = zx_test::run_in_child(
            [] {
                int answer = zx_ask_confirmation();
                printf("%d:", answer);
                int c;
                // Prints what the question left behind. It has to happen in the same process, as
                // the unread text may already be in its stdio buffer.
                while ((c = getchar()) != EOF)
                    putchar(c);
            },
            {.input = r.input});
        EXPECT_EQ(result.out, std::to_string(r.answer) + ":" + r.rest);
    }
}

TEST_F(text, xregcomp)
{
    regex_t re;
    xregcomp(&re, "^a[0-9]+$", REG_EXTENDED | REG_NOSUB);
    EXPECT_EQ(regexec(&re, "a12", 0, nullptr, 0), 0);
    EXPECT_NE(regexec(&re, "a", 0, nullptr, 0), 0);
    regfree(&re);

    regex_t bad;
    // Asks the C library for its own message about this pattern, so that the expected text below
    // isn't tied to one wording.
    int code = regcomp(&bad, "a[", 0);
    ASSERT_NE(code, 0);
    char message[256];
    regerror(code, &bad, message, sizeof message);
    EXPECT_EXIT(xregcomp(&bad, "a[", 0), testing::ExitedWithCode(1),
                std::string("^test: xregcomp: ") + "[^\n]+\n$");
    // The run above matches only the shape of the line; here the child's error output is compared
    // exactly, with no regex characters to escape.
    auto result = zx_test::run_in_child([] {
        regex_t r;
        xregcomp(&r, "a[", 0);
    });
    EXPECT_EQ(result.err, std::string("test: xregcomp: ") + message + "\n");
    EXPECT_EQ(result.status, 1);
}

} // namespace

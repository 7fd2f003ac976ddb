// The job-listing text of parse trees: each node kind, redirections and decoded words.
#include <gtest/gtest.h>

#include <string>

#include "shell/shell.h"

namespace {

std::string text_of(const char* source)
{
    stack_mark_guard mark;
    input_set_string(source);
    std::string result;
    try {
        node* n = parse_command(0);
        result = (n && n != PARSE_EOF) ? job_text(n) : "";
    } catch (shell_exception&) {
        result = "<error>";
        interrupts_held = 0;
    }
    input_pop_all();
    parser_reset();
    return result;
}

TEST(JobText, EachNodeKind)
{
    struct row {
        const char* source;
        const char* text;
    };
    const row rows[] = {
        {"echo a  b", "echo a b"},
        {"x=1 echo a", "echo a"},
        {"a | b | c", "a | b | c"},
        {"(a; b)", "(a; b)"},
        {"a && b || c", "a && b || c"},
        {"if a; then b; else c; fi", "if a; then b; else c; fi"},
        {"if a; then b; fi", "if a; then b; fi"},
        {"while a; do b; done", "while a; do b; done"},
        {"until a; do b; done", "until a; do b; done"},
        {"for i in 1 2; do b; done", "for i in 1 2; do b; done"},
        {"case x in a|b) c;; d) e;; esac", "case x in a) c;; d) e;; esac"},
        {"f() { a; }", "f() { ... }"},
        {"! a", "!a"},
        {"{ a; } > f &", "a"},
        {"echo > f 2>&1 <&- 3<>g >> h", "echo 1>f 2>&1 0<&- 3<>g 1>>h"},
        {"cat <<E\nbody\nE\n", "cat <<..."},
        {"echo $x ${y:-z} ${#v} \"$q\" $(cmd) `old` $((1+2))",
         "echo ${x} ${y:-z} ${#v} \"${q}\" $(...) $(...) $((1+2))"},
        {"echo 'a b' \\$ \"c\\\"d\"", "echo \"a b\" \\$ \"c\\\"d\""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.source);
        EXPECT_EQ(text_of(r.source), r.text);
    }
}

TEST(JobText, LongListShowsItsEnd)
{
    // A list nests one level per command: the text of a very long one keeps its last
    // commands and elides the rest instead of recursing through every level.
    std::string source;
    for (int i = 0; i < 100000; ++i)
        source += "a; ";
    source += "last";
    std::string text = text_of(source.c_str());
    EXPECT_EQ(text.substr(0, 3), "...");
    EXPECT_EQ(text.substr(text.size() - 10), "a; a; last");
    EXPECT_LT(text.size(), 1000u);
}

} // namespace

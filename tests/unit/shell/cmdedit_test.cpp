// The line editor's pieces that need no terminal: what Tab completes in a line, the
// prompt's escapes and width, the candidates from a directory, the history file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "shell/cmdedit.h"
#include "shell/cmdedit_parts.h"

namespace {

// Feeds tables of lines and prompts to the editor's parsing functions, then checks completion and
// history against real files in a temporary directory. Analysis and prompt expansion return
// allocated text that the caller frees. Completion and history keep their results inside the
// editor: a collect or load call comes first, and the entries are then read by index. Command
// completion also depends on two global pointers, the search path and the builtin list, which a
// test must set before collecting and clear afterwards.
struct analyse_case {
    const char* text;
    int kind;
    const char* word;
    int start;
};

TEST(cmdedit, analyse_line_before_cursor)
{
    const analyse_case cases[] = {
        {"", CMDEDIT_COMMAND, "", 0},
        {"ec", CMDEDIT_COMMAND, "ec", 0},
        {"   ec", CMDEDIT_COMMAND, "ec", 3},
        {"ls fo", CMDEDIT_FILE, "fo", 3},
        {"ls ", CMDEDIT_FILE, "", 3},
        {"cd /u", CMDEDIT_DIRECTORY, "/u", 3},
        {"cd  /u", CMDEDIT_DIRECTORY, "/u", 4},
        {"cd /u x", CMDEDIT_FILE, "x", 6},
        {"cdx /u", CMDEDIT_FILE, "/u", 4},
        {"echo a >f", CMDEDIT_FILE, "f", 8},
        {"cat <f", CMDEDIT_FILE, "f", 5},
        {"a; b", CMDEDIT_COMMAND, "b", 3},
        {"a && b", CMDEDIT_COMMAND, "b", 5},
        {"a || b", CMDEDIT_COMMAND, "b", 5},
        {"a | b", CMDEDIT_COMMAND, "b", 4},
        {"a & b", CMDEDIT_COMMAND, "b", 4},
        {"a 2>&1 f", CMDEDIT_FILE, "f", 7},
        {"a >|f", CMDEDIT_FILE, "f", 4},
        {"a <&3 f", CMDEDIT_FILE, "f", 6},
        {"echo $(ls", CMDEDIT_COMMAND, "ls", 7},
        {"echo `ls", CMDEDIT_COMMAND, "ls", 6},
        {"echo `ls` f", CMDEDIT_FILE, "f", 10},
        {"(cd /tmp) ; ls", CMDEDIT_COMMAND, "ls", 12},
        {"(a) b", CMDEDIT_COMMAND, "b", 4},
        {"{ a", CMDEDIT_COMMAND, "a", 2},
        {"ls a\\ b", CMDEDIT_FILE, "a b", 3},
        {"ls \\#x", CMDEDIT_FILE, "#x", 3},
        {"ls 'a b", CMDEDIT_FILE, "a b", 3},
        {"ls \"a;b", CMDEDIT_FILE, "a;b", 3},
        {"ls \"it's", CMDEDIT_FILE, "it's", 3},
        {"ls 'a'b", CMDEDIT_FILE, "ab", 3},
        {"ls //x", CMDEDIT_FILE, "/x", 3},
        {"ls /~x", CMDEDIT_FILE, "~x", 3},
        {"echo \"x;y\" z", CMDEDIT_FILE, "z", 11},
        {"a\\;b", CMDEDIT_COMMAND, "a;b", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The cursor is at the end of the text, so the whole line is analysed.
        cmdedit_word_info info = cmdedit_analyse(c.text, static_cast<int>(strlen(c.text)));
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_STREQ(info.word, c.word);
        // The start is an offset in the raw line, while the word has its quoting removed. For "ls
        // 'a b" the start is 3, the quote itself, so a replacement covers the quote too.
        EXPECT_EQ(info.start, c.start);
        free(info.word);
    }
}

struct prompt_case {
    const char* prompt;
    const char* text;
    int width;
};

TEST(cmdedit, prompt_escapes_and_width)
{
    const prompt_case cases[] = {
        {"", "", 0},
        {"$ ", "$ ", 2},
        {"a\\tb", "a\tb", 3},
        {"\\101\\x42\\X43", "ABC", 3},
        {"\\x\\X", "??", 2},
        {"\\X0", "?", 1},
        {"\\X100", "\x10" "0", 2},  // three digits only while the value stays below 256
        {"\\e\\E", "\033\033", 2},
        {"\\q\\\\", "q\\", 2},
        {"end\\", "end", 3},
        {"\\[\\e[1m\\]B> ", "\033[1mB> ", 3},
        {"\\[[\\]", "[", 0},
        {"x\\]y", "x]y", 3},
        {"top line\\n> ", "top line\n> ", 2}, // the cursor starts on the last row
        {"\\[\\e[1m\\]a\\nbc", "\033[1ma\nbc", 2},
        {"\\[\\e]0;\\u\\a\\]> ", nullptr, 2}, // whatever the user name, it takes no columns
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        // Starting from -1 makes a value that was never set fail the comparison.
        int length = -1, width = -1;
        char* text = cmdedit_expand_prompt(c.prompt, &length, &width);
        if (c.text) {
            EXPECT_EQ(std::string(text, length), c.text);
        }
        // Width counts columns of the last row, not bytes: "\\[\\e[1m\\]B> " expands to seven
        // bytes, but the four between the brackets take no column, leaving 3.
        EXPECT_EQ(width, c.width);
        free(text);
    }
}

TEST(cmdedit, prompt_working_directory)
{
    // With a null buffer getcwd allocates the result. The directory belongs to the whole process,
    // so it is restored at the end for the tests that follow.
    char* cwd = getcwd(nullptr, 0);
    ASSERT_TRUE(cwd);
    int length, width;
    ASSERT_EQ(chdir("/usr/bin"), 0);
    char* text = cmdedit_expand_prompt("\\W|\\w", &length, &width);
    EXPECT_STREQ(text, "bin|/usr/bin");
    free(text);
    ASSERT_EQ(chdir("/"), 0);
    // The root has nothing after its last slash, so \W must fall back to the slash itself.
    text = cmdedit_expand_prompt("\\W", &length, &width);
    EXPECT_STREQ(text, "/");
    free(text);
    ASSERT_EQ(chdir(cwd), 0);
    free(cwd);
}

class cmdedit_dir : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/cmdedit_test.XXXXXX";
        ASSERT_TRUE(mkdtemp(name));
        dir = name;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void make(const std::string& name, mode_t mode)
    {
        std::string path = dir + "/" + name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT, mode);
        ASSERT_GE(fd, 0);
        close(fd);
        // The umask can clear bits from the mode given to open. Setting it again gives the exact
        // permissions that the executable check depends on.
        chmod(path.c_str(), mode);
    }
    // Keeps the order in which the editor returns the candidates, so comparing the vectors also
    // checks sorting.
    std::vector<std::string> matches(int kind, const std::string& word)
    {
        std::vector<std::string> out;
        int n = cmdedit_collect_matches(kind, word.c_str());
        for (int i = 0; i < n; ++i)
            out.push_back(cmdedit_match(i));
        return out;
    }
};

TEST_F(cmdedit_dir, candidates_by_kind)
{
    make("run", 0755);
    make("data", 0644);
    make("a b", 0644);
    make("q$(x)", 0644);
    make(".dot", 0644);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    std::string d = dir + "/";
    using v = std::vector<std::string>;
    // A trailing space finishes a word, while a slash lets a directory be completed further. Names
    // starting with a dot are left out until the word itself has one.
    EXPECT_EQ(matches(CMDEDIT_FILE, d), (v{d + "a\\ b ", d + "data ", d + "q\\$\\(x\\) ", d + "run ", d + "sub/"}));
    EXPECT_EQ(matches(CMDEDIT_DIRECTORY, d), (v{d + "sub/"}));
    EXPECT_EQ(matches(CMDEDIT_COMMAND, d + "r"), (v{d + "run "}));
    // A file that is not executable is still offered as a command, but without the space that
    // would finish the word.
    EXPECT_EQ(matches(CMDEDIT_COMMAND, d + "d"), (v{d + "data"}));
    EXPECT_EQ(matches(CMDEDIT_FILE, d + "."), (v{d + "../", d + "./", d + ".dot "}));
    EXPECT_EQ(matches(CMDEDIT_FILE, d + "nothing"), v{});
}

TEST_F(cmdedit_dir, commands_on_the_path_and_builtins)
{
    make("zzcmd", 0755);
    ASSERT_EQ(mkdir((dir + "/second").c_str(), 0755), 0);
    make("second/zzcmd", 0755);
    make("second/zzother", 0755);
    // zzcmd is in both directories and among the builtins, yet must be listed once. The trailing
    // colon adds an empty path entry.
    std::string path = dir + ":" + dir + "/second:";
    // The editor gets a borrowed pointer, so path must stay alive and unchanged until the pointer
    // is cleared below.
    cmdedit_path_lookup = path.c_str();
    // Static storage lets the lambda use the array without a capture, which it needs to convert to
    // a plain function pointer. The null ends the list.
    static const char* names[] = {"zzbuiltin", "zzcmd", nullptr};
    cmdedit_builtin_names = [](int i) { return names[i]; };
    using v = std::vector<std::string>;
    EXPECT_EQ(matches(CMDEDIT_COMMAND, "zz"), (v{"zzbuiltin ", "zzcmd ", "zzother "}));
    cmdedit_builtin_names = nullptr;
    cmdedit_path_lookup = nullptr;
}

TEST_F(cmdedit_dir, history_file)
{
    std::string file = dir + "/hist";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    // The empty line and the two starting with a space or a tab are not kept, so "three" becomes
    // entry 0.
    fputs("\n one\n\ttwo\nthree\n", f);
    fputs(std::string(5000, 'L').c_str(), f);
    fputs("\n", f);
    for (int i = 0; i < 20; ++i)
        fprintf(f, "c%d\n", i);
    fclose(f);
    load_history(file.c_str());
    ASSERT_EQ(cmdedit_history_count(), cmdedit_history_max);
    EXPECT_STREQ(cmdedit_history_line(0), "three");
    // The excess of an overlong line is dropped and does not become an entry of its own; otherwise
    // c12 would not be at index 14.
    EXPECT_EQ(std::string(cmdedit_history_line(1)), std::string(cmdedit_max_line, 'L'));
    // Loading keeps the first 15 usable lines: "three", the long one and c0 to c12. The later ones
    // are not taken.
    EXPECT_STREQ(cmdedit_history_line(14), "c12");
    EXPECT_EQ(cmdedit_history_line(15), nullptr);

    std::string out = dir + "/saved";
    save_history(out.c_str());
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // History can hold private text, so the saved file is readable and writable by its owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    load_history(out.c_str());
    EXPECT_EQ(cmdedit_history_count(), cmdedit_history_max);
    EXPECT_STREQ(cmdedit_history_line(14), "c12");

    // A file that cannot be opened leaves an empty history, not the entries loaded before.
    load_history((dir + "/missing").c_str());
    EXPECT_EQ(cmdedit_history_count(), 0);
}

} // namespace

// Path joining and normalisation, the last component, link text, the working
// directory and the stat helpers of cp and mv.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "child.h"
#include "common/paths.h"

namespace {

using zx_test::run_in_child;

// Paths go through the joining, normalising and stat helpers, and the results are compared with
// fixed texts or with a temporary directory made for the test. Helpers that return allocated text
// are read through take, which also frees it. Cases that change the working directory or print an
// error run in a child, so the test process keeps its directory and the child's output can be
// compared exactly. In those children an exit status of 2 means that the preparation failed, and 3
// that a call returned text where null was expected.
class paths : public zx_test::common_test {};

// Takes ownership of text, which must come from malloc or be null. Null becomes a visible word, so
// an unexpected failure shows up as a mismatch instead of a crash.
std::string take(char* text)
{
    std::string s = text ? text : "(null)";
    free(text);
    return s;
}

TEST_F(paths, concat_path_file_joins_with_one_slash)
{
    struct row {
        const char* dir;
        const char* name;
        const char* joined;
    };
    // Slashes at the end of the directory and at the start of the name collapse into one. A null
    // directory acts like an empty one and still gives a leading slash, and an empty name leaves
    // the slash at the end.
    const row rows[] = {
        {"/usr/", "/bin", "/usr/bin"}, {"/usr", "bin", "/usr/bin"}, {"/usr", "//bin", "/usr/bin"},
        {"", "x", "/x"},               {nullptr, "x", "/x"},        {"a", "", "a/"},
        {"a/", "b/c", "a/b/c"},        {"/", "etc", "/etc"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.dir ? r.dir : "(null)") + " + " + r.name);
        EXPECT_EQ(take(concat_path_file(r.dir, r.name)), r.joined);
    }
}

TEST_F(paths, concat_subpath_file_refuses_dot_and_dotdot)
{
    // Only the exact names . and .. give null, which keeps a directory walk from entering itself
    // or its parent. Longer names that begin with dots are joined as usual.
    EXPECT_EQ(concat_subpath_file("d", "."), nullptr);
    EXPECT_EQ(concat_subpath_file("d", ".."), nullptr);
    EXPECT_EQ(take(concat_subpath_file("d", "...")), "d/...");
    EXPECT_EQ(take(concat_subpath_file("d", ".x")), "d/.x");
}

TEST_F(paths, simplify_path_normalises)
{
    struct row {
        const char* path;
        const char* simple;
    };
    // In the first row c is dropped by the .. after it, and the empty and single-dot parts vanish,
    // leaving /a/b/d. A .. at the root stays at the root, and names such as ..x are ordinary
    // components.
    const row rows[] = {
        {"/a//b/./c/../d/", "/a/b/d"}, {"/..", "/"},          {"/", "/"},
        {"//", "/"},                   {"/a/..", "/"},         {"/a/../b", "/b"},
        {"/a//./b", "/a/b"},           {"/../../x", "/x"},     {"/.hidden/..x/...", "/.hidden/..x/..."},
        {"/a/b/c/../../..", "/"},      {"/a/./", "/a"},        {"/./.", "/"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(take(zx_simplify_path(r.path)), r.simple);
    }
}

TEST_F(paths, simplify_path_resolves_relative_against_cwd)
{
    zx_test::temp_dir t;
    // The working directory is reported with links resolved, so the expected base must be resolved
    // too, or a temporary directory reached through a link would not match.
    char* real = realpath(t.path().c_str(), nullptr);
    std::string base = real;
    free(real);
    auto result = run_in_child([&] {
        if (chdir(base.c_str()) != 0)
            _exit(2);
        // Nothing named x or y is created here: the .. is worked out on the text alone, without
        // looking at the disk.
        fputs(take(zx_simplify_path("x/../y/./z")).c_str(), stdout);
        fputs("|", stdout);
        fputs(take(zx_simplify_path(".")).c_str(), stdout);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, base + "/y/z|" + base);
}

TEST_F(paths, last_path_component_cuts_trailing_slashes)
{
    struct row {
        const char* path;
        const char* last;
        const char* left;   // the caller's text afterwards
    };
    const row rows[] = {
        {"/usr/bin", "bin", "/usr/bin"}, {"/usr/bin/", "bin", "/usr/bin"},
        {"bin//", "bin", "bin"},         {"///", "/", "/"},
        {"/", "/", "/"},                 {"", "", ""},
        {"a", "a", "a"},                 {"/a", "a", "/a"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        // The function cuts trailing slashes in the caller's own text, so it needs a writable copy
        // instead of the literal. For bin// the copy is left as bin, while a path made only of
        // slashes keeps one.
        std::string text = r.path;
        char* last = zx_get_last_path_component(text.data());
        EXPECT_STREQ(last, r.last);
        EXPECT_STREQ(text.c_str(), r.left);
    }
}

TEST_F(paths, xreadlink_reads_texts_of_any_length)
{
    zx_test::temp_dir t;
    // The lengths lie on both sides of 80, at its double and well past it, so a text cut at a
    // buffer edge would be seen. The links point nowhere, which doesn't matter because only their
    // text is read.
    for (size_t len : {1u, 79u, 80u, 81u, 160u, 300u}) {
        SCOPED_TRACE(len);
        std::string target(len, 'x');
        std::string link = t.file("l" + std::to_string(len));
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        EXPECT_EQ(take(xreadlink(link.c_str())), target);
    }
    auto result = run_in_child([&] {
        if (xreadlink(t.file("missing").c_str()) != nullptr)
            _exit(3);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "test: " + t.file("missing") + ": No such file or directory\n");
}

TEST_F(paths, xgetcwd_allocates_and_reports)
{
    char expected[4096];
    ASSERT_NE(getcwd(expected, sizeof expected), nullptr);
    EXPECT_EQ(take(xgetcwd(nullptr)), expected);
    // The buffer must come from malloc because take frees whatever xgetcwd returns, and given is
    // not freed separately.
    char* given = static_cast<char*>(malloc(4098));
    EXPECT_EQ(take(xgetcwd(given)), expected);

    // A removed working directory: getcwd fails with ENOENT.
    zx_test::temp_dir t;
    std::string gone = t.file("gone");
    auto result = run_in_child([&] {
        // The order matters: the directory is entered before it is removed, which leaves the child
        // in a directory that no longer has a path.
        if (mkdir(gone.c_str(), 0700) != 0 || chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0)
            _exit(2);
        if (xgetcwd(nullptr) != nullptr)
            _exit(3);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "test: getcwd(): No such file or directory\n");
}

TEST_F(paths, is_directory_and_cp_mv_stat_classify)
{
    zx_test::temp_dir t;
    zx_test::write_file(t.file("f"), "x");
    ASSERT_EQ(mkdir(t.file("d").c_str(), 0755), 0);
    ASSERT_EQ(symlink("d", t.file("ld").c_str()), 0);
    ASSERT_EQ(symlink("f/x", t.file("bad").c_str()), 0);

    struct stat st;
    // The second argument chooses whether links are followed: ld counts as a directory with 1 but
    // not with 0. The stat buffer may be null when the caller doesn't need it.
    EXPECT_EQ(is_directory(t.file("d").c_str(), 0, &st), 1);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(is_directory(t.file("ld").c_str(), 1, nullptr), 1);
    EXPECT_EQ(is_directory(t.file("ld").c_str(), 0, nullptr), 0);
    EXPECT_EQ(is_directory(t.file("f").c_str(), 1, nullptr), 0);
    EXPECT_EQ(is_directory(t.file("none").c_str(), 1, nullptr), 0);

    // The result is 3 for a directory, 1 for anything else that exists and 0 for a missing name.
    // With lstat passed in, the link itself is judged, so ld gives 1 instead of 3.
    EXPECT_EQ(cp_mv_stat(t.file("f").c_str(), &st), 1);
    EXPECT_EQ(cp_mv_stat(t.file("d").c_str(), &st), 3);
    EXPECT_EQ(cp_mv_stat(t.file("ld").c_str(), &st), 3);
    EXPECT_EQ(cp_mv_stat2(t.file("ld").c_str(), &st, lstat), 1);
    EXPECT_EQ(cp_mv_stat(t.file("none").c_str(), &st), 0);
    // A path below a regular file fails with ENOTDIR, not ENOENT. That doesn't count as simply
    // missing, so the result is -1 and a message is printed.
    std::string bad = t.file("f/x");
    auto result = run_in_child([&] {
        struct stat s;
        printf("%d", cp_mv_stat(bad.c_str(), &s));
    });
    EXPECT_EQ(result.out, "-1");
    EXPECT_EQ(result.err, "test: unable to stat `" + bad + "': Not a directory\n");
}

} // namespace

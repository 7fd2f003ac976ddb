// Diagnostics, allocation failure and the stream wrappers: exact bytes, their order
// against standard output, and the exit statuses.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "child.h"
#include "common/diag.h"
#include "common/xfuncs.h"

// The death tests below need malloc to fail with null under the address sanitizer too.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using zx_test::child_options;
using zx_test::run_in_child;

class diag : public zx_test::common_test {};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
TEST_F(diag, messages_have_exact_text)
{
    struct row {
        const char* name;
        void (*call)();
        const char* err;
    };
    // errno is set inside each call, right before the function under test, so nothing in the
    // runner can change it. The lambdas capture nothing, which lets them convert to plain function
    // pointers.
    const row rows[] = {
        {"error_msg", [] { zx_error_msg("a %d", 5); }, "test: a 5\n"},
        {"perror_msg", [] { errno = ENOENT; zx_perror_msg("%s", "x"); },
         "test: x: No such file or directory\n"},
        {"perror_empty_format", [] { errno = ENOENT; zx_perror_msg(""); },
         "test: No such file or directory\n"},
        {"perror_nomsg", [] { errno = EACCES; zx_perror_nomsg(); }, "test: Permission denied\n"},
        {"ignoring_args_zero", [] { zx_warn_ignoring_args(0); }, ""},
        {"ignoring_args", [] { errno = EINVAL; zx_warn_ignoring_args(2); },
         "test: ignoring all arguments: Invalid argument\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auto result = run_in_child(r.call);
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(result.out, "");
        // Status 0 shows that the call returned: run_in_child exits with 0 after the body ends.
        EXPECT_EQ(result.status, 0);
    }
}

TEST_F(diag, die_forms_exit_with_default_error_retval)
{
    struct row {
        const char* name;
        void (*call)();
        const char* err;
    };
    const row rows[] = {
        {"error_msg_and_die", [] { zx_error_msg_and_die("gone %s", "now"); }, "test: gone now\n"},
        {"perror_msg_and_die", [] { errno = ENOENT; zx_perror_msg_and_die("/etc/inittab"); },
         "test: /etc/inittab: No such file or directory\n"},
        {"perror_nomsg_and_die", [] { errno = ENOENT; zx_perror_nomsg_and_die(); },
         "test: No such file or directory\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auto result = run_in_child([&] {
            // Differs from the 1 that SetUp installs, so a hard-coded status would show. It is set
            // in the child and leaves the parent's value alone.
            zx_default_error_retval = 7;
            r.call();
        });
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(result.status, 7);
    }
}
#pragma GCC diagnostic pop

TEST_F(diag, herror_prints_the_resolver_text)
{
    auto result = run_in_child([] {
        h_errno = HOST_NOT_FOUND;
        zx_herror_msg_and_die("%s", "nosuchhost");
    });
    // The resolver's text differs between C libraries, so the expected message is built from
    // hstrerror.
    EXPECT_EQ(result.err, std::string("test: nosuchhost: ") + hstrerror(HOST_NOT_FOUND) + "\n");
    EXPECT_EQ(result.status, 1);
}

TEST_F(diag, standard_output_comes_first_on_a_shared_pipe)
{
    child_options merged;
    merged.merge = true;
    auto result = run_in_child(
        [] {
            // Standard output is fully buffered in the child. Unless each message flushes it
            // first, all three out lines would follow both errors on the shared pipe.
            printf("out1\n");
            zx_error_msg("err");
            printf("out2\n");
            errno = ENOENT;
            zx_perror_msg("f");
            printf("out3\n");
        },
        merged);
    EXPECT_EQ(result.out, "out1\ntest: err\nout2\ntest: f: No such file or directory\nout3\n");
}

TEST_F(diag, perror_reports_errno_from_before_the_flush)
{
    // Flushing into /dev/full fails with ENOSPC; the message must still name ENOENT.
    auto result = run_in_child([] {
        int full = open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        dup2(full, 1);
        // Stays in the buffer, so the flush inside zx_perror_msg is the first write to the full
        // device. errno is set after this line because printf may change it.
        printf("pending output");
        errno = ENOENT;
        zx_perror_msg("x");
    });
    EXPECT_EQ(result.err, "test: x: No such file or directory\n");
}

TEST_F(diag, fixed_messages)
{
    EXPECT_STREQ(zx_msg_memory_exhausted, "memory exhausted");
    EXPECT_STREQ(zx_msg_invalid_date, "invalid date `%s'");
    EXPECT_STREQ(zx_msg_can_not_create_raw_socket, "can`t create raw socket");
    EXPECT_STREQ(zx_default_login_shell, "-/bin/sh");
    EXPECT_STREQ(zx_msg_write_error, "Write Error");
}

// ---- allocation ------------------------------------------------------------------

volatile size_t huge = SIZE_MAX / 2;

TEST_F(diag, allocation_failure_says_memory_exhausted)
{
    struct row {
        const char* name;
        void (*call)();
    };
    // The sized calls ask for half the address space, which malloc refuses. xrealloc of null acts
    // like malloc.
    const row rows[] = {
        {"xmalloc", [] { (void)xmalloc(huge); }},
        {"xrealloc", [] { (void)xrealloc(nullptr, huge); }},
        {"xcalloc", [] { (void)xcalloc(huge, 1); }},
        {"new_handler", [] {
             zx_install_new_handler();
             // Calls the installed handler directly, so this row needs no failing operator new and
             // also runs under the address sanitizer.
             std::get_new_handler()();
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // (The address sanitizer warns about the failed allocation first.)
        EXPECT_EXIT(r.call(), testing::ExitedWithCode(1), "(^|\n)test: memory exhausted\n$");
    }
}

#ifndef __SANITIZE_ADDRESS__
// (The address sanitizer replaces operator new and reports the failure itself.)
TEST_F(diag, operator_new_failure_says_memory_exhausted)
{
    // The store and the print use the pointer, so the compiler cannot drop the allocation together
    // with its failure.
    EXPECT_EXIT(
        {
            zx_install_new_handler();
            char* p = new char[huge];
            p[0] = 1;
            printf("%p\n", static_cast<void*>(p));
        },
        testing::ExitedWithCode(1), "^test: memory exhausted\n$");
}
#endif

// The C library may answer a request for zero bytes with null. The wrappers must not take that for
// exhausted memory.
TEST_F(diag, zero_sized_requests_do_not_die)
{
    free(xmalloc(0));
    free(xcalloc(0, 16));
    free(xcalloc(16, 0));
    void* p = xmalloc(8);
    // realloc to size 0 may free the block and return null, so the old pointer is replaced at
    // once; free accepts null.
    p = xrealloc(p, 0);
    free(p);
    SUCCEED();
}

TEST_F(diag, string_copies)
{
    // Null passes through here, while zx_xstrndup below treats it as a caller's bug and dies.
    EXPECT_EQ(zx_xstrdup(nullptr), nullptr);
    char* s = zx_xstrdup("abc");
    EXPECT_STREQ(s, "abc");
    free(s);

    struct row {
        const char* text;
        size_t n;
        const char* want;
    };
    // The length is an upper limit: "ab" with 5 stops at its terminator, and 0 gives an empty
    // string that still has to be freed.
    const row rows[] = {{"abcdef", 3, "abc"}, {"ab", 5, "ab"}, {"abc", 0, ""}, {"abc", 3, "abc"}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " " + std::to_string(r.n));
        char* copy = zx_xstrndup(r.text, r.n);
        EXPECT_STREQ(copy, r.want);
        free(copy);
    }
    EXPECT_EXIT(zx_xstrndup(nullptr, 3), testing::ExitedWithCode(1), "^test: zx_xstrndup bug\n$");

    char buffer[8];
    // The filler shows which bytes the call wrote.
    memset(buffer, 'z', sizeof buffer);
    // The size counts the terminator: 5 leaves room for four characters, "abcd". The destination
    // is returned.
    EXPECT_EQ(safe_strncpy(buffer, "abcdefghij", 5), buffer);
    EXPECT_STREQ(buffer, "abcd");
    memset(buffer, 'z', sizeof buffer);
    safe_strncpy(buffer, "ab", sizeof buffer);
    // The length is given explicitly because the expected text contains nulls, which would end an
    // ordinary comparison after "ab".
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("ab\0\0\0\0\0\0", 8)); // padded
    // Size 1 has room for the terminator alone.
    safe_strncpy(buffer, "ab", 1);
    EXPECT_STREQ(buffer, "");

    char* formatted = nullptr;
    // Returns the length without the terminator, 4 for "n-42". The caller owns the new string.
    EXPECT_EQ(zx_xasprintf(&formatted, "%s-%d", "n", 42), 4);
    EXPECT_STREQ(formatted, "n-42");
    free(formatted);
}

// ---- files and streams ------------------------------------------------------------

TEST_F(diag, xopen_creates_with_0666_under_the_umask)
{
    zx_test::temp_dir dir;
    std::string path = dir.file("new");
    // 0666 less 022 gives the 0644 expected below. The old mask returns before the assertions, so
    // a failure cannot leave 022 set for later tests.
    mode_t old = umask(022);
    int fd = zx_xopen(path.c_str(), O_WRONLY | O_CREAT);
    umask(old);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // The parent directory is missing too, so neither open can succeed, even for root.
    std::string missing = dir.file("no/such");
    EXPECT_EXIT(zx_xopen(missing.c_str(), O_RDONLY), testing::ExitedWithCode(1),
                "^test: " + missing + ": No such file or directory\n$");
    EXPECT_EXIT(zx_xfopen(missing.c_str(), "r"), testing::ExitedWithCode(1),
                "^test: " + missing + ": No such file or directory\n$");
}

TEST_F(diag, wfopen_warns_and_clears_errno)
{
    zx_test::temp_dir dir;
    std::string missing = dir.file("none");
    auto result = run_in_child([&] {
        FILE* f = zx_wfopen(missing.c_str(), "r");
        // Prints errno as the call left it: the message has used ENOENT, and the caller must see
        // 0.
        printf("%s %d\n", f ? "stream" : "null", errno);
    });
    EXPECT_EQ(result.out, "null 0\n");
    EXPECT_EQ(result.err, "test: " + missing + ": No such file or directory\n");
}

TEST_F(diag, wfopen_input_takes_standard_input_by_pointer)
{
    zx_test::temp_dir dir;
    // The names below are relative, so the test has to stand in the directory that holds the
    // files.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    zx_test::write_file("standard input", "file\n");
    zx_test::write_file("-x", "");
    // Has the characters of zx_msg_standard_input at another address. It must open the file of
    // that name, which shows that the pointer is compared and not the text.
    char same_text[] = "standard input";
    struct row {
        const char* path;
        bool is_stdin;
    };
    // A lone "-" means standard input, but a name that merely begins with a dash is an ordinary
    // file.
    const row rows[] = {
        {"-", true}, {"", true}, {zx_msg_standard_input, true}, {same_text, false}, {"-x", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        FILE* f = zx_wfopen_input(r.path);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f == stdin, r.is_stdin);
        EXPECT_EQ(zx_fclose_nonstdin(f), 0);
    }
    EXPECT_EQ(zx_fclose_nonstdin(stdin), 0);
    EXPECT_NE(fileno(stdin), -1); // still open
    // Leaves the temporary directory before it is removed, so later tests do not start in a
    // deleted one.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(diag, stream_errors_die_with_the_name)
{
    zx_test::temp_dir dir;
    std::string path = dir.file("ro");
    zx_test::write_file(path, "x");
    EXPECT_EXIT(
        {
            FILE* f = fopen(path.c_str(), "r");
            fputc('a', f); // not open for writing: sets the error indicator
            zx_xferror(f, "the name");
        },
        testing::ExitedWithCode(1), "^test: the name\n$");
    FILE* f = fopen(path.c_str(), "r");
    // A stream without its error indicator set gives 0 and no message.
    EXPECT_EQ(zx_xferror(f, "fine"), 0);
    fclose(f);
}

TEST_F(diag, stdout_flush_failures)
{
    // Runs one flush function with "data" still buffered for a device on which each write fails
    // with ENOSPC. The status 5 tells the default error status from the argument passed to the
    // exit function.
    auto to_full = [](void (*after)()) {
        return run_in_child([after] {
            int full = open("/dev/full", O_WRONLY);
            dup2(full, 1);
            zx_default_error_retval = 5;
            printf("data");
            after();
        });
    };
    auto flushed = to_full([] { zx_xfflush_stdout(); });
    EXPECT_EQ(flushed.err, "test: standard output: No space left on device\n");
    EXPECT_EQ(flushed.status, 5);

    // The exit form says nothing, but the failed flush replaces the requested 0 with the default
    // error status.
    auto exited = to_full([] { zx_fflush_stdout_and_exit(0); });
    EXPECT_EQ(exited.err, "");
    EXPECT_EQ(exited.status, 5);

    // The write failed earlier (the buffer was pushed out by a full one): still a failure.
    auto earlier = run_in_child([] {
        int full = open("/dev/full", O_WRONLY);
        dup2(full, 1);
        zx_default_error_retval = 6;
        // Three buffers' worth forces writes during the loop. By the final call the buffer may
        // hold nothing more to write, so the failure has to be read from the stream's error
        // indicator.
        for (int i = 0; i < 3 * BUFSIZ; ++i)
            putchar('x');
        fflush(stdout);
        zx_fflush_stdout_and_exit(0);
    });
    EXPECT_EQ(earlier.status, 6);

    auto fine = run_in_child([] {
        printf("ok\n");
        // When the flush succeeds, the argument itself becomes the exit status.
        zx_fflush_stdout_and_exit(3);
    });
    EXPECT_EQ(fine.out, "ok\n");
    EXPECT_EQ(fine.status, 3);

    auto error_flag = run_in_child([] {
        int full = open("/dev/full", O_WRONLY);
        dup2(full, 1);
        printf("data");
        fflush(stdout);
        zx_xferror_stdout();
    });
    // Unlike the failed flush above, this message carries no errno text: the indicator does not
    // record which error set it.
    EXPECT_EQ(error_flag.err, "test: standard output\n");
    EXPECT_EQ(error_flag.status, 1);
}

TEST_F(diag, printf_failure_marks_the_stream)
{
    auto result = run_in_child([] {
        // A wide character the C locale cannot encode: vfprintf fails without writing.
        int ret = zx_printf("%ls", L"\x00e9");
        // Saved before clearerr resets the indicator; the result has to be printed through the
        // same stream.
        int marked = ferror(stdout);
        clearerr(stdout);
        printf("%d %d\n", ret, marked != 0);
    });
    EXPECT_EQ(result.out, "-1 1\n");
}

TEST_F(diag, print_file_by_name)
{
    zx_test::temp_dir dir;
    std::string path = dir.file("f");
    // Longer than a 4096-byte block, so copying takes more than one round, and the end mark shows
    // that the last piece arrived.
    std::string content(10000, 'q');
    content += "end\n";
    zx_test::write_file(path, content);
    std::string missing = dir.file("missing");
    auto result = run_in_child([&] {
        printf("before\n");
        int ok = zx_xprint_file_by_name(path.c_str());
        // A missing file gives a warning and -1, and the program goes on to print the last line.
        int bad = zx_xprint_file_by_name(missing.c_str());
        printf("after %d %d\n", ok, bad);
    });
    // The file must land between the two printf texts, so the text already buffered has to go out
    // before it and the later text after it.
    EXPECT_EQ(result.out, "before\n" + content + "after 0 -1\n");
    EXPECT_EQ(result.err, "test: " + missing + ": No such file or directory\n");
}

} // namespace

// Runs a piece of the common library in a forked child with its standard streams on
// pipes, so tests can see the exact bytes it writes, their order and its exit status.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace zx_test {

struct child_result {
    std::string out;   // standard output (both streams when merged)
    std::string err;   // standard error (empty when merged)
    int status = -1;   // exit status, or 128 + signal number when killed
};

struct child_options {
    std::string input;           // written to the child's standard input, then closed
    bool merge = false;          // standard output and error into one pipe
    int timeout_seconds = 20;    // the child is killed after this long
};

// body runs in the child; when it returns, standard output is flushed and the child
// exits with status 0.
child_result run_in_child(const std::function<void()>& body, const child_options& options = {});

// A temporary directory for one test, removed (with its files) afterwards.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);

// The usage text that zx_show_usage prints for the current applet ("zentrix").
std::string usage_of_zentrix();
// A regular expression matching exactly `text` (for EXPECT_EXIT).
std::string exactly(const std::string& text);

// Common setup: diagnostics say "test: ", the usage text is zentrix's, fatal status 1.
class common_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace zx_test

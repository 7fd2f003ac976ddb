// Runs one awk fuzz input in a forked child: the interpreter ends its run with exit, so
// the child is where it may; the parent checks how the child ended.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Sanitizer builds: an error found in the child must not look like awk's own exit 1.
#if defined(__SANITIZE_ADDRESS__)
#define AWK_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AWK_FUZZ_ASAN 1
#endif
#endif
#if defined(AWK_FUZZ_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

// What the child's exit statuses mean to the parent.
constexpr int awk_fuzz_sanitizer_status = 199;

// libFuzzer's coverage counters (real fuzzing builds only): the child's counts are copied
// back into the parent through shared memory, so the fuzzing stays coverage-guided.
extern "C" std::uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern "C" std::uint8_t __stop___sancov_cntrs[] __attribute__((weak));

inline std::uint8_t* awk_fuzz_counters() { return +__start___sancov_cntrs; }
inline std::size_t awk_fuzz_counter_count()
{
    std::uint8_t* begin = +__start___sancov_cntrs;
    std::uint8_t* end = +__stop___sancov_cntrs;
    return begin && end > begin ? static_cast<std::size_t>(end - begin) : 0;
}

inline std::uint8_t* awk_fuzz_shared_counters()
{
    static std::uint8_t* shared = nullptr;
    if (!shared && awk_fuzz_counter_count()) {
        void* p = mmap(nullptr, awk_fuzz_counter_count(),
                       PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED)
            shared = static_cast<std::uint8_t*>(p);
    }
    return shared;
}

inline void awk_fuzz_save_counters()
{
    if (std::uint8_t* shared = awk_fuzz_shared_counters())
        memcpy(shared, awk_fuzz_counters(), awk_fuzz_counter_count());
}

// Runs body() in a child with standard output and error on /dev/null (standard input
// from `input`, `length` bytes) and a time limit; returns the child's wait status.
template <class Body>
int awk_fuzz_in_child(const char* input, std::size_t length, unsigned seconds, Body body)
{
    int fds[2];
    if (pipe(fds) != 0)
        abort();
    std::uint8_t* shared = awk_fuzz_shared_counters();
    if (shared)
        memset(shared, 0, awk_fuzz_counter_count());
    pid_t pid = fork();
    if (pid < 0)
        abort();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        // Under libFuzzer, exit inside the target and the alarm are findings of their
        // own: here they are the interpreter's normal ways to end.
        signal(SIGALRM, SIG_DFL);
        on_exit([](int code, void*) {
            awk_fuzz_save_counters();
            _exit(code);
        }, nullptr);
#if defined(AWK_FUZZ_ASAN)
        __sanitizer_set_death_callback([] {
            awk_fuzz_save_counters();
            _exit(awk_fuzz_sanitizer_status);
        });
#endif
        alarm(seconds);
        body();
        awk_fuzz_save_counters();
        _exit(0);
    }
    close(fds[0]);
    // Small inputs fit the pipe; a larger rest is dropped (the child sees an early end).
    signal(SIGPIPE, SIG_IGN);
    std::size_t limit = length < 60000 ? length : 60000;
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    if (limit)
        (void)!write(fds[1], input, limit);
    close(fds[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (shared) {
        std::uint8_t* counters = awk_fuzz_counters();
        for (std::size_t i = 0, n = awk_fuzz_counter_count(); i < n; ++i)
            if (shared[i] > counters[i])
                counters[i] = shared[i];
    }
    return status;
}

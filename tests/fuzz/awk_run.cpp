// Fuzz target for the awk interpreter: a small program, a NUL byte, then the input it
// reads. Commands and files are disabled; the program may fail with a message (exit 1),
// end with any status of its own, or be stopped by the time limit (a loop of its own),
// but never crash.
#include <cstring>
#include <string>

#include "tests/fuzz/awk_fuzz_child.h"
#include "text/awk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* nul = memchr(bytes, 0, size);
    std::size_t program_length = nul ? static_cast<const char*>(nul) - bytes : size;
    std::string program(bytes, program_length);
    const char* input = nul ? bytes + program_length + 1 : "";
    std::size_t input_length = nul ? size - program_length - 1 : 0;
    int status = awk_fuzz_in_child(input, input_length, 3, [&] {
#if !defined(AWK_FUZZ_ASAN) // the sanitizer's shadow memory needs the address space
        struct rlimit memory = {256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &memory);
#endif
        char marker;
        awk_start(&marker);
        awk_g->sandbox = true;
        awk_compile_source(program.c_str(), "fuzz");
        awk_run_program();
    });
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGALRM)
        abort();
    if (WIFEXITED(status) && WEXITSTATUS(status) == awk_fuzz_sanitizer_status)
        abort();
    return 0;
}

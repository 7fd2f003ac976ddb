// Fuzz target for the shell's lexer and parser: any bytes in, parse trees or a syntax
// error out, never a crash or a hang. The shell's error path throws inside the shell;
// this top level catches it, as the shell's own top level would.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/shell.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static bool ready = false;
    if (!ready) {
        var_init(nullptr);
        // Syntax errors come by the thousand; ZX_FUZZ_QUIET silences their text.
        if (std::getenv("ZX_FUZZ_QUIET"))
            std::freopen("/dev/null", "w", stderr);
        ready = true;
    }
    // A string source ends at a NUL byte, as the shell's own string sources do.
    char* text = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(text, data, size);
    text[size] = '\0';
    {
        stack_mark_guard mark;
        input_set_string(text);
        try {
            for (int i = 0; i < 10000; ++i) {
                stack_mark_guard inner;
                node* n = parse_command(0);
                if (n == PARSE_EOF)
                    break;
            }
        } catch (shell_exception&) {
            if (exception_kind != EXC_ERROR)
                std::abort(); // parsing alone raises nothing but syntax errors
        }
        input_pop_all();
        parser_reset();
        interrupts_held = 0;
    }
    std::free(text);
    return 0;
}

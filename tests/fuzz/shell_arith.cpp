// Fuzz target for shell arithmetic: any expression evaluates to a value or an error
// code, never a crash, a trap on overflow or a hang (huge exponents included).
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
        if (std::getenv("ZX_FUZZ_QUIET"))
            std::freopen("/dev/null", "w", stderr);
        ready = true;
    }
    char* text = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(text, data, size);
    text[size] = '\0';
    try {
        stack_mark_guard mark;
        // A variable whose value is an expression, and one that refers to itself.
        var_set("x", "y+1", 0);
        var_set("y", "2", 0);
        var_set("loop", "loop+1", 0);
        int err = 0;
        arith_eval(text, &err);
        if (err != 0 && err != -1 && err != -2 && err != -3 && err != -5)
            std::abort();
    } catch (shell_exception&) {
        // An assignment to a name the variable table refuses.
        interrupts_held = 0;
    }
    std::free(text);
    return 0;
}

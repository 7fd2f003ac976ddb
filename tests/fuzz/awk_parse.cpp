// Fuzz target for the awk front end: any bytes as program text give a compiled program
// or a syntax error (exit 1), never a crash or a hang.
#include <cstring>
#include <string>

#include "tests/fuzz/awk_fuzz_child.h"
#include "text/awk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    int status = awk_fuzz_in_child("", 0, 10, [&] {
        char marker;
        awk_start(&marker);
        awk_compile_source(text.c_str(), "fuzz");
    });
    // Compiled (0) or refused with a message (1): anything else is a fault.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        abort();
    return 0;
}

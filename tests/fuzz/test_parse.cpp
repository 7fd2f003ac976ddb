// Fuzz target for the condition parser of test: the input is split at NUL bytes into
// arguments. File tests only look at names, so a random name is harmless.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/test.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size() && words.size() < 64) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char*> args;
    for (std::string& w : words)
        args.push_back(w.data());
    test_result r = test_evaluate(args.data(), static_cast<int>(args.size()));
    bool needs_detail = r.error == test_error::unknown_operand || r.error == test_error::out_of_range ||
                        r.error == test_error::bad_number;
    if (needs_detail && !r.detail)
        abort();
    return 0;
}

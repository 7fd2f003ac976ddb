// Fuzz target for expr's evaluator: the input is split at NUL bytes into arguments.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "text/expr.h"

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
    expr_arena* arena = nullptr;
    expr_result r = expr_evaluate(args.data(), static_cast<int>(args.size()), false, &arena);
    if (r.error == expr_error::none && !r.is_int && !r.text)
        abort(); // a text result always has its text
    if (r.error == expr_error::bad_regex && !r.regex_message)
        abort();
    expr_release(arena);
    return 0;
}

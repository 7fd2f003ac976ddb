// Fuzz target for expr's evaluator: the input is split at NUL bytes into arguments.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "text/expr.h"
#include "tests/fuzz/nul_split_args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    nul_split_args split(data, size);
    std::vector<char*>& args = split.argv;
    expr_arena* arena = nullptr;
    expr_result r = expr_evaluate(args.data(), static_cast<int>(args.size()), false, &arena);
    if (r.error == expr_error::none && !r.is_int && !r.text)
        abort(); // a text result always has its text
    if (r.error == expr_error::bad_regex && !r.regex_message)
        abort();
    expr_release(arena);
    return 0;
}

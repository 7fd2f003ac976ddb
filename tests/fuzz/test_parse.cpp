// Fuzz target for the condition parser of test: the input is split at NUL bytes into
// arguments. File tests only look at names, so a random name is harmless.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "text/test.h"
#include "tests/fuzz/nul_split_args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    nul_split_args split(data, size);
    std::vector<char*>& args = split.argv;
    test_result r = test_evaluate(args.data(), static_cast<int>(args.size()));
    bool needs_detail = r.error == test_error::unknown_operand || r.error == test_error::out_of_range ||
                        r.error == test_error::bad_number;
    if (needs_detail && !r.detail)
        abort();
    return 0;
}

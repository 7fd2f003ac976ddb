// The condition evaluator of test and [, kept apart from the applet so it can be driven
// without exiting.
#pragma once

enum class test_error {
    none,
    argument_expected,   // detail: the operator, or null
    closing_paren,
    unknown_operand,     // detail: the argument left over
    out_of_range,        // detail: the number
    bad_number,          // detail: the number
};

struct test_result {
    test_error error;
    const char* detail;
    bool value;
};

// Evaluates args[0..count) (the closing "]" already dropped).
[[nodiscard]] test_result test_evaluate(char** args, int count);

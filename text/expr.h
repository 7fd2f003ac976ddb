// The evaluator of expr, kept apart from the applet so it can be driven without exiting.
#pragma once

#include <cstdint>

enum class expr_error {
    none,
    too_few_arguments,
    syntax_error,
    non_numeric_argument,
    division_by_zero,
    bad_regex,          // the message is in expr_result::regex_message
};

struct expr_result {
    expr_error error;
    bool is_int;
    std::int32_t number;
    const char* text;           // the text result; owned by the evaluation
    const char* regex_message;  // for bad_regex: the regex library's text
    bool warned_caret;          // a pattern began with '^' (the warning was due)
};

struct expr_arena;

// Evaluates args[0..count) as one expression. Texts in the result live until
// expr_release. When warn is set the unportable-BRE warning is written to stderr.
[[nodiscard]] expr_result expr_evaluate(char** args, int count, bool warn, expr_arena** arena);
void expr_release(expr_arena* arena);

// The awk interpreter's shared types: values, hash tables, the compiled tree and the
// routines the scanner, compiler, run time and builtins call in one another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex.h>

#include "text/bit_nfa.h"
#include "text/text_regex.h"

// Value flags.
enum : uint16_t {
    AWK_NUM = 0x1,        // the number is the primary value
    AWK_ARRAY = 0x2,      // link.array holds the elements
    AWK_CACHED = 0x100,   // the other representation is valid too
    AWK_STRNUM = 0x200,   // input text that may be a number
    AWK_SPECIAL = 0x400,  // a change runs awk_special_changed
    AWK_FIELDBUF = 0x1000, // text lives in the shared field buffer, not owned
    AWK_CHILD = 0x2000,   // function parameter linked to the caller's variable
    AWK_ASSIGNED = 0x4000,
    AWK_FIELD = 0x8000,   // a field $1, $2, ...
};

struct awk_table;

// A variable, constant, field, array element or temporary.
struct awk_value {
    uint16_t flags;
    double number;
    char* text;
    union {
        awk_table* array;
        awk_value* parent;
        intptr_t index; // the number of a field
        void* payload;  // in the tables of streams and functions: the record
    } link;
};

// A local temporary that frees its text when it goes out of scope.
struct awk_temp : awk_value {
    // Member by member: at -Os a zeroed aggregate becomes a string store, slow to start
    // for the handful of temporaries every evaluation makes.
    [[gnu::always_inline]] awk_temp()
    {
        flags = 0;
        number = 0;
        text = nullptr;
        link.array = nullptr;
    }
    // Inline: most temporaries hold a number and own nothing.
    [[gnu::always_inline]] ~awk_temp()
    {
        if (text && !(flags & AWK_FIELDBUF))
            free(text);
    }
    awk_temp(const awk_temp&) = delete;
    awk_temp& operator=(const awk_temp&) = delete;
};

// The name follows the header without padding: an element of a short key fits a
// 64-byte heap chunk, which matters for arrays of a million keys.
struct awk_item {
    awk_value value;
    awk_item* next;
    unsigned hash;
    char name[];
};

struct awk_table {
    unsigned buckets;
    unsigned items;
    awk_item** bucket;
};

awk_table* awk_table_new();
// Finds the item for name, creating it (empty) when missing.
awk_item* awk_table_get(awk_table* table, const char* name);
// Finds the item for name or returns null.
awk_item* awk_table_find(awk_table* table, const char* name);
void awk_table_remove(awk_table* table, const char* name);
void awk_table_clear(awk_table* table);

// A regular expression: the pattern text, compiled case-sensitively and (on demand)
// case-insensitively.
struct awk_regex {
    char* source;
    regex_t exact;
    regex_t folded;
    bool has_folded;
    // For yes-or-no tests, compiled without sub-match positions (much faster to run).
    regex_t test;
    regex_t test_folded;
    bool has_test;
    bool has_test_folded;
    regex_hints hints;      // what the source's shape tells (case matters)
    bit_nfa* nfa;           // the bit-parallel matcher for tests, when of its shape
    bool nfa_tried;
};

// Operation classes: bits 8-15 of an instruction word.
enum : uint8_t {
    AWK_C_DELETE = 0x01,    // delete an element or a whole array
    AWK_C_EXPR = 0x02,      // evaluate an expression statement
    AWK_C_SOURCE = 0x03,    // change the current program-text name
    AWK_C_PRINT = 0x04,
    AWK_C_PRINTF = 0x05,
    AWK_C_WALK_START = 0x06, // start a for-in walk
    AWK_C_BRANCH = 0x07,    // jump by a condition (or always, without one)
    AWK_C_BREAK = 0x08,
    AWK_C_CONTINUE = 0x09,
    AWK_C_EXIT = 0x0A,
    AWK_C_NEXT = 0x0B,
    AWK_C_NEXTFILE = 0x0C,
    AWK_C_TEST = 0x0D,      // rule pattern test, plain or range
    AWK_C_WALK_STEP = 0x0E, // next step of a for-in walk
    AWK_C_ARITH = 0x10,
    AWK_C_BUILTIN = 0x11,   // builtin with argument rules
    AWK_C_COLON = 0x12,
    AWK_C_COMMA = 0x13,     // joins with SUBSEP
    AWK_C_COMPARE = 0x14,
    AWK_C_CONCAT = 0x15,
    AWK_C_SIMPLE = 0x16,    // simple builtin
    AWK_C_FIELD = 0x17,
    AWK_C_PARAM = 0x18,
    AWK_C_CALL = 0x19,
    AWK_C_GETLINE = 0x1A,
    AWK_C_IN = 0x1B,
    AWK_C_AND = 0x1C,
    AWK_C_OR = 0x1D,
    AWK_C_MATCH = 0x1E,
    AWK_C_ASSIGN = 0x1F,
    AWK_C_CMD_GETLINE = 0x20,
    AWK_C_REGEX = 0x21,
    AWK_C_ARITH_ASSIGN = 0x22,
    AWK_C_RETURN = 0x23,
    AWK_C_SPRINTF = 0x24,
    AWK_C_CONDITIONAL = 0x25,
    AWK_C_UNARY = 0x26,
    AWK_C_VAR = 0x27,       // variable or constant
    AWK_C_END = 0x28,
    AWK_C_IF = 0x30,        // the statement keywords, seen only by the compiler
    AWK_C_DO = 0x31,
    AWK_C_FOR = 0x32,
    AWK_C_WHILE = 0x33,
};

// Operand handling: bits 16-21 of an instruction word.
enum : uint32_t {
    AWK_O_EVAL_LEFT = 0x1,
    AWK_O_EVAL_RIGHT = 0x2,
    AWK_O_TEXT_LEFT = 0x4,
    AWK_O_TEXT_RIGHT = 0x8,
    AWK_O_NUMBER_LEFT = 0x10,
    AWK_O_IN_RANGE = 0x20, // run-time state of a range pattern
};

// An instruction word: priority (or a builtin's argument rules) in bits 24-31, operand
// handling in 16-21, operation class in 8-15, detail in 0-6.
constexpr uint32_t awk_word(unsigned priority, unsigned operands, unsigned op_class,
                            unsigned detail)
{
    return priority << 24 | operands << 16 | op_class << 8 | detail;
}
constexpr unsigned awk_word_class(uint32_t w) { return (w >> 8) & 0xff; }
constexpr unsigned awk_word_detail(uint32_t w) { return w & 0x7f; }
constexpr unsigned awk_word_priority(uint32_t w) { return (w >> 24) & 0x7f; }
constexpr unsigned awk_word_operands(uint32_t w) { return (w >> 16) & 0x3f; }
// Argument rules of a builtin of class AWK_C_BUILTIN (the priority byte).
constexpr unsigned awk_word_min_args(uint32_t w) { return w >> 30; }

// Details of a variable node (class AWK_C_VAR): a plain global or a constant is read
// without any test beyond the detail.
enum : uint8_t { AWK_V_GLOBAL = 0, AWK_V_NF = 1, AWK_V_ELEMENT = 2, AWK_V_CONSTANT = 4 };
// Details of a branch: jump when the condition is false, or when it is true.
enum : uint8_t { AWK_B_IF_FALSE = 0, AWK_B_IF_TRUE = 1 };
// Detail of a break that leaves a for-in walk.
enum : uint8_t { AWK_BREAK_WALK = 1 };

struct awk_func;

// An instruction node: the word, the source line, and three links whose use depends on
// the class (left: an operand or argument list; right: an operand or a jump target; next:
// the next node of the sequence), plus the variable, constant, regular expression or
// function record the node stands for.
struct awk_node {
    uint32_t word;
    int line;
    awk_node* a;      // left
    awk_node* b;      // right
    awk_node* next;
    union {
        awk_value* var;     // AWK_C_VAR
        int index;          // AWK_C_PARAM: parameter number; builtins: argument count
        awk_regex* re;      // AWK_C_REGEX
        awk_func* fn;       // AWK_C_CALL
        const char* source; // AWK_C_SOURCE
    } u;
    bool pure;        // evaluating it changes nothing (no assignment, call, getline)
};

inline unsigned awk_class(const awk_node* n) { return awk_word_class(n->word); }
inline unsigned awk_detail(const awk_node* n) { return awk_word_detail(n->word); }

struct awk_func {
    const char* name;
    int params;
    bool defined;
    awk_node* body;
};

// Builtin numbers (the detail of a builtin's word).
enum awk_builtin : uint8_t {
    B_ATAN2, B_CLOSE, B_COS, B_EXP, B_FFLUSH, B_GENSUB, B_GSUB, B_INDEX, B_INT, B_LENGTH,
    B_LOG, B_MATCH, B_RAND, B_SIN, B_SPLIT, B_SPRINTF, B_SQRT, B_SRAND, B_STRFTIME, B_SUB,
    B_SUBSTR, B_SYSTEM, B_SYSTIME, B_TOLOWER, B_TOUPPER,
};

// The compiled program and the interpreter's run state.
struct awk_state {
    awk_node* begin;      // the BEGIN sequence
    awk_node* main;       // the main rules' sequence
    awk_node* end;        // the END sequence
    awk_table* globals;
    awk_table* functions;
    awk_table* streams;
    const char* source;   // current program-text name
    const char* first_source; // the name the sequences start under
    int line;             // current line
    // Special variables.
    awk_value *convfmt, *ofmt, *fs, *ofs, *ors, *rs, *rt, *filename, *subsep, *argind,
        *argc, *argv, *errno_var, *fnr, *nr, *nf, *ignorecase, *environ_var;
    awk_value record;     // $0
    awk_value** fields;   // $1.. at fields[0..]
    int nfields;          // allocated field values
    int field_count;      // NF as split
    bool fields_valid;
    bool record_stale;    // fields changed: $0 to be rebuilt
    char* field_buf;
    size_t field_buf_size;
    bool icase;
    bool end_running;
    bool nextfile;
    bool next_flag;
    struct awk_stream* main_input;
    bool input_opened;
    unsigned prev_seed;
    awk_value* frame;     // parameters of the running call
    awk_value* call_result;
    int exit_status;      // of the last exit statement
    bool sandbox;         // for fuzzing: no commands run, no files opened
    char* stack_base;
    size_t stack_limit;
};

extern awk_state* awk_g; // written by awk_main: the one interpreter

// Errors: "source:line: message", exit 1.
[[noreturn]] void awk_fail(const char* message);
void awk_check_stack();
// The same check, cheap enough for every evaluation: the full one runs only when the stack
// (growing down here) looks deep, or when it grows the other way.
[[gnu::always_inline]] inline void awk_check_stack_fast()
{
    char here;
    if (static_cast<size_t>(awk_g->stack_base - &here) > awk_g->stack_limit) [[unlikely]]
        awk_check_stack();
}

// Values.
void awk_clear(awk_value* v);
const char* awk_value_text(awk_value* v);
double awk_value_number(awk_value* v);
bool awk_value_true(awk_value* v);
bool awk_value_numeric(awk_value* v);
void awk_assign_text(awk_value* v, const char* text);
void awk_assign_text_owned(awk_value* v, char* text);
void awk_assign_strnum(awk_value* v, const char* text, size_t length);
void awk_assign_number(awk_value* v, double number);
void awk_copy(awk_value* dst, awk_value* src);
void awk_special_changed(awk_value* v);
awk_table* awk_array_of(awk_value* v);
int32_t awk_to_int32(double d);

// Formats a number: with the integer check an integral value prints as "%d".
void awk_format_number(char* buffer, size_t size, const char* format, double number,
                       bool integer_check);
// The number a text starts with (decimal only) and where it ends, as strtod reads it.
double awk_text_number(const char* text, const char** end);

// Regular expressions.
awk_regex* awk_regex_new(const char* source);
regex_t* awk_regex_get(awk_regex* re);
regex_t* awk_regex_for(awk_node* n, awk_temp* scratch);
regex_t* awk_regex_test(awk_regex* re);
regex_t* awk_regex_test_for(awk_node* n, awk_temp* scratch);
// The expression a node stands for: its literal, or its value's text compiled (cached).
awk_regex* awk_regex_source(awk_node* n, awk_temp* scratch);
// Whether text holds a match: regexec, unless the expression's shape rules it out.
bool awk_regex_matches(awk_regex* re, const char* text);
void awk_regex_free(awk_regex* re);

// Splitting: a splitter from a separator value.
struct awk_splitter {
    char ch;       // single character (0: every character), ' ' default
    bool is_regex;
    awk_regex* re;
};
void awk_make_splitter(awk_splitter* s, const char* text);
// Splits text; calls store(i, piece, length, context) for each piece; returns the count.
int awk_split_text(const char* text, awk_splitter* s,
                   void (*store)(int index, const char* piece, size_t length, void* context),
                   void* context);

// Fields and records.
awk_value* awk_field(int n);        // for reading; n >= 0
awk_value* awk_field_lvalue(int n); // grows the field array
void awk_split_record();
void awk_rebuild_record();
awk_value* awk_record_value();      // $0, rebuilt when stale

// Streams.
struct awk_stream {
    FILE* file;
    int fd;
    bool is_pipe;
    bool is_output;
    bool eof;
    char* buffer;
    size_t size;
    size_t start;
    size_t length;
};
int awk_read_record(awk_stream* s, awk_value* target);
void awk_flush_all();
awk_stream* awk_output_stream(const char* name, int kind);
int awk_close_stream(const char* name);

// Evaluation.
awk_value* awk_eval(awk_node* n, awk_value* tmp);
// Runs a node sequence; a return statement stores its value into result.
awk_value* awk_run(awk_node* sequence, awk_value* result);
awk_value* awk_lvalue(awk_node* n);
const char* awk_subscript(awk_node* n, awk_temp* scratch);
[[noreturn]] void awk_finish(int status);
// Start-up of the interpreter state; stack_base is an address near the stack's top.
void awk_start(char* stack_base);
// Runs BEGIN, the input and END, then exits.
[[noreturn]] void awk_run_program();
int awk_open_next_input();

// Builtins.
awk_value* awk_call_builtin(awk_node* n, awk_value* tmp);
char* awk_format(awk_node* args, size_t* length);
// One conversion (a checked piece: '%', flags, width, precision, letter) of arg as a new
// text; quick false leaves every shape to snprintf (the fuzz target compares the two).
char* awk_format_piece(const char* piece, size_t length, awk_value* arg, bool quick);
// single_set: the expression is one byte class (each match one byte of it), or null.
int awk_substitute(regex_t* re, const bool* single_set, const char* repl, int how,
                   const char* source, awk_value* dest, bool gensub_mode);

// Compiler (awk_compile.cpp; the scanner's interface is in awk_lex.h).
void awk_compile_source(const char* text, const char* name);
// Compiles an expression up to a token of the terminator classes, which is left for the
// caller to read.
awk_node* awk_compile_expression(uint32_t terminators);
// Compiles one statement or a braced group into the current sequence.
void awk_compile_statement();
bool awk_is_assignment(const char* text);
void awk_command_assignment(const char* text);

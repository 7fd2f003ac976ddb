// The awk interpreter's shared types: values, hash tables, the compiled tree and the
// routines the scanner, compiler, run time and builtins call in one another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <regex.h>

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
    } link;
};

// A local temporary that frees its text when it goes out of scope.
struct awk_temp : awk_value {
    awk_temp() : awk_value{} {}
    ~awk_temp();
    awk_temp(const awk_temp&) = delete;
    awk_temp& operator=(const awk_temp&) = delete;
};

struct awk_item {
    awk_item* next;
    unsigned hash;
    awk_value value;
    void* payload; // a stream or function record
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
};

// Node operations: statements first, then expressions.
enum awk_op : uint8_t {
    S_BLOCK, S_EXPR, S_PRINT, S_PRINTF, S_IF, S_WHILE, S_DO, S_FOR, S_FORIN, S_BREAK,
    S_CONTINUE, S_NEXT, S_NEXTFILE, S_EXIT, S_RETURN, S_DELETE,
    E_CONST, E_VAR, E_PARAM, E_ELEM, E_PELEM, E_FIELD, E_NF, E_ASSIGN, E_COND, E_OR, E_AND,
    E_IN, E_MATCH, E_REGEX, E_CMP, E_CONCAT, E_ARITH, E_UNARY, E_INCDEC, E_CALL, E_BUILTIN,
    E_GETLINE, E_CMDGETLINE, E_GROUP,
};

struct awk_func;

struct awk_node {
    awk_op op;
    uint8_t sub;      // operator detail, redirection kind, builtin number
    bool pure;        // evaluating it changes nothing (no assignment, call, getline)
    int line;
    const char* source;
    awk_node* a;
    awk_node* b;
    awk_node* c;
    awk_node* d;
    awk_node* next;   // next statement or next argument
    union {
        awk_value* var;   // E_VAR, E_ELEM, E_CONST
        int index;        // E_PARAM, E_PELEM
        awk_regex* re;    // E_REGEX
        awk_func* fn;     // E_CALL
    } u;
};

struct awk_func {
    const char* name;
    int params;
    bool defined;
    awk_node* body;
};

struct awk_rule {
    awk_rule* next;
    awk_node* pattern;
    awk_node* pattern2; // end of a range
    awk_node* action;   // null: print the record
    bool in_range;
    int line;
    const char* source;
};

// Builtin numbers (awk_node::sub of E_BUILTIN).
enum awk_builtin : uint8_t {
    B_ATAN2, B_CLOSE, B_COS, B_EXP, B_FFLUSH, B_GENSUB, B_GSUB, B_INDEX, B_INT, B_LENGTH,
    B_LOG, B_MATCH, B_RAND, B_SIN, B_SPLIT, B_SPRINTF, B_SQRT, B_SRAND, B_STRFTIME, B_SUB,
    B_SUBSTR, B_SYSTEM, B_SYSTIME, B_TOLOWER, B_TOUPPER,
};

// The compiled program and the interpreter's run state.
struct awk_state {
    awk_node* begin;      // first statement of BEGIN (a chain)
    awk_node* begin_tail;
    awk_node* end;
    awk_node* end_tail;
    awk_rule* rules;
    awk_rule* rules_tail;
    awk_table* globals;
    awk_table* functions;
    awk_table* streams;
    const char* source;   // current program-text name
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
inline void awk_check_stack_fast()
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

// Regular expressions.
awk_regex* awk_regex_new(const char* source);
regex_t* awk_regex_get(awk_regex* re);
regex_t* awk_regex_for(awk_node* n, awk_temp* scratch);
regex_t* awk_regex_test(awk_regex* re);
regex_t* awk_regex_test_for(awk_node* n, awk_temp* scratch);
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
enum awk_status { AWK_NORMAL, AWK_BREAK, AWK_CONTINUE, AWK_NEXT, AWK_RETURN };
awk_value* awk_eval(awk_node* n, awk_value* tmp);
awk_status awk_exec(awk_node* n);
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
int awk_substitute(regex_t* re, const char* repl, int how, const char* source,
                   awk_value* dest, bool gensub_mode);

// Compiler.
void awk_compile_source(const char* text, const char* name);
bool awk_is_assignment(const char* text);
void awk_command_assignment(const char* text);

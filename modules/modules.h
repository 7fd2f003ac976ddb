// What the module applets share: module names taken from file paths, the check whether
// the kernel lists a module, and modprobe's decoders of modules.dep and its configuration
// file (which return results and never print, so that they can be tested and fuzzed).
#pragma once

#include <cstddef>

// "/proc/modules": the kernel's list of loaded modules (lsmod, modprobe).
extern const char zx_path_proc_modules[];

// Reads up to size - 1 bytes of the next line of fd into buffer, cuts the text after the
// first line end and sets the file position just after it; the rest of a line longer than
// the buffer is skipped. The buffer always ends in NUL. Returns the length, or -1 when
// there is no line (end of file or a read error).
[[nodiscard]] int read_one_line(char* buffer, int size, int fd);

// 1 when /proc/modules lists the module `name` ('-' and '_' count as the same, as the
// kernel has it), 0 when not, -1 when /proc/modules cannot be opened.
[[nodiscard]] int module_is_loaded(const char* name);

namespace zx {

// True when the kernel release (uname's) names a kernel whose module files end in ".ko":
// 2.5 and above, any major version of 3 or more included.
[[nodiscard]] bool release_has_ko_modules(const char* release);

// The module name of the path of `len` bytes, in a new string: its last component without
// a trailing ".o" and, when `ko`, without ".ko", ".ko.xz", ".ko.zst" or ".ko.gz".
[[nodiscard]] char* module_name_from_path(const char* path, std::size_t len, bool ko);

// Module names compare equal when they differ only in '-' against '_'.
[[nodiscard]] bool module_names_equal(const char* a, const char* b);

// One record of modprobe's table: a module of modules.dep, or an alias of the
// configuration file. Every string is owned by the record.
struct dep_record {
    char* name;           // the module or alias name
    char* path;           // the module file (modules.dep records only)
    char* options;        // the option text of an "options" line, or null
    char** option_words;  // that text split into words (see split_option_words)
    int option_count;
    bool alias;           // from an "alias" line
    int target_count;     // dependencies; an alias has one target (none for off/null)
    char** targets;
    dep_record* next;
};

// The records in file order: modules.dep's first, then the configuration's aliases.
struct dep_table {
    dep_record* head = nullptr;
    dep_record* tail = nullptr;
};

enum class parse_result {
    ok,
    bad_lines,  // some lines were malformed; they were skipped, the rest was read
};

struct parse_stats {
    unsigned lines = 0;           // lines read
    unsigned records = 0;         // records added
    unsigned bad_lines = 0;       // malformed lines skipped (modules.dep: no ':')
    unsigned first_bad_line = 0;  // the line number of the first of them
    unsigned unknown_lines = 0;   // configuration lines of another kind (ignored)
};

// Adds a record per entry of the modules.dep text (len bytes, any line length). A
// relative module path is taken relative to `dir` (the file's directory; null keeps it
// as written); `ko` is release_has_ko_modules of the running kernel.
[[nodiscard]] parse_result parse_modules_dep(const char* text, std::size_t len, const char* dir,
                                             bool ko, dep_table& table, parse_stats& stats);

// Applies the configuration text: "alias NAME TARGET" appends an alias record (none
// for the target "off" or "null"), "options NAME TEXT" replaces the options of the first
// record of that name; '#' starts a comment; other lines are counted and ignored.
[[nodiscard]] parse_result parse_modprobe_conf(const char* text, std::size_t len,
                                               dep_table& table, parse_stats& stats);

// The first record whose name equals `name` (module_names_equal), or null.
[[nodiscard]] dep_record* dep_find(const dep_table& table, const char* name);

// Splits len bytes of option text into words at blanks and tabs; double quotes group
// (and are removed); nothing else is special. Returns the count; *words is a new array
// of new strings, ended by a null pointer.
int split_option_words(const char* text, std::size_t len, char*** words);

// Replaces the record's option text (and its words) with len bytes of text.
void dep_set_options(dep_record& record, const char* text, std::size_t len);

// Frees every record of the table and empties it.
void dep_table_free(dep_table& table);

} // namespace zx

// modprobe's decoders: the dependency file modules.dep and the configuration file
// (modprobe.conf) into the table of records. Lines of any length; nothing is printed.
//
// modules.dep, one entry per line ("\" at the end continues it on the next line):
//     PATH: DEPENDENCY-PATH DEPENDENCY-PATH ...
// modprobe.conf, one statement per line ('#' to the end of the line is a comment):
//     alias NAME TARGET          (TARGET "off" or "null": an alias to nothing)
//     options NAME TEXT...
#include <cstdlib>
#include <cstring>

#include "common/xfuncs.h"
#include "modules/modules.h"

namespace zx {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

char* copy_text(const char* text, std::size_t len)
{
    char* s = static_cast<char*>(xmalloc(len + 1));
    std::memcpy(s, text, len);
    s[len] = '\0';
    return s;
}

dep_record* new_record(dep_table& table, char* name)
{
    auto* r = static_cast<dep_record*>(xcalloc(1, sizeof(dep_record)));
    r->name = name;
    if (table.tail)
        table.tail->next = r;
    else
        table.head = r;
    table.tail = r;
    return r;
}

void add_target(dep_record& r, char* name)
{
    // The array grows in powers of two.
    int n = r.target_count;
    if ((n & (n - 1)) == 0)
        r.targets = static_cast<char**>(xrealloc(r.targets, sizeof(char*) * (n ? 2 * n : 1)));
    r.targets[r.target_count++] = name;
}

// The next line of [*at, end): its start and length without trailing white space.
bool next_line(const char*& at, const char* end, const char*& line, std::size_t& len)
{
    if (at >= end)
        return false;
    line = at;
    const char* nl = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    const char* stop = nl ? nl : end;
    at = nl ? nl + 1 : end;
    len = static_cast<std::size_t>(stop - line);
    while (len && is_space(line[len - 1]))
        --len;
    return true;
}

// Adds each blank-separated word of [p, end) to the record's targets, as a module name.
void add_dependencies(dep_record& r, const char* p, const char* end, bool ko)
{
    while (p < end) {
        while (p < end && is_blank(*p))
            ++p;
        const char* word = p;
        while (p < end && !is_blank(*p))
            ++p;
        if (p > word)
            add_target(r, module_name_from_path(word, static_cast<std::size_t>(p - word), ko));
    }
}

void note_bad_line(parse_stats& stats)
{
    if (!stats.bad_lines++)
        stats.first_bad_line = stats.lines;
}

// The next word of [p, end) after blanks; false when there is none.
bool next_word(const char*& p, const char* end, const char*& word, std::size_t& len)
{
    while (p < end && is_blank(*p))
        ++p;
    word = p;
    while (p < end && !is_blank(*p))
        ++p;
    len = static_cast<std::size_t>(p - word);
    return len > 0;
}

bool keyword_is(const char* line, std::size_t len, const char* keyword)
{
    std::size_t n = std::strlen(keyword);
    return len >= n && std::memcmp(line, keyword, n) == 0 && (len == n || is_blank(line[n]));
}

} // namespace

parse_result parse_modules_dep(const char* text, std::size_t len, const char* dir, bool ko,
                               dep_table& table, parse_stats& stats)
{
    const char* at = text;
    const char* end = text + len;
    const char* line;
    std::size_t n;
    dep_record* continued = nullptr;
    while (next_line(at, end, line, n)) {
        ++stats.lines;
        const char* stop = line + n;
        bool continues = n && line[n - 1] == '\\';
        if (continues)
            --stop;
        if (continued) {
            add_dependencies(*continued, line, stop, ko);
            if (!continues)
                continued = nullptr;
            continue;
        }
        const char* p = line;
        while (p < stop && is_space(*p))
            ++p;
        if (p == stop)
            continue;
        const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<std::size_t>(stop - p)));
        if (!colon) {
            note_bad_line(stats);
            continue;
        }
        std::size_t path_len = static_cast<std::size_t>(colon - p);
        while (path_len && is_space(p[path_len - 1]))
            --path_len;
        // The paths of today's files are relative to the file's own directory; older
        // ones are absolute.
        char* path;
        if ((path_len && p[0] == '/') || !dir) {
            path = copy_text(p, path_len);
        } else {
            std::size_t dir_len = std::strlen(dir);
            path = static_cast<char*>(xmalloc(dir_len + 1 + path_len + 1));
            std::memcpy(path, dir, dir_len);
            path[dir_len] = '/';
            std::memcpy(path + dir_len + 1, p, path_len);
            path[dir_len + 1 + path_len] = '\0';
        }
        dep_record* r = new_record(table, module_name_from_path(p, path_len, ko));
        r->path = path;
        ++stats.records;
        add_dependencies(*r, colon + 1, stop, ko);
        if (continues)
            continued = r;
    }
    return stats.bad_lines ? parse_result::bad_lines : parse_result::ok;
}

parse_result parse_modprobe_conf(const char* text, std::size_t len, dep_table& table,
                                 parse_stats& stats)
{
    const char* at = text;
    const char* end = text + len;
    const char* line;
    std::size_t n;
    while (next_line(at, end, line, n)) {
        ++stats.lines;
        if (const char* hash = static_cast<const char*>(std::memchr(line, '#', n))) {
            n = static_cast<std::size_t>(hash - line);
            while (n && is_space(line[n - 1]))
                --n;
        }
        while (n && is_blank(*line)) {
            ++line;
            --n;
        }
        if (!n)
            continue;
        const char* stop = line + n;
        const char* name;
        std::size_t name_len;
        if (keyword_is(line, n, "alias")) {
            const char* p = line + 5;
            const char* target;
            std::size_t target_len;
            if (!next_word(p, stop, name, name_len) || !next_word(p, stop, target, target_len)) {
                note_bad_line(stats);
                continue;
            }
            dep_record* r = new_record(table, copy_text(name, name_len));
            r->alias = true;
            ++stats.records;
            bool to_nothing = (target_len == 3 && std::memcmp(target, "off", 3) == 0) ||
                              (target_len == 4 && std::memcmp(target, "null", 4) == 0);
            if (!to_nothing)
                add_target(*r, copy_text(target, target_len));
            continue;
        }
        if (keyword_is(line, n, "options")) {
            const char* p = line + 7;
            if (!next_word(p, stop, name, name_len)) {
                note_bad_line(stats);
                continue;
            }
            while (p < stop && is_blank(*p))
                ++p;
            if (p == stop) {
                note_bad_line(stats);
                continue;
            }
            char* key = copy_text(name, name_len);
            dep_record* r = dep_find(table, key);
            free(key);
            if (r)
                dep_set_options(*r, p, static_cast<std::size_t>(stop - p));
            continue;
        }
        ++stats.unknown_lines;
    }
    return stats.bad_lines ? parse_result::bad_lines : parse_result::ok;
}

dep_record* dep_find(const dep_table& table, const char* name)
{
    for (dep_record* r = table.head; r; r = r->next)
        if (module_names_equal(r->name, name))
            return r;
    return nullptr;
}

int split_option_words(const char* text, std::size_t len, char*** words)
{
    // At most one word per two bytes, plus the terminating null.
    char** out = static_cast<char**>(xmalloc(sizeof(char*) * (len / 2 + 2)));
    int count = 0;
    const char* p = text;
    const char* end = text + len;
    char* buffer = static_cast<char*>(xmalloc(len + 1));
    while (true) {
        while (p < end && is_space(*p))
            ++p;
        if (p == end)
            break;
        std::size_t w = 0;
        bool quoted = false;
        for (; p < end && (quoted || !is_space(*p)); ++p) {
            if (*p == '"')
                quoted = !quoted;
            else
                buffer[w++] = *p;
        }
        out[count++] = copy_text(buffer, w);
    }
    free(buffer);
    out[count] = nullptr;
    *words = out;
    return count;
}

namespace {

void free_words(char** words, int count)
{
    for (int i = 0; i < count; ++i)
        free(words[i]);
    free(words);
}

} // namespace

void dep_set_options(dep_record& record, const char* text, std::size_t len)
{
    free(record.options);
    free_words(record.option_words, record.option_count);
    // The text is a C string from here on: the words end where it does.
    len = strnlen(text, len);
    record.options = copy_text(text, len);
    record.option_count = split_option_words(text, len, &record.option_words);
}

void dep_table_free(dep_table& table)
{
    dep_record* r = table.head;
    while (r) {
        dep_record* next = r->next;
        free(r->name);
        free(r->path);
        free(r->options);
        free_words(r->option_words, r->option_count);
        free_words(r->targets, r->target_count);
        free(r);
        r = next;
    }
    table.head = table.tail = nullptr;
}

} // namespace zx

// Fuzz target for the stream editor's script compiler: the input is a script, one
// line per line; every line is compiled until one is refused, then the list is freed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/sed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string script(reinterpret_cast<const char*>(data), size);
    // Long runs of repetitions make regcomp itself slow or huge; that is the C library's.
    int repeats = 0;
    for (char c : script)
        repeats += c == '{' || c == '*' || c == '+' || c == '?';
    // So do large counts in an interval.
    int digits = 0;
    for (char c : script) {
        digits = c >= '0' && c <= '9' ? digits + 1 : 0;
        if (digits > 2 && script.find('{') != std::string::npos)
            return 0;
    }
    if (repeats > 8)
        return 0;
    sed.open_files = false;   // w commands must not create files here
    sed.regex_type = size && (data[0] & 1) ? REG_EXTENDED : 0;
    std::size_t start = 0;
    sed_status status = sed_status::ok;
    while (status == sed_status::ok && start <= script.size()) {
        std::size_t end = script.find('\n', start);
        if (end == std::string::npos)
            end = script.size();
        std::string line = script.substr(start, end - start);
        status = sed_compile_line(line.c_str());
        start = end + 1;
    }
    if (status == sed_status::ok)
        status = sed_compile_line("");
    // Every record the compiler made is well formed.
    for (sed_cmd* c = sed.head; c; c = c->next) {
        if (status == sed_status::ok && c->cmd == 0)
            abort();
        if (c->cmd == 'y' && status == sed_status::ok && !c->string)
            abort();
    }
    sed_free_script();
    sed.quiet = false;
    return 0;
}

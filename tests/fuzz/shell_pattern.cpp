// Differential fuzz target for the shell's pattern matcher: every answer must be
// fnmatch(3)'s with no flags (the C locale). Input: the pattern, a NUL, the subject (a
// NUL in it ends it). Patterns with brackets go to fnmatch itself; the ones that do not
// are the matcher's own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <string>

#include "shell/shell.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 400)
        return 0;
    std::string rest(reinterpret_cast<const char*>(data), size);
    std::size_t nul = rest.find('\0');
    if (nul == std::string::npos)
        return 0;
    std::string pattern = rest.substr(0, nul);
    std::string subject = rest.substr(nul + 1);
    subject = subject.substr(0, subject.find('\0'));
    // Many stars make fnmatch itself exponential; that is the C library's.
    int stars = 0;
    for (char c : pattern)
        stars += c == '*';
    if (stars > 6)
        return 0;
    bool ours = shell_pattern_match(pattern.c_str(), subject.c_str(), subject.size());
    bool theirs = fnmatch(pattern.c_str(), subject.c_str(), 0) == 0;
    if (ours != theirs)
        std::abort();
    return 0;
}

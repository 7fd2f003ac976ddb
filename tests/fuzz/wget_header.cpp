// Fuzz target for the HTTP status-line and header-line parsers: any line. A status is
// -1 or three digits at most; a parsed header has a lowercase name of letters, digits
// and "-", and a value without a line end.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "transfer/wget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    char* line = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(line, data, size);
    line[size] = '\0';

    int status = zx::parse_status_line(line);
    if (status < -1 || status > 999)
        std::abort();

    char* name = nullptr;
    char* value = nullptr;
    zx::header_result r = zx::parse_header_line(line, &name, &value);
    if (r == zx::header_result::ok) {
        if (!name || !value || !*name || name < line || value > line + size)
            std::abort();
        for (const char* p = name; *p; ++p)
            if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-'))
                std::abort();
        std::size_t n = std::strlen(value);
        if (std::strpbrk(value, "\r\n") || *value == ' ' || *value == '\t'
            || (n && (value[n - 1] == ' ' || value[n - 1] == '\t')))
            std::abort();
    }
    std::free(line);
    return 0;
}

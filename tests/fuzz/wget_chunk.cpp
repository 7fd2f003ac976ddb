// Fuzz target for the chunk-size parser and the FTP passive reply: any line. A taken
// chunk size fits its limit and equals the line's leading hex digits; a passive port
// is never 0.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "transfer/wget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    char* line = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(line, data, size);
    line[size] = '\0';

    std::uint32_t chunk = 0;
    if (zx::parse_chunk_size(line, &chunk)) {
        if (chunk > zx::chunk_size_max)
            std::abort();
        std::uint64_t value = 0;
        const char* p = line;
        for (; std::strchr("0123456789abcdefABCDEF", *p) && *p; ++p)
            value = value * 16 + static_cast<std::uint64_t>(*p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10);
        if (p == line || value != chunk)
            std::abort();
    }

    std::uint16_t port = 0;
    if (zx::parse_pasv_reply(line, &port) && port == 0)
        std::abort();

    char out[64];
    if (zx::base64_encode(line, size < 40 ? size : 40, out, sizeof out)
        && std::strlen(out) != ((size < 40 ? size : 40) + 2) / 3 * 4)
        std::abort();
    std::free(line);
    return 0;
}

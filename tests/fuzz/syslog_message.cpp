// Fuzz target for the log socket's message decoder: any datagram splits into messages
// whose texts stay within the line and hold no control character, and every byte of the
// datagram is consumed exactly once.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "logging/syslog_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    // a copy of exactly `size` bytes, so that a read past the end is caught
    char* datagram = static_cast<char*>(std::malloc(size ? size : 1));
    std::memcpy(datagram, data, size);
    static zx::syslog_message m;
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t before = pos;
        zx::parse_syslog_message(datagram, size, &pos, &m);
        if (pos <= before || pos > size || m.length > zx::syslog_line_max ||
            std::strlen(m.text) != m.length)
            std::abort();
        for (std::size_t i = 0; i < m.length; ++i)
            if (static_cast<unsigned char>(m.text[i]) < 32)
                std::abort();
        if (m.pri < 0 || m.pri > 0x3FF)
            std::abort();
        if (m.kind == zx::syslog_priority::no_digits && m.pri != 0)
            std::abort();
    }
    std::free(datagram);
    return 0;
}

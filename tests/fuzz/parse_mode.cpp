// Fuzz target for the file-mode parser and the mode string: the first two bytes are
// the starting mode, the rest is the mode text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "common/mode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    mode_t start = static_cast<mode_t>(data[0] << 8 | data[1]);
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    mode_t mask = umask(0);
    umask(mask);

    mode_t mode = start;
    int ok = zx_parse_mode(text.c_str(), &mode);
    if (umask(mask) != mask)
        abort(); // the umask must be put back
    if (!ok && mode != start)
        abort(); // a failed parse leaves the mode alone
    if (ok) {
        bool octal = text[0] >= '0' && text[0] <= '7';
        if (octal && mode > 07777)
            abort();
        // A symbolic mode changes permission bits only, never the file type.
        if (!octal && (mode & ~07777) != (start & ~07777))
            abort();
    }
    const char* shown = zx_mode_string(mode);
    if (std::strlen(shown) != 10)
        abort();
    return 0;
}

// Fuzz target for the escape decoder and the signal-name lookup: both read text from
// the command line and must never step past its end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/escape.h"
#include "common/signames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* end = text.c_str() + std::strlen(text.c_str());

    // Decode as echo does: every backslash starts an escape.
    for (const char* p = text.c_str(); p < end;) {
        if (*p++ != '\\')
            continue;
        const char* before = p;
        int c = zx_process_escape_sequence(&p);
        if (p < before || p > end || p - before > 3 || c < -128 || c > 255)
            abort();
    }

    for (int startnum : {-1, 0, 1}) {
        int number = -7;
        const char* name = u_signal_names(text.c_str(), &number, startnum);
        if (name && std::strlen(name) >= 16)
            abort();
        if (name) {
            int again = -7;
            std::string copy = name;
            if (!u_signal_names(copy.c_str(), &again, 0))
                abort(); // a name or number handed back is understood again
        }
    }
    return 0;
}

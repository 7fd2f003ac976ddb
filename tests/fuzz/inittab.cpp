// Fuzz target for the inittab reader and decoder: the input is a whole table, read line
// by line as init reads /etc/inittab.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "init/init.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (!f)
        return 0;
    char buf[257];
    std::size_t lines = 0;
    for (;;) {
        inittab_read r = read_inittab_line(f, buf);
        if (r == inittab_read::end)
            break;
        if (++lines > size)
            abort();   // every line consumes at least one byte
        std::size_t len = std::strlen(buf);
        if (len > 256 || (r == inittab_read::too_long && len != 255))
            abort();
        if (r == inittab_read::too_long)
            continue;
        inittab_fields fields;
        inittab_result res = parse_inittab_line(buf, fields);
        if (res != inittab_result::entry)
            continue;
        // One action bit, a non-blank command, a terminal under /dev/ or none.
        if (fields.action == 0 || (fields.action & (fields.action - 1)) != 0)
            abort();
        std::size_t clen = strnlen(fields.command, sizeof fields.command);
        std::size_t tlen = strnlen(fields.terminal, sizeof fields.terminal);
        if (clen == 0 || clen >= sizeof fields.command || tlen >= sizeof fields.terminal)
            abort();
        if (std::strspn(fields.command, " \t") == clen)
            abort();
        if (tlen && std::strncmp(fields.terminal, "/dev/", 5) != 0)
            abort();
        if (std::strchr(fields.command, '\n'))
            abort();
    }
    std::fclose(f);
    return 0;
}

// Recording build: the module calls note what they were given and return what the test
// set in ZX_RECORD_RESULT_INIT_MODULE and ZX_RECORD_RESULT_DELETE_MODULE:
//   init_module len=N head=HEX params_len=M params="TEXT"
//                                        (head: the first 16 bytes of the image; the line
//                                        may cut a long TEXT, M is its whole length)
//   delete_module name="NAME" flags=0xF           (name=(null) for the "all unused" call)
// The flags are written as the names of the <fcntl.h> bits they hold, so that a test
// reads the same line on every architecture: flags=O_NONBLOCK|O_EXCL.
#include "platform/modules.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "platform/record/record.h"

int zx_platform_init_module(const void* image, unsigned long len, const char* params)
{
    zx::record_line("init_module len=%lu head=%s params_len=%zu params=\"%s\"", len,
                    zx::record_hex(image, len, 16), params ? std::strlen(params) : 0,
                    params ? params : "(null)");
    return zx::record_result("INIT_MODULE");
}

int zx_platform_delete_module(const char* name, unsigned flags)
{
    char names[64] = "";
    const struct {
        unsigned bit;
        const char* name;
    } bits[] = {{O_NONBLOCK, "O_NONBLOCK"}, {O_EXCL, "O_EXCL"}, {O_TRUNC, "O_TRUNC"}};
    unsigned rest = flags;
    for (const auto& b : bits) {
        if (!(flags & b.bit))
            continue;
        rest &= ~b.bit;
        std::size_t n = std::strlen(names);
        std::snprintf(names + n, sizeof names - n, "%s%s", n ? "|" : "", b.name);
    }
    if (rest || !names[0]) {
        std::size_t n = std::strlen(names);
        std::snprintf(names + n, sizeof names - n, "%s0x%x", n ? "|" : "", rest);
    }
    if (name)
        zx::record_line("delete_module name=\"%s\" flags=%s", name, names);
    else
        zx::record_line("delete_module name=(null) flags=%s", names);
    return zx::record_result("DELETE_MODULE");
}

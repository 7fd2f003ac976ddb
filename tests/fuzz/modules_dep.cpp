// Fuzz target for modprobe's decoder of modules.dep: any bytes. The first byte chooses
// the naming rule and whether relative paths get a directory.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "modules/modules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    bool ko = size && (data[0] & 1);
    const char* dir = size && (data[0] & 2) ? "/lib/modules/6.1.0" : nullptr;
    const char* text = reinterpret_cast<const char*>(data) + (size ? 1 : 0);
    std::size_t len = size ? size - 1 : 0;
    zx::dep_table table;
    zx::parse_stats stats;
    zx::parse_result r = zx::parse_modules_dep(text, len, dir, ko, table, stats);
    if ((r == zx::parse_result::ok) != (stats.bad_lines == 0))
        std::abort();
    unsigned records = 0;
    for (zx::dep_record* rec = table.head; rec; rec = rec->next) {
        ++records;
        // Every record has a path, a name and targets without a blank.
        if (!rec->path || !rec->name || rec->alias || std::strchr(rec->name, '/'))
            std::abort();
        for (int i = 0; i < rec->target_count; ++i)
            if (std::strpbrk(rec->targets[i], " \t/"))
                std::abort();
        if (!zx::dep_find(table, rec->name))
            std::abort();
    }
    if (records != stats.records)
        std::abort();
    zx::dep_table_free(table);
    return 0;
}

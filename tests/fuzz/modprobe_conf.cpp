// Fuzz target for modprobe's decoder of its configuration file: any bytes, applied to a
// small table from modules.dep, then the option words of every record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "modules/modules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char dep[] = "kernel/a.ko: kernel/b.ko\nkernel/b.ko:\nkernel/usb-storage.ko.xz:\n";
    zx::dep_table table;
    zx::parse_stats stats;
    if (zx::parse_modules_dep(dep, sizeof dep - 1, "/lib/modules/6.1", true, table, stats) !=
        zx::parse_result::ok)
        std::abort();
    zx::parse_stats conf;
    zx::parse_result r =
        zx::parse_modprobe_conf(reinterpret_cast<const char*>(data), size, table, conf);
    if ((r == zx::parse_result::ok) != (conf.bad_lines == 0))
        std::abort();
    for (zx::dep_record* rec = table.head; rec; rec = rec->next) {
        if (rec->alias && (rec->path || rec->target_count > 1))
            std::abort();
        if (rec->options) {
            // The words again from the text: the same count, none with a quote.
            char** words;
            int n = zx::split_option_words(rec->options, std::strlen(rec->options), &words);
            if (n != rec->option_count || words[n])
                std::abort();
            for (int i = 0; i < n; ++i) {
                if (std::strchr(words[i], '"') || std::strcmp(words[i], rec->option_words[i]))
                    std::abort();
                std::free(words[i]);
            }
            std::free(words);
        }
    }
    zx::dep_table_free(table);
    return 0;
}

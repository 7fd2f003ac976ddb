// Fuzz target for the text that ps and top take from other processes and the kernel:
// the masks over a command line (any process may choose its own) and the memory report.
// Neither may step past the text's end; a mask only ever turns characters into "*".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "proc/proc.h"

namespace {

void check_mask(void (*mask)(char*), const std::string& text)
{
    std::string copy = text;
    mask(copy.data());
    if (copy.size() != text.size() || std::strlen(copy.c_str()) != std::strlen(text.c_str()))
        abort();
    for (std::size_t i = 0; i < text.size(); ++i)
        if (copy[i] != text[i] && copy[i] != '*')
            abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    check_mask(mask_pppd_argument, text);
    check_mask(mask_url_passwords, text);

    mem_report mem;
    if (parse_meminfo(text.c_str(), &mem) && std::strncmp(text.c_str(), "MemTotal:", 9) == 0 &&
        mem.used > mem.total)
        abort(); // by key, used is the total less what is free

    return 0;
}

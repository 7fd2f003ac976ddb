// Fuzz target for the line editor's readers of typed text: the analysis of a line for
// Tab completion and the expansion of a prompt, each given the input as it is.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/cmdedit.h"
#include "shell/cmdedit_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t>(cmdedit_max_line))
        size = cmdedit_max_line;
    // The line as the editor holds it: its bytes, then a NUL.
    std::string line(reinterpret_cast<const char*>(data), size);
    int len = static_cast<int>(size);
    cmdedit_word_info info = cmdedit_analyse(line.c_str(), len);
    if (info.kind != CMDEDIT_COMMAND && info.kind != CMDEDIT_DIRECTORY && info.kind != CMDEDIT_FILE)
        abort();
    if (info.start < 0 || info.start > len)
        abort(); // the word is replaced from here to the cursor
    if (!info.word || std::strlen(info.word) > static_cast<std::size_t>(len - info.start))
        abort(); // the word never holds more than its typed form
    free(info.word);

    int length = -1, width = -1;
    char* text = cmdedit_expand_prompt(line.c_str(), &length, &width);
    if (!text || length < 0 || width < 0 || width > length)
        abort();
    free(text);
    return 0;
}

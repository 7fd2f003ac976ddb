// For fuzz targets of argument parsers: the input split at NUL bytes into at most 64
// words, and an argument vector pointing into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct nul_split_args {
    std::vector<std::string> words;
    std::vector<char*> argv;

    nul_split_args(const std::uint8_t* data, std::size_t size)
    {
        std::string text(reinterpret_cast<const char*>(data), size);
        std::size_t start = 0;
        while (start <= text.size() && words.size() < 64) {
            std::size_t end = text.find('\0', start);
            if (end == std::string::npos)
                end = text.size();
            words.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        for (std::string& w : words)
            argv.push_back(w.data());
    }
};

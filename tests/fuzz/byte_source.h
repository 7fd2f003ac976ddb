// For the decoder fuzz targets: the input handed over in pieces, as a pipe delivers it.
// `piece` says how many bytes the next read may give at most (at least 1), from the
// source as it stands; `read` has the signature of the decoders' read callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct byte_source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t (*piece)(const byte_source&);
    std::size_t at = 0;

    static long read(void* context, unsigned char* buffer, std::size_t size)
    {
        auto& s = *static_cast<byte_source*>(context);
        std::size_t n = s.size - s.at;
        if (n > size)
            n = size;
        std::size_t most = s.piece(s);
        if (n > most)
            n = most;
        if (n)
            std::memcpy(buffer, s.data + s.at, n);
        s.at += n;
        return static_cast<long>(n);
    }
};

// CRC-32 of the gzip trailer (RFC 1952 section 8): the reflected polynomial 0xEDB88320.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zx {

// The CRC of a stream continued over `size` more bytes: start with 0; the value after
// the last byte is the one the trailer holds. The table is built on first use.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t size);

} // namespace zx

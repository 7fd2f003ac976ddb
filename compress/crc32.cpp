// CRC-32 of RFC 1952 section 8, four bytes per step through four tables (the tables are
// built on first use: as constants they would cost four kilobytes of flash).
#include "compress/crc32.h"

namespace zx {

namespace {
constinit std::uint32_t crc_table[4][256];
constinit bool crc_table_ready = false;

void build_crc_table()
{
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[0][n] = c;
    }
    // Table k advances a byte followed by k zero bytes.
    for (std::uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < 4; ++k)
            crc_table[k][n] = crc_table[0][crc_table[k - 1][n] & 0xFF] ^ (crc_table[k - 1][n] >> 8);
    crc_table_ready = true;
}
} // namespace

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t size)
{
    if (!crc_table_ready)
        build_crc_table();
    std::uint32_t c = ~crc;
    for (; size >= 4; size -= 4, data += 4) {
        // The bytes are combined one by one: the order is the stream's, on any host.
        c ^= data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
        c = crc_table[3][c & 0xFF] ^ crc_table[2][(c >> 8) & 0xFF] ^ crc_table[1][(c >> 16) & 0xFF] ^
            crc_table[0][c >> 24];
    }
    for (; size; --size, ++data)
        c = crc_table[0][(c ^ *data) & 0xFF] ^ (c >> 8);
    return ~c;
}

} // namespace zx

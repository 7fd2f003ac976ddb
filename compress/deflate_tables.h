// The fixed tables of the deflate format shared by the compressor and the decoder:
// length and distance base values with their extra bits (RFC 1951 section 3.2.5) and
// the order in which the code-length code lengths are sent (section 3.2.7).
#pragma once

#include <cstdint>

namespace zx::deflate {

inline constexpr int length_codes = 29;    // symbols 257..285
inline constexpr int distance_codes = 30;
inline constexpr int bit_length_codes = 19;
inline constexpr int literal_codes = 286;  // 0..255 literals, 256 end of block, lengths
inline constexpr int end_of_block = 256;
inline constexpr int max_code_bits = 15;

inline constexpr std::uint8_t length_extra[length_codes] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::uint16_t length_base[length_codes] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::uint8_t distance_extra[distance_codes] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr std::uint16_t distance_base[distance_codes] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::uint8_t bit_length_extra[bit_length_codes] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
inline constexpr std::uint8_t bit_length_order[bit_length_codes] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

} // namespace zx::deflate

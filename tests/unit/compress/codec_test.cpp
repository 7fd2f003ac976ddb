// The compression cores without the applets: round trips through the compressor and
// the decoder, and the result code of each kind of damaged input.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "compress/crc32.h"
#include "compress/deflate.h"
#include "compress/inflate.h"
#include "compress/lzw.h"

namespace {

using bytes = std::vector<unsigned char>;

// Runs the gzip compressor, the inflate decoder and the LZW decoder entirely in memory. A read
// callback hands out slices of a byte vector, capped per call so that refills happen in awkward
// places, and a write callback appends to another vector. Where an interface carries one context
// pointer for both directions, a local pair of pointers is passed and small lambdas unpack it.
// Round trips compare the decoded bytes with the input, while malformed streams are written bit by
// bit or as literal bytes and must give one exact result code.
struct memory_source {
    const bytes* data;
    std::size_t at;
    std::size_t chunk; // the most one read returns: exercises refills
};

// Returns the smallest of what is left, the caller's buffer and the chunk limit. Zero means end of
// input: 20 bytes with chunk 7 arrive as 7, 7, 6 and then 0.
long read_memory(void* context, unsigned char* buffer, std::size_t size)
{
    auto& src = *static_cast<memory_source*>(context);
    std::size_t n = src.data->size() - src.at;
    if (n > size)
        n = size;
    if (n > src.chunk)
        n = src.chunk;
    // An empty vector may have a null data(), which memcpy must not be given even for a size of
    // zero.
    if (n)
        std::memcpy(buffer, src.data->data() + src.at, n);
    src.at += n;
    return static_cast<long>(n);
}

bool write_memory(void* context, const unsigned char* data, std::size_t size)
{
    auto& out = *static_cast<bytes*>(context);
    out.insert(out.end(), data, data + size);
    return true;
}

// Compresses with a fixed timestamp, so equal input gives equal bytes and the header can be
// compared literally. The chunk sets how the compressor sees its input split up, by default up to
// 1 MiB per read.
bytes gzip_bytes(const bytes& input, std::size_t chunk = 1 << 20)
{
    memory_source src{&input, 0, chunk};
    bytes out;
    zx::gzip_io io{read_memory, write_memory, nullptr};
    struct both {
        memory_source* src;
        bytes* out;
    } ctx{&src, &out};
    io.context = &ctx;
    io.read = [](void* c, unsigned char* b, std::size_t n) { return read_memory(static_cast<both*>(c)->src, b, n); };
    io.write = [](void* c, const unsigned char* d, std::size_t n) { return write_memory(static_cast<both*>(c)->out, d, n); };
    // An ASSERT cannot be used in a function that returns a value, so after a failure the bytes
    // written so far are still returned.
    EXPECT_EQ(zx::gzip_compress_stream(io, 0x12345678), zx::gzip_result::ok);
    return out;
}

struct gunzip_outcome {
    zx::inflate_result result;
    bytes out;
    zx::inflate_stats stats;
};

// Decodes a gzip file through a small input buffer, as the applet does (magic first).
gunzip_outcome gunzip_bytes(const bytes& file, std::size_t buffer_size = 64, std::size_t chunk = 7)
{
    // Value-initialised, so the statistics are zero when the magic does not match and decoding
    // never starts.
    gunzip_outcome o{};
    memory_source src{&file, 0, chunk};
    std::vector<unsigned char> buffer(buffer_size);
    zx::inflate_input in;
    zx::inflate_input_init(in, buffer, read_memory, &src);
    // The || fixes the order of the two reads. Both bytes are consumed here because gunzip_members
    // expects the input to stand just after the first member's magic.
    if (zx::inflate_next_byte(in) != 0x1F || zx::inflate_next_byte(in) != 0x8B) {
        o.result = zx::inflate_result::not_gzip;
        return o;
    }
    zx::inflate_output out{write_memory, &o.out};
    o.result = zx::gunzip_members(in, out, o.stats);
    return o;
}

// A raw deflate stream from bits written least-significant first.
struct bit_writer {
    bytes out;
    unsigned acc = 0;
    unsigned n = 0;
    void put(unsigned value, unsigned count)
    {
        // The first bit lands in bit 0 of the byte: put(1, 1) then put(3, 2) leaves acc at 7,
        // which done() writes as 0x07.
        for (unsigned i = 0; i < count; ++i) {
            acc |= ((value >> i) & 1) << n;
            if (++n == 8) {
                out.push_back(static_cast<unsigned char>(acc));
                acc = n = 0;
            }
        }
    }
    // A Huffman code goes most significant bit first.
    void code(unsigned value, unsigned count)
    {
        for (unsigned i = count; i-- > 0;)
            put((value >> i) & 1, 1);
    }
    // Pads an unfinished byte with zero bits. Tests count on that padding: a decoder that reads on
    // sees zeros up to the byte boundary and then the end of the input.
    bytes done()
    {
        if (n)
            out.push_back(static_cast<unsigned char>(acc));
        acc = n = 0;
        return out;
    }
};

// Without a read callback the buffer is the whole input, so running off its end must give
// truncated. Pass out to keep the decoded bytes; otherwise they go to a local sink.
zx::inflate_result inflate_memory(const bytes& raw, bytes* out = nullptr)
{
    bytes copy = raw;
    bytes sink;
    zx::inflate_input in;
    zx::inflate_input_init(in, copy, nullptr, nullptr);
    zx::inflate_output o{write_memory, out ? out : &sink};
    std::uint32_t crc;
    std::uint64_t n;
    return zx::inflate_raw(in, o, &crc, &n);
}

// The bytes depend on nothing but the three arguments, so a test can call this again to get the
// expected output instead of keeping a copy.
bytes make_shape(int shape, std::size_t size, unsigned seed)
{
    bytes b(size);
    unsigned x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps, which this generator relies on. Its low bits repeat after
        // short periods, so the shapes below take their noise from the top bits.
        x = x * 1103515245u + 12345u;
        switch (shape) {
        case 0: b[i] = 0; break;                                        // one run
        case 1: b[i] = static_cast<unsigned char>(x >> 24); break;      // noise
        case 2: b[i] = "abcabcabd"[i % 9]; break;                       // short period
        case 3: b[i] = static_cast<unsigned char>((x >> 29) + 'a'); break; // small alphabet
        case 4: b[i] = static_cast<unsigned char>(i % 251); break;      // sawtooth
        // Blocks of 40000 bytes alternate, text first and then noise, so the statistics change
        // within one input. Sizes up to 40000 are text throughout.
        case 5: b[i] = (i / 40000) % 2 ? static_cast<unsigned char>(x >> 24) : "text "[i % 5]; break;
        // The product is shifted, not i: the first 12 values are 0 (11 * 11 = 121 is below 128),
        // then the bytes change faster and faster.
        default: b[i] = static_cast<unsigned char>(i * i >> 7); break;
        }
    }
    return b;
}

TEST(Crc32, KnownValues)
{
    const unsigned char check[] = "123456789";
    // The start value for a new sum is 0 and an earlier result can be passed back in to continue
    // it, so any inversion has to happen inside the function. A length of zero returns the start
    // value.
    EXPECT_EQ(zx::crc32_update(0, check, 9), 0xCBF43926u);
    EXPECT_EQ(zx::crc32_update(0, check, 0), 0u);
    // Split anywhere, the same value.
    for (std::size_t cut = 0; cut <= 9; ++cut)
        EXPECT_EQ(zx::crc32_update(zx::crc32_update(0, check, cut), check + cut, 9 - cut), 0xCBF43926u);
}

TEST(Gzip, EmptyInputIsTwentyBytes)
{
    bytes gz = gzip_bytes({});
    // Ten header bytes with the timestamp low byte first, two bytes of data, then a zero CRC and a
    // zero length. The data 3, 0 is a final fixed block holding just the end-of-block code: bits
    // 1, 1, 0 and seven zeros.
    const bytes expect = {0x1F, 0x8B, 8, 0, 0x78, 0x56, 0x34, 0x12, 2, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(gz, expect);
}

TEST(Gzip, RoundTripsOfManyShapesAndSizes)
{
    // The lengths cluster around the longest match of 258 and include the 32768-byte window, where
    // mistakes by one would show.
    const std::size_t sizes[] = {1, 2, 3, 4, 257, 258, 259, 4095, 32506, 32768, 65273, 65536, 65537, 200003};
    for (int shape = 0; shape <= 6; ++shape) {
        for (std::size_t size : sizes) {
            SCOPED_TRACE("shape " + std::to_string(shape) + " size " + std::to_string(size));
            bytes input = make_shape(shape, size, static_cast<unsigned>(size));
            // Input in odd chunks, like a pipe.
            bytes gz = gzip_bytes(input, 1000 + size % 777);
            // A read size that does not divide the 4096-byte buffer moves the refill points
            // around. With 200003 bytes the compressor's own input came in reads of 1314 bytes.
            gunzip_outcome o = gunzip_bytes(gz, 4096, 333);
            ASSERT_EQ(o.result, zx::inflate_result::ok);
            ASSERT_EQ(o.out, input);
            EXPECT_EQ(o.stats.members, 1u);
        }
    }
}

TEST(Gzip, RunIsOneLiteralThenMatches)
{
    // 10000 equal bytes: one literal, then matches at distance 1 of at most 258.
    bytes gz = gzip_bytes(bytes(10000, 'q'));
    // After the literal, 9999 bytes need at least 39 matches (38 * 258 = 9804, 195 left). Header
    // and trailer take 18 bytes, so the data has fewer than 42.
    EXPECT_LT(gz.size(), 60u);
    // At distance 1 the source of a match overlaps its destination, so the decoder has to see
    // bytes it wrote moments before. A block copy of old window contents would fail here.
    EXPECT_EQ(gunzip_bytes(gz).out, bytes(10000, 'q'));
}

TEST(Gunzip, MembersFollowingEachOther)
{
    bytes a = gzip_bytes(make_shape(2, 5000, 1));
    bytes b = gzip_bytes(make_shape(1, 3000, 2));
    bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    // The input buffer is 64 bytes, so the second member's header is reached in the middle of
    // buffered data and must be read on from there.
    gunzip_outcome o = gunzip_bytes(both);
    ASSERT_EQ(o.result, zx::inflate_result::ok);
    EXPECT_EQ(o.stats.members, 2u);
    bytes expect = make_shape(2, 5000, 1);
    bytes second = make_shape(1, 3000, 2);
    expect.insert(expect.end(), second.begin(), second.end());
    EXPECT_EQ(o.out, expect);
    // Other data after a member is left alone.
    both = a;
    // The first of these bytes matches the gzip magic and the second does not, so looking at one
    // byte is not enough to decide that another member follows.
    for (unsigned char c : {0x1F, 0x00, 0x00, 0x41})
        both.push_back(c);
    EXPECT_EQ(gunzip_bytes(both).result, zx::inflate_result::ok);
}

TEST(Gunzip, DamagedTrailersAndHeaders)
{
    // The file ends with four CRC bytes and four length bytes, low byte first. Offset 8 is thus
    // the lowest CRC byte, and offset 1 with 0x80 adds 2^31 to the length of 2000.
    bytes good = gzip_bytes(make_shape(3, 2000, 9));
    struct row {
        const char* name;
        std::size_t offset_from_end; // 0: do not change
        unsigned char xor_with;
        std::size_t cut;             // bytes removed at the end
        zx::inflate_result expect;
    } rows[] = {
        {"crc byte", 8, 0x01, 0, zx::inflate_result::crc_mismatch},
        {"size byte", 1, 0x80, 0, zx::inflate_result::length_mismatch},
        {"no trailer", 0, 0, 8, zx::inflate_result::truncated},
        {"half a trailer", 0, 0, 3, zx::inflate_result::truncated},
        {"cut in the data", 0, 0, 100, zx::inflate_result::truncated},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bytes b = good;
        // Zero has to be skipped: b.size() - 0 would index one past the end.
        if (r.offset_from_end)
            b[b.size() - r.offset_from_end] ^= r.xor_with;
        b.resize(b.size() - r.cut);
        EXPECT_EQ(gunzip_bytes(b).result, r.expect);
    }
    // Header: method, and every optional field cut short.
    bytes method = good;
    // The method follows the two magic bytes. The rejected value is also reported in the
    // statistics, for a message.
    method[2] = 7;
    gunzip_outcome o = gunzip_bytes(method);
    EXPECT_EQ(o.result, zx::inflate_result::unknown_method);
    EXPECT_EQ(o.stats.method, 7u);
    // The first header stops inside the ten fixed bytes. The others set one flag each: an extra
    // field announcing 255 bytes with two present, a name and a comment without their terminating
    // zero, and one byte of a two-byte header CRC.
    const bytes short_headers[] = {
        {0x1F, 0x8B, 8, 0, 0, 0},
        {0x1F, 0x8B, 8, 0x04, 0, 0, 0, 0, 0, 3, 0xFF, 0x00, 1, 2},
        {0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 3, 'n', 'a', 'm', 'e'},
        {0x1F, 0x8B, 8, 0x10, 0, 0, 0, 0, 0, 3, 'c'},
        {0x1F, 0x8B, 8, 0x02, 0, 0, 0, 0, 0, 3, 0x11},
    };
    for (const bytes& h : short_headers)
        EXPECT_EQ(gunzip_bytes(h).result, zx::inflate_result::truncated);
}

TEST(Inflate, ResultOfEachMalformedStream)
{
    struct row {
        const char* name;
        bytes raw;
        zx::inflate_result expect;
    };
    std::vector<row> rows;
    {
        bit_writer w;
        w.put(1, 1);
        w.put(3, 2);
        rows.push_back({"block type 3", w.done(), zx::inflate_result::bad_block_type});
    }
    // NLEN must be the complement of LEN: for 5 that is 0xFFFA, as in the next row, which then
    // supplies two of its five bytes.
    rows.push_back({"stored LEN/NLEN", {0x01, 0x05, 0x00, 0x00, 0x00, 'h'}, zx::inflate_result::stored_length_mismatch});
    rows.push_back({"stored cut short", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e'}, zx::inflate_result::truncated});
    rows.push_back({"empty input", {}, zx::inflate_result::truncated});
    // An empty stored block is valid, but its final bit is clear, so the decoder goes on to look
    // for another block header.
    rows.push_back({"not final, then nothing", {0x00, 0x00, 0x00, 0xFF, 0xFF}, zx::inflate_result::truncated});
    {
        // Fixed block: literal 'a', then length 3 at distance 2: before the start.
        bit_writer w;
        w.put(1, 1);
        w.put(1, 2);
        // Fixed codes for literals 0 to 143 are 8 bits starting at 0x30, so 'a' (97) is 0x91.
        w.code(0x30 + 'a', 8);
        // The 7-bit codes start at symbol 256, so code 1 is symbol 257, length 3. Distance code 1
        // means 2, and one byte has been written so far.
        w.code(1, 7);
        w.code(1, 5);
        w.code(0, 7);
        rows.push_back({"distance before the start", w.done(), zx::inflate_result::distance_too_far});
    }
    {
        // Fixed block: length code 286 (8 bits: 11000110).
        bit_writer w;
        w.put(1, 1);
        w.put(1, 2);
        // Symbols 280 to 287 have codes from 0xC0 up. The fixed tree contains 286, but no length
        // belongs to it, so it has to be rejected after decoding.
        w.code(0xC6, 8);
        rows.push_back({"literal/length code 286", w.done(), zx::inflate_result::bad_literal_code});
    }
    {
        // Fixed block: 'a', length 3, distance code 30.
        bit_writer w;
        w.put(1, 1);
        w.put(1, 2);
        w.code(0x30 + 'a', 8);
        w.code(1, 7);
        w.code(30, 5);
        rows.push_back({"distance code 30", w.done(), zx::inflate_result::bad_distance_code});
    }
    // The counts are stored with their minimums subtracted: 287 goes out as 30 in five bits.
    // Arguments below 257, 1 and 4 would wrap around.
    auto dynamic_header = [](bit_writer& w, unsigned hlit, unsigned hdist, unsigned hclen) {
        w.put(1, 1);
        w.put(2, 2);
        w.put(hlit - 257, 5);
        w.put(hdist - 1, 5);
        w.put(hclen - 4, 4);
    };
    {
        bit_writer w;
        // The header is 17 bits, padded to three bytes. The 7 bits left cannot hold the four 3-bit
        // lengths, so the counts must be checked before those are read or the result would be
        // truncated.
        dynamic_header(w, 287, 1, 4);
        rows.push_back({"287 literal codes", w.done(), zx::inflate_result::too_many_codes});
    }
    {
        bit_writer w;
        dynamic_header(w, 257, 31, 4);
        rows.push_back({"31 distance codes", w.done(), zx::inflate_result::too_many_codes});
    }
    {
        // Code-length code with a single code of length 1: incomplete.
        bit_writer w;
        // One code of length 1 uses half of the code space. That is refused here, though the
        // distance tree may have such a code.
        dynamic_header(w, 257, 1, 4);
        w.put(1, 3); // symbol 16
        w.put(0, 3);
        w.put(0, 3);
        w.put(0, 3);
        rows.push_back({"incomplete code-length code", w.done(), zx::inflate_result::bad_code_length_code});
    }
    {
        // Code-length code over-subscribed: three codes of length 1.
        bit_writer w;
        dynamic_header(w, 257, 1, 4);
        w.put(1, 3);
        w.put(1, 3);
        w.put(1, 3);
        w.put(0, 3);
        rows.push_back({"over-subscribed code-length code", w.done(), zx::inflate_result::bad_code_length_code});
    }
    // Code-length code: symbols 16, 17, 18 and 0 of two bits each (order 16 17 18 0).
    auto four_symbol_code = [&](bit_writer& w, unsigned hlit, unsigned hdist) {
        // A count of 4 covers just the first four symbols of the order; the rest get length 0.
        // Four codes of two bits fill the code space exactly (4 * 1/4).
        dynamic_header(w, hlit, hdist, 4);
        for (int i = 0; i < 4; ++i)
            w.put(2, 3);
    };
    // The two-bit codes, in canonical order: 0 -> 00, 16 -> 01, 17 -> 10, 18 -> 11.
    {
        bit_writer w;
        four_symbol_code(w, 257, 1);
        w.code(1, 2); // 16 first: nothing to repeat
        w.put(0, 2);
        rows.push_back({"repeat with nothing before", w.done(), zx::inflate_result::bad_length_repeat});
    }
    {
        bit_writer w;
        four_symbol_code(w, 257, 1);
        w.code(3, 2); // 18: 138 zeros
        // Symbol 18 repeats 11 plus its seven extra bits, so 127 gives 138. Extra bits go least
        // significant first, hence put and not code.
        w.put(127, 7);
        w.code(3, 2); // 18: 121 zeros: 259 in all, one past 257 + 1
        w.put(110, 7);
        rows.push_back({"repeat past the count", w.done(), zx::inflate_result::bad_length_repeat});
    }
    {
        // All 258 lengths zero: no end-of-block code.
        bit_writer w;
        four_symbol_code(w, 257, 1);
        w.code(3, 2);
        w.put(127, 7); // 138
        w.code(3, 2);
        // 109 + 11 = 120 brings the total to exactly 258, so the repeat check passes and the
        // missing end-of-block code is what gets reported.
        w.put(109, 7); // 120 more: 258
        rows.push_back({"no codes at all", w.done(), zx::inflate_result::incomplete_literal_tree});
    }
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(inflate_memory(r.raw), r.expect);
    }
}

// Dynamic blocks whose code lengths come straight from a table: lengths are sent
// with a code-length code of 5 bits for every symbol 0..15 (16 symbols: complete).
bytes dynamic_block(const std::vector<unsigned>& lit_lens, const std::vector<unsigned>& dist_lens)
{
    // lit_lens needs at least 257 entries and dist_lens at least one, since the counts are sent
    // with those amounts subtracted. Every length must be 15 or less to fit its 4-bit code.
    bit_writer w;
    w.put(1, 1);
    w.put(2, 2);
    w.put(static_cast<unsigned>(lit_lens.size()) - 257, 5);
    w.put(static_cast<unsigned>(dist_lens.size()) - 1, 5);
    w.put(19 - 4, 4);
    // Order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1 15: 0 for 16-18, 4 for 0..15.
    for (int i = 0; i < 19; ++i)
        w.put(i < 3 ? 0 : 4, 3);
    for (unsigned l : lit_lens)
        w.code(l, 4); // symbol l has the 4-bit canonical code l
    for (unsigned l : dist_lens)
        w.code(l, 4);
    return w.done();
}

TEST(Inflate, CodesThatAreIncompleteOrOversubscribed)
{
    std::vector<unsigned> lit(257, 0);
    lit[256] = 1;
    // In canonical order 'a' gets code 0 and end-of-block code 1. The description takes 1106 bits
    // with one distance length, leaving six padding zeros: a decoder that accepts the trees reads
    // them as 'a' and then runs out. Truncated therefore means accepted.
    lit['a'] = 1;
    // A complete literal code of two codes, and distance codes of each shape.
    struct row {
        const char* name;
        std::vector<unsigned> lit;
        std::vector<unsigned> dist;
        zx::inflate_result expect;
    } rows[] = {
        {"no distance codes", lit, {0}, zx::inflate_result::truncated},
        {"one distance code of one bit", lit, {1}, zx::inflate_result::truncated},
        {"incomplete distance code", lit, {2, 2, 2}, zx::inflate_result::incomplete_distance_tree},
        {"over-subscribed distance code", lit, {1, 1, 1}, zx::inflate_result::oversubscribed_code},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(inflate_memory(dynamic_block(r.lit, r.dist)), r.expect);
    }
    std::vector<unsigned> only_eob(257, 0);
    only_eob[256] = 1;
    // A lone end-of-block code of one bit, then that code (0): an empty final block.
    // The bits after the description are zero padding: the end-of-block code 0.
    EXPECT_EQ(inflate_memory(dynamic_block(only_eob, {0})), zx::inflate_result::ok);
    std::vector<unsigned> three(257, 0);
    // Three codes of two bits fill three quarters of the code space. Unlike the lone one-bit code
    // above, that is refused.
    three[256] = 2;
    three['a'] = 2;
    three['b'] = 2;
    EXPECT_EQ(inflate_memory(dynamic_block(three, {1})), zx::inflate_result::incomplete_literal_tree);
    std::vector<unsigned> no_eob(257, 0);
    // These two codes are complete, but without symbol 256 the block could never end, and the same
    // result covers that.
    no_eob['a'] = 1;
    no_eob['b'] = 1;
    EXPECT_EQ(inflate_memory(dynamic_block(no_eob, {1})), zx::inflate_result::incomplete_literal_tree);
}

TEST(Inflate, WriteFailureIsReported)
{
    bytes gz = gzip_bytes(make_shape(1, 100000, 3));
    // The compressor writes no optional header fields, so the deflate data lies between the
    // 10-byte header and the 8-byte trailer.
    bytes raw(gz.begin() + 10, gz.end() - 8);
    zx::inflate_input in;
    zx::inflate_input_init(in, raw, nullptr, nullptr);
    // The caller reads errno after the decoder returns, so nothing on the way out of a failed
    // write may overwrite it.
    zx::inflate_output out{[](void*, const unsigned char*, std::size_t) {
                               errno = ENOSPC;
                               return false;
                           },
                           nullptr};
    std::uint32_t crc;
    std::uint64_t n;
    EXPECT_EQ(zx::inflate_raw(in, out, &crc, &n), zx::inflate_result::write_failed);
    EXPECT_EQ(errno, ENOSPC);
}

// LZW: a tiny encoder of 9-bit codes without table growth beyond what is used.
bytes lzw_codes(unsigned header, const std::vector<unsigned>& codes)
{
    // Nine bits per code is right while the decoder's table stays below 512 entries; longer lists
    // would need wider codes.
    bit_writer w;
    for (unsigned c : codes)
        w.put(c, 9);
    // The stream starts at the flag byte, without magic. Its low five bits are the maximum code
    // width and 0x80 is block mode, so 0x90 is block mode with 16 bits.
    bytes b = {static_cast<unsigned char>(header)};
    bytes body = w.done();
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

struct lzw_outcome {
    zx::lzw_result result;
    bytes out;
    zx::lzw_detail detail;
};

lzw_outcome lzw_decode(const bytes& stream)
{
    lzw_outcome o{};
    // Reads of five bytes make the 9-bit codes straddle refills.
    memory_source src{&stream, 0, 5};
    struct both {
        memory_source* src;
        bytes* out;
    } ctx{&src, &o.out};
    zx::lzw_io io{[](void* c, unsigned char* b, std::size_t n) { return read_memory(static_cast<both*>(c)->src, b, n); },
                  [](void* c, const unsigned char* d, std::size_t n) { return write_memory(static_cast<both*>(c)->out, d, n); },
                  &ctx};
    o.result = zx::uncompress(io, o.detail);
    return o;
}

TEST(Lzw, DecodesCodesAndTheKwKwKCase)
{
    // "abababa": a b 257(ab) 259(aba: the code being defined).
    lzw_outcome o = lzw_decode(lzw_codes(0x90, {'a', 'b', 257, 259}));
    // The four codes take 36 bits of five bytes. The four padding bits are too few for another
    // code and must be ignored, not reported as damage.
    ASSERT_EQ(o.result, zx::lzw_result::ok);
    // Code 257 prints "ab" and defines 258 as "ba". Code 259 is not in the table yet: it is the
    // previous string plus its own first character, "ab" + "a".
    EXPECT_EQ(std::string(o.out.begin(), o.out.end()), "abababa");
    // Without block mode the first new code is 256.
    o = lzw_decode(lzw_codes(0x10, {'x', 'y', 256}));
    ASSERT_EQ(o.result, zx::lzw_result::ok);
    EXPECT_EQ(std::string(o.out.begin(), o.out.end()), "xyxy");
}

TEST(Lzw, ResultOfEachMalformedStream)
{
    struct row {
        const char* name;
        bytes stream;
        zx::lzw_result expect;
    } rows[] = {
        {"no header", {}, zx::lzw_result::truncated},
        {"17 bits", {0x91, 0, 0}, zx::lzw_result::too_many_bits},
        {"31 bits", {0x9F}, zx::lzw_result::too_many_bits},
        {"first code 256 or more", lzw_codes(0x90, {300}), zx::lzw_result::corrupt},
        {"first code CLEAR", lzw_codes(0x90, {256}), zx::lzw_result::corrupt},
        {"code above the next free one", lzw_codes(0x90, {'a', 'b', 300}), zx::lzw_result::corrupt},
        {"header only", {0x90}, zx::lzw_result::ok},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        lzw_outcome o = lzw_decode(r.stream);
        EXPECT_EQ(o.result, r.expect);
    }
    lzw_outcome o = lzw_decode(lzw_codes(0x90, {'a', 'b', 300}));
    // The detail is filled in for failures too. With 9-bit codes throughout, the reported bit
    // position must fall on a code boundary.
    EXPECT_EQ(o.detail.posbits % 9, 0);
    EXPECT_EQ(lzw_decode({0x91}).detail.max_bits, 17u);
}

} // namespace

// The deflate decoder (RFC 1951) with the gzip header and trailer around it (RFC 1952):
// two-level lookup tables for the Huffman codes, a 32 KiB output window, and a bound
// check on every table index, distance and input byte.
#include "compress/inflate.h"

#include <cerrno>
#include <cstring>

#include "compress/crc32.h"
#include "compress/deflate_tables.h"

namespace zx {

void inflate_input_init(inflate_input& in, std::span<unsigned char> buffer,
                        long (*read)(void*, unsigned char*, std::size_t), void* context)
{
    in.read = read;
    in.context = context;
    in.buffer = buffer;
    in.pos = 0;
    in.end = read ? 0 : buffer.size();
    in.bit_buf = 0;
    in.bit_count = 0;
    in.at_end = false;
    in.read_failed = false;
    in.saved_errno = 0;
}

namespace {

using namespace zx::deflate;

constexpr unsigned WINDOW_BYTES = 32768;
constexpr unsigned WINDOW_MASK = WINDOW_BYTES - 1;

// Table entries: value << 16 | kind | bits. For a symbol, bits is the length of its code
// (beyond the first level in a second-level table); for a link, bits is the index width
// of the second-level table at `value`.
constexpr std::uint32_t ENTRY_LINK = 0x100;
constexpr std::uint32_t ENTRY_INVALID = 0x200;

// Table sizes that every complete code fits in (the first level plus the largest set of
// second-level tables such a code can need).
constexpr unsigned LITERAL_ROOT = 9;
constexpr unsigned DISTANCE_ROOT = 6;
constexpr unsigned CODE_LENGTH_ROOT = 7;
constexpr unsigned LITERAL_TABLE = 852;
constexpr unsigned DISTANCE_TABLE = 592;
constexpr unsigned CODE_LENGTH_TABLE = 1u << CODE_LENGTH_ROOT;

enum class build_result { complete, incomplete, oversubscribed };

struct code_shape {
    unsigned total;   // codes with a non-zero length
    unsigned count1;  // codes of length 1
};

// Checks the code lengths of RFC 1951 section 3.2.2 (is there room for every code, is
// every bit pattern used) and counts them.
build_result check_lengths(const std::uint8_t* lens, unsigned n, std::uint16_t* count, code_shape& shape)
{
    for (unsigned len = 0; len <= max_code_bits; ++len)
        count[len] = 0;
    for (unsigned i = 0; i < n; ++i)
        ++count[lens[i]];
    count[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= max_code_bits; ++len) {
        left <<= 1;
        left -= count[len];
        if (left < 0)
            return build_result::oversubscribed;
    }
    shape.total = 0;
    for (unsigned len = 1; len <= max_code_bits; ++len)
        shape.total += count[len];
    shape.count1 = count[1];
    return left > 0 ? build_result::incomplete : build_result::complete;
}

unsigned reverse_bits(unsigned code, unsigned length)
{
    unsigned r = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1)
        r = (r << 1) | (code & 1);
    return r;
}

// Fills `table` for the lengths, which check_lengths found complete or nearly empty.
// Returns false if the code needs more room than the table has (not for valid codes).
bool build_table(const std::uint8_t* lens, unsigned n, const std::uint16_t* count, unsigned root,
                 std::uint32_t* table, unsigned table_size)
{
    std::uint16_t offs[max_code_bits + 2];
    std::uint16_t sorted[288];
    std::uint16_t remaining[max_code_bits + 1];
    offs[1] = 0;
    for (unsigned len = 1; len <= max_code_bits; ++len)
        offs[len + 1] = static_cast<std::uint16_t>(offs[len] + count[len]);
    for (unsigned sym = 0; sym < n; ++sym)
        if (lens[sym] != 0)
            sorted[offs[lens[sym]]++] = static_cast<std::uint16_t>(sym);
    for (unsigned len = 0; len <= max_code_bits; ++len)
        remaining[len] = count[len];

    const unsigned root_size = 1u << root;
    for (unsigned i = 0; i < root_size; ++i)
        table[i] = ENTRY_INVALID;
    unsigned next_free = root_size;
    unsigned cur_prefix = ~0u;
    unsigned sub_base = 0;
    unsigned sub_bits = 0;
    unsigned code = 0; // the canonical code, most significant bit first
    unsigned idx = 0;
    for (unsigned len = 1; len <= max_code_bits; ++len, code <<= 1) {
        for (unsigned k = 0; k < count[len]; ++k, ++code) {
            std::uint32_t sym = sorted[idx++];
            unsigned rev = reverse_bits(code, len); // bits arrive least significant first
            if (len <= root) {
                for (unsigned i = rev; i < root_size; i += 1u << len)
                    table[i] = sym << 16 | len;
            } else {
                unsigned prefix = rev & (root_size - 1);
                if (prefix != cur_prefix) {
                    // The smallest second-level table the codes left with this prefix fill.
                    unsigned curr = len - root;
                    int left = 1 << curr;
                    while (curr + root < max_code_bits) {
                        left -= remaining[curr + root];
                        if (left <= 0)
                            break;
                        ++curr;
                        left <<= 1;
                    }
                    sub_bits = curr;
                    sub_base = next_free;
                    next_free += 1u << sub_bits;
                    if (next_free > table_size)
                        return false;
                    for (unsigned i = 0; i < (1u << sub_bits); ++i)
                        table[sub_base + i] = ENTRY_INVALID;
                    table[prefix] = static_cast<std::uint32_t>(sub_base) << 16 | ENTRY_LINK | sub_bits;
                    cur_prefix = prefix;
                }
                for (unsigned i = rev >> root; i < (1u << sub_bits); i += 1u << (len - root))
                    table[sub_base + i] = sym << 16 | (len - root);
            }
            --remaining[len];
        }
    }
    return true;
}

struct inflate_state {
    // Eight bytes of slack take the last word of a match copy at the window's end.
    unsigned char window[WINDOW_BYTES + 8];
    unsigned wpos;          // next free byte of the window
    std::uint64_t flushed;  // bytes of this stream handed out before the window's
    std::uint32_t crc;
    const inflate_output* out;
    std::uint32_t literal_table[LITERAL_TABLE];
    std::uint32_t distance_table[DISTANCE_TABLE];
    std::uint32_t code_length_table[CODE_LENGTH_TABLE];
    unsigned literal_root;
    unsigned distance_root;
    std::uint8_t lens[288 + 32];
};

// ---- bit input ---------------------------------------------------------------------

bool refill(inflate_input& in)
{
    if (in.pos < in.end)
        return true;
    if (!in.read)
        in.at_end = true;
    if (in.at_end)
        return false;
    long n = in.read(in.context, in.buffer.data(), in.buffer.size());
    if (n <= 0) {
        if (n < 0) {
            in.read_failed = true;
            in.saved_errno = errno;
        }
        in.at_end = true;
        return false;
    }
    in.pos = 0;
    in.end = static_cast<std::size_t>(n);
    return true;
}

// The most bits fill can be asked for: the bit buffer less one byte.
constexpr unsigned FILL_BITS = sizeof(std::size_t) * 8 - 7;

// Tops the bit buffer up to `want` bits (at most FILL_BITS) as far as the input goes.
[[gnu::always_inline]] inline void fill(inflate_input& in, unsigned want)
{
    while (in.bit_count < want) {
        if (in.pos >= in.end && !refill(in))
            return;
        in.bit_buf |= static_cast<std::size_t>(in.buffer[in.pos++]) << in.bit_count;
        in.bit_count += 8;
    }
}

[[gnu::always_inline]] inline void drop(inflate_input& in, unsigned n)
{
    in.bit_buf >>= n;
    in.bit_count -= n;
}

inflate_result end_of_input(const inflate_input& in)
{
    if (in.read_failed) {
        errno = in.saved_errno;
        return inflate_result::read_failed;
    }
    return inflate_result::truncated;
}

// Takes n (at most 16) bits into *value.
[[gnu::always_inline]] inline bool take_bits(inflate_input& in, unsigned n, unsigned* value)
{
    fill(in, n);
    if (in.bit_count < n)
        return false;
    *value = in.bit_buf & ((1u << n) - 1);
    drop(in, n);
    return true;
}

enum : int { DECODE_TRUNCATED = -1, DECODE_INVALID = -2 };

// One symbol through a two-level table; the caller has filled at least 15 bits where
// the input has them.
[[gnu::always_inline]] inline int decode_symbol(inflate_input& in, const std::uint32_t* table, unsigned root)
{
    std::uint32_t e = table[in.bit_buf & ((1u << root) - 1)];
    unsigned used = 0;
    unsigned looked_at = root; // the bits the lookup depended on
    if (e & ENTRY_LINK) {
        used = root;
        looked_at = root + (e & 0xFF);
        e = table[(e >> 16) + ((in.bit_buf >> root) & ((1u << (e & 0xFF)) - 1))];
    }
    if (e & ENTRY_INVALID)
        return in.bit_count < looked_at ? DECODE_TRUNCATED : DECODE_INVALID;
    unsigned n = used + (e & 0xFF);
    if (n > in.bit_count)
        return DECODE_TRUNCATED;
    drop(in, n);
    return static_cast<int>(e >> 16);
}

// ---- output window -----------------------------------------------------------------

bool flush_window(inflate_state& st)
{
    if (st.wpos == 0)
        return true;
    st.crc = crc32_update(st.crc, st.window, st.wpos);
    bool ok = st.out->write(st.out->context, st.window, st.wpos);
    st.flushed += st.wpos;
    st.wpos = 0;
    return ok;
}

[[gnu::always_inline]] inline bool put_byte(inflate_state& st, unsigned char c)
{
    st.window[st.wpos++] = c;
    if (st.wpos == WINDOW_BYTES)
        return flush_window(st);
    return true;
}

// Copies `len` bytes from `dist` back; the caller has checked dist against the output.
bool copy_match(inflate_state& st, unsigned len, unsigned dist)
{
    unsigned src = (st.wpos - dist) & WINDOW_MASK;
    while (len) {
        unsigned n = len;
        unsigned room = WINDOW_BYTES - (src > st.wpos ? src : st.wpos);
        if (n > room)
            n = room;
        unsigned char* d = st.window + st.wpos;
        const unsigned char* p = st.window + src;
        if (dist >= n) {
            std::memcpy(d, p, n);
        } else {
            for (unsigned i = 0; i < n; ++i)
                d[i] = p[i];
        }
        st.wpos += n;
        src = (src + n) & WINDOW_MASK;
        len -= n;
        if (st.wpos == WINDOW_BYTES && !flush_window(st))
            return false;
    }
    return true;
}

// ---- blocks ------------------------------------------------------------------------

// A stored block (RFC 1951 section 3.2.4): LEN, NLEN and the bytes.
inflate_result stored_block(inflate_input& in, inflate_state& st)
{
    drop(in, in.bit_count & 7);
    unsigned char header[4];
    for (auto& b : header) {
        int c = inflate_next_byte(in);
        if (c < 0)
            return end_of_input(in);
        b = static_cast<unsigned char>(c);
    }
    unsigned len = header[0] | header[1] << 8;
    unsigned nlen = header[2] | header[3] << 8;
    if (len != (~nlen & 0xFFFF))
        return inflate_result::stored_length_mismatch;
    // Whole bytes the bit buffer took ahead come first.
    for (; len && in.bit_count >= 8; --len)
        if (!put_byte(st, static_cast<unsigned char>(inflate_next_byte(in))))
            return inflate_result::write_failed;
    while (len) {
        if (in.pos >= in.end && !refill(in))
            return end_of_input(in);
        unsigned n = len;
        if (n > in.end - in.pos)
            n = static_cast<unsigned>(in.end - in.pos);
        if (n > WINDOW_BYTES - st.wpos)
            n = WINDOW_BYTES - st.wpos;
        std::memcpy(st.window + st.wpos, in.buffer.data() + in.pos, n);
        in.pos += n;
        st.wpos += n;
        len -= n;
        if (st.wpos == WINDOW_BYTES && !flush_window(st))
            return inflate_result::write_failed;
    }
    return inflate_result::ok;
}

// Input bytes the fast loop needs at the start of a symbol: its refills take at most
// nine (a 32-bit host refills three times per match, a 64-bit host once).
constexpr std::size_t FAST_INPUT = 16;

// The symbols of a block while FAST_INPUT bytes of input are left and the window has
// room for a longest match: no end-of-input or window checks per symbol. Returns true
// when the block ended or failed (*result), false when the careful loop must go on.
bool fast_codes(inflate_input& in, inflate_state& st, inflate_result* result)
{
    const std::uint32_t* lt = st.literal_table;
    const std::uint32_t* dt = st.distance_table;
    const unsigned lroot = st.literal_root;
    const unsigned droot = st.distance_root;
    const unsigned char* buf = in.buffer.data();
    std::size_t pos = in.pos;
    const std::size_t end = in.end;
    std::size_t bits = in.bit_buf;
    unsigned count = in.bit_count;
    unsigned char* const window = st.window;
    unsigned wpos = st.wpos;
    auto refill = [&]() __attribute__((always_inline)) {
        while (count < FILL_BITS) {
            bits |= static_cast<std::size_t>(buf[pos++]) << count;
            count += 8;
        }
    };
    auto lookup = [&](const std::uint32_t* table, unsigned root) __attribute__((always_inline)) {
        std::uint32_t e = table[bits & ((1u << root) - 1)];
        if (e & ENTRY_LINK) {
            bits >>= root;
            count -= root;
            e = table[(e >> 16) + (bits & ((1u << (e & 0xFF)) - 1))];
        }
        return e;
    };
    bool done = false;
    inflate_result r = inflate_result::ok;
    while (end - pos >= FAST_INPUT && wpos + 258 <= WINDOW_BYTES) {
        refill();
        std::uint32_t e = lookup(lt, lroot);
        if (e & ENTRY_INVALID) {
            r = inflate_result::bad_literal_code;
            done = true;
            break;
        }
        bits >>= e & 0xFF;
        count -= e & 0xFF;
        unsigned sym = e >> 16;
        if (sym < 256) {
            window[wpos++] = static_cast<unsigned char>(sym);
            continue;
        }
        if (sym == end_of_block) {
            done = true;
            break;
        }
        sym -= 257;
        if (sym >= length_codes) {
            r = inflate_result::bad_literal_code;
            done = true;
            break;
        }
        unsigned len = length_base[sym] + static_cast<unsigned>(bits & ((1u << length_extra[sym]) - 1));
        bits >>= length_extra[sym];
        count -= length_extra[sym];
        if (count < max_code_bits)
            refill();
        e = lookup(dt, droot);
        unsigned dsym = e >> 16;
        if ((e & ENTRY_INVALID) || dsym >= distance_codes) {
            r = inflate_result::bad_distance_code;
            done = true;
            break;
        }
        bits >>= e & 0xFF;
        count -= e & 0xFF;
        unsigned xbits = distance_extra[dsym];
        if (count < xbits)
            refill();
        unsigned dist = distance_base[dsym] + static_cast<unsigned>(bits & ((1u << xbits) - 1));
        bits >>= xbits;
        count -= xbits;
        if (dist > st.flushed + wpos) {
            r = inflate_result::distance_too_far;
            done = true;
            break;
        }
        // The source either lies before the write position, or (after the window
        // wrapped) after it; either way it is copied forwards, byte by byte where it
        // overlaps the destination within eight bytes. Never past the match: the
        // bytes after it are history that a later match may use.
        unsigned src = dist <= wpos ? wpos - dist : wpos + WINDOW_BYTES - dist;
        if (src + len <= WINDOW_BYTES) {
            unsigned char* d = window + wpos;
            const unsigned char* p = window + src;
            unsigned gap = dist <= wpos ? dist : WINDOW_BYTES - dist;
            wpos += len;
            if (gap >= 8 && dist <= wpos - len) {
                // Whole words, the last one past the match: the bytes it covers there
                // are put back, and the source never reaches them.
                unsigned char after[8];
                std::memcpy(after, d + len, 8);
                for (unsigned i = 0; i < len; i += 8)
                    std::memcpy(d + i, p + i, 8);
                std::memcpy(d + len, after, 8);
                continue;
            }
            unsigned i = 0;
            if (gap >= 8)
                for (; i + 8 <= len; i += 8)
                    std::memcpy(d + i, p + i, 8);
            for (; i < len; ++i)
                d[i] = p[i];
            continue;
        }
        st.wpos = wpos;
        bool ok = copy_match(st, len, dist);
        wpos = st.wpos;
        if (!ok) {
            r = inflate_result::write_failed;
            done = true;
            break;
        }
    }
    in.pos = pos;
    in.bit_buf = bits;
    in.bit_count = count;
    st.wpos = wpos;
    *result = r;
    return done;
}

// The symbols of a block up to its end code (RFC 1951 section 3.2.5).
inflate_result inflate_codes(inflate_input& in, inflate_state& st)
{
    const std::uint32_t* lt = st.literal_table;
    const std::uint32_t* dt = st.distance_table;
    const unsigned lroot = st.literal_root;
    const unsigned droot = st.distance_root;
    for (;;) {
        if (st.wpos == WINDOW_BYTES && !flush_window(st))
            return inflate_result::write_failed;
        if (in.end - in.pos >= FAST_INPUT && st.wpos + 258 <= WINDOW_BYTES) {
            inflate_result r;
            if (fast_codes(in, st, &r))
                return r;
            continue;
        }
        // A length with its extra bits and a distance with its extra bits take at most
        // 48 bits: one fill covers them on a 64-bit host.
        fill(in, FILL_BITS);
        int sym = decode_symbol(in, lt, lroot);
        if (sym < 0)
            return sym == DECODE_TRUNCATED ? end_of_input(in) : inflate_result::bad_literal_code;
        if (sym < 256) {
            if (!put_byte(st, static_cast<unsigned char>(sym)))
                return inflate_result::write_failed;
            continue;
        }
        if (sym == end_of_block)
            return inflate_result::ok;
        sym -= 257;
        if (sym >= length_codes)
            return inflate_result::bad_literal_code;
        unsigned extra;
        if (!take_bits(in, length_extra[sym], &extra))
            return end_of_input(in);
        unsigned len = length_base[sym] + extra;
        if (in.bit_count < max_code_bits)
            fill(in, FILL_BITS);
        int dsym = decode_symbol(in, dt, droot);
        if (dsym < 0)
            return dsym == DECODE_TRUNCATED ? end_of_input(in) : inflate_result::bad_distance_code;
        if (dsym >= distance_codes)
            return inflate_result::bad_distance_code;
        if (!take_bits(in, distance_extra[dsym], &extra))
            return end_of_input(in);
        unsigned dist = distance_base[dsym] + extra;
        if (dist > st.flushed + st.wpos)
            return inflate_result::distance_too_far;
        if (!copy_match(st, len, dist))
            return inflate_result::write_failed;
    }
}

// The fixed codes of RFC 1951 section 3.2.6.
void build_fixed_tables(inflate_state& st)
{
    std::uint16_t count[max_code_bits + 1];
    code_shape shape;
    for (unsigned i = 0; i < 288; ++i)
        st.lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    (void)check_lengths(st.lens, 288, count, shape);
    (void)build_table(st.lens, 288, count, LITERAL_ROOT, st.literal_table, LITERAL_TABLE);
    // 30 codes of 5 bits leave two patterns unused; they decode as invalid.
    for (unsigned i = 0; i < 30; ++i)
        st.lens[i] = 5;
    (void)check_lengths(st.lens, 30, count, shape);
    (void)build_table(st.lens, 30, count, 5, st.distance_table, DISTANCE_TABLE);
    st.literal_root = LITERAL_ROOT;
    st.distance_root = 5;
}

// The code descriptions of a dynamic block (RFC 1951 section 3.2.7).
inflate_result dynamic_tables(inflate_input& in, inflate_state& st)
{
    unsigned hlit, hdist, hclen;
    if (!take_bits(in, 5, &hlit) || !take_bits(in, 5, &hdist) || !take_bits(in, 4, &hclen))
        return end_of_input(in);
    hlit += 257;
    hdist += 1;
    hclen += 4;
    if (hlit > literal_codes || hdist > distance_codes)
        return inflate_result::too_many_codes;

    std::uint8_t cl_lens[bit_length_codes] = {};
    for (unsigned i = 0; i < hclen; ++i) {
        unsigned v;
        if (!take_bits(in, 3, &v))
            return end_of_input(in);
        cl_lens[bit_length_order[i]] = static_cast<std::uint8_t>(v);
    }
    std::uint16_t count[max_code_bits + 1];
    code_shape shape;
    if (check_lengths(cl_lens, bit_length_codes, count, shape) != build_result::complete)
        return inflate_result::bad_code_length_code;
    (void)build_table(cl_lens, bit_length_codes, count, CODE_LENGTH_ROOT, st.code_length_table,
                      CODE_LENGTH_TABLE);

    const unsigned total = hlit + hdist;
    unsigned i = 0;
    while (i < total) {
        fill(in, max_code_bits);
        int sym = decode_symbol(in, st.code_length_table, CODE_LENGTH_ROOT);
        if (sym < 0)
            return end_of_input(in); // the code is complete: only the input can run out
        if (sym < 16) {
            st.lens[i++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        unsigned repeat;
        std::uint8_t value = 0;
        unsigned v;
        if (sym == 16) {
            if (i == 0)
                return inflate_result::bad_length_repeat;
            value = st.lens[i - 1];
            if (!take_bits(in, 2, &v))
                return end_of_input(in);
            repeat = 3 + v;
        } else if (sym == 17) {
            if (!take_bits(in, 3, &v))
                return end_of_input(in);
            repeat = 3 + v;
        } else {
            if (!take_bits(in, 7, &v))
                return end_of_input(in);
            repeat = 11 + v;
        }
        if (i + repeat > total)
            return inflate_result::bad_length_repeat;
        while (repeat--)
            st.lens[i++] = value;
    }

    // Literal/length code: complete, or a lone code of one bit.
    build_result r = check_lengths(st.lens, hlit, count, shape);
    if (r == build_result::oversubscribed)
        return inflate_result::oversubscribed_code;
    if (st.lens[end_of_block] == 0 ||
        (r == build_result::incomplete && !(shape.total == 1 && shape.count1 == 1)))
        return inflate_result::incomplete_literal_tree;
    if (!build_table(st.lens, hlit, count, LITERAL_ROOT, st.literal_table, LITERAL_TABLE))
        return inflate_result::oversubscribed_code;

    // Distance code: complete, a lone code of one bit, or none at all (only literals).
    r = check_lengths(st.lens + hlit, hdist, count, shape);
    if (r == build_result::oversubscribed)
        return inflate_result::oversubscribed_code;
    if (r == build_result::incomplete && shape.total != 0 && !(shape.total == 1 && shape.count1 == 1))
        return inflate_result::incomplete_distance_tree;
    if (!build_table(st.lens + hlit, hdist, count, DISTANCE_ROOT, st.distance_table, DISTANCE_TABLE))
        return inflate_result::oversubscribed_code;
    st.literal_root = LITERAL_ROOT;
    st.distance_root = DISTANCE_ROOT;
    return inflate_result::ok;
}

inflate_result inflate_blocks(inflate_input& in, inflate_state& st)
{
    bool fixed_ready = false;
    for (;;) {
        unsigned final_block, type;
        if (!take_bits(in, 1, &final_block) || !take_bits(in, 2, &type))
            return end_of_input(in);
        inflate_result r;
        switch (type) {
        case 0:
            r = stored_block(in, st);
            break;
        case 1:
            if (!fixed_ready)
                build_fixed_tables(st);
            fixed_ready = true;
            r = inflate_codes(in, st);
            break;
        case 2:
            fixed_ready = false;
            r = dynamic_tables(in, st);
            if (r == inflate_result::ok)
                r = inflate_codes(in, st);
            break;
        default:
            return inflate_result::bad_block_type;
        }
        if (r != inflate_result::ok)
            return r;
        if (final_block)
            return flush_window(st) ? inflate_result::ok : inflate_result::write_failed;
    }
}

} // namespace

int inflate_next_byte(inflate_input& in)
{
    if (in.bit_count >= 8) {
        int c = static_cast<int>(in.bit_buf & 0xFF);
        drop(in, 8);
        return c;
    }
    in.bit_buf = 0;
    in.bit_count = 0;
    if (in.pos >= in.end && !refill(in))
        return -1;
    return in.buffer[in.pos++];
}

inflate_result check_header_gzip(inflate_input& in, unsigned* method)
{
    // RFC 1952 section 2.3: CM, FLG, MTIME (4), XFL, OS.
    unsigned char head[8];
    for (auto& b : head) {
        int c = inflate_next_byte(in);
        if (c < 0)
            return end_of_input(in);
        b = static_cast<unsigned char>(c);
    }
    *method = head[0];
    if (head[0] != 8)
        return inflate_result::unknown_method;
    unsigned flags = head[1];
    if (flags & 0x04) { // FEXTRA: XLEN, then that many bytes
        int lo = inflate_next_byte(in);
        int hi = inflate_next_byte(in);
        if (hi < 0)
            return end_of_input(in);
        for (unsigned n = static_cast<unsigned>(lo | hi << 8); n; --n)
            if (inflate_next_byte(in) < 0)
                return end_of_input(in);
    }
    for (unsigned field : {0x08u, 0x10u}) { // FNAME, FCOMMENT: zero-terminated
        if (!(flags & field))
            continue;
        int c;
        do
            c = inflate_next_byte(in);
        while (c > 0);
        if (c < 0)
            return end_of_input(in);
    }
    if (flags & 0x02) { // FHCRC
        inflate_next_byte(in);
        if (inflate_next_byte(in) < 0)
            return end_of_input(in);
    }
    return inflate_result::ok;
}

inflate_result inflate_raw(inflate_input& in, const inflate_output& out, std::uint32_t* crc,
                           std::uint64_t* bytes_out)
{
    inflate_state st;
    st.wpos = 0;
    st.flushed = 0;
    st.crc = 0;
    st.out = &out;
    inflate_result r = inflate_blocks(in, st);
    *crc = st.crc;
    *bytes_out = st.flushed + st.wpos;
    if (r == inflate_result::write_failed && errno == 0)
        errno = EIO;
    return r;
}

inflate_result inflate_gunzip(inflate_input& in, const inflate_output& out, inflate_stats& stats)
{
    std::uint64_t produced = 0;
    inflate_result r = inflate_raw(in, out, &stats.crc, &produced);
    stats.bytes_out += produced;
    if (r != inflate_result::ok)
        return r;
    // RFC 1952 section 2.3.1: CRC32 and ISIZE, little-endian, at a byte boundary.
    drop(in, in.bit_count & 7);
    unsigned char trailer[8];
    for (auto& b : trailer) {
        int c = inflate_next_byte(in);
        if (c < 0)
            return end_of_input(in);
        b = static_cast<unsigned char>(c);
    }
    std::uint32_t crc = trailer[0] | trailer[1] << 8 | trailer[2] << 16 | static_cast<std::uint32_t>(trailer[3]) << 24;
    std::uint32_t size = trailer[4] | trailer[5] << 8 | trailer[6] << 16 | static_cast<std::uint32_t>(trailer[7]) << 24;
    if (crc != stats.crc)
        return inflate_result::crc_mismatch;
    if (size != static_cast<std::uint32_t>(produced))
        return inflate_result::length_mismatch;
    ++stats.members;
    return inflate_result::ok;
}

inflate_result gunzip_members(inflate_input& in, const inflate_output& out, inflate_stats& stats)
{
    stats.crc = 0;
    stats.bytes_out = 0;
    stats.method = 0;
    stats.members = 0;
    for (;;) {
        inflate_result r = check_header_gzip(in, &stats.method);
        if (r == inflate_result::ok)
            r = inflate_gunzip(in, out, stats);
        if (r != inflate_result::ok)
            return r;
        // Members may follow one another (RFC 1952 section 2.2); anything else after a
        // member is not ours to read.
        int c = inflate_next_byte(in);
        if (c != 0x1F || inflate_next_byte(in) != 0x8B)
            return in.read_failed ? end_of_input(in) : inflate_result::ok;
    }
}

} // namespace zx

// The deflate compressor behind gzip: a 64 KiB sliding window searched through hash
// chains by a lazy matcher, symbols collected per block, and each block sent stored,
// with the fixed codes or with its own Huffman codes, whichever is smallest (RFC 1951).
#include "compress/deflate.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "common/xfuncs.h"
#include "compress/crc32.h"
#include "compress/deflate_tables.h"

namespace zx {

namespace {

using namespace zx::deflate;

// Window and matcher (the small-memory set: 8192 hash heads, 8 KiB symbol buffers).
constexpr unsigned WINDOW_HALF = 32768;
constexpr unsigned WINDOW_BYTES = 2 * WINDOW_HALF;
constexpr unsigned WINDOW_MASK = WINDOW_HALF - 1;
constexpr unsigned SHORTEST_MATCH = 3;
constexpr unsigned LONGEST_MATCH = 258;
constexpr unsigned LOOKAHEAD_MIN = LONGEST_MATCH + SHORTEST_MATCH + 1;
constexpr unsigned FARTHEST_DISTANCE = WINDOW_HALF - LOOKAHEAD_MIN;
constexpr unsigned SHORT_MATCH_LIMIT = 4096;
constexpr unsigned HASH_HEADS = 8192;
constexpr unsigned HASH_MASK = HASH_HEADS - 1;
constexpr unsigned HASH_SHIFT = 5;
constexpr unsigned LITERAL_SLOTS = 8192;
constexpr unsigned DISTANCE_SLOTS = 8192;
constexpr unsigned OUT_BUFFER_BYTES = 8192;
constexpr unsigned GOOD_LENGTH = 32;
constexpr unsigned LAZY_LIMIT = 258;
constexpr unsigned NICE_LENGTH = 258;
constexpr unsigned CHAIN_LIMIT = 4096;

// Huffman trees: leaves first, then the internal nodes the builder makes.
constexpr int LITERALS = 256;
constexpr int HEAP_SIZE = 2 * literal_codes + 1;
constexpr int MAX_BIT_LENGTH_BITS = 7;
constexpr int STORED_BLOCK = 0;
constexpr int FIXED_BLOCK = 1;
constexpr int DYNAMIC_BLOCK = 2;
constexpr int REPEAT_3_6 = 16;
constexpr int ZEROS_3_10 = 17;
constexpr int ZEROS_11_138 = 18;

// Match length - 3 to its length code (0..28), distance - 1 to its distance code.
struct code_maps {
    std::uint8_t length_code[256];
    std::uint8_t distance_code[512]; // first 256 for distances up to 256, then per 128
};

consteval code_maps make_code_maps()
{
    code_maps m{};
    int length = 0;
    for (int code = 0; code < length_codes - 1; ++code)
        for (int n = 0; n < (1 << length_extra[code]); ++n)
            m.length_code[length++] = static_cast<std::uint8_t>(code);
    // Length 258 has its own code although 227 + 31 would reach it too.
    m.length_code[255] = length_codes - 1;
    int distance = 0;
    int code = 0;
    for (; code < 16; ++code)
        for (int n = 0; n < (1 << distance_extra[code]); ++n)
            m.distance_code[distance++] = static_cast<std::uint8_t>(code);
    distance >>= 7;
    for (; code < distance_codes; ++code)
        for (int n = 0; n < (1 << (distance_extra[code] - 7)); ++n)
            m.distance_code[256 + distance++] = static_cast<std::uint8_t>(code);
    return m;
}

constexpr code_maps maps = make_code_maps();

unsigned distance_code_of(unsigned distance_minus_1)
{
    return distance_minus_1 < 256 ? maps.distance_code[distance_minus_1]
                                  : maps.distance_code[256 + (distance_minus_1 >> 7)];
}

constexpr unsigned reverse_bits(unsigned code, int length)
{
    unsigned r = 0;
    for (int i = 0; i < length; ++i, code >>= 1)
        r = (r << 1) | (code & 1);
    return r;
}

// The fixed codes of RFC 1951 section 3.2.6, stored bit-reversed like every code here.
struct fixed_codes {
    std::uint8_t literal_length[288];
    std::uint16_t literal_code[288];
    std::uint16_t distance_code[distance_codes];
};

consteval fixed_codes make_fixed_codes()
{
    fixed_codes f{};
    int count[max_code_bits + 1] = {};
    for (int n = 0; n < 288; ++n) {
        f.literal_length[n] = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
        ++count[f.literal_length[n]];
    }
    unsigned next[max_code_bits + 2] = {};
    unsigned code = 0;
    for (int bits = 1; bits <= max_code_bits; ++bits)
        next[bits] = code = (code + count[bits - 1]) << 1;
    for (int n = 0; n < 288; ++n)
        f.literal_code[n] = static_cast<std::uint16_t>(
            reverse_bits(next[f.literal_length[n]]++, f.literal_length[n]));
    for (int n = 0; n < distance_codes; ++n)
        f.distance_code[n] = static_cast<std::uint16_t>(reverse_bits(n, 5));
    return f;
}

constexpr fixed_codes fixed = make_fixed_codes();

// One Huffman tree under construction: per node its frequency, parent and length; per
// leaf its code.
struct tree {
    std::uint16_t freq[HEAP_SIZE];
    std::uint16_t dad[HEAP_SIZE];
    std::uint16_t len[HEAP_SIZE + 1]; // one guard entry after the last code sent
    std::uint16_t code[literal_codes];
    int max_code;                     // largest code with a non-zero frequency
};

struct tree_kind {
    int elems;
    int max_length;
    const std::uint8_t* extra; // extra bits per code from extra_base on
    int extra_base;
    bool has_fixed;            // the fixed codes exist for this alphabet
};

constexpr tree_kind literal_kind = {literal_codes, max_code_bits, length_extra, LITERALS + 1, true};
constexpr tree_kind distance_kind = {distance_codes, max_code_bits, distance_extra, 0, true};
constexpr tree_kind bit_length_kind = {bit_length_codes, MAX_BIT_LENGTH_BITS, bit_length_extra, 0, false};

struct deflate_state {
    // Input: the window has room past its end for match comparisons that run over the
    // data at the very end of the input.
    unsigned char window[WINDOW_BYTES + LONGEST_MATCH + 16];
    std::uint16_t chain_prev[WINDOW_HALF];
    std::uint16_t chain_head[HASH_HEADS];
    // The current block's symbols.
    unsigned char literal_buf[LITERAL_SLOTS];
    std::uint16_t distance_buf[DISTANCE_SLOTS];
    unsigned char flag_buf[LITERAL_SLOTS / 8];
    unsigned char out_buf[OUT_BUFFER_BYTES];

    tree literal_tree;
    tree distance_tree;
    tree bit_length_tree;
    int heap[HEAP_SIZE];
    unsigned char depth[HEAP_SIZE];
    int heap_len;
    int heap_max;
    std::uint16_t bl_count[max_code_bits + 1];

    const gzip_io* io;
    std::uint32_t crc;
    std::uint32_t bytes_in;
    bool end_of_input;
    bool read_failed;
    bool write_failed;
    int saved_errno;

    unsigned out_count;
    std::uint32_t bit_buf;
    unsigned bit_count;

    unsigned strstart;
    unsigned lookahead;
    unsigned match_start;
    unsigned prev_length;
    unsigned ins_h;
    long block_start; // negative once the block's first bytes left the window

    unsigned last_lit;
    unsigned last_dist;
    unsigned last_flags;
    unsigned char flags;
    unsigned char flag_bit;
    std::uint32_t opt_len;    // bits of the block with its own trees
    std::uint32_t static_len; // bits of the block with the fixed codes
};

constinit deflate_state* s = nullptr;

// ---- byte and bit output ------------------------------------------------------------

void flush_out()
{
    if (s->out_count && !s->write_failed &&
        !s->io->write(s->io->context, s->out_buf, s->out_count)) {
        s->write_failed = true;
        s->saved_errno = errno;
    }
    s->out_count = 0;
}

void put_byte(unsigned c)
{
    s->out_buf[s->out_count++] = static_cast<unsigned char>(c);
    if (s->out_count == OUT_BUFFER_BYTES)
        flush_out();
}

void put_bytes(const unsigned char* data, unsigned n)
{
    while (n) {
        unsigned take = OUT_BUFFER_BYTES - s->out_count;
        if (take > n)
            take = n;
        std::memcpy(s->out_buf + s->out_count, data, take);
        s->out_count += take;
        data += take;
        n -= take;
        if (s->out_count == OUT_BUFFER_BYTES)
            flush_out();
    }
}

void put_short(unsigned w)
{
    put_byte(w & 0xFF);
    put_byte((w >> 8) & 0xFF);
}

// Bits go out least-significant first (RFC 1951 section 3.1.1).
void send_bits(unsigned value, unsigned length)
{
    s->bit_buf |= value << s->bit_count;
    s->bit_count += length;
    while (s->bit_count >= 16) {
        put_short(s->bit_buf & 0xFFFF);
        s->bit_buf >>= 16;
        s->bit_count -= 16;
    }
}

void bits_to_byte_boundary()
{
    if (s->bit_count > 8)
        put_short(s->bit_buf & 0xFFFF);
    else if (s->bit_count > 0)
        put_byte(s->bit_buf & 0xFF);
    s->bit_buf = 0;
    s->bit_count = 0;
}

// ---- input --------------------------------------------------------------------------

unsigned read_input(unsigned char* into, unsigned size)
{
    if (s->end_of_input || size == 0)
        return 0;
    long n = s->io->read(s->io->context, into, size);
    if (n <= 0) {
        if (n < 0) {
            s->read_failed = true;
            s->saved_errno = errno;
        }
        s->end_of_input = true;
        return 0;
    }
    s->crc = crc32_update(s->crc, into, static_cast<std::size_t>(n));
    s->bytes_in += static_cast<std::uint32_t>(n);
    return static_cast<unsigned>(n);
}

void rebase(std::uint16_t* table, unsigned count)
{
    for (unsigned n = 0; n < count; ++n)
        table[n] = table[n] >= WINDOW_HALF ? static_cast<std::uint16_t>(table[n] - WINDOW_HALF) : 0;
}

// Slides the window down by half when the position nears its end, then reads into the
// free space.
void refill_window()
{
    unsigned more = WINDOW_BYTES - s->lookahead - s->strstart;
    if (s->strstart >= WINDOW_HALF + FARTHEST_DISTANCE) {
        std::memcpy(s->window, s->window + WINDOW_HALF, WINDOW_HALF);
        s->match_start -= WINDOW_HALF;
        s->strstart -= WINDOW_HALF;
        s->block_start -= static_cast<long>(WINDOW_HALF);
        rebase(s->chain_head, HASH_HEADS);
        rebase(s->chain_prev, WINDOW_HALF);
        more += WINDOW_HALF;
    }
    s->lookahead += read_input(s->window + s->strstart + s->lookahead, more);
}

[[gnu::always_inline]] inline void update_hash(unsigned char c) { s->ins_h = ((s->ins_h << HASH_SHIFT) ^ c) & HASH_MASK; }

// Enters position p into its hash chain and returns the chain's previous head.
[[gnu::always_inline]] inline unsigned insert_string(unsigned p)
{
    update_hash(s->window[p + SHORTEST_MATCH - 1]);
    unsigned head = s->chain_head[s->ins_h];
    s->chain_prev[p & WINDOW_MASK] = static_cast<std::uint16_t>(head);
    s->chain_head[s->ins_h] = static_cast<std::uint16_t>(p);
    return head;
}

// ---- the match search ---------------------------------------------------------------

std::uint16_t load16(const unsigned char* p)
{
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// How many leading bytes two machine words loaded from memory have in common.
unsigned common_bytes(std::size_t a, std::size_t b)
{
    std::size_t x = a ^ b;
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<unsigned>(std::countr_zero(x)) / 8;
    else
        return static_cast<unsigned>(std::countl_zero(x)) / 8;
}

// The longest match for the current position along the chain from cur_match, longer
// than the previous match; sets match_start. A tie keeps the nearer candidate.
unsigned match_search(unsigned cur_match)
{
    unsigned chain_length = s->prev_length >= GOOD_LENGTH ? CHAIN_LIMIT / 4 : CHAIN_LIMIT;
    const unsigned char* scan = s->window + s->strstart;
    unsigned best_len = s->prev_length;
    unsigned limit = s->strstart > FARTHEST_DISTANCE ? s->strstart - FARTHEST_DISTANCE : 0;
    std::uint16_t scan_start = load16(scan);
    std::uint16_t scan_end = load16(scan + best_len - 1);
    unsigned next = s->chain_prev[cur_match & WINDOW_MASK];
    unsigned after;
    do {
        const unsigned char* match = s->window + cur_match;
        // The walk is bound by memory latency: start on the next candidate's bytes
        // and chain entry while this one is compared.
        __builtin_prefetch(s->window + next + best_len - 1);
        after = s->chain_prev[next & WINDOW_MASK];
        // The two bytes that end the best match so far, then the first three.
        if (load16(match + best_len - 1) != scan_end || load16(match) != scan_start ||
            match[2] != scan[2])
            continue;
        unsigned len = 3;
        for (;;) {
            std::size_t a, b;
            std::memcpy(&a, scan + len, sizeof a);
            std::memcpy(&b, match + len, sizeof b);
            if (a != b) {
                len += common_bytes(a, b);
                break;
            }
            len += sizeof a;
            if (len >= LONGEST_MATCH)
                break;
        }
        if (len > LONGEST_MATCH)
            len = LONGEST_MATCH;
        if (len > best_len) {
            s->match_start = cur_match;
            best_len = len;
            if (len >= NICE_LENGTH)
                break;
            scan_end = load16(scan + best_len - 1);
        }
    } while ((cur_match = next, next = after, cur_match > limit) && --chain_length != 0);
    return best_len;
}

// ---- symbols of the current block ---------------------------------------------------

void init_block()
{
    std::memset(s->literal_tree.freq, 0, sizeof s->literal_tree.freq);
    std::memset(s->distance_tree.freq, 0, sizeof s->distance_tree.freq);
    std::memset(s->bit_length_tree.freq, 0, sizeof s->bit_length_tree.freq);
    s->literal_tree.freq[end_of_block] = 1;
    s->opt_len = s->static_len = 0;
    s->last_lit = s->last_dist = s->last_flags = 0;
    s->flags = 0;
    s->flag_bit = 1;
}

// Records a literal (distance 0) or a match (distance >= 1, length - 3) and says
// whether the block should end here.
bool record_symbol(unsigned distance, unsigned lc)
{
    s->literal_buf[s->last_lit++] = static_cast<unsigned char>(lc);
    if (distance == 0) {
        ++s->literal_tree.freq[lc];
    } else {
        --distance;
        ++s->literal_tree.freq[maps.length_code[lc] + LITERALS + 1];
        ++s->distance_tree.freq[distance_code_of(distance)];
        s->distance_buf[s->last_dist++] = static_cast<std::uint16_t>(distance);
        s->flags |= s->flag_bit;
    }
    s->flag_bit = static_cast<unsigned char>(s->flag_bit << 1);
    if ((s->last_lit & 7) == 0) {
        s->flag_buf[s->last_flags++] = s->flags;
        s->flags = 0;
        s->flag_bit = 1;
    }
    if ((s->last_lit & 0xFFF) == 0) {
        // A block of mostly literals that codes well: end it so that the next part of
        // the input gets codes of its own.
        std::uint32_t out_length = s->last_lit * 8u;
        std::uint32_t in_length = static_cast<std::uint32_t>(s->strstart - s->block_start);
        for (int code = 0; code < distance_codes; ++code)
            out_length += s->distance_tree.freq[code] * (5u + distance_extra[code]);
        out_length >>= 3;
        if (s->last_dist < s->last_lit / 2 && out_length < in_length / 2)
            return true;
    }
    return s->last_lit == LITERAL_SLOTS - 1 || s->last_dist == DISTANCE_SLOTS;
}

// ---- Huffman trees --------------------------------------------------------------------

bool smaller(const tree& t, int n, int m)
{
    return t.freq[n] < t.freq[m] || (t.freq[n] == t.freq[m] && s->depth[n] <= s->depth[m]);
}

// Restores the heap property from slot k down.
void heap_down(const tree& t, int k)
{
    int v = s->heap[k];
    int j = k << 1;
    while (j <= s->heap_len) {
        if (j < s->heap_len && smaller(t, s->heap[j + 1], s->heap[j]))
            ++j;
        if (smaller(t, v, s->heap[j]))
            break;
        s->heap[k] = s->heap[j];
        k = j;
        j <<= 1;
    }
    s->heap[k] = v;
}

std::uint8_t fixed_length(const tree_kind& kind, int n)
{
    return kind.elems == distance_codes ? 5 : fixed.literal_length[n];
}

// Code lengths from the tree in heap[heap_max..], cut to the kind's limit, and the bit
// counts of the block with these lengths and with the fixed ones.
void gen_bitlen(tree& t, const tree_kind& kind)
{
    int overflow = 0;
    for (auto& c : s->bl_count)
        c = 0;
    t.len[s->heap[s->heap_max]] = 0; // the root
    int h;
    for (h = s->heap_max + 1; h < HEAP_SIZE; ++h) {
        int n = s->heap[h];
        int bits = t.len[t.dad[n]] + 1;
        if (bits > kind.max_length) {
            bits = kind.max_length;
            ++overflow;
        }
        t.len[n] = static_cast<std::uint16_t>(bits);
        if (n > t.max_code)
            continue; // an internal node
        ++s->bl_count[bits];
        int xbits = n >= kind.extra_base ? kind.extra[n - kind.extra_base] : 0;
        std::uint32_t f = t.freq[n];
        s->opt_len += f * static_cast<std::uint32_t>(bits + xbits);
        if (kind.has_fixed)
            s->static_len += f * static_cast<std::uint32_t>(fixed_length(kind, n) + xbits);
    }
    if (overflow == 0)
        return;
    // Move leaves up from below the limit until the lengths again form a code.
    do {
        int bits = kind.max_length - 1;
        while (s->bl_count[bits] == 0)
            --bits;
        --s->bl_count[bits];
        s->bl_count[bits + 1] += 2;
        --s->bl_count[kind.max_length];
        overflow -= 2;
    } while (overflow > 0);
    // Hand the lengths out again, longest first to the least frequent leaves.
    for (int bits = kind.max_length; bits != 0; --bits) {
        int n = s->bl_count[bits];
        while (n != 0) {
            int m = s->heap[--h];
            if (m > t.max_code)
                continue;
            if (t.len[m] != bits) {
                s->opt_len += static_cast<std::uint32_t>((bits - t.len[m]) * static_cast<int>(t.freq[m]));
                t.len[m] = static_cast<std::uint16_t>(bits);
            }
            --n;
        }
    }
}

// Canonical codes from the lengths (RFC 1951 section 3.2.2), bit-reversed.
void gen_codes(tree& t)
{
    unsigned next_code[max_code_bits + 1];
    unsigned code = 0;
    next_code[0] = 0;
    for (int bits = 1; bits <= max_code_bits; ++bits)
        next_code[bits] = code = (code + s->bl_count[bits - 1]) << 1;
    for (int n = 0; n <= t.max_code; ++n) {
        int len = t.len[n];
        if (len != 0)
            t.code[n] = static_cast<std::uint16_t>(reverse_bits(next_code[len]++, len));
    }
}

void make_code_tree(tree& t, const tree_kind& kind)
{
    int max_code = -1;
    int node = kind.elems;
    s->heap_len = 0;
    s->heap_max = HEAP_SIZE;
    for (int n = 0; n < kind.elems; ++n) {
        if (t.freq[n] != 0) {
            s->heap[++s->heap_len] = max_code = n;
            s->depth[n] = 0;
        } else {
            t.len[n] = 0;
        }
    }
    // A code needs two symbols: add dummies of frequency 1 that are never sent.
    while (s->heap_len < 2) {
        int added = s->heap[++s->heap_len] = max_code < 2 ? ++max_code : 0;
        t.freq[added] = 1;
        s->depth[added] = 0;
        --s->opt_len;
        if (kind.has_fixed)
            s->static_len -= fixed_length(kind, added);
    }
    t.max_code = max_code;
    for (int n = s->heap_len / 2; n >= 1; --n)
        heap_down(t, n);
    do {
        int n = s->heap[1];
        s->heap[1] = s->heap[s->heap_len--];
        heap_down(t, 1);
        int m = s->heap[1];
        s->heap[--s->heap_max] = n;
        s->heap[--s->heap_max] = m;
        t.freq[node] = static_cast<std::uint16_t>(t.freq[n] + t.freq[m]);
        s->depth[node] = static_cast<unsigned char>((s->depth[n] > s->depth[m] ? s->depth[n] : s->depth[m]) + 1);
        t.dad[n] = t.dad[m] = static_cast<std::uint16_t>(node);
        s->heap[1] = node++;
        heap_down(t, 1);
    } while (s->heap_len >= 2);
    s->heap[--s->heap_max] = s->heap[1];
    gen_bitlen(t, kind);
    gen_codes(t);
}

// The run-length coding of a tree's code lengths (RFC 1951 section 3.2.7): with `send`
// false it counts the symbols for the bit-length tree, else it sends them.
void walk_tree_lengths(tree& t, int max_code, bool send)
{
    int prevlen = -1;
    int nextlen = t.len[0];
    int count = 0;
    int max_count = 7;
    int min_count = 4;
    if (nextlen == 0) {
        max_count = 138;
        min_count = 3;
    }
    if (!send)
        t.len[max_code + 1] = 0xFFFF; // guard: ends the last run
    tree& bl = s->bit_length_tree;
    for (int n = 0; n <= max_code; ++n) {
        int curlen = nextlen;
        nextlen = t.len[n + 1];
        if (++count < max_count && curlen == nextlen)
            continue;
        if (count < min_count) {
            if (!send)
                bl.freq[curlen] = static_cast<std::uint16_t>(bl.freq[curlen] + count);
            else
                do
                    send_bits(bl.code[curlen], bl.len[curlen]);
                while (--count != 0);
        } else if (curlen != 0) {
            if (curlen != prevlen) {
                if (!send)
                    ++bl.freq[curlen];
                else
                    send_bits(bl.code[curlen], bl.len[curlen]);
                --count;
            }
            if (!send) {
                ++bl.freq[REPEAT_3_6];
            } else {
                send_bits(bl.code[REPEAT_3_6], bl.len[REPEAT_3_6]);
                send_bits(count - 3, 2);
            }
        } else if (count <= 10) {
            if (!send) {
                ++bl.freq[ZEROS_3_10];
            } else {
                send_bits(bl.code[ZEROS_3_10], bl.len[ZEROS_3_10]);
                send_bits(count - 3, 3);
            }
        } else {
            if (!send) {
                ++bl.freq[ZEROS_11_138];
            } else {
                send_bits(bl.code[ZEROS_11_138], bl.len[ZEROS_11_138]);
                send_bits(count - 11, 7);
            }
        }
        count = 0;
        prevlen = curlen;
        if (nextlen == 0) {
            max_count = 138;
            min_count = 3;
        } else if (curlen == nextlen) {
            max_count = 6;
            min_count = 3;
        } else {
            max_count = 7;
            min_count = 4;
        }
    }
}

// Builds the bit-length tree and returns the index (in the sending order) of the last
// bit-length code to send, at least 3.
int build_bit_length_tree()
{
    walk_tree_lengths(s->literal_tree, s->literal_tree.max_code, false);
    walk_tree_lengths(s->distance_tree, s->distance_tree.max_code, false);
    make_code_tree(s->bit_length_tree, bit_length_kind);
    int max_blindex;
    for (max_blindex = bit_length_codes - 1; max_blindex >= 3; --max_blindex)
        if (s->bit_length_tree.len[bit_length_order[max_blindex]] != 0)
            break;
    s->opt_len += 3 * (max_blindex + 1) + 5 + 5 + 4;
    return max_blindex;
}

void send_all_trees(int lcodes, int dcodes, int blcodes)
{
    send_bits(lcodes - 257, 5);
    send_bits(dcodes - 1, 5);
    send_bits(blcodes - 4, 4);
    for (int rank = 0; rank < blcodes; ++rank)
        send_bits(s->bit_length_tree.len[bit_length_order[rank]], 3);
    walk_tree_lengths(s->literal_tree, lcodes - 1, true);
    walk_tree_lengths(s->distance_tree, dcodes - 1, true);
}

// Sends the block's symbols with the given codes (RFC 1951 section 3.2.5).
void compress_block(const std::uint16_t* lcode, const std::uint16_t* llen, const std::uint16_t* dcode,
                    const std::uint16_t* dlen)
{
    unsigned lx = 0, dx = 0, fx = 0;
    unsigned flag = 0;
    while (lx < s->last_lit) {
        if ((lx & 7) == 0)
            flag = s->flag_buf[fx++];
        unsigned lc = s->literal_buf[lx++];
        if ((flag & 1) == 0) {
            send_bits(lcode[lc], llen[lc]);
        } else {
            unsigned code = maps.length_code[lc];
            send_bits(lcode[code + LITERALS + 1], llen[code + LITERALS + 1]);
            if (length_extra[code] != 0)
                send_bits(lc + 3 - length_base[code], length_extra[code]);
            unsigned dist = s->distance_buf[dx++];
            code = distance_code_of(dist);
            send_bits(dcode[code], dlen[code]);
            if (distance_extra[code] != 0)
                send_bits(dist + 1 - distance_base[code], distance_extra[code]);
        }
        flag >>= 1;
    }
    send_bits(lcode[end_of_block], llen[end_of_block]);
}

// The fixed codes as 16-bit tables for compress_block.
struct fixed_tables {
    std::uint16_t llen[288];
    std::uint16_t dlen[distance_codes];
};

consteval fixed_tables make_fixed_tables()
{
    fixed_tables t{};
    for (int n = 0; n < 288; ++n)
        t.llen[n] = fixed.literal_length[n];
    for (int n = 0; n < distance_codes; ++n)
        t.dlen[n] = 5;
    return t;
}

constexpr fixed_tables fixed16 = make_fixed_tables();

// Ends the current block: stored, fixed or dynamic, whichever is smallest.
void emit_block(long block_start, unsigned stored_length, bool final)
{
    s->flag_buf[s->last_flags] = s->flags; // the flags of the last few symbols
    make_code_tree(s->literal_tree, literal_kind);
    make_code_tree(s->distance_tree, distance_kind);
    int max_blindex = build_bit_length_tree();
    std::uint32_t opt_lenb = (s->opt_len + 3 + 7) >> 3;
    std::uint32_t static_lenb = (s->static_len + 3 + 7) >> 3;
    if (static_lenb <= opt_lenb)
        opt_lenb = static_lenb;
    bool in_window = block_start >= 0;
    if (in_window && stored_length <= 0xFFFF && stored_length + 4 <= opt_lenb) {
        send_bits((STORED_BLOCK << 1) + final, 3);
        bits_to_byte_boundary();
        put_short(stored_length);
        put_short(~stored_length & 0xFFFF);
        put_bytes(s->window + block_start, stored_length);
    } else if (static_lenb == opt_lenb) {
        send_bits((FIXED_BLOCK << 1) + final, 3);
        compress_block(fixed.literal_code, fixed16.llen, fixed.distance_code, fixed16.dlen);
    } else {
        send_bits((DYNAMIC_BLOCK << 1) + final, 3);
        send_all_trees(s->literal_tree.max_code + 1, s->distance_tree.max_code + 1, max_blindex + 1);
        compress_block(s->literal_tree.code, s->literal_tree.len, s->distance_tree.code,
                       s->distance_tree.len);
    }
    init_block();
    if (final)
        bits_to_byte_boundary();
}

void flush_block(bool final)
{
    emit_block(s->block_start, static_cast<unsigned>(s->strstart - s->block_start), final);
    s->block_start = s->strstart;
}

// The lazy matcher: a match is taken only when the match at the next position is not
// longer.
void deflate_lazy()
{
    unsigned match_length = SHORTEST_MATCH - 1;
    unsigned prev_match = 0;
    bool match_available = false;
    s->prev_length = SHORTEST_MATCH - 1;
    while (s->lookahead != 0 && !s->write_failed) {
        unsigned hash_head = insert_string(s->strstart);
        s->prev_length = match_length;
        prev_match = s->match_start;
        match_length = SHORTEST_MATCH - 1;
        if (hash_head != 0 && s->prev_length < LAZY_LIMIT && s->strstart - hash_head <= FARTHEST_DISTANCE) {
            match_length = match_search(hash_head);
            if (match_length > s->lookahead)
                match_length = s->lookahead;
            if (match_length == SHORTEST_MATCH && s->strstart - s->match_start > SHORT_MATCH_LIMIT)
                match_length = SHORTEST_MATCH - 1;
        }
        if (s->prev_length >= SHORTEST_MATCH && match_length <= s->prev_length) {
            bool flush = record_symbol(s->strstart - 1 - prev_match, s->prev_length - SHORTEST_MATCH);
            // The match began at the position before; enter the positions it covers.
            s->lookahead -= s->prev_length - 1;
            unsigned covered = s->prev_length - 2;
            do
                insert_string(++s->strstart);
            while (--covered != 0);
            match_available = false;
            match_length = SHORTEST_MATCH - 1;
            ++s->strstart;
            if (flush)
                flush_block(false);
        } else if (match_available) {
            if (record_symbol(0, s->window[s->strstart - 1]))
                flush_block(false);
            ++s->strstart;
            --s->lookahead;
        } else {
            match_available = true;
            ++s->strstart;
            --s->lookahead;
        }
        while (s->lookahead < LOOKAHEAD_MIN && !s->end_of_input)
            refill_window();
    }
    if (match_available)
        record_symbol(0, s->window[s->strstart - 1]);
    flush_block(true);
}

} // namespace

gzip_result gzip_compress_stream(const gzip_io& io, std::uint32_t mtime)
{
    if (!s)
        s = static_cast<deflate_state*>(xcalloc(1, sizeof(deflate_state)));
    std::memset(s->window, 0, sizeof s->window);
    std::memset(s->chain_head, 0, sizeof s->chain_head);
    std::memset(s->chain_prev, 0, sizeof s->chain_prev);
    s->io = &io;
    s->crc = 0;
    s->bytes_in = 0;
    s->end_of_input = s->read_failed = s->write_failed = false;
    s->saved_errno = 0;
    s->out_count = 0;
    s->bit_buf = 0;
    s->bit_count = 0;
    s->strstart = s->lookahead = s->match_start = s->ins_h = 0;
    s->block_start = 0;
    init_block();

    // RFC 1952 section 2.3: magic, method 8, no flags, the modification time.
    put_byte(0x1F);
    put_byte(0x8B);
    put_byte(8);
    put_byte(0);
    for (int shift = 0; shift < 32; shift += 8)
        put_byte((mtime >> shift) & 0xFF);

    s->lookahead = read_input(s->window, WINDOW_BYTES);
    while (s->lookahead != 0 && s->lookahead < LOOKAHEAD_MIN && !s->end_of_input)
        refill_window();
    update_hash(s->window[0]);
    update_hash(s->window[1]);

    put_byte(2); // extra flags: maximum compression
    put_byte(3); // operating system: Unix
    deflate_lazy();
    for (int shift = 0; shift < 32; shift += 8)
        put_byte((s->crc >> shift) & 0xFF);
    for (int shift = 0; shift < 32; shift += 8)
        put_byte((s->bytes_in >> shift) & 0xFF);
    flush_out();

    if (s->read_failed) {
        errno = s->saved_errno;
        return gzip_result::read_failed;
    }
    if (s->write_failed) {
        errno = s->saved_errno;
        return gzip_result::write_failed;
    }
    return gzip_result::ok;
}

} // namespace zx

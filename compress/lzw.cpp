// The LZW decoder of compress files: the header byte (maximum width, block mode), then
// codes least-significant bit first whose width grows from 9 bits as the table fills;
// the encoder pads the group of eight codes in which the width changes or CLEAR comes.
#include "compress/lzw.h"

#include <cerrno>
#include <cstring>

#include "common/xfuncs.h"

namespace zx {

namespace {

constexpr unsigned INBUF_BYTES = 2048;
constexpr unsigned INBUF_EXTRA = 64;
constexpr unsigned OUTBUF_BYTES = 8192;
constexpr unsigned INIT_BITS = 9;
constexpr unsigned CLEAR = 256;
constexpr unsigned FIRST = 257;
constexpr unsigned BLOCK_MODE = 0x80;
constexpr unsigned BIT_MASK = 0x1F;
constexpr unsigned TABLE_SIZE = 1u << lzw_max_bits;

struct lzw_state {
    // Room for one full read after INBUF_EXTRA - 1 bytes, and for the three-byte code
    // fetch one byte past the data.
    unsigned char inbuf[INBUF_BYTES + INBUF_EXTRA + 8];
    unsigned char outbuf[OUTBUF_BYTES];
    std::uint16_t prefix[TABLE_SIZE];
    unsigned char suffix[TABLE_SIZE];
    unsigned char stack[TABLE_SIZE];
};

constinit lzw_state* s = nullptr;

struct output {
    const lzw_io* io;
    unsigned count;
    bool failed;
};

bool flush(output& out)
{
    if (out.count && !out.failed && !out.io->write(out.io->context, s->outbuf, out.count))
        out.failed = true;
    out.count = 0;
    return !out.failed;
}

bool emit(output& out, const unsigned char* data, unsigned n)
{
    while (n) {
        unsigned take = OUTBUF_BYTES - out.count;
        if (take > n)
            take = n;
        std::memcpy(s->outbuf + out.count, data, take);
        out.count += take;
        data += take;
        n -= take;
        if (out.count == OUTBUF_BYTES && !flush(out))
            return false;
    }
    return true;
}

// The bit position of the end of the current group of eight codes of n_bits each.
long end_of_group(long posbits, unsigned n_bits)
{
    long group = static_cast<long>(n_bits) << 3;
    return (posbits - 1) + (group - (posbits - 1 + group) % group);
}

lzw_result corrupt_at(lzw_detail& detail, long insize, long posbits)
{
    detail.insize = static_cast<unsigned>(insize);
    detail.posbits = posbits;
    long at = (posbits >> 3) - 1;
    for (int i = 0; i < 5; ++i, ++at)
        detail.bytes[i] = at >= 0 && at < insize ? s->inbuf[at] : 0;
    return lzw_result::corrupt;
}

} // namespace

lzw_result uncompress(const lzw_io& io, lzw_detail& detail)
{
    if (!s)
        s = static_cast<lzw_state*>(xcalloc(1, sizeof(lzw_state)));
    detail = {};
    output out{&io, 0, false};

    long insize = 0;
    long rsize = 0;
    // Reads while fewer than INBUF_EXTRA bytes wait; rsize keeps the last result.
    auto top_up = [&]() -> bool {
        while (insize < static_cast<long>(INBUF_EXTRA)) {
            rsize = io.read(io.context, s->inbuf + insize, INBUF_BYTES);
            if (rsize < 0)
                return false;
            if (rsize == 0)
                break;
            insize += rsize;
        }
        return true;
    };
    if (!top_up())
        return lzw_result::read_failed;
    if (insize == 0)
        return lzw_result::truncated;

    unsigned maxbits = s->inbuf[0] & BIT_MASK;
    bool block_mode = s->inbuf[0] & BLOCK_MODE;
    detail.max_bits = maxbits;
    if (maxbits > lzw_max_bits)
        return lzw_result::too_many_bits;
    const long maxmaxcode = 1L << maxbits;

    unsigned n_bits = INIT_BITS;
    long maxcode = (1L << n_bits) - 1;
    unsigned bitmask = (1u << n_bits) - 1;
    long oldcode = -1;
    unsigned char finchar = 0;
    long free_ent = block_mode ? FIRST : 256;
    std::memset(s->prefix, 0, 256 * sizeof s->prefix[0]);
    for (unsigned code = 0; code < 256; ++code)
        s->suffix[code] = static_cast<unsigned char>(code);
    long posbits = 8; // after the header byte

    for (;;) {
    resetbuf:
        // Move the unread bytes down and read more.
        long o = posbits >> 3;
        if (o > insize)
            o = insize;
        long e = insize - o;
        std::memmove(s->inbuf, s->inbuf + o, static_cast<std::size_t>(e));
        insize = e;
        posbits = 0;
        if (!top_up())
            return lzw_result::read_failed;
        // While more may come, only whole groups of codes; at the end every whole code.
        long inbits = rsize != 0 ? (insize - insize % n_bits) << 3 : (insize << 3) - (n_bits - 1);

        while (inbits > posbits) {
            if (free_ent > maxcode) {
                posbits = end_of_group(posbits, n_bits);
                ++n_bits;
                maxcode = n_bits == maxbits ? maxmaxcode : (1L << n_bits) - 1;
                bitmask = (1u << n_bits) - 1;
                goto resetbuf;
            }
            const unsigned char* p = s->inbuf + (posbits >> 3);
            long code = ((p[0] | p[1] << 8 | p[2] << 16) >> (posbits & 7)) & bitmask;
            posbits += n_bits;

            if (oldcode == -1) {
                if (code >= 256)
                    return corrupt_at(detail, insize, posbits - n_bits);
                finchar = static_cast<unsigned char>(code);
                oldcode = code;
                if (!emit(out, &finchar, 1))
                    return lzw_result::write_failed;
                continue;
            }
            if (code == CLEAR && block_mode) {
                std::memset(s->prefix, 0, 256 * sizeof s->prefix[0]);
                free_ent = FIRST - 1;
                posbits = end_of_group(posbits, n_bits);
                n_bits = INIT_BITS;
                maxcode = (1L << n_bits) - 1;
                bitmask = (1u << n_bits) - 1;
                goto resetbuf;
            }
            long incode = code;
            unsigned char* const stack_end = s->stack + TABLE_SIZE;
            unsigned char* sp = stack_end;
            if (code >= free_ent) {
                // KwKwK: the code being defined is the previous string and its first byte.
                if (code > free_ent)
                    return corrupt_at(detail, insize, posbits - n_bits);
                *--sp = finchar;
                code = oldcode;
            }
            while (code >= 256) {
                // Every prefix is an older code: a chain that does not go down is damage.
                if (sp == s->stack || s->prefix[code] >= code)
                    return corrupt_at(detail, insize, posbits - n_bits);
                *--sp = s->suffix[code];
                code = s->prefix[code];
            }
            if (sp == s->stack)
                return corrupt_at(detail, insize, posbits - n_bits);
            finchar = s->suffix[code];
            *--sp = finchar;
            if (!emit(out, sp, static_cast<unsigned>(stack_end - sp)))
                return lzw_result::write_failed;
            if (free_ent < maxmaxcode) {
                s->prefix[free_ent] = static_cast<std::uint16_t>(oldcode);
                s->suffix[free_ent] = finchar;
                ++free_ent;
            }
            oldcode = incode;
        }
        if (rsize == 0)
            break;
    }
    if (!flush(out))
        return lzw_result::write_failed;
    return lzw_result::ok;
}

} // namespace zx

// The telnet command decoder of the server (RFC 854, 855, 1073).
#include "transfer/telnet_proto.h"

namespace zx {

namespace {

enum : unsigned char {
    st_data,
    st_cr,        // the last data byte was CR: a LF or NUL after it is dropped
    st_iac,
    st_option,    // after WILL, WONT, DO or DONT: the option byte
    st_sb,
    st_sb_iac,
};

} // namespace

telnet_result telnet_decode(telnet_decoder* d, const unsigned char* in, std::size_t n,
                            unsigned char* out, std::size_t* consumed, std::size_t* produced,
                            unsigned* cols, unsigned* rows)
{
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < n) {
        unsigned char c = in[i++];
        switch (d->state) {
        case st_cr:
            d->state = st_data;
            if (c == '\n' || c == '\0')
                break;
            [[fallthrough]];
        case st_data:
            if (c == TELNET_IAC) {
                d->state = st_iac;
                break;
            }
            out[o++] = c;
            if (c == '\r')
                d->state = st_cr;
            break;
        case st_iac:
            if (c == TELNET_IAC) {
                out[o++] = c;
                d->state = st_data;
            } else if (c == TELNET_SB) {
                d->sb_len = 0;
                d->state = st_sb;
            } else if (c >= TELNET_WILL) {
                d->state = st_option;
            } else {
                d->state = st_data;   // a two-byte command: NOP, AYT, GA, ...
            }
            break;
        case st_option:
            d->state = st_data;
            break;
        case st_sb:
            if (c == TELNET_IAC) {
                d->state = st_sb_iac;
                break;
            }
            if (d->sb_len < sizeof d->sb)
                d->sb[d->sb_len++] = c;
            break;
        case st_sb_iac:
            if (c == TELNET_IAC) {   // a 255 among the values
                if (d->sb_len < sizeof d->sb)
                    d->sb[d->sb_len++] = c;
                d->state = st_sb;
                break;
            }
            if (c != TELNET_SE) {
                // no IAC SE: the subnegotiation ends here and this command counts
                d->state = st_iac;
                --i;
                break;
            }
            d->state = st_data;
            if (d->sb_len >= 5 && d->sb[0] == TELOPT_NAWS) {
                *cols = static_cast<unsigned>(d->sb[1] << 8 | d->sb[2]);
                *rows = static_cast<unsigned>(d->sb[3] << 8 | d->sb[4]);
                *consumed = i;
                *produced = o;
                return telnet_result::window_size;
            }
            break;
        default:
            d->state = st_data;
            break;
        }
    }
    *consumed = i;
    *produced = o;
    return telnet_result::done;
}

} // namespace zx

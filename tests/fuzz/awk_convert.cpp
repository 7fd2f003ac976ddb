// Differential fuzz target for awk's own conversions. Input: a mode byte, then the rest.
// Mode even: the rest, mapped onto the bytes of numbers, is a text read as a number; the
// value (to the bit) and the end must be strtod's. Mode odd: the next bytes choose a printf conversion (flags, width,
// precision, letter) and its argument (a number from 8 bytes or the text that follows);
// the text printed must be snprintf's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/awk.h"

// Texts of digits, points, signs, exponents, blanks and a few other bytes, but no 'x',
// 'i' or 'n': no hexadecimal, infinity or NaN for strtod to take where awk does not.
// Then awk's reading and strtod's agree on every text, a text without a number included
// (0, ending where it starts).
static void check_number(const std::uint8_t* data, std::size_t size)
{
    static const char alphabet[] = "0123456789.eE+- \ta,";
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
        text += alphabet[data[i] % (sizeof alphabet - 1)];
    const char* ours_end;
    char* peer_end;
    double ours = awk_text_number(text.c_str(), &ours_end);
    double peer = strtod(text.c_str(), &peer_end);
    if (memcmp(&ours, &peer, sizeof ours) != 0 || ours_end != peer_end)
        abort();
}

static void check_format(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return;
    static const char flags[] = "-0+ #";
    static const char letters[] = "diouxXsc";
    std::string piece = "%";
    for (int i = 0; i < 5; ++i)
        if (data[0] & (1 << i))
            piece += flags[i];
    if (data[1] & 0x40)
        piece += std::to_string(data[1] & 0x3f);
    if (data[2] & 0x80) {
        piece += '.';
        if (data[2] & 0x40)
            piece += std::to_string(data[2] & 0x3f);
    }
    piece += letters[data[3] % 8];
    awk_temp arg;
    const char* rest = reinterpret_cast<const char*>(data + 4);
    std::size_t rest_size = size - 4;
    if ((data[2] & 1) && rest_size >= sizeof(double)) {
        double d;
        memcpy(&d, rest, sizeof d);
        awk_assign_number(&arg, d);
    } else {
        awk_assign_strnum(&arg, rest, strnlen(rest, rest_size));
    }
    char* ours = awk_format_piece(piece.c_str(), piece.size(), &arg, true);
    char* peer = awk_format_piece(piece.c_str(), piece.size(), &arg, false);
    if (strcmp(ours, peer) != 0)
        abort();
    free(ours);
    free(peer);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 400)
        return 0;
    static bool started = false;
    if (!started) {
        char marker;
        awk_start(&marker); // CONVFMT, for a number printed with %s
        started = true;
    }
    if (data[0] & 1) {
        check_format(data + 1, size - 1);
    } else {
        check_number(data + 1, size - 1);
    }
    return 0;
}

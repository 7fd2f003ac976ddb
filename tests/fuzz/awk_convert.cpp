// Differential fuzz target for awk's own conversions. Input: a mode byte, then the rest.
// Mode even: the rest is a text, read as a number; the value (to the bit) and the end
// must be strtod's. Mode odd: the next bytes choose a printf conversion (flags, width,
// precision, letter) and its argument (a number from 8 bytes or the text that follows);
// the text printed must be snprintf's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/awk.h"

// What the conversion must equal: the checks awk makes first, then strtod.
static double reference_number(const char* text, const char** end)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    const char* q = p;
    if (*q == '+' || *q == '-')
        ++q;
    if (!((*q >= '0' && *q <= '9') || (*q == '.' && q[1] >= '0' && q[1] <= '9'))) {
        *end = text;
        return 0;
    }
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
        *end = q + 1;
        return 0;
    }
    char* e;
    double d = strtod(p, &e);
    *end = e;
    return d;
}

static void check_number(const std::string& text)
{
    const char *ours_end, *peer_end;
    double ours = awk_text_number(text.c_str(), &ours_end);
    double peer = reference_number(text.c_str(), &peer_end);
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
        const char* text = reinterpret_cast<const char*>(data + 1);
        check_number(std::string(text, strnlen(text, size - 1)));
    }
    return 0;
}

// File modes: the octal and symbolic parser (chmod's grammar) and the ls mode string.
#include "common/mode.h"

#include <cstdlib>
#include <sys/stat.h>

// Who-letters and the permission bits each one selects.
static mode_t who_bits(char c)
{
    // The set-user-ID bit belongs to u and the set-group-ID bit to g, so "u+s" keeps only 04000 of
    // the 06000 that s stands for. A result of 0 ends the who-letters in zx_parse_mode.
    switch (c) {
    case 'a': return 07777;
    case 'u': return 04700;
    case 'g': return 02070;
    case 'o': return 00007;
    default: return 0;
    }
}

// "g=u": one class's rwx bits, each spread to all three classes.
static mode_t copied_bits(mode_t mode, char from)
{
    // With mode 0640 and from 'g', the shift of 3 gives rwx 4 and the result 0444; the caller then
    // cuts this down to the classes being changed.
    unsigned shift = from == 'u' ? 6 : from == 'g' ? 3 : 0;
    unsigned rwx = (mode >> shift) & 7;
    mode_t bits = 0;
    if (rwx & 4)
        bits |= 0444;
    if (rwx & 2)
        bits |= 0222;
    if (rwx & 1)
        bits |= 0111;
    return bits;
}

int zx_parse_mode(const char* text, mode_t* mode)
{
    if (text[0] >= '0' && text[0] <= '7') {
        char* end;
        long value = strtol(text, &end, 8);
        // Trailing text such as the 8 in "758" fails here, as does a value above 07777; an
        // overflow fails too, since strtol then returns LONG_MAX.
        if (*end || value >= 010000)
            return 0;
        *mode = static_cast<mode_t>(value);
        return 1;
    }

    // The umask can be read only by setting it, so it is put back at once.
    mode_t mask = umask(0);
    umask(mask);
    // Work goes on a copy, so a failure halfway through the text leaves *mode as it was.
    mode_t working = *mode;
    const char* p = text;
    while (*p) {
        mode_t who = 0;
        for (mode_t bits; (bits = who_bits(*p)) != 0;) {
            who |= bits;
            if (!*++p)
                return 0;
        }
        // One or more operations, up to "," or the end: "u+r-w".
        do {
            char op = *p++;
            // Only permission bits are cleared: the file type stays for the S_ISDIR test of X.
            if (op == '=')
                working &= ~(who ? who : 07777);
            else if (op != '+' && op != '-')
                return 0;
            mode_t perms = 0;
            if (*p == 'u' || *p == 'g' || *p == 'o') {
                perms = copied_bits(working, *p++);
            } else {
                for (;; ++p) {
                    if (*p == 'r')
                        perms |= 0444;
                    else if (*p == 'w')
                        perms |= 0222;
                    else if (*p == 'x')
                        perms |= 0111;
                    else if (*p == 'X') {
                        // Tests the mode as changed so far, so in "u+x,g+X" the first clause lets
                        // the second take effect.
                        if (S_ISDIR(working) || (working & 0111))
                            perms |= 0111;
                    } else if (*p == 's')
                        perms |= 06000;
                    else if (*p == 't')
                        perms |= 01000;
                    else
                        break;
                }
            }
            if (perms) {
                // Without who-letters the umask limits the change: under 022, "+w" adds just 0200.
                perms &= who ? who : ~mask;
                if (op == '-')
                    working &= ~perms;
                else
                    working |= perms;
            }
        } while (*p && *p != ',');
        if (*p == ',')
            ++p;
    }
    *mode = working;
    return 1;
}

const char* zx_mode_string(mode_t mode)
{
    static char text[11];
    static constexpr char types[] = "?pc?d?b?-?l?s???";
    static constexpr mode_t specials[3] = {S_ISUID, S_ISGID, S_ISVTX};
    // A directory, 0040000, gives index 4 and so 'd'.
    text[0] = types[(mode >> 12) & 15];
    for (int i = 0; i < 3; ++i) {
        unsigned rwx = (mode >> (6 - 3 * i)) & 7;
        char* triple = text + 1 + 3 * i;
        triple[0] = rwx & 4 ? 'r' : '-';
        triple[1] = rwx & 2 ? 'w' : '-';
        triple[2] = rwx & 1 ? 'x' : '-';
        if (mode & specials[i]) {
            char mark = i == 2 ? 't' : 's';
            // A capital shows a special bit without execute: 04755 starts "rws", 04644 "rwS".
            triple[2] = rwx & 1 ? mark : static_cast<char>(mark - 'a' + 'A');
        }
    }
    text[10] = '\0';
    return text;
}

// Fuzz target for the option parser. The input describes an option string, a
// complement string and the words of a command line. The words are made valid for the
// option string (unknown letters dropped, missing arguments supplied, long options
// spelled out), because a bad option ends the process by design: what is fuzzed is the
// record building, the complement grammar and the folding of options into the word.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

#include "common/getopt_ulflags.h"

namespace {

// Letters an option string may hold here: no ':', and no 'W' (getopt's "W;" form).
constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVXYZ0123456789\xfd";
constexpr std::size_t alphabet_size = sizeof alphabet - 1;

struct reader {
    const std::uint8_t* at;
    const std::uint8_t* end;
    unsigned byte() { return at < end ? *at++ : 0; }
};

struct letter_info {
    bool known = false;  // within the first 32 letters: it has a record
    int colons = 0;      // of its first occurrence, which getopt uses
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    reader in{data, data + size};
    unsigned flags = in.byte();

    // The option string, and the records the parser will build from it.
    std::string opts = flags & 1 ? "+" : "";
    letter_info info[256];
    std::vector<unsigned char> letters;  // the known ones, in order
    struct record {
        unsigned char letter;
        int colons;
        bool first;  // the parser only ever finds the first record of a letter
    };
    std::vector<record> records;
    unsigned count = in.byte() % 40;
    for (unsigned i = 0; i < count; ++i) {
        unsigned b = in.byte();
        auto letter = static_cast<unsigned char>(alphabet[b % alphabet_size]);
        int colons = static_cast<int>(b / alphabet_size % 3);
        opts += static_cast<char>(letter);
        opts.append(colons, ':');
        if (i >= 32)
            continue;
        bool first = !info[letter].known;
        records.push_back({letter, colons, first});
        if (first) {
            info[letter] = {true, colons};
            letters.push_back(letter);
        }
    }

    // The complement string: raw bytes up to a length.
    std::string complement;
    for (unsigned n = in.byte() % 32; n > 0 && in.at < in.end; --n) {
        unsigned b = in.byte();
        complement += b ? static_cast<char>(b) : ':';
    }

    // Long options: "long-X" for every known letter, with the same argument rule.
    std::vector<std::string> long_names;
    for (unsigned char c : letters)
        long_names.push_back(std::string("long-") + static_cast<char>(c));
    std::vector<struct option> longs;
    for (std::size_t i = 0; i < letters.size(); ++i)
        longs.push_back({long_names[i].c_str(), info[letters[i]].colons, nullptr, letters[i]});
    longs.push_back({nullptr, 0, nullptr, 0});

    // The words: NUL-separated, then made valid.
    std::vector<std::string> raw;
    raw.emplace_back();
    for (; in.at < in.end; ++in.at) {
        if (*in.at == 0)
            raw.emplace_back();
        else
            raw.back() += static_cast<char>(*in.at);
    }
    std::vector<std::string> words{"fuzz"};
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::string& w = raw[i];
        if (w.size() > 2 && w[0] == '-' && w[1] == '-') {
            if (letters.empty()) {
                words.push_back("--");
                continue;
            }
            unsigned char c = letters[static_cast<unsigned char>(w[2]) % letters.size()];
            std::string word = "--long-" + std::string(1, static_cast<char>(c));
            std::string rest = w.substr(3);
            if (info[c].colons == 1 || (info[c].colons == 2 && !rest.empty()))
                word += "=" + rest;
            words.push_back(word);
            continue;
        }
        if (w.size() < 2 || w[0] != '-' || w == "--") {
            words.push_back(w);
            continue;
        }
        std::string word = "-";
        bool argument_follows = false;
        for (std::size_t j = 1; j < w.size(); ++j) {
            auto c = static_cast<unsigned char>(w[j]);
            if (!info[c].known)
                continue;
            word += static_cast<char>(c);
            if (info[c].colons == 0)
                continue;
            std::string rest = w.substr(j + 1);
            word += rest;
            if (info[c].colons == 1 && rest.empty()) {
                if (i + 1 < raw.size())
                    argument_follows = true;
                else
                    word += "x";
            }
            break;
        }
        words.push_back(word);
        if (argument_follows)
            words.push_back(raw[++i]);
    }

    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());

    // One destination per letter that takes an argument; spare ones are never read.
    void* dest[40] = {};
    zx_opt_complementaly = complement.c_str();
    const struct option* saved_longs = zx_applet_long_options;
    zx_applet_long_options = longs.data();
    optind = 0;
    std::uint32_t result = zx_getopt_ulflags(
        argc, argv.data(), opts.c_str(), &dest[0], &dest[1], &dest[2], &dest[3], &dest[4], &dest[5],
        &dest[6], &dest[7], &dest[8], &dest[9], &dest[10], &dest[11], &dest[12], &dest[13], &dest[14],
        &dest[15], &dest[16], &dest[17], &dest[18], &dest[19], &dest[20], &dest[21], &dest[22],
        &dest[23], &dest[24], &dest[25], &dest[26], &dest[27], &dest[28], &dest[29], &dest[30],
        &dest[31], &dest[32], &dest[33], &dest[34], &dest[35], &dest[36], &dest[37], &dest[38],
        &dest[39]);
    zx_applet_long_options = saved_longs;
    zx_opt_complementaly = nullptr;

    if (optind < 1 || optind > argc)
        abort();
    std::uint32_t letter_bits = count >= 32 ? ~0u : (1u << count) - 1;
    if (result & ~(letter_bits | zx::opt_conflict))
        abort();

    // Which letters collect: a group of the complement keyed by the letter holds "*".
    bool collects[256] = {};
    for (std::size_t g = 0; g < complement.size();) {
        std::size_t end = complement.find(':', g);
        if (end == std::string::npos)
            end = complement.size();
        if (end > g && complement.find('*', g + 1) < end)
            collects[static_cast<unsigned char>(complement[g])] = true;
        g = end + 1;
    }
    // The destinations in record order: free the collected lists, check that a plain
    // one points into an argument word.
    std::size_t slot = 0;
    for (const record& r : records) {
        if (!r.colons)
            continue;
        void* d = dest[slot++];
        if (!d)
            continue;
        if (!r.first)
            abort();
        if (collects[r.letter]) {
            auto* list = static_cast<llist_t*>(d);
            while (list) {
                llist_t* next = list->link;
                if (list->data && list->data[0] == '\x7f')
                    list->data[0] = 0; // touch it: a stale pointer shows up here
                free(list);
                list = next;
            }
            continue;
        }
        const char* text = static_cast<const char*>(d);
        bool inside = false;
        for (const std::string& w : words)
            inside |= text >= w.data() && text <= w.data() + w.size();
        if (!inside)
            abort();
    }
    return 0;
}

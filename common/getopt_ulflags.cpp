// The option parser: builds one record per option letter, applies the complement
// string, then runs getopt_long and folds each option into the flag word.
#include "common/getopt_ulflags.h"

#include <cstdarg>

#include "common/diag.h"

static constinit const struct option no_long_options[1] = {};

constinit const char* zx_opt_complementaly = nullptr;
constinit const struct option* zx_applet_long_options = no_long_options;

namespace {

struct opt_record {
    unsigned char letter;        // 0 ends the records
    unsigned char collect_list;  // non-zero: arguments go into a list at arg_dest
    std::uint32_t set_bits;
    std::uint32_t clear_bits;
    std::uint32_t conflict_bits;
    void* arg_dest;              // char** or llist_t**; null for options without argument
};

opt_record* find_record(opt_record* records, int letter)
{
    for (opt_record* r = records; r->letter; ++r)
        if (r->letter == letter)
            return r;
    return nullptr;
}

// The complement grammar: groups separated by ":", each a key letter followed by
// letters it sets, and after "-" letters it clears, after "~" letters it conflicts
// with; "*" makes the key collect its arguments.
void apply_complements(opt_record* records, const unsigned char* c)
{
    while (*c) {
        if (*c == ':') {
            ++c;
            continue;
        }
        opt_record* key = find_record(records, *c++);
        std::uint32_t opt_record::*target = &opt_record::set_bits;
        for (; *c && *c != ':'; ++c) {
            if (*c == '-') {
                target = &opt_record::clear_bits;
            } else if (*c == '~') {
                target = &opt_record::conflict_bits;
            } else if (*c == '*') {
                if (key)
                    ++key->collect_list;
            } else if (opt_record* other = find_record(records, *c); other && key) {
                key->*target |= std::uint32_t{1} << (other - records);
            }
        }
    }
}

} // namespace

std::uint32_t zx_getopt_ulflags(int argc, char** argv, const char* applet_opts, ...)
{
    opt_record records[33] = {};
    const auto* s = reinterpret_cast<const unsigned char*>(applet_opts);
    if (*s == '+' || *s == '-')
        ++s;

    va_list args;
    va_start(args, applet_opts);
    int count = 0;
    for (; *s && count < 32; ++s, ++count) {
        opt_record& r = records[count];
        r.letter = *s;
        r.set_bits = std::uint32_t{1} << count;
        if (s[1] == ':') {
            r.arg_dest = va_arg(args, void*);
            while (s[1] == ':')
                ++s;
        }
    }
    va_end(args);

    if (zx_opt_complementaly)
        apply_complements(records, reinterpret_cast<const unsigned char*>(zx_opt_complementaly));

    std::uint32_t result = 0;
    int c;
    while ((c = getopt_long(argc, argv, applet_opts, zx_applet_long_options, nullptr)) > 0) {
        opt_record* r = find_record(records, c);
        if (!r)
            zx_show_usage();
        if (result & r->conflict_bits)
            result |= zx::opt_conflict;
        if (r->collect_list) {
            // A collecting letter declared without ":" has nowhere to put its list.
            if (auto* head = static_cast<llist_t**>(r->arg_dest))
                *head = llist_add_to(*head, optarg);
        } else if (r->arg_dest) {
            *static_cast<char**>(r->arg_dest) = optarg;
        }
        result &= ~r->clear_bits;
        result |= r->set_bits;
    }
    return result;
}

// The inittab decoder: one line of "id:runlevels:action:process" to the fields of a table
// entry, the line reader that keeps long lines whole, and the memory size init checks.
#include "init/init.h"

#include <cstring>

namespace {

struct init_action {
    std::string_view name;
    int bit;
};

// In the order the actions are documented; looked up by exact comparison.
constexpr init_action init_actions[] = {
    {"sysinit", INIT_SYSINIT}, {"respawn", INIT_RESPAWN}, {"askfirst", INIT_ASKFIRST},
    {"wait", INIT_WAIT},       {"once", INIT_ONCE},       {"ctrlaltdel", INIT_CTRLALTDEL},
    {"shutdown", INIT_SHUTDOWN}, {"restart", INIT_RESTART},
};

constexpr std::string_view dev_prefix = "/dev/";

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The text after the next colon of `rest`, which must exist and not end the line.
bool split_at_colon(std::string_view& rest, std::string_view& field)
{
    std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos || colon + 1 == rest.size())
        return false;
    field = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
    return true;
}

} // namespace

int inittab_action_of(std::string_view name)
{
    for (const auto& a : init_actions)
        if (a.name == name)
            return a.bit;
    return 0;
}

inittab_result parse_inittab_line(std::string_view line, inittab_fields& fields)
{
    fields = {};
    if (std::size_t nul = line.find('\0'); nul != std::string_view::npos)
        line = line.substr(0, nul);
    std::size_t start = 0;
    while (start < line.size() && is_blank(line[start]))
        ++start;
    // Empty and comment lines; a last line of blanks without a line feed is not one.
    if (start < line.size() && (line[start] == '#' || line[start] == '\n'))
        return inittab_result::skip;
    std::string_view rest = line.substr(start);
    if (!rest.empty() && rest.back() == '\n')
        rest.remove_suffix(1);

    std::string_view id, runlevels, action;
    if (!split_at_colon(rest, id) || !split_at_colon(rest, runlevels)
        || !split_at_colon(rest, action))
        return inittab_result::bad;
    // What is left is the process field; one of blanks only names no program.
    if (rest.find_first_not_of(" \t") == std::string_view::npos
        || rest.size() >= sizeof fields.command)
        return inittab_result::bad;
    fields.action = inittab_action_of(action);
    if (!fields.action)
        return inittab_result::bad;
    std::memcpy(fields.command, rest.data(), rest.size());
    if (!id.empty()) {
        if (id.substr(0, dev_prefix.size()) == dev_prefix)
            id.remove_prefix(dev_prefix.size());
        id = id.substr(0, sizeof fields.terminal - 1 - dev_prefix.size());
        std::memcpy(fields.terminal, dev_prefix.data(), dev_prefix.size());
        std::memcpy(fields.terminal + dev_prefix.size(), id.data(), id.size());
    }
    return inittab_result::entry;
}

inittab_read read_inittab_line(FILE* f, char (&buf)[257])
{
    constexpr std::size_t max_chars = 255;
    std::size_t n = 0;
    bool too_long = false;
    int c;
    while ((c = getc_unlocked(f)) != EOF) {
        if (c == '\n') {
            if (!too_long)
                buf[n++] = '\n';
            break;
        }
        if (n < max_chars)
            buf[n++] = static_cast<char>(c);
        else
            too_long = true;
    }
    buf[n] = '\0';
    if (too_long)
        return inittab_read::too_long;
    return n == 0 && c == EOF ? inittab_read::end : inittab_read::line;
}

std::uint32_t memory_kib_of(unsigned long totalram, unsigned long totalswap, unsigned mem_unit)
{
    std::uint64_t unit = mem_unit ? mem_unit : 1;
    unsigned shift = 10;
    // Take the unit's factors of two out of the division first, so that a large unit
    // never multiplies a value that has not been scaled down yet.
    while ((unit & 1) == 0 && shift > 0) {
        unit >>= 1;
        --shift;
    }
    std::uint64_t sum = (std::uint64_t{totalram} >> shift) + (std::uint64_t{totalswap} >> shift);
    if (sum > UINT32_MAX / unit)
        return UINT32_MAX;
    return static_cast<std::uint32_t>(sum * unit);
}

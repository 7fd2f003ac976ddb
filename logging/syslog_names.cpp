// The syslog name tables, in the device's order (the first match wins in both
// directions), and the message decoder of the log socket.
#include "logging/syslog_names.h"

#include <strings.h>

constinit const zx_syslog_code prioritynames[] = {
    {"alert", 1}, {"crit", 2},   {"debug", 7},  {"emerg", 0},   {"err", 3},
    {"error", 3}, {"info", 6},   {"none", 16},  {"notice", 5},  {"panic", 0},
    {"warn", 4},  {"warning", 4}, {nullptr, -1},
};

constinit const zx_syslog_code facilitynames[] = {
    {"auth", 32},    {"authpriv", 80}, {"cron", 72},    {"daemon", 24},  {"ftp", 88},
    {"kern", 0},     {"lpr", 48},      {"mail", 16},    {"mark", 192},   {"news", 56},
    {"security", 32}, {"syslog", 40},  {"user", 8},     {"uucp", 64},    {"local0", 128},
    {"local1", 136}, {"local2", 144},  {"local3", 152}, {"local4", 160}, {"local5", 168},
    {"local6", 176}, {"local7", 184},  {nullptr, -1},
};

namespace zx {

const char* syslog_name_of(const zx_syslog_code* table, int value)
{
    for (; table->c_name; ++table)
        if (table->c_val == value)
            return table->c_name;
    return nullptr;
}

bool syslog_value_of(const zx_syslog_code* table, const char* name, int* value)
{
    for (; table->c_name; ++table)
        if (strcasecmp(table->c_name, name) == 0) {
            *value = table->c_val;
            return true;
        }
    return false;
}

void parse_syslog_message(const char* datagram, std::size_t length, std::size_t* pos,
                          syslog_message* out, bool continued)
{
    if (!continued) {
        out->pri = syslog_default_priority;
        out->kind = syslog_priority::none;
    }
    out->cut = false;
    std::size_t p = *pos;
    std::size_t n = 0;
    bool seen_open = continued;
    while (p < length) {
        const unsigned char c = static_cast<unsigned char>(datagram[p]);
        if (c == '\0') {
            ++p;   // the separator belongs to this message
            break;
        }
        if (c == '<' && !seen_open) {
            seen_open = true;
            ++p;
            unsigned value = 0;
            bool digits = false;
            while (p < length && datagram[p] >= '0' && datagram[p] <= '9') {
                digits = true;
                // saturates: anything past 0x3FF is out of range anyway
                if (value <= 0x3FF)
                    value = value * 10 + static_cast<unsigned>(datagram[p] - '0');
                ++p;
            }
            // the ">" after the digits is skipped; any other character is text
            if (p < length && datagram[p] == '>')
                ++p;
            if (!digits) {
                out->pri = 0;
                out->kind = syslog_priority::no_digits;
            } else if (value & ~0x3FFu) {
                out->pri = syslog_default_priority;
                out->kind = syslog_priority::too_big;
            } else {
                out->pri = static_cast<int>(value);
                out->kind = syslog_priority::given;
            }
            continue;
        }
        const bool control = c < 32;
        if (n + (control && c != '\n' ? 2 : 1) > syslog_line_max) {
            out->cut = true;   // full: the rest is the next message
            break;
        }
        if (c == '\n') {
            out->text[n++] = ' ';
        } else if (control) {
            out->text[n++] = '^';
            out->text[n++] = static_cast<char>(c ^ 0x40);
        } else {
            out->text[n++] = static_cast<char>(c);
        }
        ++p;
    }
    if (p == *pos)
        ++p;   // never stand still
    out->text[n] = '\0';
    out->length = n;
    *pos = p;
}

} // namespace zx

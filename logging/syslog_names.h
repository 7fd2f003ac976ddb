// The syslog facility and priority name tables, shared by syslogd (labels) and logger
// (the -p option), and the decoder of one message of a datagram on the log socket.
#pragma once

#include <cstddef>

// One (name, value) pair; a table ends with a null name and the value -1.
struct zx_syslog_code {
    const char* c_name;
    int c_val;
};

// Levels: the value is the level (0..7), "none" 16.
extern const zx_syslog_code prioritynames[];
// Facilities: the value is the facility code times 8.
extern const zx_syslog_code facilitynames[];

namespace zx {

inline constexpr int syslog_facility_mask = 0x3F8;
inline constexpr int syslog_level_mask = 7;
inline constexpr int syslog_default_priority = 13;   // user.notice

// The first name of `table` whose value is `value`, or null.
[[nodiscard]] const char* syslog_name_of(const zx_syslog_code* table, int value);
// The value of the first entry whose name equals `name` without regard to case; false
// when there is none.
[[nodiscard]] bool syslog_value_of(const zx_syslog_code* table, const char* name, int* value);

// The longest line one message gives (control characters take two bytes each).
inline constexpr std::size_t syslog_line_max = 1024;

enum class syslog_priority : unsigned char {
    given,        // "<N>" with N within 0x3FF
    none,         // no "<" in the message: 13
    too_big,      // "<N>" with bits outside 0x3FF: 13
    no_digits,    // "<" without digits: the previous message's label is kept
};

struct syslog_message {
    int pri;                          // the priority to record it with
    syslog_priority kind;
    bool cut;                         // ended because the line was full
    std::size_t length;               // of text, without its NUL
    char text[syslog_line_max + 1];   // NUL-terminated
};

// Decodes the message that starts at *pos of a datagram of `length` bytes (messages are
// separated by NUL bytes): the first "<" starts the priority (its digits and a ">"
// after them are not text), a line feed becomes a
// blank and any other control character "^" and the character xor 0x40. Stops at a NUL
// (stepped over), at the end of the datagram or when the line is full (the rest starts
// the next message, so no byte is lost). Never reads past `length`; *pos advances by at
// least one byte. With `continued` (the message before was cut) the rest keeps that
// message's priority, already in *out, and reads no priority of its own.
void parse_syslog_message(const char* datagram, std::size_t length, std::size_t* pos,
                          syslog_message* out, bool continued = false);

} // namespace zx

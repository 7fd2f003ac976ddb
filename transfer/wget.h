// The decoders of the HTTP and FTP retriever: URLs, status lines, header lines, chunk
// sizes and the passive-mode reply. Each works on a buffer the caller owns, returns a
// result and never prints or exits; wget turns the results into its messages.
#pragma once

#include <cstddef>
#include <cstdint>

// One URL, split in place: the pointers point into the text that was split.
struct url_parts {
    char* host;           // a name or address (an IPv6 literal without its brackets)
    std::uint16_t port;   // network byte order; 0 when the URL names none
    char* path;           // after the first "/" after the host, without it; "" for none
    char* user;           // "name" or "name:password" before the last "@", or null
    int is_ftp;           // 1 for ftp://, 0 for http://
};

namespace zx {

enum class url_result { ok, bad_scheme, no_host, bad_port };

// Splits text ("http://user:pw@host:port/path" or "ftp://...") in place into url.
// An empty port (host:) is the default; a port must be 1 to 65535.
[[nodiscard]] url_result split_url(char* text, url_parts& url);

// Writes "*" over the password of a URL text (so that ps and /proc/PID/cmdline do not
// show it), found by the same rule as split_url: the host part ends at the first "/",
// the user at its last "@", the name at the user's first ":".
void hide_password(char* text);

// The status number of an HTTP status line ("HTTP/1.1 200 OK"): the digits after the
// first run of blanks, or -1 when there are none or there are more than three.
[[nodiscard]] int parse_status_line(const char* line);

enum class header_result { ok, end, bad };

// One header line as read (it may still end in CR LF). Leading CRs are skipped; an empty
// line is the end of the headers. The name (letters, digits, "-") is lowered in place
// and must be followed by ":"; the value starts after the blanks and tabs that follow
// and ends at CR or LF, less the blanks and tabs before it; a NUL is written there.
[[nodiscard]] header_result parse_header_line(char* line, char** name, char** value);

// A Content-Length or SIZE value (RFC 7230 3.3.2): decimal digits only, leading zeros
// and all, that fit 32 bits.
[[nodiscard]] bool parse_length(const char* text, std::uint32_t* length);

// The largest chunk size taken (the range of a 32-bit long, like the device's strtol).
inline constexpr std::uint32_t chunk_size_max = 0x7fffffff;

// A chunk-size line (RFC 7230 4.1): hexadecimal digits, then optionally blanks and a
// ";" extension, then the line end. It must start with a hex digit and fit
// chunk_size_max.
[[nodiscard]] bool parse_chunk_size(const char* line, std::uint32_t* size);

// The data port of a "227" reply: the last two comma-separated numbers (high, low),
// each 0 to 255. Port 0 is refused. The port is in host byte order.
[[nodiscard]] bool parse_pasv_reply(const char* text, std::uint16_t* port);

// RFC 4648 base64 with "=" padding of size bytes into out (room bytes, NUL included);
// false when it does not fit.
[[nodiscard]] bool base64_encode(const char* data, std::size_t size, char* out,
                                 std::size_t room);

} // namespace zx

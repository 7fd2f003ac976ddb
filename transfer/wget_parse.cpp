// The retriever's decoders of outside input: URLs, HTTP status and header lines, chunk
// sizes, the FTP passive reply, and the base64 of basic authentication.
#include "transfer/wget.h"

#include <arpa/inet.h>
#include <cstring>

namespace {

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

bool is_header_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '-';
}

// Skips a decimal number of at most max_digits digits; false when there is none or it
// is longer. The value goes to *value.
bool take_number(const char*& p, int max_digits, unsigned long* value)
{
    unsigned long v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        if (++digits > max_digits)
            return false;
        v = v * 10 + static_cast<unsigned long>(*p++ - '0');
    }
    *value = v;
    return digits > 0;
}

} // namespace

namespace zx {

url_result split_url(char* text, url_parts& url)
{
    url = url_parts{};
    char* h;
    if (strncmp(text, "http://", 7) == 0) {
        h = text + 7;
    } else if (strncmp(text, "ftp://", 6) == 0) {
        h = text + 6;
        url.is_ftp = 1;
    } else {
        return url_result::bad_scheme;
    }

    // The host part ends at the first "/" (RFC 3986 3.2); the path follows it.
    char* slash = strchr(h, '/');
    if (slash) {
        *slash = '\0';
        url.path = slash + 1;
    } else {
        url.path = h + strlen(h);
    }

    // userinfo "@" host: the last "@", so a password may hold one.
    char* at = strrchr(h, '@');
    if (at) {
        *at = '\0';
        url.user = h;
        h = at + 1;
    }

    // An IPv6 literal: "[" hex digits and colons "]".
    char* rest = h;
    if (*h == '[') {
        char* p = h + 1;
        while (*p == ':' || is_hex(*p))
            ++p;
        if (*p == ']') {
            *p = '\0';
            url.host = h + 1;
            rest = p + 1;
            if (*rest != '\0' && *rest != ':')
                return url_result::bad_port;
        }
    }
    if (!url.host)
        url.host = h;

    char* colon = strchr(rest, ':');
    if (colon) {
        *colon = '\0';
        const char* p = colon + 1;
        if (*p) {
            unsigned long port = 0;
            if (!take_number(p, 5, &port) || *p || port == 0 || port > 65535)
                return url_result::bad_port;
            url.port = htons(static_cast<std::uint16_t>(port));
        }
    }
    if (!*url.host)
        return url_result::no_host;
    return url_result::ok;
}

void hide_password(char* text)
{
    char* h = strstr(text, "://");
    if (!h)
        return;
    h += 3;
    char* end = h + strcspn(h, "/");
    char* at = nullptr;
    for (char* p = h; p < end; ++p)
        if (*p == '@')
            at = p;
    if (!at)
        return;
    auto* colon = static_cast<char*>(memchr(h, ':', static_cast<std::size_t>(at - h)));
    if (!colon)
        return;
    for (char* p = colon + 1; p < at; ++p)
        *p = '*';
}

int parse_status_line(const char* line)
{
    const char* p = line;
    while (*p && *p != ' ' && *p != '\t')
        ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    unsigned long status = 0;
    if (!take_number(p, 3, &status))
        return -1;
    return static_cast<int>(status);
}

header_result parse_header_line(char* line, char** name, char** value)
{
    char* p = line;
    while (*p == '\r')
        ++p;
    if (*p == '\n' || *p == '\0')
        return header_result::end;
    char* start = p;
    for (; is_header_name_char(*p); ++p)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p | 0x20);
    if (p == start || *p != ':')
        return header_result::bad;
    *p++ = '\0';
    while (*p == ' ' || *p == '\t')
        ++p;
    char* v = p;
    while (*p && *p != '\r' && *p != '\n')
        ++p;
    // Blanks before the line end are not part of the value (RFC 7230 3.2).
    while (p > v && (p[-1] == ' ' || p[-1] == '\t'))
        --p;
    *p = '\0';
    *name = start;
    *value = v;
    return header_result::ok;
}

bool parse_length(const char* text, std::uint32_t* length)
{
    if (!*text)
        return false;
    std::uint32_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        auto digit = static_cast<std::uint32_t>(*p - '0');
        if (v > (0xffffffffu - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *length = v;
    return true;
}

bool parse_chunk_size(const char* line, std::uint32_t* size)
{
    const char* p = line;
    if (!is_hex(*p))
        return false;
    std::uint32_t v = 0;
    for (; is_hex(*p); ++p) {
        if (v > (chunk_size_max >> 4))
            return false;
        v = v << 4 | static_cast<std::uint32_t>(hex_value(*p));
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    // What follows ";" is an extension we do not use (RFC 7230 4.1.1).
    if (*p != ';' && *p != '\r' && *p != '\n' && *p != '\0')
        return false;
    *size = v;
    return true;
}

bool parse_pasv_reply(const char* text, std::uint16_t* port)
{
    // The last comma, and the one before it; after each a number 0..255.
    const char* last = strrchr(text, ',');
    if (!last || last == text)
        return false;
    const char* before = last - 1;
    while (before > text && *before != ',')
        --before;
    if (*before != ',')
        return false;
    const char* p = before + 1;
    unsigned long high = 0, low = 0;
    if (!take_number(p, 3, &high) || p != last || high > 255)
        return false;
    p = last + 1;
    if (!take_number(p, 3, &low) || low > 255)
        return false;
    unsigned long value = high * 256 + low;
    if (value == 0)
        return false;
    *port = static_cast<std::uint16_t>(value);
    return true;
}

bool base64_encode(const char* data, std::size_t size, char* out, std::size_t room)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t need = (size + 2) / 3 * 4 + 1;
    if (need > room)
        return false;
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    char* o = out;
    for (std::size_t i = 0; i < size; i += 3) {
        unsigned b = in[i] << 16;
        if (i + 1 < size)
            b |= in[i + 1] << 8;
        if (i + 2 < size)
            b |= in[i + 2];
        *o++ = alphabet[b >> 18 & 63];
        *o++ = alphabet[b >> 12 & 63];
        *o++ = i + 1 < size ? alphabet[b >> 6 & 63] : '=';
        *o++ = i + 2 < size ? alphabet[b & 63] : '=';
    }
    *o = '\0';
    return true;
}

} // namespace zx

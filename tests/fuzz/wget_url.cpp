// Fuzz target for the retriever's URL parser and the password hiding that shares its
// rule: any text. The parts must lie inside the text, and hiding the password must
// leave a URL that splits into the same host, port, path and user name.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "transfer/wget.h"

namespace {
bool inside(const char* p, const char* begin, std::size_t size)
{
    return p >= begin && p <= begin + size;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Exactly the text and its NUL, so a read past it reaches the allocator's guard.
    char* text = static_cast<char*>(std::malloc(size + 1));
    char* hidden = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(text, data, size);
    text[size] = '\0';
    std::size_t len = std::strlen(text);
    std::memcpy(hidden, text, len + 1);
    zx::hide_password(hidden);

    url_parts url;
    zx::url_result r = zx::split_url(text, url);
    if (r == zx::url_result::ok) {
        if (!url.host || !url.path || !*url.host)
            std::abort();
        if (!inside(url.host, text, len) || !inside(url.path, text, len)
            || (url.user && !inside(url.user, text, len)))
            std::abort();
        if (std::strchr(url.host, '/') || std::strchr(url.host, '@'))
            std::abort();

        url_parts again;
        if (zx::split_url(hidden, again) != zx::url_result::ok)
            std::abort();
        if (std::strcmp(url.host, again.host) != 0 || url.port != again.port
            || std::strcmp(url.path, again.path) != 0 || !url.user != !again.user)
            std::abort();
        if (url.user) {
            std::size_t name = std::strcspn(url.user, ":");
            if (std::strncmp(url.user, again.user, name) != 0)
                std::abort();
            for (const char* p = again.user + name + (again.user[name] == ':'); *p; ++p)
                if (*p != '*')
                    std::abort();
        }
    }
    std::free(text);
    std::free(hidden);
    return 0;
}

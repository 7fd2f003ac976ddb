// <libintl.h> for builds against uClibc-ng built without message catalogues: the C++
// library's std::messages names these. They translate nothing (../../glibc_runtime.c).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
char* gettext(const char* message);
char* dgettext(const char* domain, const char* message);
char* textdomain(const char* domain);
char* bindtextdomain(const char* domain, const char* directory);
#ifdef __cplusplus
}
#endif

// Overlay of the C++ library's bits/os_defines.h for builds against uClibc-ng: the
// cross compiler's libstdc++ was configured for the GNU C library, whose headers give
// the locale handle type that libstdc++'s "gnu" locale model is written in. uClibc-ng
// built without locales has none, so it is declared here under the same struct name
// (the C++ library's compiled functions carry that name in their mangled signatures).
// The C-only locale behind it is in ../../c_locale.c.
#pragma once
#include_next <bits/os_defines.h>

#ifdef __UCLIBC__
#include <bits/uClibc_config.h>
#ifndef __UCLIBC_HAS_LOCALE__
struct __locale_struct;
typedef struct __locale_struct* __locale_t;
#endif
#endif

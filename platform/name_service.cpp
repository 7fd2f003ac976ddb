// Restricts the C library's name-service switch for users and groups to what the
// device's C library does: its files. Only a static build against the GNU C library
// needs it; everywhere else it does nothing (uClibc-ng, which reads only its files,
// defines __GLIBC__ as well and has no switch).
#include "platform/name_service.h"

#include <cstdlib> // defines __GLIBC__ (and __UCLIBC__ on uClibc-ng)

#if defined(ZX_STATIC_LIBC) && defined(__GLIBC__) && !defined(__UCLIBC__)
#include <nss.h>

void zx_platform_name_service_init()
{
    // Configuring reads the switch's file once: done at the first lookup, not at
    // every start.
    static constinit bool done = false;
    if (done)
        return;
    done = true;
    // Users and groups: the machine's switch names a systemd module, which crashes a
    // static process. Host and service lookups keep the machine's configuration.
    static constexpr const char* files_only[] = {"passwd", "group", "shadow"};
    for (const char* db : files_only)
        __nss_configure_lookup(db, "files");
}
#else
void zx_platform_name_service_init() {}
#endif

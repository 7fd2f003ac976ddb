// User and group names from their ids, into a caller's buffer or straight from the
// password and group databases.
#include "common/users.h"
#include "platform/name_service.h"

#include <cstdio>
#include <grp.h>
#include <pwd.h>

#include "common/diag.h"
#include "common/xfuncs.h"

// Turns numeric ids into names, with the sign of size choosing what happens when there is none.
// The two lookups initialise the name service, query the database and pass the name or null to
// my_getug. Unless size is positive, the returned name lies in storage of the C library that a
// later lookup may overwrite.
char* my_getug(char* buffer, const char* name, long id, int size, char letter)
{
    if (size > 0) {
        if (name)
            return safe_strncpy(buffer, name, static_cast<size_t>(size));
        snprintf(buffer, static_cast<size_t>(size), "%ld", id);
        return nullptr;
    }
    if (size < 0 && !name)
        zx_error_msg_and_die("unknown %cid %ld", letter, id);
    return const_cast<char*>(name);
}

char* my_getpwuid(char* buffer, long uid, int size)
{
    zx_platform_name_service_init();
    struct passwd* pw = getpwuid(static_cast<uid_t>(uid));
    return my_getug(buffer, pw ? pw->pw_name : nullptr, uid, size, 'u');
}

char* my_getgrgid(char* buffer, long gid, int size)
{
    zx_platform_name_service_init();
    struct group* gr = getgrgid(static_cast<gid_t>(gid));
    return my_getug(buffer, gr ? gr->gr_name : nullptr, gid, size, 'g');
}

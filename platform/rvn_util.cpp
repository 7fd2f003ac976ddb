// Stand-in for the maker's log library: leveled lines on standard error.
#include "platform/rvn_util.h"

#include <cstdarg>
#include <cstdio>

namespace {
int log_level = 3;
}

int rvnLog_init(int)
{
    log_level = 3;
    return 0;
}

void rvnLog_setLevel(int level)
{
    log_level = level;
}

void log_log(int level, const char* function, int line, const char* format, ...)
{
    if (level > log_level)
        return;
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    fflush(stdout);
    fprintf(stderr, "%d %s:%d: %s\n", level, function, line, text);
}

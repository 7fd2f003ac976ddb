// date: prints the current time, a file's modification time or a time given as text in
// a strftime format, and sets the system clock.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "common/diag.h"
#include "common/getopt_ulflags.h"
#include "common/opt_bit.h"
#include "common/xfuncs.h"

namespace {

constexpr char date_options[] = "Rs:ud:r:I::";
constexpr std::uint32_t DATE_OPT_RFC2822 = zx::opt_bit(date_options, 'R');
constexpr std::uint32_t DATE_OPT_SET = zx::opt_bit(date_options, 's');
constexpr std::uint32_t DATE_OPT_UTC = zx::opt_bit(date_options, 'u');
[[maybe_unused]] constexpr std::uint32_t DATE_OPT_DATE = zx::opt_bit(date_options, 'd');
constexpr std::uint32_t DATE_OPT_REFERENCE = zx::opt_bit(date_options, 'r');
constexpr std::uint32_t DATE_OPT_ISO = zx::opt_bit(date_options, 'I');

enum iso_precision { ISO_NONE, ISO_DATE, ISO_HOURS, ISO_MINUTES, ISO_SECONDS };

// True when text is a prefix of word (the empty text included).
bool is_prefix_of(const char* text, const char* word)
{
    return strncmp(text, word, strlen(text)) == 0;
}

iso_precision parse_iso_precision(const char* text)
{
    if (!text || is_prefix_of(text, "date"))
        return ISO_DATE;
    if (is_prefix_of(text, "hours"))
        return ISO_HOURS;
    if (is_prefix_of(text, "minutes"))
        return ISO_MINUTES;
    if (is_prefix_of(text, "seconds"))
        return ISO_SECONDS;
    zx_show_usage();
}

void put_utc_zone()
{
    if (putenv(const_cast<char*>("TZ=UTC0")) != 0)
        zx_error_msg_and_die(zx_msg_memory_exhausted);
    tzset();
}

[[noreturn]] void die_invalid_date(const char* text)
{
    zx_error_msg_and_die(zx_msg_invalid_date, text);
}

// The clock forms "hh:mm[:ss]", "MM.DD-hh:mm[:ss]" and "YYYY.MM.DD-hh:mm[:ss]", tried in
// this order on a fresh copy each; the first that fills all its fields wins.
struct clock_form {
    const char* pattern;
    unsigned char fields;
    unsigned char first;  // index in clock_fields of the first field read
};
constexpr clock_form clock_forms[] = {
    {"%d:%d:%d", 3, 3},           {"%d:%d", 2, 3},
    {"%d.%d-%d:%d:%d", 5, 1},     {"%d.%d-%d:%d", 4, 1},
    {"%d.%d.%d-%d:%d:%d", 6, 0},  {"%d.%d.%d-%d:%d", 5, 0},
};

void parse_clock_text(const char* text, struct tm* tm)
{
    for (const clock_form& form : clock_forms) {
        struct tm t = *tm;
        int* fields[6] = {&t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec};
        int unused = 0;
        int* f[6];
        for (unsigned i = 0; i < 6; ++i)
            f[i] = form.first + i < 6 ? fields[form.first + i] : &unused;
        if (sscanf(text, form.pattern, f[0], f[1], f[2], f[3], f[4], f[5]) != form.fields)
            continue;
        if (form.first == 0)
            t.tm_year -= 1900;
        if (form.first <= 1)
            t.tm_mon -= 1;
        *tm = t;
        return;
    }
    die_invalid_date(text);
}

// The setting form "MMDDhhmm[[CC]YY][.ss]".
void parse_setting_text(const char* text, struct tm* tm)
{
    int year = 0;
    int fields = sscanf(text, "%2d%2d%2d%2d%d", &tm->tm_mon, &tm->tm_mday, &tm->tm_hour,
                        &tm->tm_min, &year);
    if (fields < 4 || fields > 5)
        die_invalid_date(text);
    if (const char* dot = strchr(text, '.')) {
        if (dot[1] < '0' || dot[1] > '9' || dot[2] < '0' || dot[2] > '9')
            die_invalid_date(text);
        tm->tm_sec = (dot[1] - '0') * 10 + (dot[2] - '0');
    }
    tm->tm_mon -= 1;
    if (fields == 5)
        tm->tm_year = year >= 1900 ? year - 1900 : year;
}

} // namespace

int date_main(int argc, char** argv)
{
    char* time_text = nullptr;
    char* reference = nullptr;
    char* iso_text = nullptr;
    zx_opt_complementaly = "d~ds:s~ds";
    const std::uint32_t opt =
        zx_getopt_ulflags(argc, argv, date_options, &time_text, &time_text, &reference, &iso_text);
    if (opt & zx::opt_conflict)
        zx_show_usage();
    const bool utc = opt & DATE_OPT_UTC;
    if (utc)
        put_utc_zone();
    iso_precision iso = ISO_NONE;
    if (opt & DATE_OPT_ISO)
        iso = parse_iso_precision(iso_text);

    const char* format = nullptr;
    int status = 0;
    bool set_clock = opt & DATE_OPT_SET;
    if (optind < argc) {
        if (argv[optind][0] == '+') {
            format = argv[optind] + 1;
        } else if (!time_text) {
            time_text = argv[optind];
            set_clock = true;
        }
    }

    time_t when;
    if (opt & DATE_OPT_REFERENCE) {
        struct stat st;
        if (stat(reference, &st) != 0)
            zx_perror_msg_and_die("File '%s' not found.\n", reference);
        when = st.st_mtime;
    } else {
        when = time(nullptr);
    }
    struct tm tm_buf;
    struct tm* broken = localtime_r(&when, &tm_buf);
    if (!broken)
        zx_error_msg_and_die(zx_msg_invalid_date, "now");

    if (time_text) {
        tm_buf.tm_hour = 0;
        tm_buf.tm_min = 0;
        tm_buf.tm_sec = 0;
        if (strchr(time_text, ':'))
            parse_clock_text(time_text, &tm_buf);
        else
            parse_setting_text(time_text, &tm_buf);
        tm_buf.tm_isdst = -1;
        when = mktime(&tm_buf);
        if (when < 0)
            die_invalid_date(time_text);
        if (utc)
            put_utc_zone();
        if (set_clock) {
            const struct timespec ts = {when, 0};
            // Reported, and the time still printed; the status says it failed, so a
            // script can tell the clock was not set.
            if (clock_settime(CLOCK_REALTIME, &ts) != 0) {
                zx_perror_msg("cannot set date");
                status = 1;
            }
        }
    }

    if (!format) {
        switch (iso) {
        case ISO_DATE:
            format = "%Y-%m-%d";
            break;
        case ISO_HOURS:
            format = utc ? "%Y-%m-%dT%HZ" : "%Y-%m-%dT%H%z";
            break;
        case ISO_MINUTES:
            format = utc ? "%Y-%m-%dT%H:%MZ" : "%Y-%m-%dT%H:%M%z";
            break;
        case ISO_SECONDS:
            format = utc ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%dT%H:%M:%S%z";
            break;
        case ISO_NONE:
            if (opt & DATE_OPT_RFC2822)
                format = utc ? "%a, %d %b %Y %H:%M:%S GMT" : "%a, %d %b %Y %H:%M:%S %z";
            else
                format = "%a %b %e %H:%M:%S %Z %Y";
            break;
        }
    } else if (*format == '\0') {
        putchar('\n');
        zx_fflush_stdout_and_exit(status);
    } else if (strncmp(format, "%f", 2) == 0) {
        format = "%Y.%m.%d-%H:%M:%S";
    }

    // One leading byte makes every result non-empty, so a zero from strftime means the
    // text did not fit (an empty result is not mistaken for an overflow, nor the
    // buffer's undefined contents printed).
    size_t len = strlen(format);
    char* marked = static_cast<char*>(xmalloc(len + 2));
    marked[0] = 'x';
    memcpy(marked + 1, format, len + 1);
    char buffer[201];
    size_t written = strftime(buffer, sizeof buffer, marked, &tm_buf);
    free(marked);
    if (written == 0)
        zx_error_msg_and_die("the formatted date is longer than 200 bytes");
    puts(buffer + 1);
    zx_fflush_stdout_and_exit(status);
}

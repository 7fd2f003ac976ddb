/* The C locale behind the GNU C library's locale entry points, for links against
 * uClibc-ng built without locales. The cross compiler's libstdc++ uses the "gnu" locale
 * model: std::locale's facets (which iostreams set up, as GoogleTest's do) call
 * __newlocale, __uselocale, the *_l functions, and read the ctype tables straight out of
 * the locale object. Only "C" and "POSIX" (and "", the environment's, which is C here)
 * exist; every handle is the one C locale, and each *_l call is the plain function.
 * The product itself uses no C++ locale (no <iostream>, no <locale>). */
#define _GNU_SOURCE
#include <errno.h>
#include <langinfo.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <ctype.h>
#include <wchar.h>
#include <wctype.h>

/* The GNU C library's struct __locale_struct: libstdc++'s ctype<char> reads the three
 * table pointers from it. The tables are indexed from -128 to 255, the classes in its
 * bits (the same as uClibc-ng's _IS* values). */
struct __locale_struct {
    void* __locales[13];
    const unsigned short* __ctype_b;
    const int* __ctype_tolower;
    const int* __ctype_toupper;
    const char* __names[13];
};

static unsigned short zx_class_table[384];
static int zx_lower_table[384];
static int zx_upper_table[384];
static struct __locale_struct zx_c_locale;

static struct __locale_struct* zx_the_c_locale(void)
{
    if (!zx_c_locale.__ctype_b) {
        for (int i = 0; i < 384; i++) {
            int c = i - 128;
            int b = c < 0 ? c + 256 : c; /* a signed char stands for its byte */
            unsigned short bits = 0;
            if (c != -1 && b < 128) {
                bits |= isupper(b) ? _ISupper : 0;
                bits |= islower(b) ? _ISlower : 0;
                bits |= isalpha(b) ? _ISalpha : 0;
                bits |= isdigit(b) ? _ISdigit : 0;
                bits |= isxdigit(b) ? _ISxdigit : 0;
                bits |= isspace(b) ? _ISspace : 0;
                bits |= isprint(b) ? _ISprint : 0;
                bits |= isgraph(b) ? _ISgraph : 0;
                bits |= isblank(b) ? _ISblank : 0;
                bits |= iscntrl(b) ? _IScntrl : 0;
                bits |= ispunct(b) ? _ISpunct : 0;
                bits |= isalnum(b) ? _ISalnum : 0;
            }
            zx_class_table[i] = bits;
            zx_lower_table[i] = c == -1 ? -1 : (b < 128 ? tolower(b) : b);
            zx_upper_table[i] = c == -1 ? -1 : (b < 128 ? toupper(b) : b);
        }
        for (int i = 0; i < 13; i++)
            zx_c_locale.__names[i] = "C";
        zx_c_locale.__ctype_b = zx_class_table + 128;
        zx_c_locale.__ctype_tolower = zx_lower_table + 128;
        zx_c_locale.__ctype_toupper = zx_upper_table + 128;
    }
    return &zx_c_locale;
}

typedef struct __locale_struct* zx_locale_t;

zx_locale_t __newlocale(int mask, const char* name, zx_locale_t base)
{
    (void)mask;
    (void)base;
    if (name && strcmp(name, "C") != 0 && strcmp(name, "POSIX") != 0 && name[0] != '\0') {
        errno = ENOENT;
        return NULL;
    }
    return zx_the_c_locale();
}
zx_locale_t __duplocale(zx_locale_t locale) { return locale ? locale : zx_the_c_locale(); }
void __freelocale(zx_locale_t locale) { (void)locale; }
zx_locale_t __uselocale(zx_locale_t locale)
{
    (void)locale;
    return zx_the_c_locale();
}
size_t __ctype_get_mb_cur_max(void) { return MB_CUR_MAX; }

char* __nl_langinfo_l(nl_item item, zx_locale_t l)
{
    (void)l;
    return nl_langinfo(item);
}
int __strcoll_l(const char* a, const char* b, zx_locale_t l)
{
    (void)l;
    return strcoll(a, b);
}
size_t __strxfrm_l(char* to, const char* from, size_t n, zx_locale_t l)
{
    (void)l;
    return strxfrm(to, from, n);
}
int __wcscoll_l(const wchar_t* a, const wchar_t* b, zx_locale_t l)
{
    (void)l;
    return wcscoll(a, b);
}
size_t __wcsxfrm_l(wchar_t* to, const wchar_t* from, size_t n, zx_locale_t l)
{
    (void)l;
    return wcsxfrm(to, from, n);
}
wint_t __towupper_l(wint_t c, zx_locale_t l)
{
    (void)l;
    return towupper(c);
}
wint_t __towlower_l(wint_t c, zx_locale_t l)
{
    (void)l;
    return towlower(c);
}
wctype_t __wctype_l(const char* name, zx_locale_t l)
{
    (void)l;
    return wctype(name);
}
int __iswctype_l(wint_t c, wctype_t type, zx_locale_t l)
{
    (void)l;
    return iswctype(c, type);
}
double __strtod_l(const char* s, char** end, zx_locale_t l)
{
    (void)l;
    return strtod(s, end);
}
float __strtof_l(const char* s, char** end, zx_locale_t l)
{
    (void)l;
    return strtof(s, end);
}
long double strtold_l(const char* s, char** end, zx_locale_t l)
{
    (void)l;
    return strtold(s, end);
}
size_t __strftime_l(char* to, size_t n, const char* format, const struct tm* tm, zx_locale_t l)
{
    (void)l;
    return strftime(to, n, format, tm);
}
size_t __wcsftime_l(wchar_t* to, size_t n, const wchar_t* format, const struct tm* tm, zx_locale_t l)
{
    (void)l;
    return wcsftime(to, n, format, tm);
}
char* bind_textdomain_codeset(const char* domain, const char* codeset)
{
    (void)domain;
    return (char*)codeset;
}

/* std::codecvt's conversions between encodings other than the C locale's: none here
 * (the library has no iconv, so no <iconv.h> either). */
typedef void* iconv_t;
iconv_t iconv_open(const char* to, const char* from)
{
    (void)to;
    (void)from;
    errno = EINVAL;
    return (iconv_t)-1;
}
size_t iconv(iconv_t cd, char** in, size_t* in_left, char** out, size_t* out_left)
{
    (void)cd;
    (void)in;
    (void)in_left;
    (void)out;
    (void)out_left;
    errno = EBADF;
    return (size_t)-1;
}
int iconv_close(iconv_t cd)
{
    (void)cd;
    return 0;
}

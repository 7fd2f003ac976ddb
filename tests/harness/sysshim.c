/* An LD_PRELOAD shim that fakes the system calls this machine's kernel lacks or that a
 * test must never make for real (VLAN and other ioctls, module loading, clearing the
 * kernel log), and that fakes uname's release and machine. Each faked call becomes one
 * line appended to $SYSSHIM_LOG. With none of its variables set, it passes every call on.
 *
 *   SYSSHIM_LOG=FILE               where the lines go (stderr when unset)
 *   SYSSHIM_IOCTL=RULE,RULE...     RULE = REQ[/CMD]:RESULT[:LEN]; REQ is the request number
 *                                  (0x.. or decimal), CMD the first int of the argument
 *                                  record, RESULT 0, an errno name or number, or "pass"
 *                                  (log, then make the real call); LEN bytes of the
 *                                  record are logged (default 32)
 *   SYSSHIM_REPLY_<REQ>=OFF:HEX    bytes written into the record at OFF for a faked call
 *                                  (REQ written as in the rule, e.g. SYSSHIM_REPLY_0x89c2)
 *   SYSSHIM_MODULE=RESULT          fake init_module, finit_module and delete_module
 *   SYSSHIM_KLOG=T,T...            fake klogctl for these action types (result 0)
 *   SYSSHIM_UNAME_RELEASE=TEXT, SYSSHIM_UNAME_MACHINE=TEXT   what uname reports
 *
 * Build: cc -O2 -Wall -fPIC -shared -o sysshim.so sysshim.c -ldl (shim.py does it).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

static const struct {
    const char* name;
    int value;
} errno_names[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT},   {"ESRCH", ESRCH},     {"EINTR", EINTR},
    {"EIO", EIO},       {"ENXIO", ENXIO},     {"E2BIG", E2BIG},     {"ENOEXEC", ENOEXEC},
    {"EBADF", EBADF},   {"EAGAIN", EAGAIN},   {"ENOMEM", ENOMEM},   {"EACCES", EACCES},
    {"EFAULT", EFAULT}, {"EBUSY", EBUSY},     {"EEXIST", EEXIST},   {"ENODEV", ENODEV},
    {"EINVAL", EINVAL}, {"ENOSPC", ENOSPC},   {"ENOTTY", ENOTTY},   {"ENOSYS", ENOSYS},
    {"ENOPKG", ENOPKG}, {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOTSUP", ENOTSUP},
    {"EADDRINUSE", EADDRINUSE}, {"EADDRNOTAVAIL", EADDRNOTAVAIL}, {"ENETDOWN", ENETDOWN},
    {"ENOBUFS", ENOBUFS}, {"ETIMEDOUT", ETIMEDOUT}, {"ENOKEY", ENOKEY},
};

static const char* errno_name(int e)
{
    static char buf[16];
    for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; ++i)
        if (errno_names[i].value == e)
            return errno_names[i].name;
    snprintf(buf, sizeof buf, "%d", e);
    return buf;
}

/* -1 for "pass", 0 for success, else an errno value; -2 when the text is no result. */
static int parse_result(const char* s, size_t n)
{
    char word[24];
    if (n == 0 || n >= sizeof word)
        return -2;
    memcpy(word, s, n);
    word[n] = 0;
    if (strcmp(word, "pass") == 0)
        return -1;
    if (word[0] >= '0' && word[0] <= '9')
        return (int)strtol(word, NULL, 0);
    for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; ++i)
        if (strcmp(errno_names[i].name, word) == 0)
            return errno_names[i].value;
    return -2;
}

static void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void log_line(const char* fmt, ...)
{
    char line[4096];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if ((size_t)n > sizeof line - 2)
        n = sizeof line - 2;
    line[n++] = '\n';
    const char* path = getenv("SYSSHIM_LOG");
    int fd = path ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : 2;
    if (fd < 0)
        return;
    ssize_t w = write(fd, line, (size_t)n);
    (void)w;
    if (path)
        close(fd);
}

static void hex(char* out, size_t cap, const void* data, size_t len)
{
    const unsigned char* p = data;
    size_t j = 0;
    for (size_t i = 0; i < len && j + 3 < cap; ++i)
        j += (size_t)snprintf(out + j, cap - j, "%02x", p[i]);
    out[j] = 0;
}

static void* real(const char* name)
{
    return dlsym(RTLD_NEXT, name);
}

static int fail_with(int result)
{
    if (result == 0)
        return 0;
    errno = result;
    return -1;
}

static int looks_like_pointer(const void* arg)
{
    return (unsigned long)arg > 65536;
}

/* Finds the rule for req (and the record's first int, read only when a rule for req
 * names one); returns 1 and fills result, len and the request as written. */
static int find_rule(const char* rules, unsigned long req, void* arg, int* cmd, int* result,
                     size_t* len, char* req_text, size_t req_cap)
{
    const char* p = rules;
    while (p && *p) {
        const char* end = strchr(p, ',');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        const char* colon = memchr(p, ':', n);
        if (colon) {
            char* after;
            unsigned long r = strtoul(p, &after, 0);
            int has_cmd = after < colon && *after == '/';
            long want_cmd = has_cmd ? strtol(after + 1, NULL, 0) : 0;
            if (r == req && looks_like_pointer(arg))
                memcpy(cmd, arg, sizeof *cmd);
            if (r == req && (!has_cmd || want_cmd == *cmd)) {
                const char* rs = colon + 1;
                const char* lc = memchr(rs, ':', n - (size_t)(rs - p));
                size_t rn = lc ? (size_t)(lc - rs) : n - (size_t)(rs - p);
                int res = parse_result(rs, rn);
                if (res != -2) {
                    *result = res;
                    *len = lc ? strtoul(lc + 1, NULL, 0) : 32;
                    size_t tn = (size_t)((has_cmd ? strchr(p, '/') : colon) - p);
                    if (tn >= req_cap)
                        tn = req_cap - 1;
                    memcpy(req_text, p, tn);
                    req_text[tn] = 0;
                    return 1;
                }
            }
        }
        p = end ? end + 1 : NULL;
    }
    return 0;
}

static void apply_reply(const char* req_text, void* arg)
{
    char name[64];
    snprintf(name, sizeof name, "SYSSHIM_REPLY_%s", req_text);
    const char* v = getenv(name);
    if (!v || !arg)
        return;
    char* after;
    unsigned long off = strtoul(v, &after, 0);
    if (*after != ':')
        return;
    unsigned char* dst = (unsigned char*)arg + off;
    for (const char* h = after + 1; h[0] && h[1]; h += 2) {
        char byte[3] = {h[0], h[1], 0};
        *dst++ = (unsigned char)strtoul(byte, NULL, 16);
    }
}

int ioctl(int fd, unsigned long req, ...)
{
    va_list ap;
    va_start(ap, req);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    int (*real_ioctl)(int, unsigned long, void*) = real("ioctl");
    const char* rules = getenv("SYSSHIM_IOCTL");
    int cmd = 0;
    int result;
    size_t len;
    char req_text[32];
    if (!rules || !find_rule(rules, req, arg, &cmd, &result, &len, req_text, sizeof req_text))
        return real_ioctl(fd, req, arg);
    if (result == -1) {
        int r = real_ioctl(fd, req, arg);
        int e = errno;
        log_line("ioctl fd=%d req=%#lx cmd=%d result=pass:%s", fd, req, cmd,
                 r == 0 ? "0" : errno_name(e));
        errno = e;
        return r;
    }
    if (result == 0 && looks_like_pointer(arg))
        apply_reply(req_text, arg);
    char dump[1024];
    if (len > 500)
        len = 500;
    hex(dump, sizeof dump, arg, looks_like_pointer(arg) ? len : 0);
    log_line("ioctl fd=%d req=%#lx cmd=%d result=%s len=%zu arg=%s", fd, req, cmd,
             result == 0 ? "0" : errno_name(result), len, dump);
    return fail_with(result);
}

static int module_result(int* result)
{
    const char* v = getenv("SYSSHIM_MODULE");
    if (!v)
        return 0;
    int r = parse_result(v, strlen(v));
    if (r < 0)
        return 0;
    *result = r;
    return 1;
}

int init_module(void* image, unsigned long len, const char* params)
{
    int result;
    if (!module_result(&result)) {
        int (*f)(void*, unsigned long, const char*) = real("init_module");
        if (!f) {
            errno = ENOSYS;
            return -1;
        }
        return f(image, len, params);
    }
    char head[40];
    hex(head, sizeof head, image, len < 16 ? len : 16);
    log_line("init_module len=%lu head=%s params=\"%s\" result=%s", len, head,
             params ? params : "", result == 0 ? "0" : errno_name(result));
    return fail_with(result);
}

int finit_module(int fd, const char* params, int flags)
{
    int result;
    if (!module_result(&result)) {
        int (*f)(int, const char*, int) = real("finit_module");
        if (!f) {
            errno = ENOSYS;
            return -1;
        }
        return f(fd, params, flags);
    }
    log_line("finit_module fd=%d params=\"%s\" flags=%#x result=%s", fd, params ? params : "",
             (unsigned)flags, result == 0 ? "0" : errno_name(result));
    return fail_with(result);
}

int delete_module(const char* name, unsigned int flags)
{
    int result;
    if (!module_result(&result)) {
        int (*f)(const char*, unsigned int) = real("delete_module");
        if (!f) {
            errno = ENOSYS;
            return -1;
        }
        return f(name, flags);
    }
    log_line("delete_module name=\"%s\" flags=%#x result=%s", name ? name : "", flags,
             result == 0 ? "0" : errno_name(result));
    return fail_with(result);
}

int klogctl(int type, char* buf, int len)
{
    const char* v = getenv("SYSSHIM_KLOG");
    for (const char* p = v; p && *p;) {
        char* after;
        long t = strtol(p, &after, 10);
        if (after == p)
            break;
        if (t == type) {
            log_line("klogctl type=%d len=%d result=0", type, len);
            return 0;
        }
        p = *after == ',' ? after + 1 : after;
    }
    int (*f)(int, char*, int) = real("klogctl");
    return f(type, buf, len);
}

int uname(struct utsname* u)
{
    int (*f)(struct utsname*) = real("uname");
    int r = f(u);
    if (r != 0)
        return r;
    const char* rel = getenv("SYSSHIM_UNAME_RELEASE");
    const char* mach = getenv("SYSSHIM_UNAME_MACHINE");
    if (rel)
        snprintf(u->release, sizeof u->release, "%s", rel);
    if (mach)
        snprintf(u->machine, sizeof u->machine, "%s", mach);
    return 0;
}

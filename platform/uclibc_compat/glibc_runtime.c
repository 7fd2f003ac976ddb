/* What the cross compiler's C++ runtime expects of the C library, for links against
 * uClibc-ng. Debian's mips-linux-gnu libstdc++.a and libgcc_eh.a were built against the
 * GNU C library 2.36 and name a few of its newer entry points that uClibc-ng 1.0.35
 * does not have; each is given here with the meaning that library documents. Linked
 * only into builds on uClibc-ng (cmake/mips-linux-uclibc.cmake); nothing else of ours
 * calls them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <libintl.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

/* libstdc++ skips the atomic operations of reference counts (shared_ptr, locale facets)
 * while this is non-zero. No program of ours starts a thread. */
char __libc_single_threaded = 1;

/* libgcc_eh's unwinder asks for the exception frames of the object holding a code
 * address, after the frames registered by crtbeginT.o (which cover a static program).
 * The layout is the GNU C library's struct dl_find_object (its first five members);
 * returns 0 when found, -1 otherwise. */
struct zx_dl_find_object {
    unsigned long long dlfo_flags;
    void* dlfo_map_start;
    void* dlfo_map_end;
    void* dlfo_link_map;
    void* dlfo_eh_frame;
};

struct zx_find_request {
    uintptr_t address;
    struct zx_dl_find_object* result;
    int found;
};

static int zx_find_in_object(struct dl_phdr_info* info, size_t size, void* data)
{
    (void)size;
    struct zx_find_request* request = data;
    uintptr_t start = 0, end = 0;
    const void* eh_frame = NULL;
    int inside = 0;
    for (size_t i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
        uintptr_t from = info->dlpi_addr + ph->p_vaddr;
        if (ph->p_type == PT_LOAD) {
            if (request->address >= from && request->address < from + ph->p_memsz)
                inside = 1;
            if (start == 0 || from < start)
                start = from;
            if (from + ph->p_memsz > end)
                end = from + ph->p_memsz;
        } else if (ph->p_type == PT_GNU_EH_FRAME) {
            eh_frame = (const void*)from;
        }
    }
    if (!inside)
        return 0;
    request->found = eh_frame != NULL;
    if (request->found) {
        memset(request->result, 0, sizeof *request->result);
        request->result->dlfo_map_start = (void*)start;
        request->result->dlfo_map_end = (void*)end;
        request->result->dlfo_eh_frame = (void*)eh_frame;
    }
    return 1;
}

int _dl_find_object(void* address, struct zx_dl_find_object* result)
{
    struct zx_find_request request = {(uintptr_t)address, result, 0};
    dl_iterate_phdr(zx_find_in_object, &request);
    return request.found ? 0 : -1;
}

/* At most 256 bytes of the kernel's randomness; std::random_device reads it. The
 * target's kernel predates getrandom(2): /dev/urandom then. */
int getentropy(void* buffer, size_t length)
{
    if (length > 256) {
        errno = EIO;
        return -1;
    }
    unsigned char* at = buffer;
    size_t left = length;
    while (left > 0) {
        ssize_t n = getrandom(at, left, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += n;
        left -= (size_t)n;
    }
    if (left == 0)
        return 0;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    while (left > 0) {
        ssize_t n = read(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            errno = EIO;
            return -1;
        }
        at += n;
        left -= (size_t)n;
    }
    close(fd);
    return 0;
}

/* Like the GNU C library's, it never fails: without any source of randomness the
 * process ends. */
uint32_t arc4random(void)
{
    uint32_t value;
    if (getentropy(&value, sizeof value) != 0)
        abort();
    return value;
}

/* The C++ runtime's messages (the text of a std::logic_error raised inside it) go
 * through gettext; the device has no message catalogues. */
char* gettext(const char* message) { return (char*)message; }
char* dgettext(const char* domain, const char* message)
{
    (void)domain;
    return (char*)message;
}
char* textdomain(const char* domain) { return (char*)(domain ? domain : "messages"); }
char* bindtextdomain(const char* domain, const char* directory)
{
    (void)domain;
    return (char*)directory;
}

/* std::thread::hardware_concurrency. uClibc-ng declares these as macros only. */
int get_nprocs(void)
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (int)n : 1;
}
int get_nprocs_conf(void)
{
    long n = sysconf(_SC_NPROCESSORS_CONF);
    return n > 0 ? (int)n : 1;
}

/* An entry of the auxiliary vector the kernel handed the process; 0 with ENOENT for a
 * type it does not hold. The start-up code keeps no copy of the vector, so the common
 * questions are answered from what it did compute, without a system call (every applet
 * start asks for AT_SECURE): AT_SECURE is its set-user-ID/set-group-ID test (the real
 * and effective user or group differ at exec), AT_PAGESZ the page size. Other types are
 * read once from /proc/self/auxv. */
unsigned long getauxval(unsigned long type)
{
    if (type == AT_SECURE)
        return issetugid() ? 1 : 0;
    if (type == AT_PAGESZ)
        return (unsigned long)sysconf(_SC_PAGESIZE);
    static ElfW(auxv_t) vector[64];
    static int entries = -1;
    if (entries < 0) {
        entries = 0;
        int fd = open("/proc/self/auxv", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ssize_t n = read(fd, vector, sizeof vector);
            if (n > 0)
                entries = (int)(n / (ssize_t)sizeof vector[0]);
            close(fd);
        }
    }
    for (int i = 0; i < entries && vector[i].a_type != AT_NULL; i++) {
        if (vector[i].a_type == type)
            return vector[i].a_un.a_val;
    }
    errno = ENOENT;
    return 0;
}

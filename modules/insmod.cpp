// insmod: loads one module file into the kernel, with its parameters.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/handle.h"
#include "common/xfuncs.h"
#include "platform/modules.h"

namespace {

// The parameter text: each argument followed by one blank, one that holds white space
// between double quotes (the kernel's parser takes a quoted "name=a b" whole, and splits
// at any white space outside quotes). An argument with quotes of its own (name="a b")
// already says where its value ends, and goes as it is: quoted again, the kernel would
// end it at the inner quote.
char* parameter_text(int count, char** args)
{
    std::size_t size = 1;
    for (int i = 0; i < count; ++i)
        size += std::strlen(args[i]) + 3;
    char* text = static_cast<char*>(xmalloc(size));
    char* p = text;
    for (int i = 0; i < count; ++i) {
        std::size_t n = std::strlen(args[i]);
        bool quote = std::strpbrk(args[i], " \t\n\r\v\f") && !std::strchr(args[i], '"');
        if (quote)
            *p++ = '"';
        std::memcpy(p, args[i], n);
        p += n;
        if (quote)
            *p++ = '"';
        *p++ = ' ';
    }
    *p = '\0';
    return text;
}

const char* refusal_text(int err)
{
    switch (err) {
    case ENOENT:
        return "Unknown symbol in module";
    case ESRCH:
        return "Module has wrong symbol version";
    case ENOEXEC:
        return "Invalid module format";
    case EINVAL:
        return "Invalid parameters";
    default:
        return std::strerror(err);
    }
}

} // namespace

int insmod_main(int argc, char** argv)
{
    if (argc < 2)
        zx_show_usage();
    const char* file = argv[1];
    char* params = parameter_text(argc - 2, argv + 2);

    zx::unique_fd fd(open(file, O_RDONLY | O_CLOEXEC));
    if (!fd)
        zx_perror_msg_and_die("cannot open module `%s'", file);
    struct stat st;
    if (fstat(fd.get(), &st) != 0)
        zx_perror_msg_and_die("cannot open module `%s'", file);
    // An empty file cannot be mapped (EINVAL): the same message names it.
    std::size_t len = static_cast<std::size_t>(st.st_size);
    void* image = MAP_FAILED;
    if (static_cast<off_t>(len) == st.st_size)
        image = mmap(nullptr, len, PROT_READ, MAP_SHARED, fd.get(), 0);
    else
        errno = EFBIG;
    if (image == MAP_FAILED)
        zx_perror_msg_and_die("cannot mmap `%s'", file);

    long ret = zx_platform_init_module(image, len, params);
    if (ret == 0)
        return 0;
    int err = errno;
    const char* reason = refusal_text(err);
    errno = err;
    zx_perror_msg_and_die("cannot insert `%s': %s (%li)", file, reason, ret);
}

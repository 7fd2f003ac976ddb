// zx_parse_mode in its octal and symbolic forms, and the ls mode string.
#include <string>
#include <sys/stat.h>

#include "child.h"
#include "common/mode.h"

namespace {

class mode : public zx_test::common_test {};

// All bits set, a value that no successful row expects, so it can mark failure in the want column.
constexpr mode_t fails = static_cast<mode_t>(-1);

TEST_F(mode, parse)
{
    struct row {
        mode_t start;
        const char* text;
        mode_t umask_value;
        mode_t want; // `fails`: the parse fails and the mode stays as it was
    };
    // Without a who-letter the umask filters the bits: "=rwx" under 027 gives 0777 & ~027 = 0750,
    // and "-r" under 0777 removes nothing. X adds execute only to a directory or where some
    // execute bit is already set, so "a+X" keeps 0644 but turns 0744 into 0755. Copying reads the
    // current mode: "g=u" on 0640 gives 0660. A bad later clause, as in "u+x,z", undoes the whole
    // parse.
    const row rows[] = {
        {0644, "", 022, 0644},
        {0644, "u+x", 022, 0744},
        {0644, "go=", 022, 0600},
        {0644, "=rw", 022, 0644},
        {0644, "=rwx", 027, 0750},
        {0644, "a+X", 022, 0644},
        {0744, "a+X", 022, 0755},
        {S_IFDIR | 0644, "a+X", 022, S_IFDIR | 0755},
        {0644, "a=X", 022, 0},
        {0640, "g=u", 022, 0660},
        {0640, "o=u", 022, 0646},
        {0750, "o+g", 022, 0755},
        {0644, "755", 022, 0755},
        {0644, "0", 022, 0},
        {0644, "7777", 022, 07777},
        {0644, "8", 022, fails},
        {0644, "10000", 022, fails},
        {0644, "75x", 022, fails},
        {0644, "u", 022, fails},
        {0644, "ug", 022, fails},
        {0644, "u+z", 022, fails},
        {0644, "u!x", 022, fails},
        {0644, "u+x,", 022, 0744},
        {0644, ",", 022, fails},
        {0644, "u+r-w", 022, 0444},
        {0644, "u+x,g+w,o-r", 022, 0760},
        {0644, "u+x,z", 022, fails},
        {0644, "+x", 022, 0755},
        {0644, "+w", 022, 0644},      // no who-letter: the umask filters
        {0644, "-r", 022, 0200},
        {0644, "-r", 0777, 0644},
        {0644, "u+s", 022, 04644},
        {0644, "g+s", 022, 02644},
        {0644, "+s", 022, 06644},
        {0644, "+t", 022, 01644},
        {0644, "o+t", 022, 0644},     // o has no sticky bit
        {07777, "a-st", 022, 0777},
        {0644, "ugo+rwx", 022, 0777},
        {0644, "u=rwx,g=rx,o=", 022, 0750},
        {0644, "=", 022, 0},
        {0644, "u=g", 022, 0444},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("\"") + r.text + "\" on 0" + std::to_string(r.start));
        // umask can only be read by setting it. The second call therefore both restores the old
        // value and returns the one zx_parse_mode left behind.
        mode_t old = umask(r.umask_value);
        mode_t m = r.start;
        int ok = zx_parse_mode(r.text, &m);
        mode_t after = umask(old);
        EXPECT_EQ(after, r.umask_value) << "the umask must be put back";
        if (r.want == fails) {
            EXPECT_EQ(ok, 0);
            // A failed parse must not leave the effect of its earlier clauses in the caller's
            // mode.
            EXPECT_EQ(m, r.start);
        } else {
            EXPECT_EQ(ok, 1);
            EXPECT_EQ(m, r.want) << std::oct << m << " want " << r.want;
        }
    }
}

TEST_F(mode, string)
{
    struct row {
        mode_t mode;
        const char* want;
    };
    // The special bits share the execute columns: lower case when execute is set too, upper case
    // when it is not. So 04755 shows "rws" for the owner and 04644 shows "rwS". A mode without
    // file type bits starts with '?'.
    const row rows[] = {
        {S_IFDIR | 01777, "drwxrwxrwt"},
        {S_IFREG | 04644, "-rwSr--r--"},
        {S_IFREG | 04755, "-rwsr-xr-x"},
        {S_IFDIR | 02750, "drwxr-s---"},
        {S_IFDIR | 02740, "drwxr-S---"},
        {S_IFREG | 01644, "-rw-r--r-T"},
        {S_IFREG | 07000, "---S--S--T"},
        {S_IFLNK | 0777, "lrwxrwxrwx"},
        {S_IFCHR | 0620, "crw--w----"},
        {S_IFBLK | 0660, "brw-rw----"},
        {S_IFIFO | 0600, "prw-------"},
        {S_IFSOCK | 0755, "srwxr-xr-x"},
        {0644, "?rw-r--r--"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.want);
        EXPECT_STREQ(zx_mode_string(r.mode), r.want);
    }
}

} // namespace

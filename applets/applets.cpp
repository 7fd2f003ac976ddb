// The applet table, the dispatcher, the usage printer and the multi-call applet.
#include "applets/applets.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string_view>
#include <unistd.h>

#include "common/xfuncs.h"
#include "zx_build_config.h"

// Builds a sorted applet table and one block of usage texts at compile time, then dispatches a
// command name to its entry. zx_main takes the base name of argv[0] and passes it to
// run_applet_by_name, which searches the table and exits with the entry's result. zentrix_main
// drops argv[0] and enters zx_main again, so "zentrix ls -l" continues as "ls -l". current_applet,
// applet_run_depth and been_there_done_that carry the state between these nested calls. Table and
// usage block must keep the same applets in the same order, because zx_show_usage counts through
// both.
#define ZX_APPLET(NAME, ENTRY, DIR, PRIV, USAGE) int ENTRY(int, char**);
#include "applets/applets.def"
#undef ZX_APPLET

namespace {

// build_table stores name.data() as a C string, so NAME must be NUL-terminated.
struct applet_source {
    std::string_view name;
    int (*main)(int, char**);
    unsigned char location;
    std::string_view usage;
};

// DIR 3 with PRIV 1 packs to 0x31; PRIV must stay below 16 or it would spill into the directory
// half.
constexpr applet_source all_applets[] = {
#define ZX_APPLET(NAME, ENTRY, DIR, PRIV, USAGE) {NAME, ENTRY, (DIR) << 4 | (PRIV), USAGE},
#include "applets/applets.def"
#undef ZX_APPLET
};

// The device carries seventy applets; the list grows to that as they are written.
constexpr std::size_t zx_full_applet_count = 70;
static_assert(std::size(all_applets) <= zx_full_applet_count);

// The strict comparison also rejects equal neighbours. lookup_applet's binary search depends on
// this order.
consteval bool names_strictly_sorted()
{
    for (std::size_t i = 1; i < std::size(all_applets); ++i)
        if (!(all_applets[i - 1].name < all_applets[i].name))
            return false;
    return true;
}
static_assert(names_strictly_sorted(), "applets.def must be in strcmp order, without repeats");

consteval bool is_kept(std::string_view name)
{
    for (std::string_view left_out : zx_excluded_applets)
        if (left_out == name)
            return false;
    return true;
}

consteval std::size_t kept_count()
{
    std::size_t n = 0;
    for (const auto& a : all_applets)
        n += is_kept(a.name);
    return n;
}

// One more byte per text for its NUL: texts of 1 and 2 characters need 5 bytes.
consteval std::size_t usage_bytes()
{
    std::size_t n = 0;
    for (const auto& a : all_applets)
        if (is_kept(a.name))
            n += a.usage.size() + 1;
    return n;
}

// Leaving records out keeps the rest sorted. The extra slot holds the null-name record that ends
// loops over the table.
consteval auto build_table()
{
    std::array<zx_applet, kept_count() + 1> table{};
    std::size_t i = 0;
    for (const auto& a : all_applets)
        if (is_kept(a.name))
            table[i++] = {a.name.data(), a.main, a.location};
    table[i] = {nullptr, nullptr, 0};
    return table;
}

// Uses the same filter and order as build_table, so the nth text belongs to the nth record.
consteval auto build_usage()
{
    std::array<char, usage_bytes()> block{};
    std::size_t at = 0;
    for (const auto& a : all_applets) {
        if (!is_kept(a.name))
            continue;
        for (char c : a.usage)
            block[at++] = c;
        block[at++] = '\0';
    }
    return block;
}

constexpr auto applet_table = build_table();
constexpr auto usage_block = build_usage();

bool is_zentrix(const zx_applet* a) { return a && std::strcmp(a->name, "zentrix") == 0; }

// Installed set-user-ID by mistake: an applet that needs no privilege runs as the user.
void drop_privilege_unless_needed(const zx_applet* a)
{
    if (zx_applet_privilege(*a))
        return;
    gid_t rgid = getgid();
    uid_t ruid = getuid();
    // The group goes first: once setuid has given up root, setgid could be refused.
    if (rgid != getegid() && setgid(rgid) != 0)
        zx_perror_msg_and_die("setgid");
    if (ruid != geteuid() && setuid(ruid) != 0)
        zx_perror_msg_and_die("setuid");
}

[[noreturn]] void print_listing()
{
    int width = 0;
    get_terminal_width_height(0, &width, nullptr);
    // A width of 80 gives a limit of 60. The spare columns take the leading tab, which counts as
    // one character but shows as up to eight, and the name that crosses the limit.
    int limit = width - 20;
    fprintf(stderr,
            "%s\n\nUsage: zentrix [function] [arguments]...\n   or: [function] [arguments]...\n\n"
            "\tZentrix is a multi-call binary that combines many common Unix\n"
            "\tutilities into a single executable.  Most people will create a\n"
            "\tlink to zentrix for each function they wish to use, and Zentrix\n"
            "\twill act like whatever it was invoked as.\n\nCurrently defined functions:\n",
            zx_msg_full_version);
    int column = 0;
    for (const zx_applet* a = applets; a->name; ++a) {
        column += fprintf(stderr, "%s%s", column == 0 ? "\t" : ", ", a->name);
        // Looking at a[1] is valid because the null-name record follows the last applet; it also
        // prevents a break after the final name.
        if (column > limit && a[1].name) {
            fputs(",\n", stderr);
            column = 0;
        }
    }
    fputs("\n\n", stderr);
    exit(0);
}

} // namespace

// The argument texts lie back to back as the kernel passed them.
static bool arguments_contiguous(int argc, char** argv)
{
    for (int i = 0; i + 1 < argc; ++i)
        if (argv[i] + std::strlen(argv[i]) + 1 != argv[i + 1])
            return false;
    return true;
}

// Needs argc of at least 2, which zentrix_main checks first.
void zx::shift_arguments(int argc, char** argv)
{
    if (arguments_contiguous(argc, argv)) {
        char* first = argv[0];
        char* second = argv[1];
        char* end = argv[argc - 1] + std::strlen(argv[argc - 1]);
        // For "zentrix", "ls", "-l" in one block, second is at offset 8 and end at 13, so 5 bytes
        // move down by a gap of 8.
        std::size_t moved = end - second;
        std::size_t gap = second - first;
        std::memmove(first, second, moved);
        // The last text's NUL was not among the moved bytes; this fill terminates it and clears
        // the old tail.
        std::memset(first + moved, 0, gap);
        // Runs through argv[argc], so the terminating null moves down too.
        for (int i = 0; i < argc; ++i)
            argv[i] = argv[i + 1];
        // Stops before the null entry, which must not be adjusted.
        for (int i = 0; i < argc - 1; ++i)
            argv[i] -= gap;
        return;
    }
    for (int i = 0; i < argc; ++i)
        argv[i] = argv[i + 1];
}

const zx_applet* const applets = applet_table.data();
const std::size_t zx_applet_count = applet_table.size() - 1;
const char* const usage_messages = usage_block.data();

constinit const zx_applet* current_applet = nullptr;
constinit int applet_run_depth = 0;
constinit int been_there_done_that = 0;

// Searches the half-open range [lo, hi); a name not in the table gives null.
const zx_applet* lookup_applet(const char* name)
{
    std::size_t lo = 0;
    std::size_t hi = zx_applet_count;
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        int c = std::strcmp(name, applets[mid].name);
        if (c == 0)
            return &applets[mid];
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

void zx_show_usage()
{
    // current_applet must point into the table, as reaching it is what ends the walk.
    const char* text = usage_messages;
    for (const zx_applet* a = applets; a != current_applet; ++a)
        text += std::strlen(text) + 1;
    // A text starting with a backspace marks an applet without help.
    if (*text == '\b')
        fprintf(stderr, "%s\n\nNo help available.\n\n", zx_msg_full_version);
    else
        fprintf(stderr, "%s\n\nUsage: %s %s\n\n", zx_msg_full_version, current_applet->name, text);
    exit(1);
}

// Returns only when nothing could be run. An unknown name at depth 1 is retried as zentrix, so a
// link "foo" called as "foo ls" still runs ls; at greater depth it returns and zx_main reports the
// failure.
void run_applet_by_name(const char* name, int argc, char** argv)
{
    ++applet_run_depth;
    current_applet = lookup_applet(name);
    if (current_applet) {
        zx_applet_name = current_applet->name;
        if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
            // "zentrix --help ls" shows the usage of ls; without a known name after it, the
            // listing appears.
            if (is_zentrix(current_applet))
                current_applet = argc > 2 ? lookup_applet(argv[2]) : nullptr;
            if (current_applet)
                zx_show_usage();
            been_there_done_that = 1;
            // Ends in print_listing, which exits, so a null current_applet never reaches the lines
            // below.
            zentrix_main(0, nullptr);
        }
        // A call through zentrix passes here twice, first with zentrix's own record, so that
        // record's privilege value decides which ids remain for the second pass.
        drop_privilege_unless_needed(current_applet);
        exit(current_applet->main(argc, argv));
    }
    if (applet_run_depth == 1)
        run_applet_by_name("zentrix", argc, argv);
    --applet_run_depth;
}

int zx_main(int argc, char** argv)
{
    zx_install_new_handler();
    // A second entry after the multi-call shift starts the option parser afresh.
    optind = 0;
    // execve may pass no argument at all, not even the program's name.
    const char* name = argc > 0 && argv[0] ? argv[0] : "";
    // The dash goes before the path is cut: "-/bin/sh" becomes "/bin/sh", then "sh".
    if (*name == '-')
        ++name;
    if (const char* slash = std::strrchr(name, '/'))
        name = slash + 1;
    // Set before the lookup so that "applet not found" is prefixed with the requested name.
    zx_applet_name = name;
    run_applet_by_name(name, argc, argv);
    zx_error_msg_and_die("applet not found");
}

int zentrix_main(int argc, char** argv)
{
    if (been_there_done_that || argc <= 1)
        print_listing();
    // A second arrival here, as with "zentrix zentrix ls", prints the listing instead of shifting
    // again.
    been_there_done_that = 1;
    zx::shift_arguments(argc, argv);
    return zx_main(argc - 1, argv);
}

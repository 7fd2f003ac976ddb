// ls: lists files and directories in columns, one per line or in the long format, with
// recursion, sorting by name, size or time, type marks and human-readable sizes. The
// options build one format word; the listing routines only read it.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/diag.h"
#include "common/getopt_ulflags.h"
#include "common/handle.h"
#include "common/human.h"
#include "common/mode.h"
#include "common/opt_bit.h"
#include "common/paths.h"
#include "common/users.h"
#include "common/xfuncs.h"

namespace {

// The format word, ls_flags.
enum : std::uint32_t {
    LS_INODE = 0x1,
    LS_BLOCKS = 0x2,
    LS_MODE = 0x4,
    LS_NLINKS = 0x8,
    LS_OWNER_NAMES = 0x10,
    LS_OWNER_NUMBERS = 0x20,
    LS_SIZE = 0x80,
    LS_DATE = 0x200,
    LS_FULL_TIME = 0x400,
    LS_NAME = 0x800,
    LS_LINK_TARGET = 0x1000,
    LS_TYPE_MARK = 0x2000,
    // Has no effect alone: list_single calls type_mark only when LS_TYPE_MARK is set.
    LS_EXEC_MARK = 0x4000,
    LS_LABEL_DIRS = 0x8000,
    LS_HIDDEN = 0x10000,
    // Read only once LS_HIDDEN has let a dot name through, so it needs that bit too.
    LS_DOT = 0x20000,
    LS_DIR_AS_FILE = 0x40000,
    LS_RECURSIVE = 0x80000,
    LS_ACROSS = 0x100000,
    LS_DISPLAY_GROUP = 0x1FC000,  // LS_EXEC_MARK to LS_ACROSS
    // A two-bit number, not two flags: LS_STYLE_COLUMNS | LS_STYLE_LONG equals LS_STYLE_SINGLE.
    // Clear the whole field before setting a style, and compare the masked value.
    LS_STYLE = 0x600000,
    LS_STYLE_AUTO = 0,
    LS_STYLE_COLUMNS = 0x200000,
    LS_STYLE_LONG = 0x400000,
    LS_STYLE_SINGLE = 0x600000,
    LS_TIME_CHANGE = 0x800000,
    LS_TIME_ACCESS = 0x1000000,
    LS_TIME_BITS = LS_TIME_CHANGE | LS_TIME_ACCESS,
    LS_FOLLOW_LINKS = 0x2000000,
    LS_HUMAN = 0x4000000,
    LS_REVERSE = 0x8000000,
    // A three-bit number like the style: LS_SORT_SIZE | LS_SORT_ATIME would read as LS_SORT_CTIME.
    LS_SORT = 0x70000000,
    LS_SORT_NAME = 0,
    LS_SORT_SIZE = 0x10000000,
    LS_SORT_ATIME = 0x20000000,
    LS_SORT_CTIME = 0x30000000,
    LS_SORT_MTIME = 0x40000000,
    LS_SORT_VERSION = 0x50000000,
    LS_SORT_EXT = 0x60000000,
};

// A letter's position here is both its option bit and its index in ls_option_entries, so a new
// letter goes into both at the same place. T and w take values, have no table entry and must stay
// last.
constexpr char ls_options[] = "Cadil1gnsxAkcetuSXrvFpLRhT:w:";

// What each option letter puts into the format word, in the order of ls_options.
constexpr std::uint32_t ls_option_entries[] = {
    LS_STYLE_COLUMNS | LS_NAME,                                          // C
    LS_HIDDEN | LS_DOT,                                                  // a
    LS_DIR_AS_FILE,                                                      // d
    LS_INODE,                                                            // i
    LS_STYLE_LONG | LS_MODE | LS_NLINKS | LS_OWNER_NAMES | LS_SIZE | LS_DATE | LS_NAME
        | LS_LINK_TARGET,                                                // l
    LS_STYLE_SINGLE | LS_NAME,                                           // 1
    0,                                                                   // g
    LS_OWNER_NUMBERS,                                                    // n
    LS_BLOCKS,                                                           // s
    LS_ACROSS,                                                           // x
    LS_HIDDEN,                                                           // A
    0,                                                                   // k
    LS_SORT_CTIME | LS_TIME_CHANGE,                                      // c
    LS_FULL_TIME,                                                        // e
    LS_SORT_MTIME,                                                       // t
    LS_SORT_ATIME | LS_TIME_ACCESS,                                      // u
    LS_SORT_SIZE,                                                        // S
    LS_SORT_EXT,                                                         // X
    LS_REVERSE,                                                          // r
    LS_SORT_VERSION,                                                     // v
    LS_TYPE_MARK | LS_EXEC_MARK,                                         // F
    LS_TYPE_MARK,                                                        // p
    LS_FOLLOW_LINKS,                                                     // L
    LS_RECURSIVE,                                                        // R
    LS_HUMAN,                                                            // h
};
static_assert(std::size(ls_option_entries) == 25 && zx::opt_bit(ls_options, 'h') == 1u << 24,
              "one entry per option letter before T");

// A file shown: the text printed, the path it was examined under (owned), its status.
struct ls_entry {
    // Points into full_path, at its start for an operand or at the last component for a
    // directory's file, so it is never freed by itself.
    const char* name;
    char* full_path;
    struct stat st;
};

// A directory being listed, for noticing a loop of links under -L.
struct ls_dir_frame {
    dev_t dev;
    ino_t ino;
    // Each frame lives on the stack of the list_directory call that is listing that directory, and
    // stays valid while its subdirectories are listed. Null for an operand.
    const ls_dir_frame* parent;
};

constinit std::uint32_t ls_flags = LS_NAME | LS_EXEC_MARK;
constinit int ls_status = 0;
// Columns available for a line; zero or less leads show_entries to a single column.
constinit int ls_width = 0;
constinit std::int16_t ls_tab = 2;
// Taken once in ls_main, so all ages in a listing are measured from the same moment.
constinit time_t ls_now = 0;
// A heading must be preceded by a blank line: something was listed before it.
constinit bool ls_need_blank = false;

// The last owner and group looked up: a directory's files mostly share them, and each
// lookup reads the whole password or group file.
constinit long cached_uid = -1;
constinit long cached_gid = -1;
constinit char cached_user[16];
constinit char cached_group[16];

// With -L a link to a directory counts as a directory and can be entered; without it the link
// itself is examined and is listed like a file, even when named as an operand.
int examine(const char* path, struct stat* st)
{
    return (ls_flags & LS_FOLLOW_LINKS) ? stat(path, st) : lstat(path, st);
}

// The date printed. build_flags ties the sort key to it for -c and -u, so those listings are
// ordered by the date they show.
time_t chosen_time(const struct stat& st)
{
    if (ls_flags & LS_TIME_CHANGE)
        return st.st_ctime;
    if (ls_flags & LS_TIME_ACCESS)
        return st.st_atime;
    return st.st_mtime;
}

// Compares instead of subtracting, since a difference of two 64-bit sizes or times may not fit the
// int that qsort expects. Sizes 5 and 3 give -1, which puts 5 first.
template <class T>
int descending(T a, T b)
{
    return a > b ? -1 : a < b ? 1 : 0;
}

// Larger sizes and later times first; equal keys and the other sorts go by name.
int compare_entries(const void* left, const void* right)
{
    // The array holds pointers, so qsort passes pointers to those pointers.
    const ls_entry* a = *static_cast<ls_entry* const*>(left);
    const ls_entry* b = *static_cast<ls_entry* const*>(right);
    int result = 0;
    switch (ls_flags & LS_SORT) {
    case LS_SORT_SIZE:
        result = descending(a->st.st_size, b->st.st_size);
        break;
    case LS_SORT_ATIME:
        result = descending(a->st.st_atime, b->st.st_atime);
        break;
    case LS_SORT_CTIME:
        result = descending(a->st.st_ctime, b->st.st_ctime);
        break;
    case LS_SORT_MTIME:
        result = descending(a->st.st_mtime, b->st.st_mtime);
        break;
    default:
        break;
    }
    if (result == 0)
        result = strcmp(a->name, b->name);
    // Applied after the name has settled ties, so -r gives the exact mirror of the normal order.
    if (ls_flags & LS_REVERSE)
        result = result < 0 ? 1 : result > 0 ? -1 : 0;
    return result;
}

void sort_entries(ls_entry** list, size_t count)
{
    if (count > 1)
        qsort(list, count, sizeof *list, compare_entries);
}

// Returns 0 for plain files and device nodes, which the caller takes as no mark. The execute test
// covers regular files only, because directories normally carry execute bits too.
char type_mark(mode_t mode)
{
    if ((ls_flags & LS_EXEC_MARK) && S_ISREG(mode) && (mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        return '*';
    if (S_ISFIFO(mode))
        return '|';
    if (S_ISDIR(mode))
        return '/';
    if (S_ISLNK(mode))
        return '@';
    if (S_ISSOCK(mode))
        return '=';
    return 0;
}

// Prints the fields of one entry that the format word asks for; returns the columns used.
int list_single(const ls_entry* e)
{
    const struct stat& st = e->st;
    int width = 0;
    if (ls_flags & LS_INODE)
        width += printf("%7llu ", static_cast<unsigned long long>(st.st_ino));
    // st_blocks counts units of 512 bytes, so halving gives kilobytes: 8 blocks print as 4.
    if (ls_flags & LS_BLOCKS)
        width += printf("%4lld ", static_cast<long long>(st.st_blocks) / 2);
    if (ls_flags & LS_MODE)
        width += printf("%-10s ", zx_mode_string(st.st_mode));
    if (ls_flags & LS_NLINKS)
        width += printf("%4lu ", static_cast<unsigned long>(st.st_nlink));
    if (ls_flags & LS_OWNER_NAMES) {
        // Looks the name up only when the id differs from the previous entry's. The id and the
        // text must change together, or a later entry with the same id would print a wrong name.
        if (cached_uid != static_cast<long>(st.st_uid)) {
            cached_uid = st.st_uid;
            my_getpwuid(cached_user, cached_uid, sizeof cached_user);
        }
        if (cached_gid != static_cast<long>(st.st_gid)) {
            cached_gid = st.st_gid;
            my_getgrgid(cached_group, cached_gid, sizeof cached_group);
        }
        printf("%-8.8s %-8.8s", cached_user, cached_group);
        width += 17;
    }
    if (ls_flags & LS_OWNER_NUMBERS)
        width += printf("%-8u %-8u", static_cast<unsigned>(st.st_uid),
                        static_cast<unsigned>(st.st_gid));
    if (ls_flags & LS_SIZE) {
        // Device nodes show their major and minor numbers in place of a size; both forms take 10
        // columns (4 + 2 + 3 + 1 against 9 + 1), so the dates after them stay aligned.
        if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))
            width += printf("%4u, %3u ", major(st.st_rdev), minor(st.st_rdev));
        else if (ls_flags & LS_HUMAN)
            width += printf("%9s ", make_human_readable_str(st.st_size, 1, 0));
        else
            width += printf("%9lld ", static_cast<long long>(st.st_size));
    }
    if (ls_flags & (LS_DATE | LS_FULL_TIME)) {
        time_t when = chosen_time(st);
        const char* text = ctime(&when);
        // A time the C library cannot break down still takes its columns.
        if (!text)
            text = "??? ??? ?? ??:??:?? ????\n";
        // The offsets rely on ctime's fixed layout, "Www Mmm dd hh:mm:ss yyyy": month and day
        // start at 4, the time at 11 and the year at 20. The placeholder above has the same
        // layout, so it can be cut the same way.
        if (ls_flags & LS_FULL_TIME) {
            printf("%24.24s ", text);
            width += 25;
        } else {
            printf("%6.6s ", text + 4);
            time_t age = ls_now - when;
            // Times at least 15768000 seconds (182.5 days) old, or 900 seconds or more in the
            // future, show the year instead of the hour. Both forms take 6 columns, which with the
            // 7 of month and day make 13.
            if (age >= 15768000 || age <= -900)
                printf(" %4.4s ", text + 20);
            else
                printf("%5.5s ", text + 11);
            width += 13;
        }
    }
    // When a link's target is printed, the mark follows the target's name and so describes the
    // target. If the target cannot be examined, the link's own mode stays and the mark is @.
    mode_t mark_mode = st.st_mode;
    if (ls_flags & LS_NAME) {
        fputs(e->name, stdout);
        width += static_cast<int>(strlen(e->name));
    }
    if ((ls_flags & LS_LINK_TARGET) && S_ISLNK(st.st_mode)) {
        if (char* target = xreadlink(e->full_path)) {
            printf(" -> %s", target);
            width += 4 + static_cast<int>(strlen(target));
            struct stat target_st;
            if (stat(e->full_path, &target_st) == 0)
                mark_mode = target_st.st_mode;
            free(target);
        }
    }
    if (ls_flags & LS_TYPE_MARK) {
        if (char mark = type_mark(mark_mode)) {
            putchar(mark);
            ++width;
        }
    }
    return width;
}

// Shows a sorted group in one column, or in columns filled down (across with -x).
void show_entries(ls_entry** list, size_t count)
{
    size_t columns = 1;
    size_t rows = count;
    int column_width = 0;
    if ((ls_flags & LS_STYLE) == LS_STYLE_COLUMNS) {
        int longest = 0;
        for (size_t i = 0; i < count; ++i) {
            int len = static_cast<int>(strlen(list[i]->name));
            if (len > longest)
                longest = len;
        }
        // The gap also has to hold the type mark: with the default of 2, a marked longest name
        // still leaves one space before the next column.
        column_width = longest + ls_tab;
        // These additions match the field widths in list_single, 7 + 1 for the inode and 4 + 1 for
        // the blocks; change them together.
        if (ls_flags & LS_INODE)
            column_width += 8;
        if (ls_flags & LS_BLOCKS)
            column_width += 5;
        // A negative or zero gap must not make the width zero or less.
        if (column_width < 1)
            column_width = 1;
        int fit = ls_width / column_width;
        columns = fit < 2 ? 1 : static_cast<size_t>(fit);
        // Rounds up so that the last, partly filled row is counted. With names up to 10 long, a
        // gap of 2 and a width of 79, 79 / 12 gives 6 columns, and 20 entries need (20 + 5) / 6 =
        // 4 rows.
        rows = (count + columns - 1) / columns;
    }
    for (size_t row = 0; row < rows; ++row) {
        int column = 0;
        int next_start = 0;
        for (size_t col = 0; col < columns; ++col) {
            // Filling down with 4 rows, row 0 shows entries 0, 4, 8, 12 and 16. The index grows
            // with col in both orders, so the first one past the end finishes the row.
            size_t i = (ls_flags & LS_ACROSS) ? row * columns + col : col * rows + row;
            if (i >= count)
                break;
            if (col > 0) {
                // Padding is written before an entry, not after it, so no line ends in blanks. An
                // entry wider than its column gets no padding and pushes the rest of its row to
                // the right.
                for (; column < next_start; ++column)
                    putchar(' ');
            }
            next_start = column + column_width;
            column += list_single(list[i]);
        }
        putchar('\n');
    }
}

// Frees the entries and the array itself; names need no call of their own because they lie inside
// full_path.
void free_entries(ls_entry** list, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        free(list[i]->full_path);
        free(list[i]);
    }
    free(list);
}

bool is_dot_or_dotdot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Prints one directory completely before entering its subdirectories, and then calls itself for
// each in sorted order. Failures set ls_status and return, so the caller goes on with the next
// directory.
void list_directory(const char* path, const struct stat& dir_st, const ls_dir_frame* parent)
{
    if (ls_flags & (LS_LABEL_DIRS | LS_RECURSIVE)) {
        if (ls_need_blank)
            putchar('\n');
        ls_need_blank = true;
        printf("%s:\n", path);
    }
    // Only the directories above this one are compared, by device and inode. With -LR, a link
    // d/self to d matches d's frame and stops there, while a directory reached by two separate
    // branches is listed in both.
    for (const ls_dir_frame* f = parent; f; f = f->parent) {
        if (f->dev == dir_st.st_dev && f->ino == dir_st.st_ino) {
            zx_error_msg("%s: not listing already-listed directory", path);
            ls_status = 1;
            return;
        }
    }
    zx::unique_dir dir(opendir(path));
    if (!dir) {
        zx_perror_msg("%s", path);
        ls_status = 1;
        return;
    }
    ls_entry** list = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    while (const struct dirent* d = readdir(dir.get())) {
        const char* name = d->d_name;
        if (name[0] == '.') {
            if (!(ls_flags & LS_HIDDEN))
                continue;
            if (is_dot_or_dotdot(name) && !(ls_flags & LS_DOT))
                continue;
        }
        char* full = concat_path_file(path, name);
        auto* e = static_cast<ls_entry*>(xmalloc(sizeof(ls_entry)));
        // An entry that cannot be examined is reported and left out; the others are still listed.
        if (examine(full, &e->st) != 0) {
            zx_perror_msg("%s", full);
            ls_status = 1;
            free(full);
            free(e);
            continue;
        }
        e->full_path = full;
        // The name is the tail of the joined path: for "src/a.c", 7 - 3 puts it at offset 4. It
        // must not point at d_name, which later readdir calls may overwrite.
        e->name = full + strlen(full) - strlen(name);
        if (count == capacity) {
            // The first allocation holds 64 pointers and each later one doubles it; xrealloc from
            // a null list starts the array.
            capacity = capacity ? capacity * 2 : 64;
            list = static_cast<ls_entry**>(xrealloc(list, capacity * sizeof *list));
        }
        list[count++] = e;
    }
    // Closed before the recursion, so a deep tree does not hold one open descriptor per level.
    dir.reset();
    if (count == 0) {
        free(list);
        return;
    }
    sort_entries(list, count);
    show_entries(list, count);
    if (ls_flags & LS_RECURSIVE) {
        const ls_dir_frame frame = {dir_st.st_dev, dir_st.st_ino, parent};
        for (size_t i = 0; i < count; ++i) {
            // With -a the list includes "." and ".."; entering them would revisit this directory
            // or climb out of the tree.
            if (S_ISDIR(list[i]->st.st_mode) && !is_dot_or_dotdot(list[i]->name))
                list_directory(list[i]->full_path, list[i]->st, &frame);
        }
    }
    // Freed only after the recursion, which borrows each entry's path and status.
    free_entries(list, count);
}

// The format word from the options given, walked in the table's order (not the command
// line's), then the rules that tie the groups together.
std::uint32_t build_flags(std::uint32_t opt)
{
    std::uint32_t flags = LS_NAME | LS_EXEC_MARK;
    for (size_t i = 0; i < std::size(ls_option_entries); ++i) {
        if (!(opt & (std::uint32_t{1} << i)))
            continue;
        const std::uint32_t entry = ls_option_entries[i];
        // The multi-bit fields are emptied before the new value is merged in, so the later table
        // entry wins: -C and -l together give the long format in whichever order they were typed.
        if (entry & LS_STYLE)
            flags &= ~LS_STYLE;
        if (entry & LS_SORT)
            flags &= ~LS_SORT;
        if (entry & LS_ACROSS)
            flags &= ~LS_DISPLAY_GROUP;
        if (entry & LS_TIME_BITS)
            flags &= ~LS_TIME_BITS;
        flags |= entry;
    }
    // With -d directories are shown as plain entries, so there is nothing to descend into.
    if (flags & LS_DIR_AS_FILE)
        flags &= ~LS_RECURSIVE;
    // Runs after the table, so -c and -u override any other sort. For -ct, the t entry replaces
    // the ctime sort with mtime, and this puts ctime back.
    if (flags & LS_TIME_CHANGE)
        flags = (flags & ~LS_SORT) | LS_SORT_CTIME;
    if (flags & LS_TIME_ACCESS)
        flags = (flags & ~LS_SORT) | LS_SORT_ATIME;
    const std::uint32_t style = flags & LS_STYLE;
    // Owners and full times belong to the long format alone; within it, -n replaces the names with
    // numbers.
    if (style != LS_STYLE_LONG)
        flags &= ~(LS_OWNER_NAMES | LS_OWNER_NUMBERS | LS_FULL_TIME);
    else if (flags & LS_OWNER_NUMBERS)
        flags &= ~LS_OWNER_NAMES;
    // With no style chosen, a terminal gets columns, and a pipe or file gets one name per line.
    if (style == LS_STYLE_AUTO)
        flags |= isatty(STDOUT_FILENO) ? LS_STYLE_COLUMNS : LS_STYLE_SINGLE;
    return flags;
}

} // namespace

int ls_main(int argc, char** argv)
{
    int width = 0;
    get_terminal_width_height(STDOUT_FILENO, &width, nullptr);
    ls_width = width - 1;
    char* tab_text = nullptr;
    char* width_text = nullptr;
    const std::uint32_t opt = zx_getopt_ulflags(argc, argv, ls_options, &tab_text, &width_text);
    if (opt & zx::opt_bit(ls_options, 'T'))
        ls_tab = static_cast<std::int16_t>(atoi(tab_text));
    if (opt & zx::opt_bit(ls_options, 'w'))
        ls_width = atoi(width_text);
    // Must come before the operands are examined, because examine reads the -L bit from ls_flags.
    ls_flags = build_flags(opt);
    ls_now = time(nullptr);

    static char dot[] = ".";
    static char* just_dot[] = {dot, nullptr};
    char** operands = argv + optind;
    int operand_count = argc - optind;
    if (operand_count == 0) {
        operands = just_dot;
        operand_count = 1;
    }
    // Counts the operands as given, so a directory keeps its heading even if the other operands
    // are files or cannot be examined.
    if (operand_count > 1)
        ls_flags |= LS_LABEL_DIRS;

    // Each array has room for every operand, since all of them may turn out to be files or all
    // directories.
    auto** files = static_cast<ls_entry**>(xmalloc(sizeof(ls_entry*) * operand_count));
    auto** dirs = static_cast<ls_entry**>(xmalloc(sizeof(ls_entry*) * operand_count));
    size_t file_count = 0;
    size_t dir_count = 0;
    for (int i = 0; i < operand_count; ++i) {
        auto* e = static_cast<ls_entry*>(xmalloc(sizeof(ls_entry)));
        if (examine(operands[i], &e->st) != 0) {
            zx_perror_msg("%s", operands[i]);
            ls_status = 1;
            free(e);
            continue;
        }
        e->full_path = zx_xstrdup(operands[i]);
        e->name = e->full_path;
        if (S_ISDIR(e->st.st_mode) && !(ls_flags & LS_DIR_AS_FILE))
            dirs[dir_count++] = e;
        else
            files[file_count++] = e;
    }
    // Files named as operands form one group ahead of the directories, and the first heading after
    // them then gets its blank line.
    if (file_count) {
        sort_entries(files, file_count);
        show_entries(files, file_count);
        ls_need_blank = true;
    }
    sort_entries(dirs, dir_count);
    for (size_t i = 0; i < dir_count; ++i)
        list_directory(dirs[i]->full_path, dirs[i]->st, nullptr);
    zx_fflush_stdout_and_exit(ls_status);
}

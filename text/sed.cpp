// sed: the applet's command line, the script sources and editing files in place.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/strutil.h"
#include "common/xfuncs.h"
#include "text/sed.h"

namespace {

// The temporary file of the in-place edit under way; removed if sed ends before the
// rename. Written by edit_in_place.
constinit char* in_place_temp = nullptr;

void remove_unfinished_temp()
{
    if (in_place_temp)
        unlink(in_place_temp);
}

void compile_or_die(const char* line)
{
    sed_status s = sed_compile_line(line);
    if (s != sed_status::ok)
        sed_die_status(s);
}

// A script given as text: each piece between line ends is one script line.
void add_script_text(const char* text)
{
    for (;;) {
        const char* nl = strchr(text, '\n');
        if (!nl) {
            compile_or_die(text);
            return;
        }
        char* piece = zx_xstrndup(text, static_cast<std::size_t>(nl - text));
        compile_or_die(piece);
        free(piece);
        text = nl + 1;
    }
}

void add_script_file(const char* name)
{
    FILE* f = zx_xfopen(name, "r");
    while (char* line = zx_get_chomped_line_from_file(f)) {
        compile_or_die(line);
        free(line);
    }
    fclose(f);
}

// Runs the script over one file and puts the result in its place: the new file is
// written whole, flushed and closed, then renamed over the original. Any failure
// leaves the original as it was and removes the new file.
bool edit_in_place(const char* name)
{
    FILE* in = zx_wfopen(name, "r");
    if (!in)
        return false;
    struct stat st;
    if (fstat(fileno(in), &st) != 0) {
        zx_perror_msg("%s", name);
        fclose(in);
        return false;
    }
    // Renaming the new file over a device node or a pipe would destroy it.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        zx_error_msg("%s: not a regular file", name);
        fclose(in);
        return false;
    }
    zx_xasprintf(&in_place_temp, "%sXXXXXX", name);
    int fd = mkstemp(in_place_temp);
    if (fd < 0) {
        char* temp = in_place_temp;
        in_place_temp = nullptr;
        zx_perror_msg_and_die("%s", temp);
    }
    mode_t mode = st.st_mode & 07777;
    // A file that cannot keep its owner and group must not keep set-id bits either.
    if (fchown(fd, st.st_uid, st.st_gid) != 0)
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (fchmod(fd, mode) != 0) {
        zx_perror_msg_and_die("%s", in_place_temp);
    }
    FILE* out = fdopen(fd, "w");
    if (!out)
        zx_perror_msg_and_die("%s", in_place_temp);
    sed_set_output(out);
    sed_run_file(in);
    bool read_failed = ferror(in);
    fclose(in);
    bool write_failed = zx_fclose(out) != 0;
    sed_set_output(nullptr);
    if (write_failed)
        sed_write_failed();
    if (read_failed) {
        zx_perror_msg("%s", name);
        unlink(in_place_temp);
        free(in_place_temp);
        in_place_temp = nullptr;
        return false;
    }
    if (rename(in_place_temp, name) != 0)
        zx_perror_msg_and_die("%s", name);
    free(in_place_temp);
    in_place_temp = nullptr;
    return true;
}

bool edit_stream(const char* name)
{
    FILE* in = strcmp(name, "-") == 0 ? stdin : zx_wfopen(name, "r");
    if (!in)
        return false;
    sed_run_file(in);
    bool ok = !ferror(in);
    if (!ok)
        zx_perror_msg("%s", name);
    if (in != stdin)
        fclose(in);
    return ok;
}

void finish_output()
{
    for (sed_cmd* c = sed.head; c; c = c->next) {
        if (c->file && c->file_owner == c && zx_fclose(c->file) != 0)
            sed_write_failed();
    }
    for (sed_cmd* c = sed.head; c; c = c->next)
        c->file = nullptr;
    if (zx_fflush(stdout) != 0)
        sed_write_failed();
}

} // namespace

int sed_main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        puts("This is not GNU sed version 4.0");
        return 0;
    }
    sed.open_files = true;
    bool in_place = false;
    bool have_script = false;
    int opt;
    while ((opt = getopt(argc, argv, "irne:f:")) > 0) {
        switch (opt) {
        case 'i':
            if (!in_place)
                atexit(remove_unfinished_temp);
            in_place = true;
            break;
        case 'r':
            sed.regex_type = REG_EXTENDED;
            break;
        case 'n':
            sed.quiet = true;
            break;
        case 'e':
            add_script_text(optarg);
            have_script = true;
            break;
        case 'f':
            add_script_file(optarg);
            have_script = true;
            break;
        default:
            zx_show_usage();
        }
    }
    if (!have_script) {
        if (optind >= argc)
            zx_show_usage();
        add_script_text(argv[optind++]);
    }
    compile_or_die("");

    int status = 0;
    if (optind >= argc) {
        if (in_place) {
            fputs("sed: Filename required for -i\n", stderr);
            exit(1);
        }
        sed_run_file(stdin);
    }
    for (int i = optind; i < argc; ++i) {
        bool ok = in_place ? edit_in_place(argv[i]) : edit_stream(argv[i]);
        if (!ok)
            status = 1;
    }
    finish_output();
    return status;
}

// The applet table, the dispatcher and the multi-call applet.
#pragma once

#include <cstddef>

// Where an applet's link is installed: the high half of zx_applet::location.
enum zx_install_dir : unsigned char {
    ZX_DIR_ROOT = 0,
    ZX_DIR_BIN = 1,
    ZX_DIR_SBIN = 2,
    ZX_DIR_USR_BIN = 3,
    ZX_DIR_USR_SBIN = 4,
};

struct zx_applet {
    const char* name;
    int (*main)(int argc, char** argv);
    unsigned char location; // install_dir << 4 | privilege
};

constexpr unsigned zx_applet_install_dir(const zx_applet& a) { return a.location >> 4; }
constexpr unsigned zx_applet_privilege(const zx_applet& a) { return a.location & 0x0f; }

// The sorted table of this build's applets, ended by a record with a null name.
extern const zx_applet* const applets;
extern const std::size_t zx_applet_count;
// The usage texts in table order, each NUL-terminated.
extern const char* const usage_messages;

// Written by run_applet_by_name: the record being run or whose usage is shown.
extern const zx_applet* current_applet;
// Written by run_applet_by_name: how many dispatches are active.
extern int applet_run_depth;
// Written by zentrix_main: 1 once it has shifted its arguments or listed the applets.
extern int been_there_done_that;

const zx_applet* lookup_applet(const char* name);
void run_applet_by_name(const char* name, int argc, char** argv);
// The process entry as the program sees it; main() only calls this (C++ forbids
// calling main itself, and the multi-call shift enters it a second time).
int zx_main(int argc, char** argv);
int zentrix_main(int argc, char** argv);

namespace zx {
// Removes argv[0] (argc counts it; argv[argc] is null) so that the process looks as if it
// had been started under argv[1]. When the texts form one block, as the kernel passes
// them, the bytes move too, so /proc/<pid>/cmdline shows the new command line.
void shift_arguments(int argc, char** argv);
} // namespace zx

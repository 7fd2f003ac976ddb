// The operation flags shared by copy_file, remove_file and zx_make_directory.
#pragma once

#include "common/opt_bit.h"

// The bits of cp's option letters in its option string, so cp hands its option word on
// unchanged.
inline constexpr char zx_cp_options[] = "pdRfiar";

enum : int {
    // keep times, owner and mode of the source
    FILE_OP_PRESERVE_STATUS = static_cast<int>(zx::opt_bit(zx_cp_options, 'p')),
    // follow a symbolic link given as the source
    FILE_OP_DEREFERENCE = static_cast<int>(zx::opt_bit(zx_cp_options, 'd')),
    // descend into directories; for zx_make_directory: create missing parents
    FILE_OP_RECURSIVE = static_cast<int>(zx::opt_bit(zx_cp_options, 'R')),
    // remove what is in the way; when removing: no question, no error when missing
    FILE_OP_FORCE = static_cast<int>(zx::opt_bit(zx_cp_options, 'f')),
    // ask before overwriting or removing
    FILE_OP_INTERACTIVE = static_cast<int>(zx::opt_bit(zx_cp_options, 'i')),
};
static_assert(FILE_OP_PRESERVE_STATUS == 1 && FILE_OP_DEREFERENCE == 2 && FILE_OP_RECURSIVE == 4
              && FILE_OP_FORCE == 8 && FILE_OP_INTERACTIVE == 16);

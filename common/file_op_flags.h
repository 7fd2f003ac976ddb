// The operation flags shared by copy_file, remove_file and zx_make_directory.
#pragma once

// The values are the bits of cp's option letters "pdRfiar" in that order, so cp hands
// its option word on unchanged.
enum : int {
    FILE_OP_PRESERVE_STATUS = 1,   // keep times, owner and mode of the source
    FILE_OP_DEREFERENCE = 2,       // follow a symbolic link given as the source
    FILE_OP_RECURSIVE = 4,         // descend into directories; mkdir: create parents
    FILE_OP_FORCE = 8,             // remove what is in the way; rm: no error when missing
    FILE_OP_INTERACTIVE = 16,      // ask before overwriting or removing
};

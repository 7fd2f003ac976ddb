// Copying one file or a whole tree, for cp: every file type, with the FILE_OP_* flags.
#pragma once

#include "common/file_op_flags.h"

// Copies source to dest. Returns 0, or -1 after reporting every failure; in a tree the
// remaining entries are still copied. Without FILE_OP_DEREFERENCE a symbolic link source
// is copied as a link; links met inside a recursive copy are always copied as links.
int copy_file(const char* source, const char* dest, int flags);

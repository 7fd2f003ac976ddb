// Removing one file or a whole tree, for rm, with the FILE_OP_* flags.
#pragma once

#include "common/file_op_flags.h"

// Removes path (a directory only with FILE_OP_RECURSIVE). Returns 0, or -1 after
// reporting; a declined question counts as success.
int remove_file(const char* path, int flags);

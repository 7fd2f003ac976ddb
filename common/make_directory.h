// Directory creation with parents, for mkdir.
#pragma once

#include "common/file_op_flags.h"

// Creates path; with FILE_OP_RECURSIVE its missing parents too (usable by their owner).
// mode -1: 0777 less the umask; otherwise the final directory gets exactly mode.
// An existing directory with FILE_OP_RECURSIVE is success. Returns 0, or -1 after reporting.
int zx_make_directory(const char* path, long mode, int flags);

// The generic tree walker (the recursive chmod and its kin).
#pragma once

#include <sys/stat.h>

// Results of the walk and of its callbacks.
enum : int {
    ZX_ACTION_FAIL = 0,
    ZX_ACTION_OK = 1,
    ZX_ACTION_SKIP = 2,   // from a directory callback before descent: success, do not descend
};

// follow_links values: 0 never, 1 always, 2 only the path given (entries met inside the
// tree are examined with lstat), as chmod -R wants.
enum : int { ZX_FOLLOW_NONE = 0, ZX_FOLLOW_ALL = 1, ZX_FOLLOW_OPERAND = 2 };

using zx_tree_action = int (*)(const char* path, struct stat* status, void* user_data);

// Walks path: file_action for every non-directory (and for links when not following
// them), dir_action for directories, before or after their entries (depth_first).
// Either callback may be null. Returns 1 when every step succeeded, else 0.
int recursive_action(const char* path, int recurse, int follow_links, int depth_first,
                     zx_tree_action file_action, zx_tree_action dir_action, void* user_data);

// The path of the kernel's table of mounts, shared by mount, umount and df.
#include "files/filesystems.h"

const char zx_path_mtab_file[] = "/proc/mounts";

// What mount, umount and df share: the path of the kernel's table of mounts.
#pragma once

// "/proc/mounts": read by mount (listing), umount and df; no table file is written.
extern const char zx_path_mtab_file[];

// The mount-table entry of a file, device or directory, and the root device.
#pragma once

#include <mntent.h>

// The entry (the C library's static record) of table_path (null: /proc/mounts) for name, or null.
struct mntent* find_mount_point(const char* name, const char* table_path);
// The newly allocated path of the root file system's block device, or "/dev/root".
[[nodiscard]] char* find_real_root_device_name();

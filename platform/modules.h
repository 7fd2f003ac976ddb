// The kernel's module-loading and unloading calls, behind one small layer so that the
// recording build can note what they were given instead of acting on them
// (platform/record/modules.cpp). The C library has no wrappers for them: the real
// calls go through syscall().
#pragma once

// init_module(2): loads the module image of `len` bytes with the parameter text
// `params`. 0, or -1 with errno set.
[[nodiscard]] int zx_platform_init_module(const void* image, unsigned long len, const char* params);

// delete_module(2): unloads the module `name` (null: the kernel's "all unused" request)
// with O_NONBLOCK, O_EXCL and O_TRUNC flags as this system's <fcntl.h> defines them.
// 0, or -1 with errno set.
[[nodiscard]] int zx_platform_delete_module(const char* name, unsigned flags);

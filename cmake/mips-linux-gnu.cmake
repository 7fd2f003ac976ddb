# Cross build for the device: MIPS32 big-endian, Debian's mips-linux-gnu toolchain
# (glibc, hard-float, MIPS32r2, o32), linked statically, run under qemu-mips for the tests.
#   cmake -S . -B build/mips -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake
#
# What qemu-user proves and what it does not: byte order, 32-bit cleanness (long, pointers
# and time_t are 4 bytes) and the ABI. System calls run on this machine's kernel, so it
# says nothing about the target's older kernel or C library. The default CPU (24Kf) has
# an FPU; the FPU-less models die with SIGILL at the first instruction, since qemu-user
# has no kernel FP emulator. /proc/self/exe names qemu, not the program, and a process
# started through links/<name> sees argv[0] as the script's path (never "-sh").
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_C_COMPILER mips-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/mips-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mips)

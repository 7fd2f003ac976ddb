# Cross build for the device on its own C library: MIPS32 big-endian, o32, hard float,
# linked statically against uClibc-ng (what the device's firmware ships) instead of the
# cross compiler's glibc. Same compiler and emulator as cmake/mips-linux-gnu.cmake:
#   cmake -S . -B build/mips -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-uclibc.cmake
#
# The library comes from scripts/uclibc-ng.sh (built once per machine into a cache; run
# here when it is not built yet). The compiler sees only its own headers, the C++
# library's (behind our overlays in platform/uclibc_compat/include) and the library's;
# the link takes the library's start files and archives before the compiler's glibc
# ones, and the objects of platform/uclibc_compat/, which give the C++ runtime the
# glibc entry points it was built against (see the top-level CMakeLists.txt).
include(${CMAKE_CURRENT_LIST_DIR}/mips-linux-gnu.cmake)

set(ZX_LIBC uclibc-ng)
# What the device's flash allows the stripped release binary, with every applet in.
set(ZX_SIZE_BUDGET 716800)
if(NOT ZX_UCLIBC_SYSROOT)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/uclibc-ng.sh
    OUTPUT_VARIABLE zx_sysroot OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE zx_rc)
  if(NOT zx_rc EQUAL 0 OR NOT IS_DIRECTORY "${zx_sysroot}/usr/lib")
    message(FATAL_ERROR "scripts/uclibc-ng.sh could not give the uClibc-ng library")
  endif()
  # Asked anew at each configure (not cached): a changed configuration names a new build.
  set(ZX_UCLIBC_SYSROOT "${zx_sysroot}")
endif()
# The compiler checks run in their own projects: hand them the library too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZX_UCLIBC_SYSROOT)

set(zx_gcc_include /usr/lib/gcc-cross/mips-linux-gnu/12/include)
set(zx_cxx_include /usr/mips-linux-gnu/include/c++/12)
set(zx_overlay ${CMAKE_CURRENT_LIST_DIR}/../platform/uclibc_compat/include)
# The paths go into variables read at every configure, not into the cached flags, so a
# build folder follows the library when its configuration (and so its folder) changes.
set(CMAKE_C_FLAGS_INIT "-nostdinc")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc")
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${zx_overlay} ${zx_gcc_include} ${ZX_UCLIBC_SYSROOT}/usr/include)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${zx_overlay} ${zx_cxx_include}
    ${zx_cxx_include}/mips-linux-gnu ${zx_cxx_include}/backward ${zx_gcc_include}
    ${ZX_UCLIBC_SYSROOT}/usr/include)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -nodefaultlibs")
# -B: the library's crt1.o, crti.o and crtn.o; -L: its archives before the compiler's.
# One group: libstdc++ and libgcc_eh name the C library and the compatibility layer's
# functions in both directions. (This version keeps libm, libpthread and libutil inside
# libc.a and installs them as empty archives; named anyway, as on any C library.)
set(zx_libs "-B${ZX_UCLIBC_SYSROOT}/usr/lib -L${ZX_UCLIBC_SYSROOT}/usr/lib -Wl,--start-group -lstdc++ -lm -lutil -lpthread -lc -lgcc -lgcc_eh -Wl,--end-group")
set(CMAKE_CXX_STANDARD_LIBRARIES "${zx_libs}" CACHE STRING "" FORCE)
set(CMAKE_C_STANDARD_LIBRARIES "${zx_libs}" CACHE STRING "" FORCE)
set(CMAKE_FIND_ROOT_PATH ${ZX_UCLIBC_SYSROOT})

# Compiler and linker settings for the three build types and the product's own rules.
set(ZX_WARNINGS -Wall -Wextra -Werror -Wno-format-security -Wshadow=local -Wno-missing-field-initializers)
add_compile_options(${ZX_WARNINGS})
# 64-bit file offsets on the 32-bit target: files over 2 GB, and directory positions that
# do not fit 32 bits (readdir fails with EOVERFLOW on them otherwise).
add_compile_definitions(_FILE_OFFSET_BITS=64)

# The product: no RTTI, no exceptions (the shell turns them back on for itself).
set(ZX_PRODUCT_FLAGS -fno-rtti -fno-exceptions -ffunction-sections -fdata-sections)

set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG")
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG")
set(CMAKE_CXX_FLAGS_DEBUG "-O0 -g")
set(CMAKE_C_FLAGS_DEBUG "-O0 -g")
set(ZX_SAN "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer")
set(CMAKE_CXX_FLAGS_ASAN "-O1 -g ${ZX_SAN}")
set(CMAKE_C_FLAGS_ASAN "-O1 -g ${ZX_SAN}")
set(CMAKE_EXE_LINKER_FLAGS_ASAN "${ZX_SAN}")

set(ZX_LINK_FLAGS -Wl,--gc-sections)
set(ZX_STRIP_FOR_SIZE "")
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT zx_lto OUTPUT zx_lto_msg LANGUAGES CXX)
  if(zx_lto)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  endif()
  list(APPEND ZX_LINK_FLAGS -s)
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Asan")
  set(ZX_STATIC OFF)
endif()
if(ZX_STATIC)
  # A static C and C++ runtime: every applet start is a fresh process, and a dynamic
  # C++ runtime costs more at start-up than most applets spend working.
  list(APPEND ZX_LINK_FLAGS -static)
endif()

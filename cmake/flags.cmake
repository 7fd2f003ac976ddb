# Compiler and linker settings for the three build types and the product's own rules.
#   Release  -Os, section garbage collection, LTO, stripped, static: what the device runs.
#   Debug    -O0 -g, static like the device.
#   Asan     AddressSanitizer + UndefinedBehaviorSanitizer, dynamic (the sanitizer
#            runtimes are shared libraries); line tables only (-g1), enough for reports.
# -Wformat-truncation is off: filling a fixed buffer with snprintf, cut where it ends, is
# this code's deliberate bounded formatting, and the warning depends on the optimiser.
set(ZX_WARNINGS -Wall -Wextra -Werror -Wno-format-security -Wshadow=local -Wno-missing-field-initializers
    -Wno-format-truncation)
add_compile_options(${ZX_WARNINGS})
# 64-bit file offsets on the 32-bit target: files over 2 GB, and directory positions that
# do not fit 32 bits (readdir fails with EOVERFLOW on them otherwise).
add_compile_definitions(_FILE_OFFSET_BITS=64)

set(zx_build_types Release Debug Asan)
if(NOT CMAKE_BUILD_TYPE IN_LIST zx_build_types)
  message(FATAL_ERROR "CMAKE_BUILD_TYPE must be one of ${zx_build_types}, not '${CMAKE_BUILD_TYPE}'")
endif()

# The product: no RTTI, no exceptions (the shell turns them back on for itself), no
# thread-safe guards around local statics (one thread per process), every function and
# object in its own section so the linker can drop what no applet reaches.
set(ZX_PRODUCT_FLAGS -fno-rtti -fno-exceptions -fno-threadsafe-statics
    -ffunction-sections -fdata-sections)

set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG")
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG")
set(CMAKE_CXX_FLAGS_DEBUG "-O0 -g")
set(CMAKE_C_FLAGS_DEBUG "-O0 -g")
set(ZX_SAN "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer")
set(CMAKE_CXX_FLAGS_ASAN "-O1 -g1 ${ZX_SAN}")
set(CMAKE_C_FLAGS_ASAN "-O1 -g1 ${ZX_SAN}")
set(CMAKE_EXE_LINKER_FLAGS_ASAN "${ZX_SAN}")
set(CMAKE_SHARED_LINKER_FLAGS_ASAN "${ZX_SAN}")

set(ZX_LINK_FLAGS -Wl,--gc-sections)
set(ZX_STRIPPED OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT zx_lto OUTPUT zx_lto_msg LANGUAGES CXX)
  if(zx_lto)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
    # Fat objects keep real code next to the LTO bytecode: the start-up check can read
    # their symbols, bench/ their sizes, and the unit tests link them without LTO.
    list(APPEND ZX_PRODUCT_FLAGS -ffat-lto-objects)
    # The link-time code generation keeps one section per function and object too, for
    # the section collection and for the start-up order below.
    list(APPEND ZX_LINK_FLAGS -ffunction-sections -fdata-sections)
  endif()
  # Like the target's compiler, no unwind tables in code that never unwinds: smaller,
  # and an exception that escapes the shell's own frames ends the program here too.
  list(APPEND ZX_PRODUCT_FLAGS -fno-asynchronous-unwind-tables -fno-unwind-tables)
  # Stripped; code and read-only data share pages (fewer segments to map at each start).
  # (ZX_KEEP_SYMBOLS keeps the symbols, for profiles of the release code.)
  if(ZX_KEEP_SYMBOLS)
    list(APPEND ZX_LINK_FLAGS -Wl,-z,noseparate-code)
  else()
    list(APPEND ZX_LINK_FLAGS -s -Wl,-z,noseparate-code)
    set(ZX_STRIPPED ON)
  endif()
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Asan")
  set(ZX_STATIC OFF)
endif()
if(ZX_STATIC)
  # A static C and C++ runtime: every applet start is a fresh process, and a dynamic
  # C++ runtime costs more at start-up than most applets spend working.
  list(APPEND ZX_LINK_FLAGS -static)
  add_compile_definitions(ZX_STATIC_LIBC)
endif()

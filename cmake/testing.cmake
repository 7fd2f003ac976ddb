# Registers the tests with CTest: GoogleTest unit tests, one test per case of every
# case table (and its peer run on the host), fuzz-corpus replays, harness self-tests.
include(GoogleTest)

if(EXISTS /usr/bin/python3)
  set(ZX_PYTHON /usr/bin/python3)   # Debian's: it sees python3-pexpect and python3-pyte
else()
  find_program(ZX_PYTHON python3 REQUIRED)
endif()
set(ZX_HARNESS ${CMAKE_SOURCE_DIR}/tests/harness)
# Test scripts start without the site module (-S): its start-up is a third of a short
# case's time. PYTHONPATH gives them the harness and the site directories instead.
execute_process(COMMAND ${ZX_PYTHON} -c "import site; print(':'.join(site.getsitepackages()))"
  OUTPUT_VARIABLE zx_site_dirs OUTPUT_STRIP_TRAILING_WHITESPACE)
set(ZX_PY ${ZX_PYTHON} -S)
set(ZX_PYTHONPATH "PYTHONPATH=${ZX_HARNESS}:${zx_site_dirs}")
set(ZX_LINKS ${CMAKE_BINARY_DIR}/links)
set(ZX_EMULATED "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(ZX_EMULATED --emulated)
endif()
# A build of the product without one applet, from the same objects but the table's:
# the exclusion test compares it with the full one.
set(zx_variant_dir ${CMAKE_BINARY_DIR}/generated-without-ftpget)
zx_write_build_config(${zx_variant_dir} "ftpget")
file(GLOB zx_table_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/applets/*.cpp)
add_executable(zentrix_without_ftpget ${zx_table_sources})
target_include_directories(zentrix_without_ftpget BEFORE PRIVATE ${zx_variant_dir} ${CMAKE_SOURCE_DIR})
target_compile_options(zentrix_without_ftpget PRIVATE ${ZX_PRODUCT_FLAGS})
target_link_libraries(zentrix_without_ftpget PRIVATE "$<LINK_GROUP:RESCAN,${zx_archive_csv}>")
target_link_options(zentrix_without_ftpget PRIVATE ${ZX_LINK_FLAGS})
set_target_properties(zentrix_without_ftpget PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)

# The recording build: the product's objects, but each platform call that would change
# the machine (reboot, the kernel log's clear and level, module loading, VLAN requests)
# taken from platform/record/ instead, which writes a line to $ZX_RECORD_LOG and returns
# what the test set (platform/record/record.h). Its objects come first, so the linker
# never pulls the real call's archive member. Its links are in links-record/.
file(GLOB zx_record_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/record/*.cpp)
add_executable(zentrix_record ${zx_table_sources} ${zx_record_sources})
target_include_directories(zentrix_record PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_compile_options(zentrix_record PRIVATE ${ZX_PRODUCT_FLAGS})
target_link_libraries(zentrix_record PRIVATE "$<LINK_GROUP:RESCAN,${zx_archive_csv}>")
target_link_options(zentrix_record PRIVATE ${ZX_LINK_FLAGS})
set_target_properties(zentrix_record PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
zx_make_link_dir(links-record zentrix_record)

# What the build checks (tests/scripts/build/) need to know about this build.
string(REPLACE ";" "," zx_excluded_csv "${ZX_EXCLUDE_APPLETS}")
set(zx_toolchain "")
if(CMAKE_TOOLCHAIN_FILE)
  get_filename_component(zx_toolchain "${CMAKE_TOOLCHAIN_FILE}" ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
endif()
set(ZX_BUILD_ENV "ZX_SOURCE=${CMAKE_SOURCE_DIR}" "ZX_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
    "ZX_EXCLUDED=${zx_excluded_csv}"
    "ZX_NM=${CMAKE_NM}" "ZX_READELF=${CMAKE_READELF}" "ZX_CMAKE=${CMAKE_COMMAND}"
    "ZX_GENERATOR=${CMAKE_GENERATOR}" "ZX_TOOLCHAIN=${zx_toolchain}" PYTHONDONTWRITEBYTECODE=1
    "ZX_LIBC=${ZX_LIBC}" "ZX_LIBC_ROOT=${ZX_UCLIBC_SYSROOT}" "ZX_SIZE_BUDGET=${ZX_SIZE_BUDGET}"
    "ZX_WITHOUT_FTPGET=$<TARGET_FILE:zentrix_without_ftpget>")

set(ZX_PROGRAMS ${CMAKE_BINARY_DIR}/programs)
set(ZX_TEST_ENV "ZX_BIN=${ZX_LINKS}" "ZX_RECORD_BIN=${CMAKE_BINARY_DIR}/links-record"
    "ZX_RECORD_ZENTRIX=${CMAKE_BINARY_DIR}/zentrix_record" "ZX_PROGRAMS=${ZX_PROGRAMS}" "ZX_ZENTRIX=${CMAKE_BINARY_DIR}/zentrix"
    "ZX_HARNESS=${ZX_HARNESS}" "ZX_BUILD=${CMAKE_BINARY_DIR}"
    "ZX_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" ${ZX_BUILD_ENV}
    "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# --- unit tests -----------------------------------------------------------------
# On the host, the machine's prebuilt GoogleTest; for the target, built from its sources.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest CONFIG QUIET)
endif()
if(NOT TARGET GTest::gtest_main)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  # GoogleTest is not the product: no LTO and no sanitizers for it (instrumented, its
  # one big source takes longer to compile than the rest of the tests).
  set(zx_ipo ${CMAKE_INTERPROCEDURAL_OPTIMIZATION})
  set(zx_asan_flags "${CMAKE_CXX_FLAGS_ASAN}")
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION OFF)
  set(CMAKE_CXX_FLAGS_ASAN "-O1")
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ${zx_ipo})
  set(CMAKE_CXX_FLAGS_ASAN "${zx_asan_flags}")
endif()
file(GLOB_RECURSE zx_unit_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
if(zx_unit_sources)
  add_executable(zx_unit_tests ${zx_unit_sources})
  target_include_directories(zx_unit_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(zx_unit_tests PRIVATE ${ZX_OBJECT_LIBS} GTest::gtest_main)
  # The unit tests link the product's objects but are not the product: no LTO, and the
  # test code itself unoptimised (the product's objects keep their flags). GoogleTest's
  # macros make the optimiser slow: -O1 with the sanitizers takes five times as long.
  set_target_properties(zx_unit_tests PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)
  target_compile_options(zx_unit_tests PRIVATE -Wno-shadow=local -O0)
  # A case may leave out what an emulator cannot show (qemu-user writes the stat file of
  # its own process itself). The discovered tests get no environment list to tell them.
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    target_compile_definitions(zx_unit_tests PRIVATE ZX_UNDER_EMULATOR=1)
  endif()
  gtest_discover_tests(zx_unit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS unit ENVIRONMENT "${ZX_TEST_ENV}")
endif()

# --- case tables -----------------------------------------------------------------
file(GLOB_RECURSE zx_case_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/cli/*.cases)
foreach(cases IN LISTS zx_case_files)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests/cli ${cases})
  string(REGEX REPLACE "\\.cases$" "" rel "${rel}")
  file(STRINGS ${cases} names REGEX "^=== ")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${cases})
  foreach(line IN LISTS names)
    string(REGEX REPLACE "^=== *" "" name "${line}")
    string(STRIP "${name}" name)
    add_test(NAME "cli/${rel}/${name}"
      COMMAND ${ZX_PY} ${ZX_HARNESS}/cases.py --bin ${ZX_LINKS} ${ZX_EMULATED}
              --file ${cases} --case ${name})
    set_tests_properties("cli/${rel}/${name}" PROPERTIES LABELS cli SKIP_RETURN_CODE 77
      ENVIRONMENT "${ZX_TEST_ENV};${ZX_PYTHONPATH}")
    if(NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_BUILD_TYPE STREQUAL "Asan")
      add_test(NAME "peer/${rel}/${name}"
        COMMAND ${ZX_PY} ${ZX_HARNESS}/cases.py --peer --file ${cases} --case ${name})
      set_tests_properties("peer/${rel}/${name}" PROPERTIES LABELS peer SKIP_RETURN_CODE 77
        ENVIRONMENT "${ZX_PYTHONPATH}")
    endif()
  endforeach()
endforeach()

# --- scripted tests (pty, namespaces, peers): tests/scripts/<subsystem>/*.py --------
# Each script is one CTest test; it exits 0 to pass, 77 to skip. Its label is the
# first "# label: NAME" line (default "script").
# A file whose name starts with "_" is a module the scripts beside it import.
file(GLOB_RECURSE zx_scripts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/scripts/*.py)
list(FILTER zx_scripts EXCLUDE REGEX "/_[^/]*\\.py$")
foreach(script IN LISTS zx_scripts)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests/scripts ${script})
  string(REGEX REPLACE "\\.py$" "" rel "${rel}")
  file(STRINGS ${script} label_line REGEX "^# label: " LIMIT_COUNT 1)
  set(label script)
  if(label_line)
    string(REGEX REPLACE "^# label: *" "" label "${label_line}")
  endif()
  add_test(NAME "${label}/${rel}" COMMAND ${ZX_PY} ${script})
  set_tests_properties("${label}/${rel}" PROPERTIES LABELS "${label}" SKIP_RETURN_CODE 77
    ENVIRONMENT "${ZX_TEST_ENV};${ZX_PYTHONPATH}")
endforeach()

# --- fuzz targets: with GCC each replays its checked-in corpus ----------------------
# With -DZX_FUZZ=ON and clang each target is a real libFuzzer binary instead, and the
# product's objects carry the coverage instrumentation:
#   cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Asan -DZX_FUZZ=ON \
#         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
#   cmake --build build/fuzz --target fuzzers
#   build/fuzz/tests/fuzz_parse_mode -max_total_time=120 tests/fuzz/corpus/parse_mode
# Its CTest entries replay the corpus (-runs=0).
option(ZX_FUZZ "Build the fuzz targets as libFuzzer binaries (needs clang)" OFF)
set(zx_fuzz_san -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
if(ZX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZX_FUZZ needs clang++ (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  foreach(lib IN LISTS ZX_OBJECT_LIBS)
    # (-Wno-unknown-attributes: clang ignores the per-function optimize attributes.)
    target_compile_options(${lib} PRIVATE ${zx_fuzz_san} -Wno-unknown-warning-option
                           -Wno-unknown-attributes)
  endforeach()
  foreach(target IN ITEMS zentrix zx_unit_tests)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE -Wno-unknown-warning-option)
      target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
  endforeach()
endif()
add_custom_target(fuzzers)
file(GLOB zx_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*.cpp)
list(FILTER zx_fuzz_sources EXCLUDE REGEX "/replay_main\\.cpp$")
foreach(src IN LISTS zx_fuzz_sources)
  get_filename_component(name ${src} NAME_WE)
  set(corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  if(ZX_FUZZ)
    add_executable(fuzz_${name} ${src})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined
                           -fno-sanitize-recover=undefined -Wno-unknown-warning-option)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    set(replay -runs=0 ${corpus})
  else()
    add_executable(fuzz_${name} ${src} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    set(replay ${corpus})
  endif()
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(fuzz_${name} PRIVATE ${ZX_OBJECT_LIBS})
  set_target_properties(fuzz_${name} PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)
  add_dependencies(fuzzers fuzz_${name})
  add_test(NAME fuzz/${name} COMMAND fuzz_${name} ${replay})
  set_tests_properties(fuzz/${name} PROPERTIES LABELS fuzz ENVIRONMENT "${ZX_TEST_ENV}")
endforeach()

# --- test programs: tests/programs/<name>.cpp drive product routines directly ---------
# Each links the product's objects (like the fuzz replays) and lands in ${ZX_PROGRAMS},
# which the scripts find through the environment variable of that name.
file(GLOB zx_program_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/programs/*.cpp)
foreach(src IN LISTS zx_program_sources)
  get_filename_component(name ${src} NAME_WE)
  add_executable(program_${name} ${src})
  set_target_properties(program_${name} PROPERTIES OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${ZX_PROGRAMS} INTERPROCEDURAL_OPTIMIZATION OFF)
  target_include_directories(program_${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(program_${name} PRIVATE ${ZX_OBJECT_LIBS})
  target_link_options(program_${name} PRIVATE ${ZX_LINK_FLAGS})
endforeach()

# Reads the applet list, writes the build's choice of applets, makes the directory of
# links the tests run against, and installs one link per applet.

set(ZX_DIR_ROOT "")
set(ZX_DIR_BIN "bin")
set(ZX_DIR_SBIN "sbin")
set(ZX_DIR_USR_BIN "usr/bin")
set(ZX_DIR_USR_SBIN "usr/sbin")

# ZX_APPLET_NAMES and ZX_APPLET_DIRS (two parallel lists) for the applets this build
# keeps; ZX_ALL_APPLET_NAMES for every applet of the list.
# "[" (an applet name, and in usage texts) would open a CMake bracket that stops list
# splitting: read the text whole and keep a stand-in for it in every list.
file(READ ${CMAKE_SOURCE_DIR}/applets/applets.def zx_def_text)
string(REPLACE "[" "zx-lbracket" zx_def_text "${zx_def_text}")
string(REGEX MATCHALL "\nZX_APPLET\\(\"[^\"]+\", *[a-z_0-9]+, *ZX_DIR_[A-Z_]+, *[0-9]" zx_def_lines "${zx_def_text}")
set(ZX_ALL_APPLET_NAMES)
set(ZX_APPLET_NAMES)
set(ZX_APPLET_DIRS)
foreach(line IN LISTS zx_def_lines)
  if(NOT line MATCHES "^\nZX_APPLET\\(\"([^\"]+)\", *([a-z_0-9]+), *ZX_DIR_([A-Z_]+), *([0-9])")
    message(FATAL_ERROR "applets.def: cannot read: ${line}")
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(dir "${ZX_DIR_${CMAKE_MATCH_3}}")
  list(APPEND ZX_ALL_APPLET_NAMES "${name}")
  if(NOT name IN_LIST ZX_EXCLUDE_APPLETS)
    list(APPEND ZX_APPLET_NAMES "${name}")
    list(APPEND ZX_APPLET_DIRS "${dir}")
  endif()
endforeach()
foreach(name IN LISTS ZX_EXCLUDE_APPLETS)
  if(name STREQUAL "zentrix")
    message(FATAL_ERROR "the zentrix applet cannot be left out")
  endif()
  if(NOT name IN_LIST ZX_ALL_APPLET_NAMES)
    message(FATAL_ERROR "ZX_EXCLUDE_APPLETS: there is no applet named '${name}'")
  endif()
endforeach()

# generated/zx_build_config.h: the compiler filters the table with this list.
function(zx_write_build_config dir excluded)
  set(lines "")
  foreach(name IN LISTS excluded)
    string(APPEND lines "    \"${name}\",\n")
  endforeach()
  file(CONFIGURE OUTPUT ${dir}/zx_build_config.h CONTENT
"// Written by the build: the applets this build leaves out.
#pragma once
#include <string_view>
inline constexpr std::string_view zx_excluded_applets[] = {
    \"\", // never an applet name: keeps the array from being empty
${lines}};
")
endfunction()
zx_write_build_config(${CMAKE_BINARY_DIR}/generated "${ZX_EXCLUDE_APPLETS}")

# links/<name> for every applet: what the tests put first on PATH. Under an emulator
# each is a small script that starts the emulator with the name as argv[0].
#   zx_make_link_dir([DIR TARGET]): links in ${CMAKE_BINARY_DIR}/DIR to the executable of
#   TARGET (default: links/ to zentrix).
function(zx_make_link_dir)
  set(dir_name links)
  set(target zentrix)
  if(ARGC GREATER_EQUAL 2)
    set(dir_name ${ARGV0})
    set(target ${ARGV1})
  endif()
  set(dir ${CMAKE_BINARY_DIR}/${dir_name})
  set(script ${CMAKE_BINARY_DIR}/make-${dir_name}.cmake)
  set(emu "")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    # By absolute path: a test may run with a PATH that holds only the links.
    list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 emu_name)
    find_program(ZX_EMULATOR_PROGRAM ${emu_name} REQUIRED)
    set(emu ${ZX_EMULATOR_PROGRAM})
  endif()
  file(WRITE ${script} "file(REMOVE_RECURSE \"${dir}\")\nfile(MAKE_DIRECTORY \"${dir}\")\n")
  foreach(name IN LISTS ZX_APPLET_NAMES)
    string(REPLACE "zx-lbracket" "[" name "${name}")
    if(emu)
      file(APPEND ${script} "file(WRITE \"${dir}/${name}\" \"#!/bin/sh\\nexec ${emu} -0 \\\"\\$0\\\" \\\"${CMAKE_BINARY_DIR}/${target}\\\" \\\"\\$@\\\"\\n\")\n")
      file(APPEND ${script} "file(CHMOD \"${dir}/${name}\" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)\n")
    else()
      file(APPEND ${script} "file(CREATE_LINK ../${target} \"${dir}/${name}\" SYMBOLIC)\n")
    endif()
  endforeach()
  add_custom_command(OUTPUT ${dir}/.stamp
    COMMAND ${CMAKE_COMMAND} -P ${script}
    COMMAND ${CMAKE_COMMAND} -E touch ${dir}/.stamp
    DEPENDS ${CMAKE_SOURCE_DIR}/applets/applets.def ${script}
    COMMENT "Linking the applet names (${dir_name})")
  add_custom_target(zx_${dir_name} ALL DEPENDS ${dir}/.stamp ${target})
endfunction()

# cmake --install: the binary in <prefix>/bin and a relative link per applet in the
# directory its install code names (DESTDIR honoured): a staging root file system.
function(zx_install_rules)
  install(TARGETS zentrix RUNTIME DESTINATION bin PERMISSIONS
          OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(code "")
  foreach(name dir IN ZIP_LISTS ZX_APPLET_NAMES ZX_APPLET_DIRS)
    string(REPLACE "zx-lbracket" "[" name "${name}")
    if(name STREQUAL "zentrix")
      continue()
    endif()
    if(dir STREQUAL "")
      set(target "bin/zentrix")
    elseif(dir MATCHES "/")
      set(target "../../bin/zentrix")
    else()
      set(target "../bin/zentrix")
    endif()
    string(APPEND code "
      set(d \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}\")
      file(MAKE_DIRECTORY \"\${d}\")
      file(REMOVE \"\${d}/${name}\")
      file(CREATE_LINK \"${target}\" \"\${d}/${name}\" SYMBOLIC)
      message(STATUS \"Link: \${d}/${name} -> ${target}\")")
  endforeach()
  install(CODE "${code}")
endfunction()

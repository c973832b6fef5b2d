# SPDX-License-Identifier: MIT
# The same commit gives a byte-identical program and package wherever and whenever it is built:
# a distribution rebuilds our package and compares it with ours, and a user can check that the
# program came from the source it claims. `make reproducible` (scripts/reproducible) checks it.
#
#   time        SOURCE_DATE_EPOCH, when set, is the one time the build may write anywhere (the
#               resource table's file times, the package's file times). Left unset, it is the
#               last commit's time (git log -1 --format=%ct), and without git a fixed date.
#               It is read when configuring.
#   paths       the source and build folders are written as "." and "build" wherever the
#               compiler would write them (__FILE__, debug information, which the GNU build ID
#               hashes even in a stripped program), and no file names another by a path that
#               leads from the build folder to the source folder.
#
# Sets SONGSAVER_SOURCE_DATE_EPOCH for the rest of the build.

# 2025-01-01 00:00:00 UTC: for a source tree without its history (an unpacked archive).
set(_fixed_source_date 1735689600)

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(SONGSAVER_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(_source_date_from "SOURCE_DATE_EPOCH")
else()
  set(SONGSAVER_SOURCE_DATE_EPOCH "")
  find_program(GIT_EXECUTABLE git)
  if(GIT_EXECUTABLE AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE SONGSAVER_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _git_status ERROR_QUIET)
    if(NOT _git_status EQUAL 0)
      set(SONGSAVER_SOURCE_DATE_EPOCH "")
    endif()
    set(_source_date_from "the last commit")
  endif()
  if(SONGSAVER_SOURCE_DATE_EPOCH STREQUAL "")
    set(SONGSAVER_SOURCE_DATE_EPOCH ${_fixed_source_date})
    set(_source_date_from "a fixed date, no git history here")
  endif()
endif()
if(NOT SONGSAVER_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970 (digits only), not \"${SONGSAVER_SOURCE_DATE_EPOCH}\"")
endif()
message(STATUS "Build time: ${SONGSAVER_SOURCE_DATE_EPOCH} (${_source_date_from})")

# Every custom command (rcc's resource table, which holds each file's modification time, the
# compressed manual page) runs with the build's time, whatever the environment of the build
# tool; rcc takes SOURCE_DATE_EPOCH for each file's time.
set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM
             "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${SONGSAVER_SOURCE_DATE_EPOCH}")

# moc includes the header it read by a path relative to its own output, which climbs out of
# the build folder into the checkout ("../../../../gui/main_window.h"): that path differs for
# every build folder that is not at the same place in its checkout, and the compiler writes it
# into the debug information. With a path prefix moc names the header by its include path
# ("gui/main_window.h"), found through the source root like every other include.
set(CMAKE_AUTOMOC_PATH_PREFIX ON)

# -ffile-prefix-map covers __FILE__ (macro) and debug information alike. For a file under both
# folders (a build folder inside the checkout) the compilers take the last option that matches.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                      "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
endif()

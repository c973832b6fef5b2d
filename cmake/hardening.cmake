# SPDX-License-Identifier: MIT
# Hardening of the optimised builds (Release, RelWithDebInfo): the program reads pages, answers
# and files from a network, so a memory fault there should end it rather than be exploitable.
#
#   stack protector     -fstack-protector-strong
#   fortified libc      -D_FORTIFY_SOURCE=3 (2 where the compiler cannot size objects at run
#                       time); it needs optimisation, hence these build types only
#   immediate binding   -Wl,-z,now -Wl,-z,relro: the relocation table is read-only from the start
#   control flow        -fcf-protection, where the compiler and the target have it
#   PIE                 position-independent program
#
# A packager who brings hardening of their own (dpkg-buildflags and the like put it into
# CXXFLAGS and LDFLAGS) keeps theirs: each half is left out when the given flags already hold
# it. SONGSAVER_HARDENING=OFF leaves out all of it.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

option(SONGSAVER_HARDENING "Harden Release and RelWithDebInfo builds (stack protector, fortify, -z now, CET, PIE)" ON)

set(SONGSAVER_HARDENED_CONFIGS "Release,RelWithDebInfo")

if(SONGSAVER_HARDENING)
  set(_hardening_compile_given OFF)
  set(_hardening_link_given OFF)
  foreach(_flags IN ITEMS CMAKE_CXX_FLAGS CMAKE_C_FLAGS CMAKE_CXX_FLAGS_RELEASE CMAKE_CXX_FLAGS_RELWITHDEBINFO)
    if("${${_flags}}" MATCHES "-fstack-protector|_FORTIFY_SOURCE")
      set(_hardening_compile_given ON)
    endif()
  endforeach()
  foreach(_flags IN ITEMS CMAKE_EXE_LINKER_FLAGS CMAKE_SHARED_LINKER_FLAGS)
    if("${${_flags}}" MATCHES "-z,now|-z,relro|-z now|-z relro")
      set(_hardening_link_given ON)
    endif()
  endforeach()

  set(_optimised "$<CONFIG:${SONGSAVER_HARDENED_CONFIGS}>")

  if(NOT _hardening_compile_given)
    add_compile_options("$<${_optimised}:-fstack-protector-strong>")
    # The sanitizers replace the checked libc calls with their own; fortify adds nothing there.
    if(NOT SANITIZE AND NOT SANITIZE_THREAD)
      check_cxx_source_compiles("
        #include <cstddef>
        int main(int argc, char**) { char b[4]; return static_cast<int>(__builtin_dynamic_object_size(b + argc, 0)); }"
        SONGSAVER_HAS_DYNAMIC_OBJECT_SIZE)
      if(SONGSAVER_HAS_DYNAMIC_OBJECT_SIZE)
        set(_fortify_level 3)
      else()
        set(_fortify_level 2)
      endif()
      # Undefined first: some compilers define a level of their own, and a second definition
      # would be a warning in every file.
      add_compile_options("$<${_optimised}:-U_FORTIFY_SOURCE>" "$<${_optimised}:-D_FORTIFY_SOURCE=${_fortify_level}>")
    endif()
    check_cxx_compiler_flag(-fcf-protection SONGSAVER_HAS_CF_PROTECTION)
    if(SONGSAVER_HAS_CF_PROTECTION)
      add_compile_options("$<${_optimised}:-fcf-protection>")
    endif()
  endif()

  if(NOT _hardening_link_given)
    add_link_options("$<${_optimised}:LINKER:-z,now>" "$<${_optimised}:LINKER:-z,relro>")
  endif()

  check_pie_supported(LANGUAGES CXX)
  if(CMAKE_CXX_LINK_PIE_SUPPORTED)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  endif()
endif()

# SPDX-License-Identifier: MIT
# docs/platforms.md's commands that build and install tabrel for Windows,
# run as the page gives them (from SOURCE_DIR, with the page's build/windows
# and <prefix> made scratch directories in WORK_DIR, and the compiler flags
# of a plain shell): the configure must work with no option, build no tests,
# and the install must hold the DLL, its import library, the header and the
# CMake package. Skipped, with a line that says so, where Debian's mingw-w64
# compiler is not installed.
foreach(var SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "windows_build.cmake needs -D${var}=...")
  endif()
endforeach()

find_program(MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT MINGW_CXX)
  message("windows_build skipped: x86_64-w64-mingw32-g++-posix is not installed (scripts/install-deps platforms)")
  return()
endif()

file(READ ${SOURCE_DIR}/docs/platforms.md page)
string(REGEX MATCH "```sh\n(cmake -S \\. -B build/windows [^`]*)```" found "${page}")
if(NOT found)
  message(FATAL_ERROR "docs/platforms.md has no block of commands that build tabrel into build/windows")
endif()
set(commands "${CMAKE_MATCH_1}")
if(NOT commands MATCHES "cmake --install build/windows --prefix <prefix>")
  message(FATAL_ERROR "docs/platforms.md's Windows build does not install into <prefix>:\n${commands}")
endif()

set(build ${WORK_DIR}/build)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
string(REPLACE "build/windows" "'${build}'" lines "${commands}")
string(REPLACE "<prefix>" "'${prefix}'" lines "${lines}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=CFLAGS --unset=CXXFLAGS --unset=CPPFLAGS --unset=LDFLAGS
    --unset=CMAKE_TOOLCHAIN_FILE sh -ec "${lines}"
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "docs/platforms.md's Windows build failed (${status}):\n${lines}\n${out}")
endif()

set(problems "")
file(STRINGS ${build}/CMakeCache.txt tests REGEX "^TABREL_BUILD_TESTS:BOOL=")
if(NOT tests STREQUAL "TABREL_BUILD_TESTS:BOOL=OFF")
  string(APPEND problems "the cross build builds the tests (${tests}), which need a GoogleTest built for Windows\n")
endif()
foreach(file bin/libtabrel.dll lib/libtabrel.dll.a include/tabrel.hpp include/tabrel_version.hpp
    lib/cmake/tabrel/tabrel-config.cmake)
  if(NOT EXISTS ${prefix}/${file})
    string(APPEND problems "the install holds no ${file}\n")
  endif()
endforeach()
# The example programs carry the manifest that makes their command line
# UTF-8: a resource of type 24 (RT_MANIFEST).
find_program(MINGW_OBJDUMP x86_64-w64-mingw32-objdump)
foreach(program print_table write_numbers)
  set(exe ${build}/examples/${program}.exe)
  if(NOT EXISTS ${exe})
    string(APPEND problems "the build made no examples/${program}.exe\n")
  elseif(MINGW_OBJDUMP)
    execute_process(COMMAND ${MINGW_OBJDUMP} -p ${exe} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT headers MATCHES "Resource Directory section:.*Entry: ID: 0x000018")
      string(APPEND problems "examples/${program}.exe carries no manifest (cmake/windows/utf8.rc)\n")
    endif()
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
message("windows_build: built and installed as docs/platforms.md gives it")

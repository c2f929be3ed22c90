# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with Debian's mingw-w64 (the POSIX thread
# model, which std::thread needs). Test programs run under wine: set
# TABREL_WINE_PREFIX to the wine prefix to use (scripts/ci-platforms makes one
# in the build directory).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs run through a small script made here, which points wine at its
# prefix and at the compiler's own DLLs (libstdc++, libgcc, winpthread), as
# they would sit beside the program on Windows, and at the build's DLL.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE _tabrel_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_tabrel_gcc_dlls "${_tabrel_libstdcxx}" DIRECTORY)
if(NOT DEFINED TABREL_WINE_PREFIX)
  set(TABREL_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine")
endif()
find_program(TABREL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
set(_tabrel_wine_run "${CMAKE_BINARY_DIR}/wine-run")
file(WRITE "${_tabrel_wine_run}" "#!/bin/sh
# Runs a Windows program of this build under wine.
WINEDEBUG=-all WINEPREFIX='${TABREL_WINE_PREFIX}' \\
WINEPATH='${_tabrel_gcc_dlls};/usr/x86_64-w64-mingw32/lib;${CMAKE_BINARY_DIR}' \\
exec '${TABREL_WINE}' \"$@\"
")
file(CHMOD "${_tabrel_wine_run}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_tabrel_wine_run}")

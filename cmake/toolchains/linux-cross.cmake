# SPDX-License-Identifier: MIT
# Cross build for another Linux processor with Debian's cross compilers,
# TABREL_TARGET set to the target's triple (aarch64-linux-gnu,
# s390x-linux-gnu...). Programs are linked statically and run under
# qemu-user (qemu-<processor>).
if(NOT TABREL_TARGET)
  message(FATAL_ERROR "set TABREL_TARGET to the target triple, e.g. -DTABREL_TARGET=aarch64-linux-gnu")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TABREL_TARGET)
string(REGEX REPLACE "-.*" "" _tabrel_processor "${TABREL_TARGET}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${_tabrel_processor})
set(CMAKE_C_COMPILER ${TABREL_TARGET}-gcc)
set(CMAKE_CXX_COMPILER ${TABREL_TARGET}-g++)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TABREL_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
find_program(TABREL_QEMU NAMES qemu-${_tabrel_processor} qemu-${_tabrel_processor}-static NO_CMAKE_FIND_ROOT_PATH)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TABREL_QEMU})

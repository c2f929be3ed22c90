# SPDX-License-Identifier: MIT
# 32-bit x86 Linux (i386) with Debian's i686 cross compiler, whose programs
# run natively on x86-64 Linux. They are linked to the cross compiler's own
# dynamic loader and libraries in /usr/i686-linux-gnu, so that they need no
# i386 libraries of the system's. (Debian's g++-multilib, for g++ -m32,
# cannot be installed beside the aarch64 and s390x cross compilers.)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(_tabrel_i686_root /usr/i686-linux-gnu)
list(APPEND CMAKE_FIND_ROOT_PATH ${_tabrel_i686_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-Wl,--dynamic-linker=${_tabrel_i686_root}/lib/ld-linux.so.2 -Wl,-rpath,${_tabrel_i686_root}/lib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath,${_tabrel_i686_root}/lib")

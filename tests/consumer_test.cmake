# SPDX-License-Identifier: MIT
# Installs tabrel into a scratch prefix and builds the project in consumer/
# against it, as a user's project would. Run with cmake -P, one STEP a call:
#   build          configure and build tabrel from SOURCE_DIR into BINARY_DIR
#                  as a KIND library, for the kind the main build is not
#   install        cmake --install BINARY_DIR into PREFIX, then check the tree
#   version        the installed tabrel_version.hpp, the CMake package and
#                  `pkg-config --modversion` all give VERSION
#   find_package   configure, build and run the consumer with find_package
#   pkg-config     the same with pkg-config and tabrel.pc
#   subdirectory   the same with add_subdirectory(SOURCE_DIR); for a static
#                  tabrel the consumer is also installed and run from there
# KIND is shared or static: the library the consumer must end up linking.
# The consumer is built with the same generator, compiler and flags as the
# library, so that sanitizer builds link; EXTRA_CXX_FLAGS are added to them.
# In a cross build TOOLCHAIN_FILE is the build's toolchain file, EMULATOR
# runs the target's programs and EXE_SUFFIX ends their names; on Windows a
# shared tabrel is the DLL bin/libtabrel.dll with its import library
# lib/libtabrel.dll.a, copied beside each consumer to run it.

foreach(var STEP KIND SOURCE_DIR BINARY_DIR WORK_DIR PREFIX LIBDIR INCLUDEDIR DOCDIR VERSION SOVERSION GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "consumer_test.cmake needs -D${var}=...")
  endif()
endforeach()
set(ENV{DESTDIR} "")
if(EXTRA_CXX_FLAGS)
  string(APPEND CXX_FLAGS " ${EXTRA_CXX_FLAGS}")
endif()
set(config_args)
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
set(build_args ${config_args} --parallel 4)
# The arguments that make a project build as the library was built.
set(toolchain_args -G ${GENERATOR}
  -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
  "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}"
  -DCMAKE_BUILD_TYPE=${CONFIG})
if(TOOLCHAIN_FILE)
  # A cross build finds packages and libraries only under its roots.
  list(APPEND toolchain_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DCMAKE_FIND_ROOT_PATH=${PREFIX})
endif()
set(windows OFF)
if(EXE_SUFFIX STREQUAL ".exe")
  set(windows ON)
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()


# Checks that the program `exe` links libtabrel.so (libtabrel.dll)
# dynamically exactly when KIND is shared.
function(check_linkage exe)
  if(NOT OBJDUMP)
    return()
  endif()
  run(${OBJDUMP} -p ${exe})
  if(KIND STREQUAL "shared" AND NOT run_output MATCHES "(NEEDED +libtabrel\\.so|DLL Name: libtabrel\\.dll)")
    message(FATAL_ERROR "${exe} does not load libtabrel.so:\n${run_output}")
  elseif(KIND STREQUAL "static" AND run_output MATCHES "(NEEDED +libtabrel|DLL Name: libtabrel)")
    message(FATAL_ERROR "${exe} loads libtabrel although tabrel is static:\n${run_output}")
  endif()
endfunction()

# Runs a consumer program and checks that it worked and that the version in
# the header it was compiled with is VERSION.
function(run_consumer exe dir)
  run(${EMULATOR} ${exe} ${dir})
  if(NOT run_output MATCHES "all operations work")
    message(FATAL_ERROR "the consumer printed:\n${run_output}")
  endif()
  string(REPLACE "." "\\." version "${VERSION}")
  if(NOT run_output MATCHES "consumer: tabrel ${version} \\(TABREL_VERSION [0-9]+\\)\n")
    message(FATAL_ERROR "the consumer was compiled with another version than ${VERSION}:\n${run_output}")
  endif()
endfunction()

# Configures, builds and runs the consumer in WORK_DIR/<mode>.
function(build_consumer mode)
  set(dir ${WORK_DIR}/${mode})
  file(REMOVE_RECURSE ${dir})
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${dir} ${toolchain_args}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DTABREL_CONSUMER_MODE=${mode}
    -DTABREL_EXPECTED_KIND=${KIND}
    ${ARGN})
  run(${CMAKE_COMMAND} --build ${dir} ${build_args})
  set(exe ${dir}/consumer${EXE_SUFFIX})
  if(NOT EXISTS ${exe})
    set(exe ${dir}/${CONFIG}/consumer${EXE_SUFFIX})
  endif()
  if(windows AND KIND STREQUAL "shared")
    # Windows finds a program's DLLs beside it first.
    file(GLOB dll ${dir}/tabrel/libtabrel.dll ${PREFIX}/bin/libtabrel.dll)
    list(GET dll 0 dll)
    get_filename_component(exe_dir ${exe} DIRECTORY)
    file(COPY ${dll} DESTINATION ${exe_dir})
  endif()
  check_linkage(${exe})
  run_consumer(${exe} ${dir})
  set(consumer_dir ${dir} PARENT_SCOPE)
endfunction()

if(STEP STREQUAL "build")
  file(REMOVE_RECURSE ${BINARY_DIR})
  if(KIND STREQUAL "shared")
    set(shared ON)
  else()
    set(shared OFF)
  endif()
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} ${toolchain_args}
    -DTABREL_SHARED=${shared} -DTABREL_BUILD_TESTS=OFF -DTABREL_BUILD_EXAMPLES=OFF -DTABREL_INSTALL=ON
    -DCMAKE_INSTALL_LIBDIR=${LIBDIR} -DCMAKE_INSTALL_INCLUDEDIR=${INCLUDEDIR} -DCMAKE_INSTALL_DOCDIR=${DOCDIR})
  run(${CMAKE_COMMAND} --build ${BINARY_DIR} ${build_args})

elseif(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${PREFIX} ${config_args})

  file(READ ${SOURCE_DIR}/include/tabrel.hpp source_header)
  file(READ ${PREFIX}/${INCLUDEDIR}/tabrel.hpp installed_header)
  if(NOT source_header STREQUAL installed_header)
    message(SEND_ERROR "tabrel.hpp is not installed as it is in include/")
  endif()

  set(generated ${BINARY_DIR}/include/tabrel_version.hpp)
  file(READ ${generated} generated_header)
  file(READ ${PREFIX}/${INCLUDEDIR}/tabrel_version.hpp installed_header)
  if(NOT generated_header STREQUAL installed_header)
    message(SEND_ERROR "tabrel_version.hpp is not installed as it was generated")
  endif()

  if(KIND STREQUAL "static")
    set(library_files "libtabrel\\.a")
    if(NOT EXISTS ${PREFIX}/${LIBDIR}/libtabrel.a)
      message(FATAL_ERROR "${LIBDIR}/libtabrel.a is not installed")
    endif()
  elseif(windows)
    set(library_files "libtabrel\\.dll\\.a")
    foreach(file bin/libtabrel.dll ${LIBDIR}/libtabrel.dll.a)
      if(NOT EXISTS ${PREFIX}/${file})
        message(FATAL_ERROR "${file} is not installed")
      endif()
    endforeach()
  else()
    set(library_files "libtabrel\\.so.*")
    # libtabrel.so -> libtabrel.so.X -> libtabrel.so.X.Y.Z, whose SONAME is
    # libtabrel.so.X
    set(lib ${PREFIX}/${LIBDIR}/libtabrel.so)
    foreach(pair "${lib};libtabrel.so.${SOVERSION}" "${lib}.${SOVERSION};libtabrel.so.${VERSION}")
      list(GET pair 0 link)
      list(GET pair 1 expected)
      if(NOT IS_SYMLINK "${link}")
        message(SEND_ERROR "${link} is not a link")
      else()
        file(READ_SYMLINK "${link}" target)
        if(NOT target STREQUAL expected)
          message(SEND_ERROR "${link} points at ${target}, not ${expected}")
        endif()
      endif()
    endforeach()
    if(NOT EXISTS "${lib}.${VERSION}" OR IS_SYMLINK "${lib}.${VERSION}")
      message(FATAL_ERROR "${lib}.${VERSION} is missing")
    endif()
    if(OBJDUMP)
      run(${OBJDUMP} -p ${lib}.${VERSION})
      string(REPLACE "." "\\." soname "libtabrel.so.${SOVERSION}")
      if(NOT run_output MATCHES "SONAME +${soname}\n")
        message(SEND_ERROR "the SONAME of ${lib}.${VERSION} is not libtabrel.so.${SOVERSION}:\n${run_output}")
      endif()
    endif()
  endif()

  foreach(file cmake/tabrel/tabrel-config.cmake cmake/tabrel/tabrel-config-version.cmake
      cmake/tabrel/tabrel-targets.cmake pkgconfig/tabrel.pc)
    if(NOT EXISTS "${PREFIX}/${LIBDIR}/${file}")
      message(SEND_ERROR "${LIBDIR}/${file} is not installed")
    endif()
  endforeach()
  if(NOT EXISTS ${PREFIX}/${DOCDIR}/LICENSE)
    message(SEND_ERROR "${DOCDIR}/LICENSE is not installed")
  endif()
  # Only the library, its headers, the files that find it and the licence.
  file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
  list(FILTER installed EXCLUDE REGEX
    "^(${INCLUDEDIR}/tabrel(_version)?\\.hpp|${LIBDIR}/(${library_files}|cmake/tabrel/.*|pkgconfig/tabrel\\.pc)|${DOCDIR}/LICENSE)$")
  if(windows)
    list(FILTER installed EXCLUDE REGEX "^bin/libtabrel\\.dll$")
  endif()
  if(installed)
    message(SEND_ERROR "unexpected files installed: ${installed}")
  endif()

elseif(STEP STREQUAL "find_package")
  build_consumer(find_package -DCMAKE_PREFIX_PATH=${PREFIX} -DTABREL_EXPECTED_VERSION=${VERSION})
  file(STRINGS ${WORK_DIR}/find_package/CMakeCache.txt found REGEX "^tabrel_DIR:")
  file(REAL_PATH ${PREFIX} real_prefix)
  if(NOT found MATCHES "=${real_prefix}/")
    message(SEND_ERROR "find_package found another tabrel: ${found}")
  endif()

elseif(STEP STREQUAL "version")
  # Each place that states the version, as installed.
  file(STRINGS ${PREFIX}/${INCLUDEDIR}/tabrel_version.hpp defines REGEX "^#define TABREL_VERSION_")
  set(parts)
  foreach(part MAJOR MINOR PATCH)
    string(REGEX MATCH "#define TABREL_VERSION_${part} ([0-9]+)" found "${defines}")
    list(APPEND parts "${CMAKE_MATCH_1}")
  endforeach()
  string(REPLACE ";" "." header_version "${parts}")
  string(REGEX MATCH "#define TABREL_VERSION_STRING \"([^\"]*)\"" found "${defines}")
  set(header_string "${CMAKE_MATCH_1}")

  set(PACKAGE_FIND_VERSION ${VERSION})
  include(${PREFIX}/${LIBDIR}/cmake/tabrel/tabrel-config-version.cmake)
  if(NOT PACKAGE_VERSION_EXACT)
    message(SEND_ERROR "the CMake package does not take a request for exactly ${VERSION}")
  endif()

  find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
  set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/${LIBDIR}/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  run(${PKG_CONFIG} --modversion tabrel)
  string(STRIP "${run_output}" pc_version)

  foreach(pair "tabrel_version.hpp;${header_version}" "TABREL_VERSION_STRING;${header_string}"
      "tabrel-config-version.cmake;${PACKAGE_VERSION}" "pkg-config --modversion;${pc_version}")
    list(GET pair 0 where)
    list(GET pair 1 version)
    if(NOT version STREQUAL VERSION)
      message(SEND_ERROR "${where} gives the version '${version}', the project ${VERSION}")
    endif()
  endforeach()

elseif(STEP STREQUAL "pkg-config")
  find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
  # Only the scratch prefix is searched, never the system's .pc files.
  set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/${LIBDIR}/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  foreach(pair "libdir;${LIBDIR}" "includedir;${INCLUDEDIR}")
    list(GET pair 0 variable)
    list(GET pair 1 expected)
    run(${PKG_CONFIG} --variable=${variable} tabrel)
    string(STRIP "${run_output}" value)
    file(REAL_PATH "${value}" value)
    file(REAL_PATH "${PREFIX}/${expected}" expected)
    if(NOT value STREQUAL expected)
      message(SEND_ERROR "tabrel.pc's ${variable} is ${value}, not ${expected}")
    endif()
  endforeach()
  build_consumer(pkg-config)

elseif(STEP STREQUAL "subdirectory")
  # Included this way tabrel is static unless the project asks for shared
  # libraries.
  set(kind_args)
  if(KIND STREQUAL "shared")
    set(kind_args -DBUILD_SHARED_LIBS=ON)
  endif()
  build_consumer(subdirectory -DTABREL_SOURCE_DIR=${SOURCE_DIR} -DTABREL_EXPECTED_VERSION=${VERSION} ${kind_args})
  if(KIND STREQUAL "static")
    # A program that vendors a static tabrel runs once installed: it needs
    # no libtabrel.so at run time.
    set(app ${WORK_DIR}/installed-app)
    file(REMOVE_RECURSE ${app})
    run(${CMAKE_COMMAND} --install ${consumer_dir} --prefix ${app} ${config_args})
    run_consumer(${app}/bin/consumer${EXE_SUFFIX} ${WORK_DIR})
  endif()

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()

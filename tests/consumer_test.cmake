# SPDX-License-Identifier: MIT
# Installs tabrel into a scratch prefix and builds the project in consumer/
# against it, as a user's project would. Run with cmake -P, one STEP a call:
#   build          configure and build tabrel from SOURCE_DIR into BINARY_DIR
#                  as a KIND library, for the kind the main build is not
#   install        cmake --install BINARY_DIR into PREFIX, then check the tree
#   version        the installed tabrel_version.hpp, the CMake package and
#                  `pkg-config --modversion` all give VERSION (the numbers)
#                  and VERSION_STRING (with the development mark, if any)
#   find_package   configure, build and run the consumer with find_package,
#                  linking tabrel::tabrel, and for a static KIND
#                  tabrel::tabrel_static too (absent for a shared KIND)
#   both           the layout of the Debian package: the shared install
#                  (SHARED_PREFIX) with the static one's libtabrel.a
#                  (STATIC_PREFIX) beside it, copied into PREFIX; the consumer
#                  links tabrel::tabrel (shared) and tabrel::tabrel_static
#                  (static), and docs/install.md's pkg-config line for the
#                  static library links it statically
#   pkg-config     the same with pkg-config and tabrel.pc
#   subdirectory   the same with add_subdirectory(SOURCE_DIR); for a static
#                  tabrel the consumer is also installed and run from there
#   windows-docs   (Windows) docs/platforms.md's consumer, as written: its
#                  CMakeLists.txt and configure line against the shared
#                  install (SHARED_PREFIX), run under wine with nothing but
#                  the compiler's DLLs on its path (the copy of libtabrel.dll
#                  is the project's own); then its static variant against
#                  the static install (STATIC_PREFIX), run with no DLL path
#                  at all. WINE and WINE_PREFIX name wine and its prefix.
# and the README's own snippets, taken from README.md (or docs/install.md,
# which holds its details) as they are written (the consumer's main.cpp as
# the user's app.cpp), with HOME in WORK_DIR:
#   readme-install       its install line into "$HOME/.local", then its
#                        find_package and pkg-config blocks, built and run
#   readme-subdirectory  its block for a shared vendored tabrel: the program
#                        built, installed and run from the install
#   readme-fetchcontent  its FetchContent block, from a clone of SOURCE_DIR,
#                        at the commit that CHANGELOG.md records for the
#                        latest release
#   readme-examples      its Examples commands, with the programs in
#                        EXAMPLES_DIR
# KIND is shared or static: the library the consumer must end up linking.
# The consumer is built with the same generator, compiler and flags as the
# library, so that sanitizer builds link; EXTRA_CXX_FLAGS are added to them.
# In a cross build TOOLCHAIN_FILE is the build's toolchain file, EMULATOR
# runs the target's programs and EXE_SUFFIX ends their names; on Windows a
# shared tabrel is the DLL bin/libtabrel.dll with its import library
# lib/libtabrel.dll.a, copied beside each consumer to run it.

foreach(var STEP KIND SOURCE_DIR BINARY_DIR WORK_DIR PREFIX LIBDIR INCLUDEDIR DOCDIR VERSION VERSION_STRING SOVERSION
    GENERATOR CXX_COMPILER)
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
# the header it was compiled with is VERSION_STRING.
function(run_consumer exe dir)
  run(${EMULATOR} ${exe} ${dir})
  if(NOT run_output MATCHES "all operations work")
    message(FATAL_ERROR "the consumer printed:\n${run_output}")
  endif()
  string(FIND "${run_output}" "consumer: tabrel ${VERSION_STRING} (TABREL_VERSION " found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the consumer was compiled with another version than ${VERSION_STRING}:\n${run_output}")
  endif()
endfunction()

# Configures, builds and runs the consumer in WORK_DIR/<mode>.
function(build_consumer mode)
  if(NOT consumer_name)
    set(consumer_name ${mode})
  endif()
  set(dir ${WORK_DIR}/${consumer_name})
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


# The first fenced block in `language` that holds `key`, as it is written,
# into `out`: from README.md, else from docs/install.md, where the README's
# details live.
function(readme_block out language key)
  file(READ ${SOURCE_DIR}/README.md text)
  file(READ ${SOURCE_DIR}/docs/install.md details)
  string(APPEND text "\n${details}")
  set(fence "```${language}\n")
  string(FIND "${text}" "${fence}" start)
  while(NOT start EQUAL -1)
    string(LENGTH "${fence}" length)
    math(EXPR start "${start} + ${length}")
    string(SUBSTRING "${text}" ${start} -1 text)
    string(FIND "${text}" "```" end)
    string(SUBSTRING "${text}" 0 ${end} block)
    string(FIND "${block}" "${key}" found)
    if(NOT found EQUAL -1)
      set(${out} "${block}" PARENT_SCOPE)
      return()
    endif()
    string(FIND "${text}" "${fence}" start)
  endwhile()
  message(FATAL_ERROR "neither README.md nor docs/install.md has a ${language} block holding: ${key}")
endfunction()

# Runs a README shell block with sh -e in `dir`, with HOME in WORK_DIR. The
# compiler the block names is replaced by the one the library was built
# with, with its flags.
function(run_readme_shell dir block)
  string(REGEX REPLACE "(^|\n)g\\+\\+ " "\\1'${CXX_COMPILER}' ${CXX_FLAGS} ${EXE_LINKER_FLAGS} " block "${block}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK_DIR}/home --unset=LD_LIBRARY_PATH
    --unset=PKG_CONFIG_PATH --unset=PKG_CONFIG_LIBDIR sh -ec "${block}"
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the README's commands failed (${status}):\n${block}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# A user's project in `dir`: the program app.cpp (the consumer's main.cpp)
# and a CMakeLists.txt that declares it, then holds the README's `block`.
function(readme_project dir block)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  configure_file(${SOURCE_DIR}/tests/consumer/main.cpp ${dir}/app.cpp COPYONLY)
  file(WRITE ${dir}/CMakeLists.txt "cmake_minimum_required(VERSION 3.20)
project(app LANGUAGES CXX)
add_executable(app app.cpp)
${block}")
endfunction()

# Configures and builds the project in `dir` into dir/build and runs the
# program built.
function(build_readme_project dir)
  run(${CMAKE_COMMAND} -S ${dir} -B ${dir}/build ${toolchain_args} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF ${ARGN})
  run(${CMAKE_COMMAND} --build ${dir}/build ${build_args})
  set(exe ${dir}/build/app)
  if(NOT EXISTS ${exe})
    set(exe ${dir}/build/${CONFIG}/app)
  endif()
  check_linkage(${exe})
  run_consumer(${exe} ${dir})
endfunction()

if(STEP STREQUAL "build")
  file(REMOVE_RECURSE ${BINARY_DIR})
  if(KIND STREQUAL "shared")
    set(shared ON)
  else()
    set(shared OFF)
  endif()
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} ${toolchain_args}
    -DTABREL_SHARED=${shared} -DTABREL_BUILD_TESTS=OFF -DTABREL_BUILD_EXAMPLES=OFF -DTABREL_BUILD_DOCS=OFF -DTABREL_INSTALL=ON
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
  # The API documentation, when the build made it.
  set(html_files "")
  if(EXISTS ${BINARY_DIR}/docs/html/index.html)
    if(NOT EXISTS ${PREFIX}/${DOCDIR}/html/index.html)
      message(SEND_ERROR "the API documentation was built but ${DOCDIR}/html/index.html is not installed")
    endif()
    set(html_files "|${DOCDIR}/html/.*")
  endif()
  # Only the library, its headers, the files that find it, the licence and
  # the documentation.
  file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
  list(FILTER installed EXCLUDE REGEX
    "^(${INCLUDEDIR}/tabrel(_version)?\\.hpp|${LIBDIR}/(${library_files}|cmake/tabrel/.*|pkgconfig/tabrel\\.pc)|${DOCDIR}/LICENSE${html_files})$")
  if(windows)
    list(FILTER installed EXCLUDE REGEX "^bin/libtabrel\\.dll$")
  endif()
  if(installed)
    message(SEND_ERROR "unexpected files installed: ${installed}")
  endif()

elseif(STEP STREQUAL "find_package")
  if(KIND STREQUAL "static")
    set(has_static ON)
  else()
    set(has_static OFF)
  endif()
  build_consumer(find_package -DCMAKE_PREFIX_PATH=${PREFIX} -DTABREL_EXPECTED_VERSION=${VERSION}
    -DTABREL_EXPECT_STATIC_TARGET=${has_static})
  file(STRINGS ${WORK_DIR}/find_package/CMakeCache.txt found REGEX "^tabrel_DIR:")
  file(REAL_PATH ${PREFIX} real_prefix)
  if(NOT found MATCHES "=${real_prefix}/")
    message(SEND_ERROR "find_package found another tabrel: ${found}")
  endif()
  if(has_static)
    set(consumer_name find_package-tabrel_static)
    build_consumer(find_package -DCMAKE_PREFIX_PATH=${PREFIX} -DTABREL_CONSUMER_TARGET=tabrel::tabrel_static)
  endif()

elseif(STEP STREQUAL "both")
  foreach(var SHARED_PREFIX STATIC_PREFIX)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "the step both needs -D${var}=...")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${PREFIX})
  file(COPY ${SHARED_PREFIX}/ DESTINATION ${PREFIX})
  file(COPY ${STATIC_PREFIX}/${LIBDIR}/libtabrel.a DESTINATION ${PREFIX}/${LIBDIR})
  set(KIND shared)
  set(consumer_name both-tabrel)
  build_consumer(find_package -DCMAKE_PREFIX_PATH=${PREFIX} -DTABREL_EXPECT_STATIC_TARGET=ON)
  set(KIND static)
  set(consumer_name both-tabrel_static)
  build_consumer(find_package -DCMAKE_PREFIX_PATH=${PREFIX} -DTABREL_CONSUMER_TARGET=tabrel::tabrel_static)
  # docs/install.md's line for the static library, in a native build: the
  # program must not load libtabrel.so, which lies beside libtabrel.a.
  if(NOT TOOLCHAIN_FILE)
    find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
    file(READ ${SOURCE_DIR}/docs/install.md install_doc)
    string(REGEX MATCH "\n(g[+][+] [^\n]*libtabrel[.]a[^\n]*)" found "${install_doc}")
    if(NOT found)
      message(FATAL_ERROR "docs/install.md has no g++ line that links libtabrel.a")
    endif()
    # The compiler the line names is the one the library was built with.
    string(REGEX REPLACE "^g\\+\\+ " "'${CXX_COMPILER}' ${CXX_FLAGS} ${EXE_LINKER_FLAGS} " line "${CMAKE_MATCH_1}")
    set(dir ${WORK_DIR}/both-static-pkg-config)
    readme_project(${dir} "")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK_DIR}/home --unset=LD_LIBRARY_PATH
      PKG_CONFIG_LIBDIR=${PREFIX}/${LIBDIR}/pkgconfig PKG_CONFIG_PATH=
      sh -ec "${line}" WORKING_DIRECTORY ${dir} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "docs/install.md's static line failed (${status}):\n${line}\n${out}")
    endif()
    check_linkage(${dir}/app)
    run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${dir}/app ${dir})
    if(NOT run_output MATCHES "consumer: all operations work")
      message(FATAL_ERROR "the program of docs/install.md's static line printed:\n${run_output}")
    endif()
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

  file(STRINGS ${PREFIX}/${LIBDIR}/cmake/tabrel/tabrel-config.cmake config_line REGEX "^set\\(tabrel_VERSION_STRING ")
  string(REGEX MATCH "\"([^\"]*)\"" found "${config_line}")
  set(config_string "${CMAKE_MATCH_1}")

  foreach(pair "tabrel_version.hpp;${header_version};${VERSION}"
      "TABREL_VERSION_STRING;${header_string};${VERSION_STRING}"
      "tabrel-config-version.cmake;${PACKAGE_VERSION};${VERSION}"
      "tabrel_VERSION_STRING of tabrel-config.cmake;${config_string};${VERSION_STRING}"
      "pkg-config --modversion;${pc_version};${VERSION_STRING}")
    list(GET pair 0 where)
    list(GET pair 1 version)
    list(GET pair 2 expected)
    if(NOT version STREQUAL expected)
      message(SEND_ERROR "${where} gives the version '${version}', the project ${expected}")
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
  build_consumer(subdirectory -DTABREL_SOURCE_DIR=${SOURCE_DIR} -DTABREL_EXPECTED_VERSION=${VERSION}
    -DTABREL_EXPECTED_VERSION_STRING=${VERSION_STRING} ${kind_args})
  if(KIND STREQUAL "static")
    # A program that vendors a static tabrel runs once installed: it needs
    # no libtabrel.so at run time.
    set(app ${WORK_DIR}/installed-app)
    file(REMOVE_RECURSE ${app})
    run(${CMAKE_COMMAND} --install ${consumer_dir} --prefix ${app} ${config_args})
    run_consumer(${app}/bin/consumer${EXE_SUFFIX} ${WORK_DIR})
  endif()

elseif(STEP STREQUAL "readme-install")
  set(home ${WORK_DIR}/home)
  file(REMOVE_RECURSE ${home})
  file(MAKE_DIRECTORY ${home})
  # The install line, with this build's directory for build/release.
  readme_block(install sh "cmake --install build/release --prefix \"$HOME/.local\"")
  string(REGEX MATCH "cmake --install build/release --prefix \"\\$HOME/\\.local\"[^\n]*" line "${install}")
  string(REPLACE "build/release" "'${BINARY_DIR}'" line "${line}")
  string(REPLACE ";" " " config_words "${config_args}")
  run_readme_shell(${WORK_DIR} "${line} ${config_words}")
  if(NOT EXISTS ${home}/.local/${LIBDIR}/pkgconfig/tabrel.pc)
    message(FATAL_ERROR "the README's install line left no ${LIBDIR}/pkgconfig/tabrel.pc in $HOME/.local")
  endif()

  # find_package, with CMAKE_PREFIX_PATH as the block's comment says.
  readme_block(block cmake "find_package(tabrel")
  if(NOT block MATCHES "-DCMAKE_PREFIX_PATH=\"\\$HOME/\\.local\"")
    message(FATAL_ERROR "the README's find_package block no longer names CMAKE_PREFIX_PATH=\"$HOME/.local\":\n${block}")
  endif()
  set(dir ${WORK_DIR}/readme-find_package)
  readme_project(${dir} "${block}")
  build_readme_project(${dir} -DCMAKE_PREFIX_PATH=${home}/.local)

  # pkg-config: the block as it is, its program run by the block itself,
  # with no LD_LIBRARY_PATH.
  readme_block(block sh "pkg-config --cflags --libs tabrel")
  set(dir ${WORK_DIR}/readme-pkg-config)
  readme_project(${dir} "")
  run_readme_shell(${dir} "${block}")
  if(NOT run_output MATCHES "consumer: all operations work")
    message(FATAL_ERROR "the README's pkg-config block printed:\n${run_output}")
  endif()

elseif(STEP STREQUAL "readme-subdirectory")
  readme_block(block cmake "set(TABREL_INSTALL ON)")
  set(dir ${WORK_DIR}/readme-subdirectory)
  readme_project(${dir} "${block}")
  file(MAKE_DIRECTORY ${dir}/third_party)
  file(CREATE_LINK ${SOURCE_DIR} ${dir}/third_party/tabrel SYMBOLIC)
  build_readme_project(${dir})
  # Installed, the program runs with nothing but its RPATH to find
  # libtabrel.so.1.
  set(app ${WORK_DIR}/readme-subdirectory-installed)
  file(REMOVE_RECURSE ${app})
  run(${CMAKE_COMMAND} --install ${dir}/build --prefix ${app} ${config_args})
  file(GLOB installed_library ${app}/lib*/libtabrel.so.${SOVERSION} ${app}/lib/*/libtabrel.so.${SOVERSION})
  if(NOT installed_library)
    message(FATAL_ERROR "cmake --install did not install libtabrel.so.${SOVERSION} beside the program")
  endif()
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${app}/bin/app ${WORK_DIR})
  if(NOT run_output MATCHES "consumer: all operations work")
    message(FATAL_ERROR "the installed program printed:\n${run_output}")
  endif()

elseif(STEP STREQUAL "readme-fetchcontent")
  # The latest release in CHANGELOG.md and the commit it records.
  file(READ ${SOURCE_DIR}/CHANGELOG.md changelog)
  string(REGEX MATCH "\n## ([0-9]+\\.[0-9]+\\.[0-9]+) - [^\n]*\n+Release commit: `([0-9a-f]+)`" found "${changelog}")
  if(NOT found)
    message(FATAL_ERROR "the latest release in CHANGELOG.md has no line \"Release commit: `<full hash>`\" below its heading")
  endif()
  set(release ${CMAKE_MATCH_1})
  set(commit ${CMAKE_MATCH_2})
  string(LENGTH "${commit}" length)
  if(NOT length EQUAL 40)
    message(FATAL_ERROR "CHANGELOG.md gives ${release} the commit ${commit}, not a full hash")
  endif()
  readme_block(block cmake "FetchContent_Declare(tabrel")
  if(NOT block MATCHES "GIT_TAG ${commit}\\)")
    message(FATAL_ERROR "the README's FetchContent block does not pin ${commit}, the commit of ${release}:\n${block}")
  endif()

  include(${CMAKE_CURRENT_LIST_DIR}/git_commit.cmake)
  git_commit_missing(missing ${SOURCE_DIR} ${commit})
  if(missing)
    message("readme-fetchcontent skipped: ${missing}")
    return()
  endif()
  # The user's side: a repository that carries the branch and no tags.
  set(repository ${WORK_DIR}/tabrel.git)
  file(REMOVE_RECURSE ${repository})
  run(${GIT_EXECUTABLE} clone --quiet --bare --no-tags ${SOURCE_DIR} ${repository})
  run(${GIT_EXECUTABLE} -C ${repository} tag)
  if(NOT run_output STREQUAL "")
    message(FATAL_ERROR "the clone carries tags: ${run_output}")
  endif()
  string(REPLACE "<tabrel's git URL>" "file://${repository}" block "${block}")
  set(dir ${WORK_DIR}/readme-fetchcontent)
  readme_project(${dir} "${block}")
  set(KIND static)  # FetchContent builds tabrel static unless asked
  set(VERSION_STRING ${release})  # the release's own version, with no mark
  build_readme_project(${dir})

elseif(STEP STREQUAL "readme-examples")
  # The Examples block after its build line, in a tree laid out as the Quick
  # start leaves it: the programs (EXAMPLES_DIR) in build/release/examples,
  # with the sample.tsv that the Quick start writes there.
  readme_block(block sh "build/release/examples/print_table")
  string(REGEX REPLACE "(^|\n)cmake --build [^\n]*" "" block "${block}")
  set(dir ${WORK_DIR}/readme-examples)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/build/release/examples)
  foreach(program print_table write_numbers)
    file(CREATE_LINK ${EXAMPLES_DIR}/${program} ${dir}/build/release/examples/${program} SYMBOLIC)
  endforeach()
  configure_file(${SOURCE_DIR}/examples/expected/sample.tsv ${dir}/build/release/examples/sample.tsv COPYONLY)
  run_readme_shell(${dir} "${block}")
  if(NOT run_output MATCHES "wrote 5 rows to build/x\\.csv with the separator \";\"\n"
      OR NOT run_output MATCHES "standard input: 2 rows"
      OR NOT run_output MATCHES "wrote 3 rows of 4 values to build/numbers\\.csv")
    message(FATAL_ERROR "the README's example commands printed:\n${run_output}")
  endif()
  file(READ ${dir}/build/numbers.csv written)
  file(READ ${SOURCE_DIR}/examples/expected/numbers.csv expected)
  if(NOT written STREQUAL expected)
    message(FATAL_ERROR "the README's write_numbers line wrote:\n${written}")
  endif()

elseif(STEP STREQUAL "windows-docs")
  foreach(var SHARED_PREFIX STATIC_PREFIX TOOLCHAIN_FILE WINE WINE_PREFIX)
    if(NOT ${var})
      message(FATAL_ERROR "the step windows-docs needs -D${var}=...")
    endif()
  endforeach()
  file(READ ${SOURCE_DIR}/docs/platforms.md page)
  # The page's blocks: the project, the configure and build lines, the
  # static variant's lines (which replace the DLL's in the project).
  foreach(pair "project;```cmake\n(cmake_minimum_required[^`]*TARGET_RUNTIME_DLLS[^`]*)```"
      "commands;```sh\n(cmake -S [^`]*-Dtabrel_DIR=[^`]*)```" "static;```cmake\n(find_package[^`]*tabrel_static[^`]*)```")
    list(GET pair 0 name)
    list(GET pair 1 pattern)
    string(REGEX MATCH "${pattern}" found "${page}")
    if(NOT found)
      message(FATAL_ERROR "docs/platforms.md lost its ${name} block for a Windows consumer")
    endif()
    set(${name} "${CMAKE_MATCH_1}")
  endforeach()
  # The test's own generator, compiler and wine prefix after the line.
  set(extra "-G '${GENERATOR}' -DCMAKE_MAKE_PROGRAM='${MAKE_PROGRAM}' -DTABREL_WINE_PREFIX='${WINE_PREFIX}'")
  foreach(kind shared static)
    set(dir ${WORK_DIR}/windows-docs-${kind})
    if(kind STREQUAL "shared")
      set(prefix ${SHARED_PREFIX})
      set(block "${project}")
    else()
      set(prefix ${STATIC_PREFIX})
      string(REGEX REPLACE "find_package.*COMMAND_EXPAND_LISTS[)]\n" "${static}" block "${project}")
    endif()
    readme_project(${dir} "")
    file(WRITE ${dir}/CMakeLists.txt "${block}")
    string(REPLACE "<tabrel>" "${SOURCE_DIR}" lines "${commands}")
    string(REPLACE "<prefix>" "${prefix}" lines "${lines}")
    string(REGEX REPLACE "(cmake -S [^\n]*)" "\\1 ${extra}" lines "${lines}")
    execute_process(COMMAND sh -ec "${lines}" WORKING_DIRECTORY ${dir}
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "docs/platforms.md's commands failed for the ${kind} consumer (${status}):\n${lines}\n${out}")
    endif()
    set(KIND ${kind})
    check_linkage(${dir}/build/app.exe)
    if(kind STREQUAL "shared")
      # The toolchain's script: wine with the compiler's DLLs on its path,
      # and the build directory, where only the project's copy puts
      # libtabrel.dll.
      set(EMULATOR ${dir}/build/wine-run)
      run_consumer(${dir}/build/app.exe ${dir})
    else()
      set(EMULATOR ${CMAKE_COMMAND} -E env WINEDEBUG=-all WINEPREFIX=${WINE_PREFIX} --unset=WINEPATH ${WINE})
      run_consumer(${dir}/build/app.exe ${dir})
    endif()
  endforeach()

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()

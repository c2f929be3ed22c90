# Installs tabrel into a scratch prefix and builds the project in consumer/
# against it, as a user's project would. Run with cmake -P, one STEP a call:
#   install        cmake --install BINARY_DIR into PREFIX, then check the tree
#   find_package   configure, build and run the consumer with find_package
#   pkg-config     the same with pkg-config and tabrel.pc
#   subdirectory   the same with add_subdirectory(SOURCE_DIR)
# The consumer is built with the same generator, compiler and flags as the
# library, so that sanitizer builds link.

foreach(var STEP SOURCE_DIR BINARY_DIR WORK_DIR PREFIX LIBDIR INCLUDEDIR VERSION SOVERSION GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "consumer_test.cmake needs -D${var}=...")
  endif()
endforeach()
set(ENV{DESTDIR} "")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()


# Configures, builds and runs the consumer in WORK_DIR/<mode>.
function(build_consumer mode)
  set(dir ${WORK_DIR}/${mode})
  file(REMOVE_RECURSE ${dir})
  set(config_args)
  if(CONFIG)
    set(config_args --config ${CONFIG})
  endif()
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${dir} -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
    "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}"
    -DCMAKE_BUILD_TYPE=${CONFIG}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DTABREL_CONSUMER_MODE=${mode}
    ${ARGN})
  run(${CMAKE_COMMAND} --build ${dir} ${config_args})
  set(exe ${dir}/consumer)
  if(NOT EXISTS ${exe})
    set(exe ${dir}/${CONFIG}/consumer)
  endif()
  run(${exe} ${dir})
  if(NOT run_output MATCHES "all operations work")
    message(FATAL_ERROR "the consumer printed:\n${run_output}")
  endif()
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  set(config_args)
  if(CONFIG)
    set(config_args --config ${CONFIG})
  endif()
  run(${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${PREFIX} ${config_args})

  file(READ ${SOURCE_DIR}/include/tabrel.hpp source_header)
  file(READ ${PREFIX}/${INCLUDEDIR}/tabrel.hpp installed_header)
  if(NOT source_header STREQUAL installed_header)
    message(SEND_ERROR "tabrel.hpp is not installed as it is in include/")
  endif()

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

  foreach(file cmake/tabrel/tabrel-config.cmake cmake/tabrel/tabrel-config-version.cmake
      cmake/tabrel/tabrel-targets.cmake pkgconfig/tabrel.pc)
    if(NOT EXISTS "${PREFIX}/${LIBDIR}/${file}")
      message(SEND_ERROR "${LIBDIR}/${file} is not installed")
    endif()
  endforeach()
  # Only the library, its header and the files that find it.
  file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
  list(FILTER installed EXCLUDE REGEX
    "^(${INCLUDEDIR}/tabrel\\.hpp|${LIBDIR}/(libtabrel\\.so.*|cmake/tabrel/.*|pkgconfig/tabrel\\.pc))$")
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

elseif(STEP STREQUAL "pkg-config")
  find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
  # Only the scratch prefix is searched, never the system's .pc files.
  set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/${LIBDIR}/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  run(${PKG_CONFIG} --modversion tabrel)
  string(STRIP "${run_output}" version)
  if(NOT version STREQUAL VERSION)
    message(SEND_ERROR "tabrel.pc gives the version ${version}")
  endif()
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
  build_consumer(subdirectory -DTABREL_SOURCE_DIR=${SOURCE_DIR})

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()

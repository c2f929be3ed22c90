# SPDX-License-Identifier: MIT
# Install rules: the headers, the library (shared with its SONAME links, or
# static), a CMake package (find_package(tabrel CONFIG) -> tabrel::tabrel, and
# tabrel::tabrel_static where libtabrel.a is installed) and
# tabrel.pc. A static and a shared build install the same package and .pc.
include(CMakePackageConfigHelpers)

set(TABREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tabrel
  CACHE STRING "Where the CMake package files are installed, relative to the prefix")
set(TABREL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  CACHE STRING "Where tabrel.pc is installed, relative to the prefix")

install(TARGETS tabrel EXPORT tabrel-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT tabrel_runtime
    NAMELINK_COMPONENT tabrel_development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT tabrel_development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tabrel_runtime)
install(FILES
  ${PROJECT_SOURCE_DIR}/include/tabrel.hpp
  ${TABREL_GENERATED_INCLUDE_DIR}/tabrel_version.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT tabrel_development)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT tabrel_runtime)

# The HTML that cmake/docs.cmake makes when Doxygen is there.
if(TARGET docs)
  install(DIRECTORY ${TABREL_DOCS_HTML}/
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/html
    COMPONENT tabrel_documentation)
endif()

install(EXPORT tabrel-targets
  NAMESPACE tabrel::
  FILE tabrel-targets.cmake
  DESTINATION ${TABREL_CMAKE_DIR}
  COMPONENT tabrel_development)
# What a program linking tabrel needs besides tabrel itself. A shared library
# carries its own dependencies; a static one leaves them to the program, so
# the package finds them (find_dependency) and tabrel.pc names them in
# Libs.private. tabrel links Threads::Threads (the split read starts threads
# when TABREL_THREADS asks), besides the C++ standard library, which every
# C++ compiler links.
get_target_property(TABREL_LINKED tabrel LINK_LIBRARIES)
set(TABREL_FIND_DEPENDENCIES "")
set(TABREL_PC_LIBS_PRIVATE "")
if(TABREL_LINKED AND "Threads::Threads" IN_LIST TABREL_LINKED)
  string(APPEND TABREL_FIND_DEPENDENCIES "find_dependency(Threads)\n")
  string(APPEND TABREL_PC_LIBS_PRIVATE " -pthread")
endif()

# tabrel::tabrel_static, for a libtabrel.a installed beside a shared build,
# takes the same libraries as a static build's tabrel::tabrel.
set(TABREL_STATIC_LINK_LIBRARIES "")
if(TABREL_LINKED AND "Threads::Threads" IN_LIST TABREL_LINKED)
  set(TABREL_STATIC_LINK_LIBRARIES "Threads::Threads")
endif()
set(TABREL_STATIC_LIBRARY_NAME ${CMAKE_STATIC_LIBRARY_PREFIX}tabrel${CMAKE_STATIC_LIBRARY_SUFFIX})
set(TABREL_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(TABREL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/tabrel-config.cmake.in
  ${PROJECT_BINARY_DIR}/tabrel-config.cmake
  INSTALL_DESTINATION ${TABREL_CMAKE_DIR}
  PATH_VARS TABREL_INSTALL_LIBDIR TABREL_INSTALL_INCLUDEDIR)
# Within one major version the interface only grows.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/tabrel-config-version.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/tabrel-config.cmake
  ${PROJECT_BINARY_DIR}/tabrel-config-version.cmake
  DESTINATION ${TABREL_CMAKE_DIR}
  COMPONENT tabrel_development)

# tabrel.pc. With relative install directories (the usual case) the prefix is
# found from the file's own place, ${pcfiledir}, like the CMake package finds
# its own: the file stays right when the tree is installed with
# `cmake --install --prefix` elsewhere than the configured prefix, or moved.
# An absolute directory is written as it is. Libs.private is what
# `pkg-config --static --libs` adds for a static libtabrel.a.
function(tabrel_pc_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${TABREL_PKGCONFIG_DIR}")
  set(TABREL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  # From <prefix>/<pkgconfig dir> back up to <prefix>: one ".." per component.
  file(RELATIVE_PATH up "/prefix/${TABREL_PKGCONFIG_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(TABREL_PC_PREFIX "\${pcfiledir}/${up}")
endif()
tabrel_pc_path(TABREL_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
tabrel_pc_path(TABREL_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tabrel.pc.in ${PROJECT_BINARY_DIR}/tabrel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tabrel.pc
  DESTINATION ${TABREL_PKGCONFIG_DIR}
  COMPONENT tabrel_development)

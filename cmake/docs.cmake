# SPDX-License-Identifier: MIT
# The API documentation with Doxygen: the header's reference, the README as
# the main page and the pages in docs/, into <build>/docs/html. With
# TABREL_BUILD_DOCS (ON, OFF, or unset for "when Doxygen is found") it is part
# of the default build and `cmake --install` puts it in share/doc/tabrel/html; the target
# `docs` builds it on its own. Any Doxygen warning fails the build.
# TABREL_BUILD_DOCS is read, not declared: unset, the documentation is built
# whenever Doxygen is there, also when it was installed after the first
# configuration.
find_program(DOXYGEN_EXECUTABLE doxygen)
if(DEFINED TABREL_BUILD_DOCS)
  set(TABREL_DOCS ${TABREL_BUILD_DOCS})
elseif(DOXYGEN_EXECUTABLE)
  set(TABREL_DOCS ON)
else()
  set(TABREL_DOCS OFF)
endif()
if(NOT TABREL_DOCS)
  return()
endif()
if(NOT DOXYGEN_EXECUTABLE)
  message(FATAL_ERROR "TABREL_BUILD_DOCS is ON but doxygen was not found")
endif()

set(TABREL_DOCS_HTML ${PROJECT_BINARY_DIR}/docs/html)
file(GLOB TABREL_DOC_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
set(stamp ${PROJECT_BINARY_DIR}/docs/html.stamp)
add_custom_command(OUTPUT ${stamp}
  # Made anew, so that no page of an earlier run stays behind.
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TABREL_DOCS_HTML}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/docs
  COMMAND ${CMAKE_COMMAND} -E env
    TABREL_VERSION=${TABREL_VERSION_STRING}
    TABREL_DOCS_DIR=${PROJECT_BINARY_DIR}/docs
    TABREL_VERSION_HEADER=${TABREL_GENERATED_INCLUDE_DIR}/tabrel_version.hpp
    ${DOXYGEN_EXECUTABLE} Doxyfile
  COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
  DEPENDS
    ${PROJECT_SOURCE_DIR}/Doxyfile
    ${PROJECT_SOURCE_DIR}/README.md
    ${PROJECT_SOURCE_DIR}/include/tabrel.hpp
    ${TABREL_GENERATED_INCLUDE_DIR}/tabrel_version.hpp
    ${TABREL_DOC_PAGES}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "API documentation in ${TABREL_DOCS_HTML}"
  VERBATIM)
add_custom_target(docs ALL DEPENDS ${stamp})

# The generated HTML checked as a reader meets it (tests/docs_test.cmake).
if(TABREL_BUILD_TESTS)
  add_test(NAME docs.html
    COMMAND ${CMAKE_COMMAND} -DHTML_DIR=${TABREL_DOCS_HTML} -DPAGES_DIR=${PROJECT_SOURCE_DIR}/docs
      -DREADME=${PROJECT_SOURCE_DIR}/README.md
      -P ${PROJECT_SOURCE_DIR}/tests/docs_test.cmake)
endif()

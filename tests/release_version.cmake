# SPDX-License-Identifier: MIT
# The version names the code it was built from: run with cmake -P and
#   SOURCE_DIR       tabrel's source tree
#   VERSION          the project's version, MAJOR.MINOR.PATCH
#   VERSION_STRING   the same with its suffix: "+dev" in a development tree
# CHANGELOG.md's newest release heading ("## X.Y.Z - DATE") must name
# VERSION, so that "+dev" marks the tree as coming after that release. A
# version without the mark is that release: when the heading's line
# "Release commit: `<full hash>`" is there (it is added in the commit after
# the release commit) and git holds that commit, src/ and include/ must not
# differ from it. Without git, outside a git work tree of SOURCE_DIR, or
# with the commit missing (a shallow clone) the comparison is skipped, with
# a line that says so.
foreach(var SOURCE_DIR VERSION VERSION_STRING)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "release_version.cmake needs -D${var}=...")
  endif()
endforeach()

file(READ ${SOURCE_DIR}/CHANGELOG.md changelog)
string(REGEX MATCH "\n## ([0-9]+\\.[0-9]+\\.[0-9]+) - [^\n]*\n" heading "${changelog}")
if(NOT heading)
  message(FATAL_ERROR "CHANGELOG.md has no release heading \"## X.Y.Z - DATE\"")
endif()
set(release ${CMAKE_MATCH_1})
if(NOT VERSION STREQUAL release)
  message(FATAL_ERROR "the project's version is ${VERSION}, the newest release in CHANGELOG.md ${release}: "
    "VERSION in CMakeLists.txt is the newest release's, and TABREL_VERSION_SUFFIX marks a tree made after it")
endif()
if(VERSION_STRING STREQUAL "${VERSION}+dev")
  message("release_version: ${VERSION_STRING}, a development tree after ${release}")
  return()
elseif(NOT VERSION_STRING STREQUAL VERSION)
  message(FATAL_ERROR "the version ${VERSION_STRING} is neither ${VERSION} nor ${VERSION}+dev")
endif()

# No mark: the tree must be the release's own code.
string(FIND "${changelog}" "${heading}" at)
string(LENGTH "${heading}" length)
math(EXPR at "${at} + ${length}")
string(SUBSTRING "${changelog}" ${at} -1 after)
if(NOT after MATCHES "^\n*Release commit: `([0-9a-f]+)`")
  message("release_version skipped: ${release} records no release commit yet (this is the release commit)")
  return()
endif()
set(commit ${CMAKE_MATCH_1})
string(LENGTH "${commit}" length)
if(NOT length EQUAL 40)
  message(FATAL_ERROR "CHANGELOG.md gives ${release} the commit ${commit}, not a full hash")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/git_commit.cmake)
git_commit_missing(missing ${SOURCE_DIR} ${commit})
if(missing STREQUAL "git is not installed")
  message("release_version skipped: ${missing}")
  return()
endif()
execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --show-toplevel
  RESULT_VARIABLE status OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(status EQUAL 0)
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${SOURCE_DIR}" source)
endif()
if(NOT status EQUAL 0 OR NOT top STREQUAL source)
  message("release_version skipped: ${SOURCE_DIR} is not a git work tree of its own")
  return()
endif()
if(missing)
  message("release_version skipped: ${missing}")
  return()
endif()
execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} diff --quiet ${commit} -- src include
  RESULT_VARIABLE status)
if(status EQUAL 1)
  message(FATAL_ERROR "src/ or include/ differ from release ${release} (${commit}), "
    "but the version ${VERSION_STRING} carries no development mark: "
    "set TABREL_VERSION_SUFFIX to \"+dev\" in CMakeLists.txt (and add a debian/changelog entry ${VERSION}+dev)")
elseif(NOT status EQUAL 0)
  message(FATAL_ERROR "git diff ${commit} -- src include failed (${status})")
endif()
message("release_version: ${VERSION_STRING}, the code of release ${release} (${commit})")

# SPDX-License-Identifier: MIT
# The version names the code it was built from: run with cmake -P and
#   SOURCE_DIR       tabrel's source tree
#   VERSION          the project's version, MAJOR.MINOR.PATCH
#   VERSION_STRING   the same with its suffix: "+dev" in a development tree
#   CHANGELOG        the changelog to read (default SOURCE_DIR/CHANGELOG.md)
# CHANGELOG.md's newest release heading ("## X.Y.Z - DATE") must name
# VERSION, so that "+dev" marks the tree as coming after that release. When
# the heading's line "Release commit: `<full hash>`" is there (it is added in
# the commit after the release commit) and git holds that commit:
#   - a version without the mark is that release: src/ and include/ must
#     not differ from it;
#   - a development tree whose src/ differs from it records the changes:
#     the section "## Unreleased" above the heading holds at least one entry.
# Without git, outside a git work tree of SOURCE_DIR, or with the commit
# missing (a shallow clone) the comparison is left out, with a line that
# says so.
foreach(var SOURCE_DIR VERSION VERSION_STRING)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "release_version.cmake needs -D${var}=...")
  endif()
endforeach()

if(NOT DEFINED CHANGELOG)
  set(CHANGELOG ${SOURCE_DIR}/CHANGELOG.md)
endif()
file(READ ${CHANGELOG} changelog)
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
  set(development ON)
  set(skipped "release_version: ${VERSION_STRING}, a development tree after ${release}; Unreleased not checked:")
elseif(VERSION_STRING STREQUAL VERSION)
  set(development OFF)
  set(skipped "release_version skipped:")
else()
  message(FATAL_ERROR "the version ${VERSION_STRING} is neither ${VERSION} nor ${VERSION}+dev")
endif()

# The release commit, under the heading.
string(FIND "${changelog}" "${heading}" at)
string(LENGTH "${heading}" length)
math(EXPR at "${at} + ${length}")
string(SUBSTRING "${changelog}" ${at} -1 after)
if(NOT after MATCHES "^\n*Release commit: `([0-9a-f]+)`")
  message("${skipped} ${release} records no release commit yet (this is the release commit)")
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
  message("${skipped} ${missing}")
  return()
endif()
execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --show-toplevel
  RESULT_VARIABLE status OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(status EQUAL 0)
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${SOURCE_DIR}" source)
endif()
if(NOT status EQUAL 0 OR NOT top STREQUAL source)
  message("${skipped} ${SOURCE_DIR} is not a git work tree of its own")
  return()
endif()
if(missing)
  message("${skipped} ${missing}")
  return()
endif()

if(development)
  # src/ changed since the release: "## Unreleased", above the release's
  # heading, says how, in at least one entry ("- ...").
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} diff --quiet ${commit} -- src
    RESULT_VARIABLE status)
  if(status EQUAL 0)
    message("release_version: ${VERSION_STRING}, a development tree whose src/ is that of ${release}")
    return()
  elseif(NOT status EQUAL 1)
    message(FATAL_ERROR "git diff ${commit} -- src failed (${status})")
  endif()
  string(FIND "${changelog}" "${heading}" end)
  string(SUBSTRING "${changelog}" 0 ${end} before)
  if(NOT before MATCHES "\n## Unreleased\n(.*)$")
    message(FATAL_ERROR "src/ differs from release ${release} (${commit}), and ${CHANGELOG} has no section "
      "\"## Unreleased\" above the release's heading: add it, with a line for each change of src/")
  endif()
  if(NOT "\n${CMAKE_MATCH_1}" MATCHES "\n- ")
    message(FATAL_ERROR "src/ differs from release ${release} (${commit}), but the section \"## Unreleased\" of "
      "${CHANGELOG} is empty: record each change of src/ there (### Fixed, ### Changed, ### Added)")
  endif()
  message("release_version: ${VERSION_STRING}, a development tree after ${release}, its changes under Unreleased")
  return()
endif()

# No mark: the tree must be the release's own code.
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

# SPDX-License-Identifier: MIT
# release_version.cmake run on a small git repository made in WORK_DIR: a
# release commit of src/ and a CHANGELOG.md, then the changelog that records
# that commit, with src/ changed or not and "## Unreleased" empty or not.
# Each case gives the outcome it expects (pass, or fail with a message).
# Skipped, with a line that says so, where git is not installed.
cmake_minimum_required(VERSION 3.20)  # a list keeps its empty elements
foreach(var SCRIPT WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "release_version_test.cmake needs -D${var}=...")
  endif()
endforeach()
find_package(Git QUIET)
if(NOT GIT_EXECUTABLE)
  message("release_version_test skipped: git is not installed")
  return()
endif()
unset(ENV{GIT_DIR})
unset(ENV{GIT_WORK_TREE})

set(repo ${WORK_DIR}/repo)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${repo}/src)
function(git)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${repo} -c user.name=test -c user.email=test@example.org
    -c commit.gpgsign=false ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "git ${ARGN} failed:\n${out}")
  endif()
  set(git_output "${out}" PARENT_SCOPE)
endfunction()
set(release_heading "## 2.3.0 - 2026-01-01\n")
file(WRITE ${repo}/src/code.cpp "int f() { return 1; }\n")
file(WRITE ${repo}/CHANGELOG.md "# Changelog\n\n${release_heading}\n### Added\n\n- f\n")
git(init --quiet)
git(add -A)
git(commit --quiet -m release)
git(rev-parse HEAD)
set(commit ${git_output})

# NAME|SRC (same or changed)|UNRELEASED (the section's text, "none" for no
# section)|VERSION_STRING|EXPECTED (pass, or a regular expression of the
# failure)
set(entry "### Fixed\n\n- f returns 2.\n")
set(cases
  "dev_changed_empty|changed|\n### Fixed\n\n|2.3.0+dev|the section \"## Unreleased\" of [^ ]* is empty"
  "dev_changed_no_section|changed|none|2.3.0+dev|has no section \"## Unreleased\""
  "dev_changed_recorded|changed|\n${entry}|2.3.0+dev|pass"
  "dev_same_empty|same||2.3.0+dev|pass"
  "release_changed|changed||2.3.0|carries no development mark"
  "release_same|same||2.3.0|pass")
set(problems "")
foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 src)
  list(GET fields 2 unreleased)
  list(GET fields 3 version_string)
  list(GET fields 4 expected)
  if(src STREQUAL "changed")
    file(WRITE ${repo}/src/code.cpp "int f() { return 2; }\n")
  else()
    file(WRITE ${repo}/src/code.cpp "int f() { return 1; }\n")
  endif()
  if(unreleased STREQUAL "none")
    set(section "")
  else()
    set(section "## Unreleased\n${unreleased}\n")
  endif()
  file(WRITE ${repo}/CHANGELOG.md
    "# Changelog\n\n${section}${release_heading}\nRelease commit: `${commit}`\n\n### Added\n\n- f\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${repo} -DVERSION=2.3.0 -DVERSION_STRING=${version_string}
      -P ${SCRIPT}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "pass")
    if(NOT status EQUAL 0)
      string(APPEND problems "${name}: expected to pass, failed:\n${out}\n")
    endif()
  elseif(status EQUAL 0)
    string(APPEND problems "${name}: expected to fail (${expected}), passed:\n${out}\n")
  else()
    string(REGEX REPLACE "[ \n]+" " " flat "${out}")  # message() wraps its lines
    if(NOT flat MATCHES "${expected}")
      string(APPEND problems "${name}: failed without \"${expected}\":\n${out}\n")
    endif()
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
message("release_version_test: every case as expected")


# SPDX-License-Identifier: MIT
# For the scripts that look at a release commit with git (cmake -P):
#   git_commit_missing(<var> <source dir> <commit>)
# finds git (GIT_EXECUTABLE), makes it look at <source dir> alone (GIT_DIR
# and GIT_WORK_TREE unset) and sets <var> to why it cannot look at <commit>
# there: "git is not installed", or "the repository does not hold <commit>"
# (a copy of the tree, or a shallow clone); to "" when it can.
macro(git_commit_missing var source commit)
  find_package(Git QUIET)
  unset(ENV{GIT_DIR})
  unset(ENV{GIT_WORK_TREE})
  set(${var} "")
  if(NOT GIT_EXECUTABLE)
    set(${var} "git is not installed")
  else()
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${source} cat-file -e "${commit}^{commit}"
      RESULT_VARIABLE _git_commit_status OUTPUT_QUIET ERROR_QUIET)
    if(NOT _git_commit_status EQUAL 0)
      set(${var} "the repository does not hold ${commit} (a copy of the tree, or a shallow clone)")
    endif()
  endif()
endmacro()

# SPDX-License-Identifier: MIT
# README.md stays a user's page: at most 16 KiB (detail belongs in docs/
# and bench/README.md), and its Quick start gives the two commands a new
# user pastes, in one block, exactly as they are.
if(NOT DEFINED README)
  message(FATAL_ERROR "readme_test.cmake needs -DREADME=...")
endif()
set(most 16384)
set(commands
  "cmake --preset release && cmake --build --preset release --target run_example"
  "scripts/install-deps && cmake --workflow --preset default")

set(problems "")
file(SIZE ${README} size)
if(size GREATER most)
  string(APPEND problems "README.md is ${size} bytes, more than ${most}: move detail to docs/ or bench/README.md\n")
endif()
file(READ ${README} text)
if(NOT text MATCHES "\n## Quick start\n([^#]*```sh\n([^`]*)```)")
  string(APPEND problems "README.md has no section \"## Quick start\" with a block of commands\n")
else()
  set(block "\n${CMAKE_MATCH_2}")
  foreach(command ${commands})
    string(FIND "${block}" "\n${command}\n" found)
    if(found EQUAL -1)
      string(APPEND problems "README.md's Quick start block lost the line: ${command}\n")
    endif()
  endforeach()
endif()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
message("readme: ${size} bytes, the Quick start commands as they are")

# SPDX-License-Identifier: MIT
# The performance chart as bench/chart.py draws it: run with cmake -P and
#   SOURCE_DIR   tabrel's source tree
#   OUT_DIR      a directory of its own for the chart drawn here
# Draws docs/performance.json into OUT_DIR and checks the SVG: there, under
# 100 KB, naming the run's machine, core count, date and every dataset, and
# holding the same text as the committed docs/performance.svg (a chart drawn
# again after the results or the script changed). Skipped, with a line that
# says so, where no python3 imports matplotlib (Debian's python3-matplotlib).
foreach(var SOURCE_DIR OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "chart_test.cmake needs -D${var}=...")
  endif()
endforeach()

# The python3 first on the PATH, then the system's, which imports Debian's
# packages where the PATH's is another installation.
find_program(path_python python3)
set(python "")
foreach(candidate ${path_python} /usr/bin/python3)
  if(EXISTS ${candidate})
    execute_process(COMMAND ${candidate} -c "import matplotlib" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0)
      set(python ${candidate})
      break()
    endif()
  endif()
endforeach()
if(NOT python)
  message("chart skipped: no python3 here imports matplotlib (python3-matplotlib: scripts/install-deps bench)")
  return()
endif()

set(results ${SOURCE_DIR}/docs/performance.json)
set(svg ${OUT_DIR}/performance.svg)
file(REMOVE_RECURSE ${OUT_DIR})
file(MAKE_DIRECTORY ${OUT_DIR})
execute_process(COMMAND ${python} ${SOURCE_DIR}/bench/chart.py ${results} ${svg} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "bench/chart.py ${results} ${svg} failed: ${status}")
endif()
if(NOT EXISTS ${svg})
  message(FATAL_ERROR "bench/chart.py wrote no ${svg}")
endif()

file(SIZE ${svg} size)
file(READ ${svg} drawn)
file(READ ${SOURCE_DIR}/docs/performance.svg committed)
file(READ ${results} json)
set(problems "")
if(size GREATER_EQUAL 100000)
  string(APPEND problems "the chart is ${size} bytes, 100 KB at most\n")
endif()
if(NOT drawn MATCHES "^<\\?xml" OR NOT drawn MATCHES "</svg>[ \n]*$")
  string(APPEND problems "${svg} is not a whole SVG document\n")
endif()

# The text of every <text> element, in order, one a line (; held as an
# entity while the elements are a CMake list).
function(texts svg_text out)
  string(REPLACE ";" "&#59;" svg_text "${svg_text}")
  string(REGEX MATCHALL "<text[^>]*>[^<]*</text>" elements "${svg_text}")
  set(lines "")
  foreach(element ${elements})
    string(REGEX REPLACE "^<text[^>]*>|</text>$" "" line "${element}")
    string(APPEND lines "${line}\n")
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()
texts("${drawn}" drawn_text)
texts("${committed}" committed_text)
string(REGEX REPLACE "\n" " " flat "${drawn_text}")

string(JSON processor GET "${json}" machine processor)
string(JSON cores GET "${json}" machine cores)
string(JSON date GET "${json}" date)
string(JSON count LENGTH "${json}" datasets)
set(wanted "${processor}" "${cores} cores" "${date}")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" datasets ${i} name)
  list(APPEND wanted "${name}: ")
endforeach()
foreach(text ${wanted})
  string(FIND "${flat}" "${text}" found)
  if(found EQUAL -1)
    string(APPEND problems "the chart does not say \"${text}\" (from ${results})\n")
  endif()
endforeach()

if(NOT drawn_text STREQUAL committed_text)
  string(APPEND problems "docs/performance.svg is not the chart bench/chart.py draws from docs/performance.json: "
    "draw it again with: python3 bench/chart.py docs/performance.json docs/performance.svg\n")
endif()

if(problems)
  message(FATAL_ERROR "${problems}")
endif()
message("chart: ${svg}, ${size} bytes, as committed")

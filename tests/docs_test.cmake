# SPDX-License-Identifier: MIT
# Checks the HTML that Doxygen made in HTML_DIR, as a reader would meet it:
#   - no code span broken into literal markup: Doxygen 1.9 turns a span
#     holding a lone double quote into text such as "</tt>: one <tt>";
#   - no link left pointing at a .md file: every page the README and the
#     docs/ pages link to is one of the documentation's own pages;
#   - the README is the main page, and each page in PAGES_DIR has a page.
foreach(var HTML_DIR PAGES_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "docs_test.cmake needs -D${var}=...")
  endif()
endforeach()

file(GLOB pages ${HTML_DIR}/*.html)
if(NOT pages)
  message(FATAL_ERROR "no HTML in ${HTML_DIR}")
endif()
set(problems "")
foreach(page ${pages})
  file(READ ${page} html)
  get_filename_component(name ${page} NAME)
  string(REGEX MATCHALL "[^\n]?[^\n]?[^\n]?[^\n]?[^\n]?[^\n]?[^\n]?[^\n]?[^\n]?[^\n]?&lt;/?tt&gt;[^\n]?[^\n]?[^\n]?[^\n]?[^\n]?[^\n]?[^\n]?[^\n]?[^\n]?[^\n]?" stray "${html}")
  foreach(text ${stray})
    string(APPEND problems "${name}: literal <tt> markup: ...${text}...\n")
  endforeach()
  string(REGEX MATCHALL "href=\"[^\"#]*\\.md(#[^\"]*)?\"" links "${html}")
  foreach(link ${links})
    string(APPEND problems "${name}: a link Doxygen did not resolve: ${link}\n")
  endforeach()
endforeach()

file(READ ${HTML_DIR}/index.html index)
foreach(heading "Quick start" "Getting it" "How text is read")
  if(NOT index MATCHES ">[ \n]*${heading}</h[1-6]>")
    string(APPEND problems "index.html has no heading \"${heading}\": the README is not the main page\n")
  endif()
endforeach()

file(GLOB sources ${PAGES_DIR}/*.md)
foreach(source ${sources})
  get_filename_component(stem ${source} NAME_WE)
  if(stem STREQUAL "design")
    continue()  # for working on tabrel, not part of the API documentation
  endif()
  if(NOT EXISTS ${HTML_DIR}/md_docs_${stem}.html)
    string(APPEND problems "docs/${stem}.md has no page (add it to INPUT in Doxyfile)\n")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "${problems}")
endif()

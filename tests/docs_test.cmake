# SPDX-License-Identifier: MIT
# Checks the HTML that Doxygen made in HTML_DIR, as a reader would meet it:
#   - no code span broken into literal markup: Doxygen 1.9 turns a span
#     holding a lone double quote into text such as "</tt>: one <tt>";
#   - no link left pointing at a .md file, and none dropped: every page the
#     README and the docs/ pages link to is one of the documentation's own
#     pages;
#   - every image a page shows is in HTML_DIR: Doxygen copies a Markdown
#     image only from IMAGE_PATH, and leaves a broken one without a warning;
#   - the README is the main page, each code span of the README shows there
#     as written, and each page in PAGES_DIR has a page.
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
  string(REGEX MATCHALL "<(img [^>]*src|object [^>]*data)=\"[^\":]+\"" images "${html}")
  foreach(image ${images})
    string(REGEX REPLACE ".*=\"([^\"]+)\"$" "\\1" file "${image}")
    if(NOT EXISTS ${HTML_DIR}/${file})
      string(APPEND problems "${name}: an image not in the HTML: ${file} (add its directory to IMAGE_PATH)\n")
    endif()
  endforeach()
endforeach()

file(READ ${HTML_DIR}/index.html index)

# Every code span of a page's Markdown (outside its fenced blocks) shows in
# its HTML as it reads in the Markdown: Doxygen drops a % from a span (`%f`
# comes out as "f") and keeps the backslash of a table's \|. Spans are
# compared with their blanks and line breaks made single spaces, and with
# the links Doxygen adds to known names taken out. ; [ and ] are held as
# placeholders while the spans are a CMake list.
function(check_spans markdown page)
  file(READ ${markdown} text)
  file(READ ${HTML_DIR}/${page} shown)
  string(REGEX REPLACE "```[^`]*```" "" text "${text}")
  # Each link to another page is a link in the HTML, with its text: Doxygen
  # drops a link it cannot resolve, and breaks one whose text spans lines.
  string(REGEX MATCHALL "\\[[^]`]+\\]\\([^)]+\\.md\\)" links "${text}")
  string(REGEX REPLACE "[ \n]+" " " flat "${shown}")
  set(missing "")
  foreach(link ${links})
    string(REGEX REPLACE "^\\[([^]]+)\\].*" "\\1" label "${link}")
    string(REGEX REPLACE "[ \n]+" " " label "${label}")
    if(NOT flat MATCHES "<a class=\"el\" href=\"md_[^\"]*\">${label}</a>")
      string(APPEND missing "${page} has no link \"${label}\" where ${markdown} links ${link}\n")
    endif()
  endforeach()
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REGEX MATCHALL "`[^`]+`" spans "${text}")
  string(REGEX REPLACE "<a [^>]*>|</a>" "" shown "${shown}")
  string(REGEX REPLACE "[ \n]+" " " shown "${shown}")
  foreach(span ${spans})
    string(REGEX REPLACE "^`|`$" "" code "${span}")
    string(REGEX REPLACE "[ \n]+" " " code "${code}")
    string(REPLACE "\\|" "|" code "${code}")  # a | in a table cell
    string(REPLACE "&" "&amp;" html "${code}")
    string(REPLACE "<" "&lt;" html "${html}")
    string(REPLACE ">" "&gt;" html "${html}")
    foreach(pair "semicolon;\;" "open;[" "close;]")
      list(GET pair 0 name)
      list(GET pair 1 char)
      string(REPLACE "&lt;${name}&gt;" "${char}" html "${html}")
      string(REPLACE "<${name}>" "${char}" code "${code}")
    endforeach()
    string(FIND "${shown}" "<code>${html}</code>" found)
    if(found EQUAL -1)
      string(APPEND missing "${page} does not show the code span `${code}` of ${markdown} as it is written\n")
    endif()
  endforeach()
  set(problems "${problems}${missing}" PARENT_SCOPE)
endfunction()
if(DEFINED README)
  check_spans(${README} index.html)
endif()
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
  else()
    check_spans(${source} md_docs_${stem}.html)
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "${problems}")
endif()

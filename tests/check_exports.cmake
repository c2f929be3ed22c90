# SPDX-License-Identifier: MIT
# Fails unless the defined dynamic symbols of LIBRARY are exactly the members
# of Tabrel: none missing, nothing else. A DLL's export table is read with
# OBJDUMP; STDLIB names the C++ standard library the library was built with.
cmake_minimum_required(VERSION 3.20)  # for if(IN_LIST)
# The names as the standard library spells std::string and std::vector:
# STDLIB is libc++ for clang's (its types live in std::__1), otherwise
# libstdc++'s.
if(STDLIB STREQUAL "libc++")
  set(expected
    _ZN6TabrelC1Ev  # Tabrel::Tabrel(), complete object
    _ZN6TabrelC2Ev  # Tabrel::Tabrel(), base object
    # Tabrel::parse(std::string const&, char)
    _ZN6Tabrel5parseERKNSt3__112basic_stringIcNS0_11char_traitsIcEENS0_9allocatorIcEEEEc
    # Tabrel::parseFromFile(std::string const&, StringTable&, char)
    _ZN6Tabrel13parseFromFileERKNSt3__112basic_stringIcNS0_11char_traitsIcEENS0_9allocatorIcEEEERNS0_6vectorINS9_IS6_NS4_IS6_EEEENS4_ISB_EEEEc
    # Tabrel::write(std::string const&, StringTable&, std::string)
    _ZN6Tabrel5writeERKNSt3__112basic_stringIcNS0_11char_traitsIcEENS0_9allocatorIcEEEERNS0_6vectorINS9_IS6_NS4_IS6_EEEENS4_ISB_EEEES6_
    # Tabrel::write(std::string const&, NumberTable&, std::string)
    _ZN6Tabrel5writeERKNSt3__112basic_stringIcNS0_11char_traitsIcEENS0_9allocatorIcEEEERNS0_6vectorINS9_IdNS4_IdEEEENS4_ISB_EEEES6_)
else()
  set(expected
    _ZN6TabrelC1Ev  # Tabrel::Tabrel(), complete object
    _ZN6TabrelC2Ev  # Tabrel::Tabrel(), base object
    # Tabrel::parse(std::string const&, char)
    _ZN6Tabrel5parseERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEc
    # Tabrel::parseFromFile(std::string const&, StringTable&, char)
    _ZN6Tabrel13parseFromFileERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERSt6vectorIS8_IS5_SaIS5_EESaISA_EEc
    # Tabrel::write(std::string const&, StringTable&, std::string)
    _ZN6Tabrel5writeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERSt6vectorIS8_IS5_SaIS5_EESaISA_EES5_
    # Tabrel::write(std::string const&, NumberTable&, std::string)
    _ZN6Tabrel5writeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERSt6vectorIS8_IdSaIdEESaISA_EES5_)
endif()

set(exported "")
if(LIBRARY MATCHES "\\.dll$")
  # A DLL's export table, as objdump prints it: "\t[   0] <name>" lines.
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
  endif()
  string(REPLACE "\n" ";" lines "${table}")
  set(in_names OFF)
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_names ON)
    elseif(in_names AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] (.+)$")
      list(APPEND exported "${CMAKE_MATCH_1}")
    else()
      set(in_names OFF)
    endif()
  endforeach()
else()
  execute_process(COMMAND nm -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    # "<address> <type> <name>"
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
    list(APPEND exported "${name}")
  endforeach()
endif()
list(SORT exported)
list(SORT expected)
foreach(name IN LISTS exported)
  if(NOT name IN_LIST expected)
    message(SEND_ERROR "exported symbol that is not a member of Tabrel: ${name}")
  endif()
endforeach()
foreach(name IN LISTS expected)
  if(NOT name IN_LIST exported)
    message(SEND_ERROR "member of Tabrel not exported: ${name}")
  endif()
endforeach()
list(LENGTH expected count)
message(STATUS "the ${count} members of Tabrel exported, nothing else")

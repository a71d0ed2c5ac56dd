# Fails unless every name listed in SYMBOLS (one mangled name a line, '#'
# comments) is a defined dynamic symbol of LIBRARY.
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE defined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^ \n]+\n" names "${defined}")
string(REPLACE "\n" "" names "${names}")

file(STRINGS ${SYMBOLS} wanted REGEX "^[^#]")
set(missing "")
foreach(name IN LISTS wanted)
  string(STRIP "${name}" name)
  if(name AND NOT name IN_LIST names)
    string(APPEND missing "  ${name}\n")
  endif()
endforeach()
list(LENGTH wanted total)
if(missing)
  message(FATAL_ERROR "declared symbols the library does not define:\n${missing}")
endif()
message(STATUS "all ${total} declared symbols are defined")

# Fails unless every name listed in SYMBOLS (one mangled name a line, '#'
# comments) is exported by LIBRARY (see exported_names.cmake).
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
include(${CMAKE_CURRENT_LIST_DIR}/../exported_names.cmake)
rowpack_exported_names(names ${LIBRARY})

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

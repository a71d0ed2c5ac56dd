# Fails unless every name listed in SYMBOLS (one mangled name a line, '#'
# comments) is exported by LIBRARY (see exported_names.cmake).
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
include(${CMAKE_CURRENT_LIST_DIR}/../exported_names.cmake)
rowpack_exported_names(names ${LIBRARY})

file(STRINGS ${SYMBOLS} wanted REGEX "^[^#]")
if(LIBRARY MATCHES "\\.dll$")
  # A DLL exports no typeinfo names: each module that needs one keeps its own
  # copy, so a host never links to the library's.
  list(FILTER wanted EXCLUDE REGEX "^ *_ZTS")
  message(STATUS "typeinfo names (_ZTS) not looked for: a DLL does not export them")
endif()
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

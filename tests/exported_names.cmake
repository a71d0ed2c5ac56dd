# rowpack_exported_names(<var> <library>): the mangled names <library>
# exports, as a list. ELF: its defined dynamic symbols (NM -D --defined-only);
# a Windows DLL: its export table (OBJDUMP -p). NM and OBJDUMP are the
# target's tools, so a cross-built library is read too.
function(rowpack_exported_names var library)
  if(library MATCHES "\\.dll$")
    execute_process(COMMAND ${OBJDUMP} -p ${library} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    # The names follow the "[Ordinal/Name Pointer] Table" line, one
    # "[ index] name" a line.
    string(REGEX REPLACE ".*\\[Ordinal/Name Pointer\\] Table[^\n]*\n" "" dump "${dump}")
    string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" lines "${dump}")
    list(TRANSFORM lines REPLACE "^\t\\[ *[0-9]+\\] " "")
  else()
    execute_process(COMMAND ${NM} -D --defined-only ${library} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    string(REGEX MATCHALL "[^ \n]+\n" lines "${dump}")
    list(TRANSFORM lines STRIP)
  endif()
  if(NOT rc EQUAL 0 OR NOT lines)
    message(FATAL_ERROR "no exported names read from ${library}:\n${dump}")
  endif()
  set(${var} "${lines}" PARENT_SCOPE)
endfunction()

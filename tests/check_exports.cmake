# Fails unless every symbol LIBRARY exports belongs to CCompressionClass,
# CQdPackBits or test(), apart from the few an ELF linker defines itself.
# ELF: the defined dynamic symbols (NM -D); a Windows DLL: its export table
# (OBJDUMP -p). Names are matched mangled (Itanium C++ ABI), so the check
# needs no demangler and reads a cross-built library with the target's tools.
if(LIBRARY MATCHES "\\.dll$")
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
  endif()
  # The export table's names follow its "[Ordinal/Name Pointer] Table" line,
  # one "[ index] name" a line.
  string(REGEX REPLACE ".*\\[Ordinal/Name Pointer\\] Table[^\n]*\n" "" dump "${dump}")
  string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" lines "${dump}")
  set(prefix "\t\\[ *[0-9]+\\] ")
else()
  execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -D failed on ${LIBRARY}")
  endif()
  string(REPLACE "\n" ";" lines "${dump}")
  set(prefix "^[0-9a-f]+ [A-Za-z] ")
endif()

set(found_test OFF)
set(found_classes 0)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "${prefix}" "" name "${line}")
  # Members (_ZN, const ones _ZNK), vtables, typeinfo and typeinfo names
  # (_ZTV, _ZTI, _ZTS).
  if(name MATCHES "^_Z(NK?|T[VIS])(17CCompressionClass|11CQdPackBits)")
    math(EXPR found_classes "${found_classes} + 1")
  elseif(name STREQUAL "_Z4testv")
    set(found_test ON)
  elseif(name MATCHES "^(_edata|_end|__bss_start)$")
    # Defined by the linker in every ELF shared library it makes (lld and
    # some GNU ld configurations export them).
  else()
    message(FATAL_ERROR "unexpected exported symbol: ${line}")
  endif()
endforeach()
if(NOT found_test OR found_classes LESS 20)
  message(FATAL_ERROR "expected exports missing:\n${dump}")
endif()
message(STATUS "${found_classes} class symbols and test() exported")

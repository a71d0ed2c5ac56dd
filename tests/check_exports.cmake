# Fails unless every symbol LIBRARY exports belongs to CCompressionClass,
# CQdPackBits, CQdBufferedIO, CQdMemoryStream or test(), apart from the few
# an ELF linker defines itself, and unless each of the four classes exports
# something. Names are matched mangled (Itanium C++ ABI), so no demangler is
# needed.
include(${CMAKE_CURRENT_LIST_DIR}/exported_names.cmake)
rowpack_exported_names(names ${LIBRARY})

set(classes 17CCompressionClass 11CQdPackBits 13CQdBufferedIO 15CQdMemoryStream)
foreach(class IN LISTS classes)
  set(found_${class} OFF)
endforeach()
set(found_test OFF)
set(found_classes 0)
foreach(name IN LISTS names)
  # Members (_ZN, const ones _ZNK), vtables, typeinfo and typeinfo names
  # (_ZTV, _ZTI, _ZTS).
  if(name MATCHES "^_Z(NK?|T[VIS])(17CCompressionClass|11CQdPackBits|13CQdBufferedIO|15CQdMemoryStream)")
    math(EXPR found_classes "${found_classes} + 1")
    set(found_${CMAKE_MATCH_2} ON)
  elseif(name STREQUAL "_Z4testv")
    set(found_test ON)
  elseif(name MATCHES "^(_edata|_end|__bss_start)$")
    # Defined by the linker in every ELF shared library it makes (lld and
    # some GNU ld configurations export them).
  else()
    message(FATAL_ERROR "unexpected exported symbol: ${name}")
  endif()
endforeach()
foreach(class IN LISTS classes)
  if(NOT found_${class})
    string(REPLACE ";" "\n" names "${names}")
    message(FATAL_ERROR "nothing of ${class} exported:\n${names}")
  endif()
endforeach()
if(NOT found_test OR found_classes LESS 20)
  string(REPLACE ";" "\n" names "${names}")
  message(FATAL_ERROR "expected exports missing:\n${names}")
endif()
message(STATUS "${found_classes} class symbols and test() exported")

# Fails if a hot function of LIBRARY holds a rep movs or rep stos, into
# which GCC expands a memcpy or memset whose length it can bound, and whose
# start-up costs more than a whole packet's copy on current x86 processors.
# HOT lists pieces of the functions' mangled names; each must name at least
# one function of the library (its symbol table, so not a stripped file).
execute_process(COMMAND ${NM} ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${LIBRARY} failed")
endif()
foreach(hot IN LISTS HOT)
  string(REGEX MATCHALL "[^\n ]*${hot}[^\n ]*" found "${symbols}")
  # An alias has the same code as the symbol it stands for.
  list(FILTER found EXCLUDE REGEX "\\.localalias$")
  list(REMOVE_DUPLICATES found)
  if(NOT found)
    message(FATAL_ERROR "no function of ${LIBRARY} matches ${hot}")
  endif()
  foreach(symbol IN LISTS found)
    execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn --disassemble=${symbol} ${LIBRARY}
      OUTPUT_VARIABLE code RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT code MATCHES "<${symbol}>:")
      message(FATAL_ERROR "${OBJDUMP} could not disassemble ${symbol}")
    endif()
    if(code MATCHES "rep[a-z]*[ \t]+(movs|stos)[a-z]*")
      message(FATAL_ERROR "${symbol} holds ${CMAKE_MATCH_0}")
    endif()
    message(STATUS "${symbol}: no rep movs or rep stos")
  endforeach()
endforeach()

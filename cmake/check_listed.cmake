# rowpack_check_listed(PATTERNS <globs...> [SKIPPED <files...>])
#   Fails the configure step unless every file of the calling directory that
#   matches one of the globs is a source of a target defined there, or is
#   named in SKIPPED (left out, with a message, for a missing dependency). The
#   targets are listed by hand; this catches a test or fuzz target whose
#   source was added but not listed, which would otherwise never build or run.
function(rowpack_check_listed)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "PATTERNS;SKIPPED")
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  set(built "")
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      get_filename_component(source ${source} ABSOLUTE)
      list(APPEND built ${source})
    endforeach()
  endforeach()
  foreach(skipped IN LISTS arg_SKIPPED)
    get_filename_component(skipped ${skipped} ABSOLUTE)
    list(APPEND built ${skipped})
  endforeach()
  file(GLOB files LIST_DIRECTORIES false CONFIGURE_DEPENDS ${arg_PATTERNS})
  foreach(file IN LISTS files)
    if(NOT file IN_LIST built)
      message(FATAL_ERROR "${file} is built by no target: list it in ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
endfunction()

# rowpack_not_built(<part> <packages> [SETUP <setup-deps.sh arguments>] [FOR <what>])
#   The one line a part prints when its packages are missing:
#   "rowpack: <part> not built: missing a, b [for <what>] (bash tools/setup-deps.sh [args] installs them)".
#   The caller returns after it.
function(rowpack_not_built part packages)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "SETUP;FOR" "")
  string(REPLACE ";" ", " packages "${packages}")
  set(command "bash tools/setup-deps.sh")
  if(arg_SETUP)
    string(APPEND command " ${arg_SETUP}")
  endif()
  if(arg_FOR)
    string(APPEND packages " for ${arg_FOR}")
  endif()
  message(STATUS "rowpack: ${part} not built: missing ${packages} (${command} installs them)")
endfunction()

# Installs the package's dev dependencies with `npm ci` (exactly the lock
# file's versions, no install scripts) unless node_modules is already there
# and newer than the lock file.
#   cmake -DNPM=<npm> -DDIR=<wasm directory> -P npm_ci.cmake
set(stamp ${DIR}/node_modules/.package-lock.json)
if(EXISTS ${stamp} AND NOT ${DIR}/package-lock.json IS_NEWER_THAN ${stamp})
  message(STATUS "wasm: node_modules is up to date")
  return()
endif()
execute_process(COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund
  WORKING_DIRECTORY ${DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wasm: npm ci failed (${result})")
endif()

# What the rowpack tool and its interop tests need: libtiff 4.5 or later,
# libpng and CLI11. Sets ROWPACK_TOOL_DEPS_FOUND, and ROWPACK_TOOL_DEPS_MISSING
# to the Debian packages that are missing. Included by each directory that
# builds against them, since imported targets are visible per directory.
find_package(TIFF 4.5 QUIET)
find_package(PNG QUIET)
find_package(CLI11 CONFIG QUIET)

set(ROWPACK_TOOL_DEPS_MISSING "")
if(NOT TIFF_FOUND)
  list(APPEND ROWPACK_TOOL_DEPS_MISSING "libtiff-dev (4.5 or later)")
endif()
if(NOT PNG_FOUND)
  list(APPEND ROWPACK_TOOL_DEPS_MISSING libpng-dev)
endif()
if(NOT CLI11_FOUND)
  list(APPEND ROWPACK_TOOL_DEPS_MISSING libcli11-dev)
endif()
if(ROWPACK_TOOL_DEPS_MISSING)
  set(ROWPACK_TOOL_DEPS_FOUND OFF)
  string(REPLACE ";" ", " ROWPACK_TOOL_DEPS_MISSING "${ROWPACK_TOOL_DEPS_MISSING}")
else()
  set(ROWPACK_TOOL_DEPS_FOUND ON)
endif()

# CPack: Debian packages (`cpack -G DEB` in a build tree) and a source
# tarball (`cpack --config CPackSourceConfig.cmake`).
#
#   librowpack<MAJOR>  runtime: the shared library and its SONAME link
#   librowpack-dev     development: headers, dev link, CMake package, rowpack.pc
#   rowpack-tools      the command-line tool, when it is built; a package of its
#                      own so that the library's users do not pull in the
#                      image libraries the tool links
#   python3-rowpack    the python package, when it is built, for the python3
#                      it was built for
#
# Each package holds usr/share/doc/<package>/copyright, the project's MIT
# licence (LICENSE) in Debian's machine-readable form.
#
# Configure with -DCMAKE_INSTALL_PREFIX=/usr for Debian's multiarch libdir.
# Dependencies on system libraries come from dpkg-shlibdeps; the packages of
# this project depend on each other at the exact version.

if(NOT ROWPACK_TOP_LEVEL)
  return()
endif()

set(ROWPACK_PACKAGE_CONTACT "rowpack maintainers <maintainers@rowpack.invalid>"
  CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME rowpack)
set(CPACK_PACKAGE_VENDOR rowpack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${ROWPACK_PACKAGE_CONTACT}")
set(CPACK_STRIP_FILES ON)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_COMPONENTS_ALL runtime development)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME librowpack${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file in the package holding the library, so that packages built
# against it get their dependency on it from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "Shared library that encodes and decodes raster image rows in PackBits form.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME librowpack-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "Headers, CMake package and pkg-config file for building hosts of rowpack.")

# dpkg-shlibdeps must find librowpack.so.MAJOR, which the tool and the python
# module link, in the build tree; the dependency on it comes from each
# component's DEPENDS.
get_target_property(rowpack_lib_dir rowpack LIBRARY_OUTPUT_DIRECTORY)
if(NOT rowpack_lib_dir)
  set(rowpack_lib_dir ${PROJECT_BINARY_DIR})
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${rowpack_lib_dir})

if(TARGET rowpack_tool)
  list(APPEND CPACK_COMPONENTS_ALL tool)
  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME rowpack-tools)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
  set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
  set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "Command-line tool that packs and unpacks images with rowpack.")
endif()

if(TARGET rowpack_python)
  # The module is built for one python3 (its file name carries the ABI tag).
  string(REPLACE "." ";" py ${ROWPACK_PYTHON_VERSION})
  list(GET py 0 py_major)
  list(GET py 1 py_minor)
  math(EXPR py_next "${py_minor} + 1")
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-rowpack)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${py_major}.${py_minor}~), python3 (<< ${py_major}.${py_next}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-numcodecs, python3-zarr, python3-distributed")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "Python package rowpack: PackBits rows to and from numpy arrays, and a numcodecs codec.")
endif()

# The copyright file: LICENSE as a Debian License paragraph (each line
# indented by one space, an empty line as " .").
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence_text)
string(REGEX REPLACE "\n+$" "" licence_text "${licence_text}")
string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REPLACE "\n" "\n " licence_text "${licence_text}")
set(copyright ${PROJECT_BINARY_DIR}/debian-copyright)
file(WRITE ${copyright} "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: rowpack

Files: *
Copyright: the rowpack authors
License: MIT
 ${licence_text}
")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  install(FILES ${copyright} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
    RENAME copyright COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# Source tarball: the tree as it stands, without build trees or git's data.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME rowpack-${PROJECT_VERSION})
string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" rowpack_source_re "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES
  "^${rowpack_source_re}/build/"
  "^${rowpack_source_re}/\\.git(/|$)"
  "/node_modules/")

include(CPack)

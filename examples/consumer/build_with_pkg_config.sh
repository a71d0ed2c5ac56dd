#!/usr/bin/env bash
# Builds examples/host.cpp against an installed rowpack found by pkg-config,
# with no CMake: the way a host with its own build system links the library.
#   PKG_CONFIG_PATH=<libdir>/pkgconfig examples/consumer/build_with_pkg_config.sh OUTPUT
# The program records the library's directory as its run path, so it runs
# without LD_LIBRARY_PATH.
set -euo pipefail
out=${1:?usage: build_with_pkg_config.sh OUTPUT}
here=$(cd "$(dirname "$0")" && pwd)
pc=${PKG_CONFIG:-pkg-config}

"$pc" --exists --print-errors 'rowpack >= 0.1'
libdir=$("$pc" --variable=libdir rowpack)
# shellcheck disable=SC2046  # the flags are meant to split into words
"${CXX:-c++}" -std=c++17 -O2 $("$pc" --cflags rowpack) "$here/../host.cpp" -o "$out" \
  $("$pc" --libs rowpack) -Wl,-rpath,"$libdir"

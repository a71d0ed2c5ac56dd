#!/usr/bin/env bash
# A sibling project uses rowpack from a build tree, without installing it:
# the example host's project finds the build tree's CMake package, builds,
# and runs on the build tree's library. The include prefix of that package
# holds the public headers and nothing else.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/install.sh

headers=$(cd "$build/public_include" && find . \( -type f -o -type l \) | sort | tr '\n' ' ')
[ "$headers" = "$public_headers" ] ||
  fail "the build tree's include prefix holds other files than the public headers: $headers"
build_cmake_host "$work/sibling" "$build" -DCMAKE_PREFIX_PATH="$build"
run_host "$work/sibling/rowpack_host" "$(readlink -f "$build/librowpack.so.$major")"
echo "build tree: a sibling project built with find_package(rowpack) runs on $build/librowpack.so.$major"

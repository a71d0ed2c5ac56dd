#!/usr/bin/env bash
# Installs rowpack into a temporary prefix, checks what it installed, and
# builds and runs the example host against it with find_package and with
# pkg-config; imports the python package from the prefix, when it is built.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/install.sh

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in "lib/$multiarch/librowpack.so.$version" "lib/$multiarch/librowpack.so.$major" \
    "lib/$multiarch/librowpack.so" include/rowpack/codec/compression_class.h \
    include/rowpack/codec/buffered_io.h include/rowpack/codec/memory_stream.h \
    include/rowpack/packbits/packbits.h include/rowpack/version.h \
    "lib/$multiarch/cmake/rowpack/rowpack-config.cmake" \
    "lib/$multiarch/cmake/rowpack/rowpack-config-version.cmake" \
    "lib/$multiarch/pkgconfig/rowpack.pc"; do
  [ -e "$work/prefix/$f" ] || fail "cmake --install left out $f"
done
headers=$(cd "$work/prefix/include" && find . -type f | sort | tr '\n' ' ')
[ "$headers" = "$public_headers" ] ||
  fail "installed headers other than the public ones: $headers"
# The tool comes with its manual page and bash and zsh completions.
if grep -q 'rowpack_tool' "$build/build.ninja"; then
  for f in bin/rowpack share/man/man1/rowpack.1 share/bash-completion/completions/rowpack \
      share/zsh/vendor-completions/_rowpack; do
    [ -s "$work/prefix/$f" ] || fail "cmake --install left out $f"
  done
fi
check_host "$work/prefix" installed
if python_built; then
  for f in "$platlib/rowpack/__init__.py" "$platlib/rowpack/numcodecs.py" "$platlib/rowpack/_rowpack.pyi" \
      "$platlib/rowpack/py.typed" "$platlib/rowpack-$version.dist-info/METADATA" \
      "$platlib/rowpack-$version.dist-info/entry_points.txt"; do
    [ -e "$work/prefix/$f" ] || fail "cmake --install left out $f"
  done
  check_python "$work/prefix" installed
fi

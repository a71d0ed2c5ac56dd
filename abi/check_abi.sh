#!/usr/bin/env bash
# Compares the binary interface of librowpack.so with the committed baseline
# abi/librowpack.abi, or rewrites the baseline after a deliberate change.
#
#   bash abi/check_abi.sh [--update] [BUILD_DIR]     (BUILD_DIR: build/abi)
#
# The library is built in BUILD_DIR with g++ and debug info. GCC describes a
# class only where its vtable is emitted, and the library never emits the
# vtable of the host's stream CQdBaseIO, so -femit-class-debug-always makes it
# describe every class it uses: then a change to CQdBaseIO's slots shows too.
# Any difference abidiff reports fails the check, additions included, and so
# do the changes it calls harmless (--harmless): among them it counts a change
# to the slots of CQdBaseIO, whose functions the library calls but does not define.
set -euo pipefail
cd "$(dirname "$0")/.."

update=0
if [ "${1:-}" = --update ]; then
  update=1
  shift
fi
build=${1:-build/abi}
baseline=abi/librowpack.abi

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS=-femit-class-debug-always \
  -DROWPACK_BUILD_TESTS=OFF -DROWPACK_BUILD_EXAMPLES=OFF -DROWPACK_BUILD_TOOLS=OFF \
  -DROWPACK_BUILD_BENCH=OFF -DROWPACK_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build" --target rowpack >/dev/null
lib=$(readlink -f "$build/librowpack.so")

# No paths, source locations or DT_NEEDED entries, and ids hashed from the
# types: the text depends only on the interface, not on where it was built.
current=$(mktemp)
trap 'rm -f "$current"' EXIT
abidw --no-corpus-path --no-comp-dir-path --short-locs --no-show-locs --no-elf-needed \
  --type-id-style hash --out-file "$current" "$lib"

if [ "$update" = 1 ]; then
  cp "$current" "$baseline"
  echo "check_abi: wrote $baseline from $lib"
  exit 0
fi

if abidiff --no-default-suppression --harmless "$baseline" "$current"; then
  echo "check_abi: $(basename "$lib") matches $baseline"
  exit 0
fi
cat >&2 <<MSG
check_abi: the binary interface of $(basename "$lib") differs from $baseline (above).
If the change is deliberate: an incompatible one needs a new major version in
project() (and so a new SONAME); then run 'bash abi/check_abi.sh --update' and
commit $baseline with the change.
MSG
exit 1

#!/usr/bin/env bash
# Makes the source tarball, checks that it holds every tracked file and no
# build tree or git data, and builds the library and the example host from it.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/install.sh

cpack --config "$build/CPackSourceConfig.cmake" -B "$work/source" >/dev/null
tarball=$work/source/rowpack-$version.tar.gz
[ -f "$tarball" ] || fail "cpack made no $(basename "$tarball")"
tar -tzf "$tarball" | sed "s|^rowpack-$version/||" | sort >"$work/tarball.txt"
! grep -Eq '^(build|\.git)(/|$)' "$work/tarball.txt" || fail "the source tarball holds build/ or .git"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  missing=$(git ls-files | sort | comm -23 - "$work/tarball.txt")
  [ -z "$missing" ] || fail "the source tarball lacks tracked files:"$'\n'"$missing"
fi
tar -xzf "$tarball" -C "$work/source"
cmake -S "$work/source/rowpack-$version" -B "$work/source-build" -G Ninja \
  -DROWPACK_BUILD_TESTS=OFF -DROWPACK_BUILD_TOOLS=OFF -DROWPACK_BUILD_BENCH=OFF >/dev/null
cmake --build "$work/source-build" >/dev/null
"$work/source-build/examples/rowpack_example_host" >/dev/null
echo "source tarball: $(wc -l <"$work/tarball.txt") entries; the library and example build from it"

#!/usr/bin/env bash
# Installs rowpack into a temporary prefix and builds and runs the example
# host against it twice, with find_package and with pkg-config; builds the
# Debian packages and checks their contents and dependencies; builds the host
# again against the unpacked packages; checks the source tarball and builds
# the library from it.
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
build=$src/build/ci-install
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "40-install: $*" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DROWPACK_BUILD_TESTS=OFF -DROWPACK_BUILD_EXAMPLES=OFF -DROWPACK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"
version=$(sed -n 's/^#define ROWPACK_VERSION_STRING "\(.*\)"$/\1/p' "$build/include/rowpack/version.h")
major=${version%%.*}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg --print-architecture)
[ -n "$version" ] || fail "no version in the generated version header"

# Builds examples/host.cpp against the rowpack installed under PREFIX, both
# ways, runs both programs and checks that each loaded the library from PREFIX.
check_host() {
  local prefix=$1 name=$2 pcdir lib
  pcdir=$(dirname "$(find "$prefix" -name rowpack.pc -print -quit)")
  lib=$(readlink -f "$(find "$prefix" -name "librowpack.so.$major" -print -quit)")
  [ -f "$lib" ] || fail "$name: no librowpack.so.$major under $prefix"

  cmake -S examples/consumer -B "$work/$name-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
  grep -q "^rowpack_DIR:PATH=$prefix/" "$work/$name-cmake/CMakeCache.txt" ||
    fail "$name: find_package did not take rowpack from $prefix"
  cmake --build "$work/$name-cmake" >/dev/null

  PKG_CONFIG_LIBDIR=$pcdir examples/consumer/build_with_pkg_config.sh "$work/$name-pkg-config"

  local host out loaded
  for host in "$work/$name-cmake/rowpack_host" "$work/$name-pkg-config"; do
    out=$(env -u LD_LIBRARY_PATH "$host") || fail "$host exited with $?"
    ! grep -q "differs" <<<"$out" || fail "$host decoded rows that differ:"$'\n'"$out"
    loaded=$(env -u LD_LIBRARY_PATH ldd "$host" | sed -n "s/^[[:space:]]*librowpack\.so\.$major => \([^ ]*\) .*/\1/p")
    [ "$(readlink -f "$loaded")" = "$lib" ] || fail "$host loads '$loaded', not $lib"
  done
  [ "$(env -u LD_LIBRARY_PATH "$work/$name-cmake/rowpack_host")" = "$out" ] ||
    fail "$name: the two builds of the host print different things"
  echo "$name: host built with find_package and with pkg-config, both run on $lib"
}

echo "-- cmake --install into a temporary prefix"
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
[ -z "$(find "$work/prefix" -name stream_ops.h -o -name run_table.h -o -name buffered_cast.h)" ] ||
  fail "internal headers installed"
check_host "$work/prefix" installed

echo "-- Debian packages"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/debs" >/dev/null
runtime=$work/debs/librowpack${major}_${version}-1_${arch}.deb
dev=$work/debs/librowpack-dev_${version}-1_${arch}.deb
for deb in "$runtime" "$dev"; do [ -f "$deb" ] || fail "cpack made no $(basename "$deb")"; done

# The files (not directories) a package holds, one a line, without the leading "./".
files_of() { dpkg-deb --fsys-tarfile "$1" | tar -t | grep -v '/$' | sed 's|^\./||' | sort; }
expect_files() {
  local deb=$1; shift
  diff <(printf '%s\n' "$@" | sort) <(files_of "$deb") ||
    fail "$(basename "$deb") holds other files than expected (diff above: < expected, > found)"
}
libdir=usr/lib/$multiarch
expect_files "$runtime" "$libdir/librowpack.so.$version" "$libdir/librowpack.so.$major"
expect_files "$dev" "$libdir/librowpack.so" \
  usr/include/rowpack/codec/compression_class.h usr/include/rowpack/codec/buffered_io.h \
  usr/include/rowpack/codec/memory_stream.h usr/include/rowpack/packbits/packbits.h \
  usr/include/rowpack/version.h "$libdir/pkgconfig/rowpack.pc" \
  "$libdir/cmake/rowpack/rowpack-config.cmake" "$libdir/cmake/rowpack/rowpack-config-version.cmake" \
  "$libdir/cmake/rowpack/rowpack-targets.cmake" "$libdir/cmake/rowpack/rowpack-targets-relwithdebinfo.cmake"

depends_of() { dpkg-deb -f "$1" Depends; }
# dpkg-shlibdeps found the C and C++ runtimes the library links.
depends_of "$runtime" | grep -Eq '(^|, )libc6( |,|$)' || fail "runtime package lacks libc6: $(depends_of "$runtime")"
depends_of "$runtime" | grep -Eq '(^|, )libstdc\+\+6( |,|$)' || fail "runtime package lacks libstdc++6: $(depends_of "$runtime")"
[ "$(depends_of "$dev")" = "librowpack$major (= $version-1)" ] || fail "dev package depends on: $(depends_of "$dev")"
dpkg-deb --info "$runtime" shlibs | grep -qx "librowpack $major librowpack$major (>= $version-1)" ||
  fail "runtime package has no shlibs entry for librowpack.so.$major"
sections="$(dpkg-deb -f "$runtime" Section) $(dpkg-deb -f "$dev" Section)"
[ "$sections" = "libs libdevel" ] || fail "unexpected package sections: $sections"

mkdir "$work/root"
dpkg-deb -x "$runtime" "$work/root"
dpkg-deb -x "$dev" "$work/root"

# The tool's package exists when the tool is part of the build.
if grep -q 'rowpack_tool' "$build/build.ninja"; then
  tool_deb=$work/debs/rowpack-tools_${version}-1_${arch}.deb
  [ -f "$tool_deb" ] || fail "the tool was built but cpack made no $(basename "$tool_deb")"
  tools=$(files_of "$tool_deb" | grep '^usr/bin/') || fail "$(basename "$tool_deb") holds no program"
  depends_of "$tool_deb" | grep -Eq "(^|, )librowpack$major \(= $version-1\)" ||
    fail "tool package does not depend on librowpack$major: $(depends_of "$tool_deb")"
  ! files_of "$tool_deb" | grep -Eq '^usr/include/|/librowpack\.so' ||
    fail "tool package holds files of the library's packages"
  dpkg-deb -x "$tool_deb" "$work/root"
  for t in $tools; do
    ! LD_LIBRARY_PATH=$work/root/$libdir ldd "$work/root/$t" | grep 'not found' ||
      fail "$t from $(basename "$tool_deb") misses libraries"
  done
  echo "tool package: $tools; Depends: $(depends_of "$tool_deb")"
fi
echo "runtime package Depends: $(depends_of "$runtime")"
check_host "$work/root/usr" unpacked-debs

echo "-- source tarball"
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

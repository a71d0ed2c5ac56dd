# Sourced by the steps that install, package or consume rowpack.
#
# Configures and builds the library and the tool in $build (build/ci-install,
# prefix /usr, as a Debian package is built), and sets version, major,
# multiarch, arch and libdir (usr/lib/<multiarch>, as in a package).
src=$PWD
build=$src/build/ci-install
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "$(basename "$0" .sh): $*" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DROWPACK_BUILD_TESTS=OFF -DROWPACK_BUILD_EXAMPLES=OFF -DROWPACK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" >/dev/null
version=$(sed -n 's/^#define ROWPACK_VERSION_STRING "\(.*\)"$/\1/p' "$build/public_include/rowpack/version.h")
[ -n "$version" ] || fail "no version in the generated version header"
major=${version%%.*}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg --print-architecture)
libdir=usr/lib/$multiarch
# The headers a host may include, as find lists them below an include directory.
public_headers="./rowpack/codec/buffered_io.h ./rowpack/codec/compression_class.h \
./rowpack/codec/memory_stream.h ./rowpack/packbits/packbits.h ./rowpack/version.h "

# run_host HOST LIB: runs the example host, which must decode its rows back
# unchanged and load the library LIB (resolved), not another copy.
run_host() {
  local host=$1 lib=$2 out loaded
  out=$(env -u LD_LIBRARY_PATH "$host") || fail "$host exited with $?"
  ! grep -q "differs" <<<"$out" || fail "$host decoded rows that differ:"$'\n'"$out"
  loaded=$(env -u LD_LIBRARY_PATH ldd "$host" | sed -n "s/^[[:space:]]*librowpack\.so\.$major => \([^ ]*\) .*/\1/p")
  [ "$(readlink -f "$loaded")" = "$lib" ] || fail "$host loads '$loaded', not $lib"
}

# build_cmake_host DIR PACKAGE_DIR ARGS...: builds examples/consumer into DIR
# with the cmake ARGS, and checks that find_package took rowpack from
# PACKAGE_DIR (or a directory below it).
build_cmake_host() {
  local dir=$1 package_dir=$2
  shift 2
  cmake -S examples/consumer -B "$dir" -G Ninja -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "$@" >/dev/null
  grep -q "^rowpack_DIR:PATH=$package_dir" "$dir/CMakeCache.txt" ||
    fail "find_package did not take rowpack from $package_dir: $(grep '^rowpack_DIR' "$dir/CMakeCache.txt")"
  cmake --build "$dir" >/dev/null
}

# check_host PREFIX NAME: builds examples/host.cpp against the rowpack
# installed under PREFIX, with find_package and with pkg-config, runs both
# programs and checks that each loaded the library from PREFIX.
check_host() {
  local prefix=$1 name=$2 pcdir lib
  pcdir=$(dirname "$(find "$prefix" -name rowpack.pc -print -quit)")
  lib=$(readlink -f "$(find "$prefix" -name "librowpack.so.$major" -print -quit)")
  [ -f "$lib" ] || fail "$name: no librowpack.so.$major under $prefix"

  build_cmake_host "$work/$name-cmake" "$prefix/" -DCMAKE_PREFIX_PATH="$prefix"
  PKG_CONFIG_LIBDIR=$pcdir examples/consumer/build_with_pkg_config.sh "$work/$name-pkg-config"
  run_host "$work/$name-cmake/rowpack_host" "$lib"
  run_host "$work/$name-pkg-config" "$lib"
  [ "$(env -u LD_LIBRARY_PATH "$work/$name-cmake/rowpack_host")" = "$(env -u LD_LIBRARY_PATH "$work/$name-pkg-config")" ] ||
    fail "$name: the two builds of the host print different things"
  echo "$name: host built with find_package and with pkg-config, both run on $lib"
}

# The python package's interpreter and its directory below a prefix, as the
# build found them; python_built says whether the package is part of the build.
python=$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")
platlib=$(sed -n 's/^ROWPACK_PYTHON_INSTALL_DIR:STRING=//p' "$build/CMakeCache.txt")
python_built() { grep -q 'rowpack_python' "$build/build.ninja"; }

# check_python ROOT NAME: imports the python package installed below ROOT (a
# prefix, or the root of unpacked packages for /usr) with nothing else on the
# library path, round-trips rows through it, and checks that it loaded the
# librowpack installed there and that numcodecs finds its codec by the entry
# point alone.
check_python() {
  local root=$1 name=$2 lib out
  lib=$(readlink -f "$(find "$root" -name "librowpack.so.$major" -print -quit)")
  out=$(env -u LD_LIBRARY_PATH PYTHONPATH="$root/$platlib" PYTHONNOUSERSITE=1 "$python" -c '
import os, sys, numpy as np, numcodecs
codec = numcodecs.get_codec({"id": "rowpack_packbits"})
import rowpack
rows = np.repeat(np.arange(64, dtype=np.uint8), 3).reshape(12, 16)
assert np.array_equal(rowpack.decode(rowpack.encode(rows), 12, 16), rows)
assert np.array_equal(np.frombuffer(codec.decode(codec.encode(rows)), np.uint8).reshape(12, 16), rows)
maps = [l.split()[-1] for l in open("/proc/self/maps") if "librowpack.so" in l]
print(os.path.realpath(rowpack.__file__), os.path.realpath(maps[0]), rowpack.library_version)
') || fail "$name: the python package does not work"
  read -r module loaded loaded_version <<<"$out"
  [[ $module == "$(readlink -f "$root")/"* ]] || fail "$name: python imported rowpack from $module, not from $root"
  [ "$loaded" = "$lib" ] || fail "$name: the python module loads $loaded, not $lib"
  [ "$loaded_version" = "$version" ] || fail "$name: the python module reports library $loaded_version"
  echo "$name: python package imported from $(dirname "$module"), on $lib"
}

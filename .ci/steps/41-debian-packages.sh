#!/usr/bin/env bash
# Builds the Debian packages, checks their contents, dependencies and shlibs
# entry, and builds and runs the example host (and imports the python package)
# against the unpacked packages.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/install.sh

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
expect_files "$runtime" "$libdir/librowpack.so.$version" "$libdir/librowpack.so.$major" \
  "usr/share/doc/librowpack$major/copyright"
expect_files "$dev" "$libdir/librowpack.so" usr/share/doc/librowpack-dev/copyright \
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
# Every package carries the project's licence, MIT, in Debian's copyright file.
for deb in "$work"/debs/*.deb; do
  name=$(dpkg-deb -f "$deb" Package)
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$name/copyright" 2>/dev/null |
    grep -qx 'License: MIT' || fail "$(basename "$deb") has no usr/share/doc/$name/copyright naming MIT"
done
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
  for f in usr/share/man/man1/rowpack.1 usr/share/bash-completion/completions/rowpack \
      usr/share/zsh/vendor-completions/_rowpack; do
    files_of "$tool_deb" | grep -qx "$f" || fail "$(basename "$tool_deb") lacks $f"
  done
  ! files_of "$tool_deb" | grep -Eq '^usr/include/|/librowpack\.so' ||
    fail "tool package holds files of the library's packages"
  dpkg-deb -x "$tool_deb" "$work/root"
  for t in $tools; do
    ! LD_LIBRARY_PATH=$work/root/$libdir ldd "$work/root/$t" | grep 'not found' ||
      fail "$t from $(basename "$tool_deb") misses libraries"
  done
  echo "tool package: $tools; Depends: $(depends_of "$tool_deb")"
fi
# The python package's, when the python package is part of the build.
if python_built; then
  py_deb=$work/debs/python3-rowpack_${version}-1_${arch}.deb
  [ -f "$py_deb" ] || fail "the python package was built but cpack made no $(basename "$py_deb")"
  files_of "$py_deb" | grep -qE "^usr/$platlib/rowpack/_rowpack\.cpython-[^/]*\.so$" ||
    fail "$(basename "$py_deb") holds no extension module"
  for f in rowpack/__init__.py rowpack/numcodecs.py rowpack/_rowpack.pyi rowpack/py.typed \
      "rowpack-$version.dist-info/METADATA" "rowpack-$version.dist-info/entry_points.txt"; do
    files_of "$py_deb" | grep -qx "usr/$platlib/$f" || fail "$(basename "$py_deb") lacks usr/$platlib/$f"
  done
  ! files_of "$py_deb" | grep -Ev "^usr/$platlib/|^usr/share/doc/python3-rowpack/copyright$" ||
    fail "$(basename "$py_deb") holds files outside usr/$platlib (above)"
  for dep in "librowpack$major \\(= $version-1\\)" "python3 \\(>= " "python3 \\(<< " python3-numpy libc6; do
    depends_of "$py_deb" | grep -Eq "(^|, )$dep" || fail "python package does not depend on $dep: $(depends_of "$py_deb")"
  done
  [ "$(dpkg-deb -f "$py_deb" Section)" = python ] || fail "python package section: $(dpkg-deb -f "$py_deb" Section)"
  dpkg-deb -x "$py_deb" "$work/root"
  check_python "$work/root/usr" unpacked-debs
  echo "python package Depends: $(depends_of "$py_deb")"
fi
echo "runtime package Depends: $(depends_of "$runtime")"
check_host "$work/root/usr" unpacked-debs

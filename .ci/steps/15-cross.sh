#!/usr/bin/env bash
# Cross-builds the library and its core tests (unit tests, export check,
# example host) with Debian's cross compilers for aarch64, s390x (64-bit
# big-endian), i386 and x86_64-w64-mingw32, and runs them under qemu-user and
# wine; the four targets build and run at the same time. GoogleTest is built
# for each target from Debian's sources in /usr/src/googletest. Installs what
# is missing with setup-deps.sh --cross.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/jobs.sh
src=$PWD

bash tools/setup-deps.sh --cross

root=${CROSS_BUILD_DIR:-$src/build/cross}
gtest_src=/usr/src/googletest
targets=(${CROSS_TARGETS:-aarch64-linux-gnu s390x-linux-gnu i686-linux-gnu x86_64-w64-mingw32})
# The machine's cores shared among the targets, one at least each.
jobs=$(( $(nproc) / ${#targets[@]} ))
[ "$jobs" -ge 1 ] || jobs=1
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# Writes the CMake toolchain file of a target into its directory, and for
# Windows the wrapper that runs a program under wine with the compiler's DLLs
# on its path.
toolchain() {
  local triple=$1 dir=$2 system=Linux processor=${1%%-*} cc=$1-gcc cxx=$1-g++ emulator
  case $triple in
    x86_64-w64-mingw32)
      system=Windows cc=$triple-gcc-posix cxx=$triple-g++-posix emulator=$dir/wine-run
      local dlls
      dlls=$(dirname "$($cxx -print-file-name=libstdc++-6.dll)")
      dlls="$dlls;$(dirname "$(readlink -f "$($cxx -print-file-name=libwinpthread-1.dll)")")"
      cat >"$emulator" <<EOF
#!/bin/sh
export WINEPREFIX='$dir/wine' WINEPATH='$dlls' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
exec '$wine' "\$@"
EOF
      chmod +x "$emulator" ;;
    i686-*) emulator="qemu-i386;-L;/usr/$triple" ;;
    *) emulator="qemu-$processor;-L;/usr/$triple" ;;
  esac
  cat >"$dir/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME $system)
set(CMAKE_SYSTEM_PROCESSOR $processor)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_FIND_ROOT_PATH /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR "$emulator")
EOF
}

# Builds GoogleTest and then rowpack for one target and runs its tests; all
# output goes to the target's log.
cross_one() {
  local triple=$1 dir=$root/$1
  rm -rf "$dir"
  mkdir -p "$dir"
  toolchain "$triple" "$dir"
  local cmake_args=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$dir/toolchain.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo)

  # Unoptimised and without debug info: it compiles in half the time.
  cmake -S "$gtest_src" -B "$dir/gtest-build" "${cmake_args[@]}" -DCMAKE_BUILD_TYPE= -DBUILD_GMOCK=OFF \
    -DCMAKE_INSTALL_PREFIX="$dir/gtest" -DCMAKE_INSTALL_LIBDIR=lib
  cmake --build "$dir/gtest-build" -j "$jobs"
  cmake --install "$dir/gtest-build" >/dev/null

  if [ "$triple" = x86_64-w64-mingw32 ]; then
    # One wine server and its system processes kept running for the whole
    # build and test run: that spares each program seconds of start-up, and
    # programs started in parallel do not race to make the prefix. Started
    # here, where output goes to the log file, the system processes hold no
    # pipe of a later program's caller open.
    mkdir -p "$dir/wine"
    WINEPREFIX=$dir/wine "$wineserver" -p
    "$dir/wine-run" wineboot --init
    trap "WINEPREFIX='$dir/wine' '$wineserver' -k || true" EXIT
  fi

  cmake -S "$src" -B "$dir/build" "${cmake_args[@]}" -DGTest_DIR="$dir/gtest/lib/cmake/GTest" \
    -DROWPACK_BUILD_TOOLS=OFF -DROWPACK_BUILD_BENCH=OFF -DROWPACK_BUILD_FUZZ=OFF
  cmake --build "$dir/build" -j "$jobs"
  ctest --test-dir "$dir/build" --output-on-failure --no-tests=error -j "$jobs"
}

# Runs one target with its output in its log, and reports on it.
cross_report() {
  local triple=$1 rc=0
  # In the background, so that a failing command stops cross_one.
  cross_one "$triple" >"$root/$triple.log" 2>&1 &
  wait "$!" || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "$triple: $(grep -E '^[0-9]+% tests passed' "$root/$triple.log")"
    grep -E '\*\*\*(Skipped|Not Run)' "$root/$triple.log" || true
  else
    echo "$triple: FAILED; last lines of $root/$triple.log:"
    tail -n 80 "$root/$triple.log"
  fi
  return "$rc"
}

mkdir -p "$root"
start=$SECONDS
trap 'echo "15-cross: $(( SECONDS - start ))s for ${#targets[@]} targets, $jobs jobs each"' EXIT
run_jobs "${#targets[@]}" cross_report "${targets[@]}"

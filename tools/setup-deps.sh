#!/usr/bin/env bash
# Installs the Debian packages that building and testing rowpack need, and
# only those that are missing. Safe to run again. Needs root (or sudo) only
# when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config      # build
  libgtest-dev                          # unit tests
  libtiff-dev libpng-dev libcli11-dev   # command-line tool and interop tests
  libtiff-tools                         # tiffcp, a second PackBits writer for interop tests
  libbenchmark-dev                      # benchmarks
  clang libclang-rt-14-dev              # fuzz targets
  valgrind                              # memcheck run of the tests
  abigail-tools dpkg-dev file           # ABI check, Debian package build and inspection
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup-deps: all packages present"
  exit 0
fi

echo "setup-deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages rowpack's builds need, and only those that are
# missing. Safe to run again. Needs root (or sudo) only when something is
# missing.
#
#   setup-deps.sh          the library and the command-line tool (the main job)
#   setup-deps.sh --all    also the tests, benchmarks, fuzz targets, valgrind,
#                          ABI check, package build and the python package (CI)
#   setup-deps.sh --cross  also the cross compilers, qemu-user and wine that the
#                          cross-platform CI step (.ci/steps/15-cross.sh) needs
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config      # build
  libtiff-dev libpng-dev libcli11-dev   # command-line tool
)
all=(
  libgtest-dev                          # unit tests
  libtiff-tools                         # tiffcp, a second PackBits writer for interop tests
  netpbm                                # plain PNM and PAM as netpbm writes them, for encode tests
  zsh groff-base                        # the tool's zsh completion and manual page, checked by its tests
  libbenchmark-dev                      # benchmarks
  clang libclang-rt-14-dev              # fuzz targets
  clang-format                          # the C++ layout check (.clang-format)
  valgrind                              # memcheck run of the tests
  abigail-tools dpkg-dev file           # ABI check, Debian package build and inspection
  python3-dev pybind11-dev python3-numpy  # the python package
  python3-pytest python3-pil python3-tifffile python3-numcodecs python3-entrypoints \
    python3-zarr python3-distributed      # its tests, benchmark and Dask example
  python3-pybind11 python3-setuptools python3-wheel python3-pip python3-venv \
                                        # pip install of the python package, offline, and its test
  python3-pydicom dcmtk                 # DICOM RLE Lossless: pydicom's handler and encoder, DCMTK's
                                        # dcmdrle and dcmcrle, as oracles in tests and peers in the benchmark
  emscripten nodejs chromium            # the wasm package, its node tests, the web page's browser test
)
# npm comes with some builds of nodejs (NodeSource's); Debian's is a package of its own.
command -v npm >/dev/null 2>&1 || all+=(npm)
case "${1:-}" in
  "") ;;
  --all) packages+=("${all[@]}") ;;
  --cross)
    packages+=(
      "${all[@]}"
      googletest                                    # GoogleTest sources, built per target
      g++-aarch64-linux-gnu g++-s390x-linux-gnu     # 64-bit little- and big-endian Linux
      g++-i686-linux-gnu                            # 32-bit x86 Linux
      qemu-user                                     # runs the three Linux targets
      g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64  # 64-bit Windows
      wine64                                        # runs the Windows target
    ) ;;
  *) echo "usage: $0 [--all | --cross]" >&2; exit 2 ;;
esac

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

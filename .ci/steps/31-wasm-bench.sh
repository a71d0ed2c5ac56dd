#!/usr/bin/env bash
# rowpack-wasm's benchmarks, once over, as a smoke test: every decoder's output
# is still verified; timings and the size are printed but not judged (a missed
# target, exit 2, does not fail CI). Needs the package and wasm/node_modules,
# which the default build and its tests made.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${BUILD_DIR:-build/default}
if [ ! -f "$build/wasm/package/rowpack.wasm" ]; then
  echo "wasm bench smoke: skipped: the wasm package is not built in $build"
  exit 0
fi
rc=0
node bench/wasm/bench.js --package "$build/wasm/package" --repetitions 1 || rc=$?
if [ "$rc" -ne 0 ] && [ "$rc" -ne 2 ]; then
  echo "wasm bench smoke: bench/wasm/bench.js failed (exit $rc)" >&2
  exit 1
fi
# End to end through geotiff.readRasters, where the tool and tiffcp are there
# to make its TIFFs.
if [ -x "$build/tools/rowpack" ] && command -v tiffcp >/dev/null; then
  node bench/wasm/readrasters.js --package "$build/wasm/package" --tool "$build/tools/rowpack" --repetitions 1 --repeat 4
else
  echo "wasm bench smoke: readrasters.js skipped: needs $build/tools/rowpack and tiffcp"
fi
echo "wasm bench smoke: every decoder ran and verified its results"

#!/usr/bin/env bash
# The benchmark, once over: builds it in the default build and runs every
# benchmark for a few iterations, the recognition benchmark briefly, then
# bench/batch_speed on a few files. Every result is still verified; timings are
# printed but not judged (a missed target, exit 2, does not fail CI). Then the
# python package's benchmark, once over.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${BUILD_DIR:-build/default}
cmake --build "$build" --target rowpack_bench
rc=0
"$build/bench/rowpack_bench" --table --benchmark_min_time=0.001 || rc=$?
if [ "$rc" -ne 0 ] && [ "$rc" -ne 2 ]; then
  echo "bench smoke: rowpack_bench failed (exit $rc)" >&2
  exit 1
fi
echo "bench smoke: every benchmark ran and verified its results"

# The recognition benchmark, short: it fails if a stream is not served by its path.
cmake --build "$build" --target rowpack_recognition_bench
"$build/bench/rowpack_recognition_bench" 100000
echo "bench smoke: rowpack_recognition_bench ran"

# The batch-mode speed script, small: it checks that every way writes the same bytes.
FILES=20 REPETITIONS=1 BUILD_DIR="$build" bench/batch_speed
echo "bench smoke: bench/batch_speed ran"

# The python package's benchmark, once over, when the package is built: it
# verifies every result before timing it.
if [ -d "$build/python/package/rowpack" ]; then
  python=$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")
  PYTHONPATH=$build/python/package PYTHONDONTWRITEBYTECODE=1 "$python" bench/python/bench_python.py \
    --repeat 1 --units 1 >/dev/null
  echo "bench smoke: bench/python/bench_python.py ran and verified its results"
  # The DICOM benchmark, when pydicom is there (dcmdrle's part when DCMTK is too).
  if "$python" -c "import pydicom" 2>/dev/null; then
    PYTHONPATH=$build/python/package PYTHONDONTWRITEBYTECODE=1 "$python" bench/python/bench_dicom.py \
      --repeat 1 --build "$build" >/dev/null
    echo "bench smoke: bench/python/bench_dicom.py ran and verified its results"
  fi
fi

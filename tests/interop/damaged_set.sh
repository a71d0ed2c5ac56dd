#!/usr/bin/env bash
# The large damaged set of test_interop_salvage: every sample image in strips
# and tiles (the colour one in planes too), each cut at 16 lengths, strips or
# tiles cut short, emptied and moved past the end, and 6 single bytes of data
# changed; one line per file (rows equal to the intact image's for rowpack,
# tiffcp, tiff2rgba and ImageMagick), then the totals. The small fixed part
# runs in every ctest. Usage: tests/interop/damaged_set.sh [BUILD_DIR]
# (default build/default; build/sanitize runs it under ASan and UBSan).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/default}"
ROWPACK_DAMAGED_SET=full "$build/tests/interop/test_interop_salvage" \
  --gtest_filter='Salvage.DamagedSet*' --gtest_color=no

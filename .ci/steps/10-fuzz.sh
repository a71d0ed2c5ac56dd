#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan + UBSan) and runs every
# fuzz_* program for FUZZ_SECONDS (60) from a copy of its seed corpus in
# fuzz/corpus/<name>/, two at a time. A crash, a broken check or a hang fails
# the step, and the input that caused it is printed into the log (hex and
# base64) so it can be added to the corpus. The image readers' targets run
# under tighter memory limits: no input may make them take much memory (the
# readers' own libpng and libtiff limits are the tool's), with a smaller ASan
# quarantine.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/jobs.sh

seconds="${FUZZ_SECONDS:-60}"
build="${FUZZ_BUILD_DIR:-build/fuzz}"
cmake --preset fuzz -B "$build" && cmake --build "$build"

found=$(list_programs "$build" 'fuzz_*')
mapfile -t programs <<<"$found"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Runs one program in $work/<name>/ and reports on it: its statistics, or its
# log's end and every reproducer it wrote. Returns 1 on a finding.
fuzz_one() {
  local program="$1" name dir rc=0
  name="$(basename "$program")"
  dir="$work/$name"
  mkdir -p "$dir/corpus"
  cp -R "fuzz/corpus/${name#fuzz_}/." "$dir/corpus/"
  local limits=(-rss_limit_mb=2048) asan="${ASAN_OPTIONS:-}"
  case "$name" in
    fuzz_pnm_decode | fuzz_png_decode | fuzz_tiff_decode | fuzz_info_json)
      limits=(-rss_limit_mb=512 -malloc_limit_mb=256)
      # An input may hold the budget's 192 MiB: ASan keeps less of what is
      # freed than its 256 MiB, so that the RSS limit measures the inputs.
      asan="${asan:+$asan:}quarantine_size_mb=64" ;;
  esac
  ASAN_OPTIONS="$asan" "$program" "$dir/corpus" -max_total_time="$seconds" -timeout=10 "${limits[@]}" \
    -print_final_stats=1 -artifact_prefix="$dir/" >"$dir/log" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "$name: ${seconds}s, no finding; $(grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$dir/log" | tr '\n' ' ')"
    return 0
  fi
  echo "$name: FAILED (exit $rc); last lines of its log:"
  tail -n 60 "$dir/log"
  local found=0 artifact
  for artifact in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir"/slow-unit-*; do
    [ -e "$artifact" ] || continue
    found=1
    echo "== reproducer $(basename "$artifact") ($(stat -c %s "$artifact") bytes), hex:"
    od -An -tx1 -v "$artifact"
    echo "== base64:"
    base64 -w 76 "$artifact"
  done
  [ "$found" -eq 1 ] || echo "(no reproducer file was written)"
  return 1
}

run_jobs 2 fuzz_one "${programs[@]}"

#!/usr/bin/env bash
# Runs the default build's unit test programs and corpus replays under
# valgrind memcheck, two at a time. Any memory error, or a definite leak,
# fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib/jobs.sh

build="${VALGRIND_BUILD_DIR:-build/default}"
if [ ! -d "$build" ]; then
  cmake --preset default && cmake --build --preset default
fi

found=$(list_programs "$build" 'test_*' 'replay_*')
mapfile -t programs <<<"$found"

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

# Programs may replace operator new to fail on demand (test_oom): keep
# valgrind's own allocator for libc and libstdc++ only, not the program's.
run_one() {
  local program="$1" log
  log="$logs/$(basename "$program").log"
  if (cd "$(dirname "$program")" && valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
        --errors-for-leak-kinds=definite --track-origins=yes --soname-synonyms=somalloc=nouserintercepts \
        "./$(basename "$program")") >"$log" 2>&1; then
    echo "valgrind ok: $program"
  else
    echo "valgrind FAILED: $program"
    tail -n 80 "$log"
    return 1
  fi
}

run_jobs 2 run_one "${programs[@]}"

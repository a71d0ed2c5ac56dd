# Sourced by the steps that run jobs side by side (the machine is shared).
#
# run_jobs N FUNCTION ITEM...
#   Runs `FUNCTION ITEM` for every ITEM, N at a time. Each job's output is
#   held back and printed whole once it has ended, in the order of the items,
#   so the logs of jobs that ran side by side never mix. Returns 1 if any job
#   returned nonzero, after all have run.
run_jobs() {
  local n=$1 fn=$2
  shift 2
  local items=("$@") pids=() out failed=0 i oldest
  out=$(mktemp -d)
  for ((i = 0; i < ${#items[@]} + n - 1; i++)); do
    if [ "$i" -lt "${#items[@]}" ]; then
      "$fn" "${items[i]}" >"$out/$i" 2>&1 &
      pids[i]=$!
    fi
    # Job i has just started (or none is left to start): finish the oldest
    # job still running, once N have been started.
    oldest=$((i - n + 1))
    if [ "$oldest" -ge 0 ] && [ "$oldest" -lt "${#items[@]}" ]; then
      wait "${pids[oldest]}" || failed=1
      cat "$out/$oldest"
    fi
  done
  rm -rf "$out"
  return "$failed"
}

# list_programs DIR PATTERN...
#   Prints the executable files below DIR whose names match a PATTERN, one a
#   line, sorted. Fails, saying so, if there is none.
list_programs() {
  local dir=$1 tests=() pattern found
  shift
  for pattern in "$@"; do tests+=(${tests[@]:+-o} -name "$pattern"); done
  found=$(find "$dir" -type f \( "${tests[@]}" \) -perm -u+x | sort)
  [ -n "$found" ] || { echo "no programs named $* below $dir" >&2; return 1; }
  echo "$found"
}

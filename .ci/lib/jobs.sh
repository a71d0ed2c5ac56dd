# Sourced by the steps that run programs side by side (the machine is shared).
#
# run_two_at_a_time FUNCTION ITEM...
#   Runs `FUNCTION ITEM` for every ITEM, two at a time. Each job's output is
#   held back and printed whole once it has ended, in the order of the items,
#   so the logs of jobs that ran side by side never mix. Returns 1 if any job
#   returned nonzero, after all have run.
run_two_at_a_time() {
  local fn=$1
  shift
  local items=("$@") pids=() out failed=0 i
  out=$(mktemp -d)
  for ((i = 0; i <= ${#items[@]}; i++)); do
    if [ "$i" -lt "${#items[@]}" ]; then
      "$fn" "${items[i]}" >"$out/$i" 2>&1 &
      pids[i]=$!
    fi
    # Job i has just started (or there is none left): finish job i - 1.
    if [ "$i" -ge 1 ]; then
      wait "${pids[i - 1]}" || failed=1
      cat "$out/$((i - 1))"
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

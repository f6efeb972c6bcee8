#!/usr/bin/env bash
# Runs the whole suite again and again to show it is never red by chance:
#   tests/soak.sh BUILD_DIR RUNS [extra ctest arguments...]
# Each run is `ctest -j2`; a failing run's output is kept in
# BUILD_DIR/soak-failure-N.log. Prints one line per run and a summary, and
# exits non-zero when any run failed.
set -uo pipefail
dir=${1:?build directory}
runs=${2:?number of runs}
shift 2
failed=0
start=$(date +%s)
for ((i = 1; i <= runs; i++)); do
  log="$dir/soak-run.log"
  if ctest --test-dir "$dir" -j2 --timeout 300 --output-on-failure "$@" >"$log" 2>&1; then
    printf 'run %d/%d: ok (%s)\n' "$i" "$runs" "$(grep -o '[0-9]*% tests passed.*' "$log" | head -1)"
  else
    failed=$((failed + 1))
    cp "$log" "$dir/soak-failure-$i.log"
    printf 'run %d/%d: FAILED: %s\n' "$i" "$runs" "$(grep -E '^\s+[0-9]+ - ' "$log" | tr -s ' ' | paste -sd';')"
  fi
done
printf 'soak: %d runs, %d failed, %d s\n' "$runs" "$failed" "$(( $(date +%s) - start ))"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Runs every benchmark that is built; `./run bench` calls it.
set -euo pipefail
build=$1
ran=0
for b in "$build"/bin/*_bench; do
  [ -x "$b" ] || continue
  echo "--- $(basename "$b")"
  "$b"
  ran=1
done
[ "$ran" = 1 ] || { echo "no benchmark is built yet"; exit 0; }
echo "--- instructions"
bash "$(dirname "$0")/instructions.sh" "$build"

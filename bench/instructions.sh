#!/usr/bin/env bash
# Instruction counts (valgrind's callgrind) of ours beside the raw baseline,
# for what the timed benchmarks measure through the noise of a shared
# machine: the same work counted exactly, whatever else runs.
#   bench/instructions.sh BUILD_DIR [SECONDS] [ROUNDS]
#   INSTRUCTIONS_PEER=nostall bench/instructions.sh ...: ours beside ours
#     without its stall watch (stream_bench --side nostall) instead of the
#     raw pipeline, what the watch costs per stream; the property batch is
#     left out then.
#
#   stream=instructions seconds=S rounds=N ours=X raw=Y ratio=R range=LOW-HIGH
#     millions of instructions per second of one live 1080p25 H.264 stream
#     (every thread of the receiving process, counted over S seconds once
#     the stream carries frames): ours through the controller and the
#     host's stream driver, raw a plain rtspsrc pipeline (stream_bench's
#     two sides, the camera in a camsim process of its own), both sides
#     at once in each of N rounds so that both meet the same load; the
#     medians, and the range of the rounds' ratios. Kernel time (system
#     calls, wake-ups) is not counted, and a receiver the machine keeps
#     waiting reads more per wake-up, so even these counts move a little
#     with the load.
#   batch=instructions ours=X raw=Y ratio=R
#     millions of instructions per batch of `get --all` in one process
#     (property_access_bench's two in-process sides, the in-process
#     simulator's share included on both), from the difference of a short
#     and a long run so that starting up cancels out.
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
seconds=${2:-30}
rounds=${3:-3}
peer=${INSTRUCTIONS_PEER:-raw}
case "$peer" in
  raw | nostall) ;;
  *) echo "instructions: INSTRUCTIONS_PEER is raw or nostall" >&2; exit 2 ;;
esac
bin=$build/bin
command -v valgrind >/dev/null || { echo "instructions: valgrind is not installed" >&2; exit 1; }
work=$(mktemp -d /tmp/instructions-XXXXXX)
camera_pid=
cleanup() {
  [ -n "$camera_pid" ] && kill "$camera_pid" 2>/dev/null && wait "$camera_pid" 2>/dev/null
  # INSTRUCTIONS_KEEP=1 keeps the callgrind files for callgrind_annotate.
  if [ "${INSTRUCTIONS_KEEP:-0}" = 1 ]; then echo "callgrind files: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Waits up to $2 tenths of a second for file $1 to hold line $3.
wait_for_line() {
  for _ in $(seq "$2"); do
    grep -q "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The summary line of a callgrind output file: instructions counted.
instructions_in() { awk '/^summary:/ { print $2 }' "$1"; }

# Starts SIDE's one stream under callgrind; its pid in $side_pid.
start_side() {
  local side=$1 address=$2 fifo=$work/in-$1
  rm -f "$fifo" "$work/side-$side.out" "$work/cg-$side".*
  mkfifo "$fifo"
  valgrind --tool=callgrind --compress-strings=no --callgrind-out-file="$work/cg-$side.%p" \
    "$bin/stream_bench" --side "$side" --streams 1 --camera "$address" <"$fifo" >"$work/side-$side.out" \
    2>"$work/side-$side.err" &
  side_pid=$!
}

# One round: both sides at once, counted over the same $seconds, so that
# both meet the same load; prints "OURS RAW".
stream_round() {
  local address=$1 ours_pid raw_pid
  # Ours first: its controller brings the camera's encoder to the host's
  # setting, and a raw client that connected before would stay on the
  # stream of the old setting.
  start_side ours "$address"
  ours_pid=$side_pid
  exec 3>"$work/in-ours"
  wait_for_line "$work/side-ours.out" 1000 '^ready' || { echo "instructions: our stream did not start" >&2; exit 1; }
  start_side "$peer" "$address"
  raw_pid=$side_pid
  exec 4>"$work/in-$peer"
  wait_for_line "$work/side-$peer.out" 1000 '^ready' || { echo "instructions: the $peer stream did not start" >&2; exit 1; }
  sleep 2  # past the first frames' set-up
  callgrind_control -z "$ours_pid" >/dev/null 2>&1
  callgrind_control -z "$raw_pid" >/dev/null 2>&1
  sleep "$seconds"
  callgrind_control -d "$ours_pid" >/dev/null 2>&1
  callgrind_control -d "$raw_pid" >/dev/null 2>&1
  exec 3>&- 4>&-
  wait "$ours_pid" "$raw_pid"
  echo "$(instructions_in "$work/cg-ours.$ours_pid.1") $(instructions_in "$work/cg-$peer.$raw_pid.1")"
}

# One camera for both stream sides, on an address of its own.
host=127.78.$((RANDOM % 200 + 2)).$((RANDOM % 200 + 2))
"$bin/camsim" --host "$host" --model BX-2120 --user admin --password brisa1234 --auth digest --streams rtsp \
  >"$work/camera.out" 2>"$work/camera.err" &
camera_pid=$!
wait_for_line "$work/camera.out" 100 '^rtsp://' || { echo "instructions: camsim did not start" >&2; exit 1; }
address=$(head -1 "$work/camera.out" | sed 's|^http://||; s|/.*||')
ratios=() ours_all=() raw_all=()
for ((round = 0; round < rounds; round++)); do
  # An assignment, so that a round that fails ends the script.
  counts=$(stream_round "$address")
  read -r o r <<<"$counts"
  ours_all+=("$o") raw_all+=("$r")
  ratios+=("$(awk -v o="$o" -v r="$r" 'BEGIN { print o / r }')")
done
kill "$camera_pid"
wait "$camera_pid" 2>/dev/null || true
camera_pid=
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
low=$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)
high=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)
awk -v o="$(median "${ours_all[@]}")" -v r="$(median "${raw_all[@]}")" -v q="$(median "${ratios[@]}")" \
  -v s="$seconds" -v n="$rounds" -v lo="$low" -v hi="$high" -v p="$peer" \
  'BEGIN { printf "stream=instructions seconds=%d rounds=%d ours=%.2f %s=%.2f ratio=%.2f range=%.2f-%.2f (millions per stream-second)\n", s, n, o / s / 1e6, p, r / s / 1e6, q, lo, hi }'
[ "$peer" = raw ] || exit 0

# batch_side MODE SECONDS: "BATCHES INSTRUCTIONS" of one run of that side.
batch_side() {
  local mode=$1 run_seconds=$2 out=$work/batch-$1-$2.out
  valgrind --tool=callgrind --separate-threads=no --callgrind-out-file="$work/cgb-$mode-$run_seconds" \
    "$bin/property_access_bench" "--repeat-$mode" "$run_seconds" >"$out" 2>"$work/batch.err"
  echo "$(sed -n 's/^batches=\([0-9]*\).*/\1/p' "$out") $(instructions_in "$work/cgb-$mode-$run_seconds")"
}

# Instructions per batch of MODE: the difference of a short and a long run.
per_batch() {
  local short long
  short=$(batch_side "$1" 5)
  long=$(batch_side "$1" 20)
  awk -v s="$short" -v l="$long" 'BEGIN { split(s, a, " "); split(l, b, " "); print (b[2] - a[2]) / (b[1] - a[1]) }'
}
ours=$(per_batch batch)
raw=$(per_batch raw)
awk -v o="$ours" -v r="$raw" \
  'BEGIN { printf "batch=instructions ours=%.2f raw=%.2f ratio=%.2f (millions per batch)\n", o / 1e6, r / 1e6, o / r }'

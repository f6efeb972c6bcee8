#!/usr/bin/env bash
# Stress tool: RTSP client churn on one shared medium of the camera
# simulator, to show that `camsim` survives viewers coming and going in
# crowds (as the stream benchmark's first-buffer rounds and its ffmpeg runs
# make them do). Not part of CTest: the faults it looks for need a loaded
# machine and many processes to show.
#
#   tests/rtsp_churn.sh BUILD_DIR [ROUNDS] [CLIENTS] [HOST]
#
# Starts BUILD_DIR/bin/camsim on HOST (127.77.1.1 by default; port 554
# needs root) with its out-of-the-box encoder (1080p30 H.264 on /stream1),
# then runs ROUNDS rounds (20 by default) of CLIENTS clients at once (12 by
# default, at most 16), all on /stream1 over TCP:
#   - ffmpeg reading one frame and leaving (its PLAY asks for the stream
#     from its start, "Range: npt=0.000-");
#   - gst-launch rtspsrc taking one buffer and tearing down (TEARDOWN);
#   - gst-launch rtspsrc killed after half a second (the connection just
#     closes).
# A round ends when all its clients have. Prints one line per run and
# exits non-zero when camsim died (with the end of its output) or a round
# left no client with a frame.
set -uo pipefail
dir=${1:?build directory}
rounds=${2:-20}
clients=${3:-12}
host=${4:-127.77.1.1}
user=admin
password=brisa1234
((clients >= 1 && clients <= 16)) || { echo "CLIENTS must be 1 to 16" >&2; exit 2; }
for tool in ffmpeg gst-launch-1.0 timeout; do
  command -v "$tool" >/dev/null || { echo "rtsp_churn: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d)
camsim_pid=
cleanup() {
  [ -n "$camsim_pid" ] && kill "$camsim_pid" 2>/dev/null && wait "$camsim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$dir/bin/camsim" --host "$host" --model BX-2120 --user "$user" --password "$password" --auth digest \
  --streams rtsp >"$work/camsim.out" 2>"$work/camsim.err" &
camsim_pid=$!
# The second line of camsim's output is its RTSP base URL, printed once it
# serves.
for _ in $(seq 100); do
  [ "$(wc -l <"$work/camsim.out")" -ge 2 ] && break
  kill -0 "$camsim_pid" 2>/dev/null || { echo "rtsp_churn: camsim did not start" >&2; cat "$work/camsim.err" >&2; exit 1; }
  sleep 0.1
done
url="rtsp://$host:554/stream1"

# One client of kind $1 (0 ffmpeg, 1 teardown, 2 killed); exit 0 when it
# received a frame.
client() {
  case $1 in
    0) timeout 30 ffmpeg -nostdin -loglevel error -rtsp_transport tcp \
         -i "rtsp://$user:$password@$host:554/stream1" -frames:v 1 -map 0:v -c copy -f null - ;;
    1) timeout 30 gst-launch-1.0 -q rtspsrc location="$url" user-id="$user" user-pw="$password" protocols=tcp \
         ! fakesink num-buffers=1 ;;
    2) timeout -s KILL 0.5 gst-launch-1.0 -q rtspsrc location="$url" user-id="$user" user-pw="$password" \
         protocols=tcp ! fakesink; return 1 ;;
  esac
}

start=$(date +%s)
for ((round = 1; round <= rounds; round++)); do
  pids=()
  for ((i = 0; i < clients; i++)); do
    kind=$(( i % 4 == 3 ? 2 : i % 4 == 2 ? 1 : 0 ))
    client "$kind" >/dev/null 2>&1 &
    pids+=($!)
  done
  served=0
  for pid in "${pids[@]}"; do
    wait "$pid" && served=$((served + 1))
  done
  if ! kill -0 "$camsim_pid" 2>/dev/null; then
    { wait "$camsim_pid"; } 2>/dev/null
    status=$?
    camsim_pid=
    echo "rtsp_churn: camsim died in round $round of $rounds (exit status $status):"
    tail -n 5 "$work/camsim.err"
    exit 1
  fi
  if ((served == 0)); then
    echo "rtsp_churn: round $round: no client got a frame"
    exit 1
  fi
done
echo "rtsp_churn: camsim survived $rounds rounds of $clients clients ($(( $(date +%s) - start )) s)"

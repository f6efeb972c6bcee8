#!/usr/bin/env bash
# The demo `./run demo` runs: what a host sees of the plug-in, through the
# host tool nvrhost loading the built plug-in with the shipped data/.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
nvrhost=$build/bin/nvrhost
plugin=$build/lib/libbrisahandler.so
if [ ! -x "$nvrhost" ] || [ ! -f "$plugin" ]; then
  echo "demo: nvrhost or the plug-in is missing from $build" >&2
  exit 1
fi
# The host's configuration database and the simulated cameras live only as
# long as the demo.
work=$(mktemp -d)
camsim_pids=()
cleanup() {
  for pid in "${camsim_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
host() { "$nvrhost" --plugin "$plugin" --data "$root/data" --db "$work/nvrhost.db" "$@"; }

echo "--- catalogue of the shipped model list"
host catalog

camsim=$build/bin/camsim
if [ ! -x "$camsim" ]; then
  echo "demo: the camera simulator is missing from $build" >&2
  exit 1
fi
# start_camera NAME [camsim options]: starts a simulated camera and sets
# NAME_url to its base URL and NAME to its address.
start_camera() {
  local name=$1
  shift
  # The simulator prints its base URL as its first line, then serves.
  mkfifo "$work/$name.out"
  "$camsim" "$@" > "$work/$name.out" &
  camsim_pids+=($!)
  local base_url
  if ! read -r -t 10 base_url < "$work/$name.out"; then
    echo "demo: the camera simulator did not start" >&2
    exit 1
  fi
  local host_port=${base_url#http://}
  printf -v "${name}_url" '%s' "$base_url"
  printf -v "$name" '%s' "${host_port%/}"
}

echo
echo "--- a simulated camera"
start_camera address
echo "camera at $address"

echo
echo "--- identification: family, model and serial number, and the default credentials tried"
echo "    (nvrhost takes the URL the simulator printed, or HOST:PORT)"
host identify "$address_url"

echo
echo "--- a batch of properties"
host get "$address" UnitOemName UnitModelName UnitSerial UnitFirmwareVersion \
  CameraName:camera=0 InterfaceMac:interface=0 VpaBrightness:camera=0 VpaContrast:camera=0 \
  LensDayNightMode:camera=0 DryContactInputState:input=0

echo
echo "--- what the camera offers: parameters and which properties are writable"
host properties "$address" | sed -n "1,12p"
echo "..."

echo
echo "--- brightness set to 70: the camera's new state"
host set "$address" VpaBrightness=70:camera=0

echo
echo "--- a simulated PTZ dome: what its head does"
# It serves no streams: the RTSP port of this address is the first camera's.
start_camera dome --model DP-3320Z --streams none
echo "dome at $dome"
host ptz "$dome" features
# The family's CGI read of the head's position, straight from the camera.
head_position() {
  local answer
  answer=$(curl -s --digest -u admin:brisa1234 "${dome_url}cgi-bin/get?pt.position")
  answer=${answer#*\"ok\",\"}
  IFS=, read -r pan tilt zoom <<< "${answer%%\"*}"
  echo "    head at pan $pan, tilt $tilt, zoom $zoom"
}
head_position

echo
echo "--- pan right, tilt down and zoom in for a second, then stop"
host ptz "$dome" move-at 40 20 1 --for 1
head_position
echo "--- store the position as a preset"
host ptz "$dome" preset add
host ptz "$dome" preset list
echo "--- move away"
host ptz "$dome" move-at -30 -10 0 --for 1
host ptz "$dome" move-by 0 0 -50
head_position
echo "--- recall the preset"
host ptz "$dome" preset go 0
head_position
echo "--- through the handler the family neither reports nor takes an absolute position"
host ptz "$dome" position || true

echo
out=$build/demo
mkdir -p "$out"
echo "--- 5 seconds of H.264 from the first camera, recorded as Matroska"
host set "$address" VideoCodecResolution=640x360:camera=0,stream=0/H264/0 >/dev/null
host stream "$address" 0/H264/0 --seconds 5 --record "$out/demo.mkv"
if command -v ffprobe >/dev/null; then
  echo
  echo "--- what ffprobe sees in the recording"
  ffprobe -v error -show_entries format=format_name,duration:stream=codec_name,width,height,avg_frame_rate \
    -of default=noprint_wrappers=1 "$out/demo.mkv"
fi
echo
echo "--- 5 seconds of picture and sound (G.711 u-law beside the H.264), recorded into one Matroska file"
host stream "$address" 0/H264/0 --audio 0/G711mulaw --seconds 5 --record "$out/demo-sound.mkv"
if command -v ffprobe >/dev/null; then
  echo "--- the streams ffprobe lists in it"
  ffprobe -v error -show_entries stream=index,codec_type,codec_name,width,height,sample_rate \
    -of compact=p=0 "$out/demo-sound.mkv"
fi
echo
echo "--- one decoded frame as JPEG"
host snapshot "$address" 0/H264/0 --out "$out/snapshot.jpg"
echo "recording and snapshot kept in $out"

echo
echo "--- a stall and its recovery: the camera's RTSP session freezes while the host streams"
echo "    (camsim's control path, GET /camsim/freeze?/stream1, stops the data of the session"
echo "    playing now and keeps its connection open; nvrhost's event lines, stamped)"
control() { curl -s --digest -u admin:brisa1234 "${address_url}camsim/$1"; }
demo_start=$(date +%s%N)
stamp() {
  local tenths=$(( ($(date +%s%N) - demo_start) / 100000000 ))
  printf '[%3d.%d s] %s\n' $((tenths / 10)) $((tenths % 10)) "$1"
}
# Standard error is not a terminal here: nvrhost prints one line per event.
host stream "$address" 0/H264/0 --seconds 14 2>&1 >"$work/stall.summary" |
  while IFS= read -r line; do stamp "$line"; done &
stream_job=$!
for _ in $(seq 100); do
  grep -q '"state":"playing"' <<< "$(control counters)" && break
  sleep 0.1
done
sleep 2
stamp "camera: the playing session frozen: $(control "freeze?/stream1")"
wait "$stream_job" || true
cat "$work/stall.summary"

echo
echo "--- an alarm input: toggled on the camera (its control path, GET /camsim/alarm?input=1&state=toggle,"
echo "    as a door contact opens and closes), each change arrives through the host's event stream"
echo "    (nvrhost events), with a ping every second between"
host events "$address" 0 --seconds 6 --ping 1 2>/dev/null | tee "$work/events.out" &
events_job=$!
for _ in $(seq 100); do
  grep -q 'following alarm input' "$work/events.out" 2>/dev/null && break
  sleep 0.1
done
for _ in 1 2 3; do
  sleep 1.5
  control "alarm?input=1&state=toggle" >/dev/null
done
wait "$events_job" || true

echo
echo "--- on purpose, a wrong password: the camera refuses it, -v shows the camera's answer"
status=0
host -v identify "$address_url" --password not-the-password 2>&1 || status=$?
echo "(nvrhost exit status $status: some operation failed)"

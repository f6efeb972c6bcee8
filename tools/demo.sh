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
# The host's configuration database and the simulated camera live only as
# long as the demo.
work=$(mktemp -d)
camsim_pid=
cleanup() {
  if [ -n "$camsim_pid" ]; then
    kill "$camsim_pid" 2>/dev/null || true
    wait "$camsim_pid" 2>/dev/null || true
  fi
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
echo
echo "--- a simulated camera"
# The simulator prints its base URL as its first line, then serves.
mkfifo "$work/camsim.out"
"$camsim" > "$work/camsim.out" &
camsim_pid=$!
exec 3< "$work/camsim.out"
if ! read -r -t 10 url <&3; then
  echo "demo: the camera simulator did not start" >&2
  exit 1
fi
address=${url#http://}
address=${address%/}
echo "camera at $address"

echo
echo "--- identification: family and serial number, and the default credentials tried"
host identify "$address"

echo
echo "--- a batch of properties"
host get "$address" UnitOemName UnitModelName UnitSerial UnitFirmwareVersion \
  CameraName:camera=0 InterfaceMac:interface=0 VpaBrightness:camera=0 VpaContrast:camera=0 \
  LensDayNightMode:camera=0 DryContactInputState:input=0

echo
echo "--- brightness set to 70: the camera's new state"
host set "$address" VpaBrightness=70:camera=0

# Live video needs the simulator's RTSP server, which only a simulator that
# streams has (its second line names it).
if read -r -t 5 rtsp <&3 && [ -n "$rtsp" ]; then
  echo
  out=$build/demo
  mkdir -p "$out"
  echo "--- 5 seconds of H.264 from the camera, recorded as Matroska"
  host set "$address" VideoCodecResolution=640x480:camera=0,stream=0/H264/0 >/dev/null
  host stream "$address" 0/H264/0 --seconds 5 --record "$out/demo.mkv"
  if command -v ffprobe >/dev/null; then
    echo
    echo "--- what ffprobe sees in the recording"
    ffprobe -v error -show_entries format=format_name,duration:stream=codec_name,width,height,avg_frame_rate \
      -of default=noprint_wrappers=1 "$out/demo.mkv"
  fi
  echo
  echo "--- one decoded frame as JPEG"
  host snapshot "$address" 0/H264/0 --out "$out/snapshot.jpg"
  echo "recording and snapshot kept in $out"
fi

#!/usr/bin/env bash
# `./run serve`: two simulated cameras (an encoder streaming H.264 and a PTZ
# dome, each on a loopback address of its own) and `nvrhost serve` with both
# added, until Ctrl-C. Prints the page's address for a person to open.
# Options after the build folder go to nvrhost serve (--listen, --token).
set -euo pipefail
build=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
nvrhost=$build/bin/nvrhost
camsim=$build/bin/camsim
for program in "$nvrhost" "$camsim"; do
  [ -x "$program" ] || { echo "serve: $program is missing" >&2; exit 1; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

# camera MODEL HOST: a simulated camera; prints its address.
camera() {
  local out=$work/camsim-$2.out
  "$camsim" --model "$1" --host "$2" >"$out" 2>"$work/camsim-$2.err" &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$out" ] && break
    sleep 0.05
  done
  head -1 "$out" | sed 's#^http://##; s#/$##'
}
encoder=$(camera VE-4101 127.0.0.21)
dome=$(camera DP-3320Z 127.0.0.22)
# The cameras' factory credentials, as the model list gives them.
NVRHOST_PASSWORD=brisa1234 "$nvrhost" --data "$root/data" --db "$work/nvrhost.db" serve --user admin \
  "$@" "$encoder" "$dome" >"$work/serve.out" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/serve.out" ] && break
  sleep 0.05
done
echo "cameras: $encoder (VE-4101, H.264 over RTSP), $dome (DP-3320Z, a PTZ dome)"
echo "open the device page: $(head -1 "$work/serve.out")   (Ctrl-C ends)"
wait "${pids[-1]}"

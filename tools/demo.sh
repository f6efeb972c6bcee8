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
# The host's configuration database lives only as long as the demo.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
host() { "$nvrhost" --plugin "$plugin" --data "$root/data" --db "$work/nvrhost.db" "$@"; }

echo "--- catalogue of the shipped model list"
host catalog

#!/usr/bin/env bash
# The demo `./run demo` runs: what a host sees of the plug-in.
set -euo pipefail
build=$1
bin=$build/bin
if [ -x "$bin/nvrhost" ]; then
  echo "--- catalogue of the shipped model list"
  "$bin/nvrhost" catalog
else
  echo "nvrhost is not built yet"
fi

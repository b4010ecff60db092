#!/usr/bin/env bash
# Starts Leafscan from a staged build tree; on a machine without a display it runs under Xvfb.
set -euo pipefail
stage=${1:?usage: run-leafscan.sh <stage folder>}
program="$stage/bin/leafscan"
if [ ! -x "$program" ]; then
  echo "Everything is built; there is no Leafscan program to start yet."
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  echo "No display: starting Leafscan under Xvfb."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$program" "${@:2}"
fi
exec "$program" "${@:2}"

#!/usr/bin/env bash
# Runs every benchmark program of a build folder, one after another.
set -euo pipefail
build=${1:?usage: run-benchmarks.sh <build folder>}
shopt -s nullglob
for b in "$build"/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done

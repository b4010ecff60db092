#!/usr/bin/env bash
# Runs every benchmark program of a build folder, one after another, and ends with one table of every
# row they printed and the count missed (the rows also stay in <build>/bench-rows.tsv).
#   run-benchmarks.sh [--check] [--quick] <build folder> [program ...]
# --check: exit status 1 when a row is missed or a program fails. --quick: long rows run shorter (for
# development; the table says so). Programs named after the build folder run alone.
set -uo pipefail
check=
quick=
positional=()
for arg; do
  case $arg in
    --check) check=--check ;;
    --quick) quick=1 ;;
    *) positional+=("$arg") ;;
  esac
done
build=${positional[0]:?usage: run-benchmarks.sh [--check] [--quick] <build folder> [program ...]}
only=("${positional[@]:1}")
summary="$build/bench/tools/bench_summary"
[ -x "$summary" ] || { echo "run-benchmarks.sh: $summary is not built" >&2; exit 2; }

export LEAFSCAN_BENCH_ROWS="$build/bench-rows.tsv"
: >"$LEAFSCAN_BENCH_ROWS"
[ -n "$quick" ] && export LEAFSCAN_BENCH_QUICK=1

# A program that fails is a missed row of its own.
missed_program() {
  printf '%s\t%s\t-\t-\t-\t-\t-\t-\tlimit\t<=\t0\tmissed\t0\t-\t-\t%s\n' "$1" "the program ran to its end" "$2" \
    >>"$LEAFSCAN_BENCH_ROWS"
}

figures_only=()
shopt -s nullglob
for b in "$build"/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  name=$(basename "$b")
  if [ ${#only[@]} -gt 0 ] && ! printf '%s\n' "${only[@]}" | grep -qx "$name"; then
    continue
  fi
  echo "== $name"
  before=$(grep -c "^$name	" "$LEAFSCAN_BENCH_ROWS")
  "$b"
  status=$?
  after=$(grep -c "^$name	" "$LEAFSCAN_BENCH_ROWS")
  if [ "$status" -ne 0 ]; then
    missed_program "$name" "exit status $status"
  elif [ "$after" -eq "$before" ]; then
    figures_only+=("$name")
  fi
done

echo
echo "== summary"
[ ${#figures_only[@]} -gt 0 ] && echo "figures without targets only: ${figures_only[*]}"
"$summary" $check "$LEAFSCAN_BENCH_ROWS"

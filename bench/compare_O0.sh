#!/usr/bin/env bash
# Runs the optimised and the unoptimised program on a short case and checks
# that their result files (those GSHE --list-results names) are byte for byte
# the same.
#
#   bash bench/compare_O0.sh GSHE GSHE_O0 [STEPS [OPTION...]]
#
# The case is the bundled example (examples/borehole_100m) cut to STEPS time
# steps (default 48); both programs run with the same OPTIONs (such as
# --dumps every=5). Only two lines may differ, both in positions.txt: the
# run header (first line: date and time of day) and the run-time record (last
# line: processor seconds). Exit status 0 when everything else is equal.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
die() {
  echo "compare_O0: $*" >&2
  exit 1
}

[ $# -ge 2 ] || die "usage: bash bench/compare_O0.sh GSHE GSHE_O0 [STEPS [OPTION...]]"
steps=${3:-48}
options=("${@:4}")
[[ "$steps" =~ ^[1-9][0-9]*$ ]] || die "STEPS must be a positive whole number, not '$steps'"
example="$root/examples/borehole_100m"
inputs=(input_gshe.txt input_building_heat_loads.txt insidehumidity.txt insidedrybulb.txt)
# shellcheck source=tools/gshe_tables.sh
source "$root/tools/gshe_tables.sh"
list=$(result_files "$1") || die "$1 --list-results failed"
mapfile -t results <<<"$list"
positions=$(result_file "$1" positions)

work=$(mktemp -d "${TMPDIR:-/tmp}/gshe_compare_O0.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The example with record 2 (nt, the first item of the second line) replaced.
mkdir "$work/case"
for f in "${inputs[@]}"; do cp "$example/$f" "$work/case/$f"; done
awk -v nt="$steps" 'NR == 2 { sub(/^[ \t]*[^ \t]+/, nt) } { print }' "$example/input_gshe.txt" \
  >"$work/case/input_gshe.txt"

for build in optimised O0; do
  binary=$1
  [ "$build" = O0 ] && binary=$2
  { [ -f "$binary" ] && [ -x "$binary" ]; } || die "no executable program at '$binary'"
  binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"
  mkdir "$work/$build"
  cp "$work/case/"* "$work/$build/"
  status=0
  (cd "$work/$build" && "$binary" "${options[@]}" >stdout.txt 2>stderr.txt) || status=$?
  if [ "$status" -ne 0 ] || [ -s "$work/$build/stdout.txt" ] || [ -s "$work/$build/stderr.txt" ]; then
    cat "$work/$build/stderr.txt" >&2
    die "the $build program ($binary) ended with status $status or printed something"
  fi
done

# positions.txt without its first and last line, after checking that these
# are the run header and the run-time record.
masked() {
  local file=$1
  head -n 1 "$file" | grep -q '^ Date: ' || die "first line of $file is not the run header"
  tail -n 1 "$file" | grep -q 'Computer run time = ' || die "last line of $file is not the run-time record"
  sed '1d;$d' "$file"
}

differ=0
for f in "${results[@]}"; do
  a="$work/optimised/$f"
  b="$work/O0/$f"
  { [ -f "$a" ] && [ -f "$b" ]; } || die "$f is missing"
  if [ "$f" = "$positions" ]; then
    masked "$a" >"$work/optimised.masked"
    masked "$b" >"$work/O0.masked"
    a="$work/optimised.masked"
    b="$work/O0.masked"
  fi
  if ! cmp -s "$a" "$b"; then
    echo "compare_O0: $f differs between the optimised and the -O0 program:" >&2
    cmp "$a" "$b" >&2 || true
    diff <(tr -d '\r' <"$a") <(tr -d '\r' <"$b") | head -n 6 >&2 || true
    differ=1
  fi
done
[ "$differ" -eq 0 ] || exit 1
bytes=$(cat "${results[@]/#/$work/optimised/}" | wc -c)
shown=${options[*]:+, options ${options[*]}}
echo "compare_O0: $steps steps$shown, the ${#results[@]} result files are equal ($bytes bytes; run header and run time masked)"

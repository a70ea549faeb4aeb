#!/usr/bin/env bash
# A batch of eight one-year members against the same eight runs one after
# another, both without field dumps, timed as whole commands by farm-bench
# (median of RUNS pairs, the ratio taken pair by pair); first checks that
# every member's result files equal its own run's.
#
#   bash bench/batch.sh [GSHE] [RUNS] [PRECISION]
#
# GSHE defaults to build/gshe, RUNS to 5, PRECISION to single. The members
# are the bundled example (32 x 44 nodes) with pipe lengths of 60 to 200 m
# and ground conductivities of 1.2 to 2.6 W/(m K).
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
gshe=$(cd "$(dirname "${1:-$root/build/gshe}")" && pwd)/$(basename "${1:-$root/build/gshe}")
runs=${2:-5}
precision=${3:-single}
work=$(mktemp -d "${GSHE_BENCH_TMP:-${TMPDIR:-/tmp}}/gshe_batch.XXXXXX")
trap 'rm -rf "$work"' EXIT

members=()
for k in 0 1 2 3 4 5 6 7; do
  d="$work/m$k"
  mkdir -p "$d" "$work/alone/m$k"
  cp "$root"/examples/borehole_100m/*.txt "$d/"
  awk -v len=$((60 + 20 * k)) -v kc="$(awk -v k=$k 'BEGIN { print 1.2 + 0.2 * k }')" \
    'NR == 3 { sub(/^[^ \t]+/, len ".0") } NR == 28 { sub(/^[^ \t]+/, kc) } { print }' \
    "$root/examples/borehole_100m/input_gshe.txt" >"$d/input_gshe.txt"
  cp "$d"/*.txt "$work/alone/m$k/"
  members+=("$d")
done

options=(--dumps none --precision "$precision")
"$gshe" "${options[@]}" --batch "${members[@]}"
for k in 0 1 2 3 4 5 6 7; do
  (cd "$work/alone/m$k" && "$gshe" "${options[@]}")
  for f in temp_contour_plots.txt temp_line_plots.txt exiting_fluid_temp.txt hourly_cop.txt total_pipe_energy.txt; do
    cmp -s "$work/m$k/$f" "$work/alone/m$k/$f" || { echo "batch: m$k/$f differs from its own run" >&2; exit 1; }
  done
  cmp -s <(sed '1d;$d' "$work/m$k/positions.txt") <(sed '1d;$d' "$work/alone/m$k/positions.txt") ||
    { echo "batch: m$k/positions.txt differs from its own run" >&2; exit 1; }
done
echo "batch: the eight members' result files equal their own runs' ($precision precision)"

alone="for d in ${members[*]}; do cd \$d && $gshe ${options[*]} || exit 1; done"
farm-bench -n "$runs" --pin 0 --timeout 600 --vs "sh -c '$alone'" -- "$gshe" "${options[@]}" --batch "${members[@]}"

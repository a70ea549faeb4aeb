#!/usr/bin/env bash
# A batch of eight one-year members against the same eight runs one after
# another, both without field dumps, each command pinned to one processor and
# timed with /usr/bin/time (processor and wall seconds), the two in turn RUNS
# times, the ratio taken pair by pair (median); first checks that every
# member's result files equal its own run's.
#
#   bash bench/batch.sh [GSHE] [RUNS] [PRECISION] [CPU]
#
# GSHE defaults to build/gshe, RUNS to 5, PRECISION to single, CPU (the
# processor both are pinned to: pick one that is free) to 0. The members
# are the bundled example (32 x 44 nodes) with pipe lengths of 60 to 200 m
# and ground conductivities of 1.2 to 2.6 W/(m K).
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
gshe=$(cd "$(dirname "${1:-$root/build/gshe}")" && pwd)/$(basename "${1:-$root/build/gshe}")
runs=${2:-5}
precision=${3:-single}
cpu=${4:-0}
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
for ((r = 0; r < runs; ++r)); do
  /usr/bin/time -f '%U %S %e' -o "$work/b" taskset -c "$cpu" "$gshe" "${options[@]}" --batch "${members[@]}"
  /usr/bin/time -f '%U %S %e' -o "$work/a" taskset -c "$cpu" sh -c "$alone"
  echo "$(cat "$work/a") $(cat "$work/b")" >>"$work/pairs.txt"
done
awk -v runs="$runs" '
  function median(v, m,   i, j, x) {
    for (i = 2; i <= m; ++i) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; --j) v[j + 1] = v[j]; v[j + 1] = x }
    return (m % 2) ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
  }
  { ++n; seq[n] = $1 + $2; seqw[n] = $3; bat[n] = $4 + $5; batw[n] = $6; ratio[n] = ($1 + $2) / ($4 + $5) }
  END {
    printf "eight runs in sequence: %.3f s processor, %.3f s wall (medians of %d)\n", median(seq, n), median(seqw, n), n
    printf "one batch of eight:     %.3f s processor, %.3f s wall\n", median(bat, n), median(batw, n)
    printf "per-core gain (processor, pair by pair): %.2fx\n", median(ratio, n)
  }' "$work/pairs.txt"

#!/usr/bin/env bash
# What a batch of k members costs against one run alone, k = 1 ... 8: one-year
# members of the bundled example (lengths 60, 80, ... m) without field dumps,
# each command pinned to one processor, the sizes taken in turn REPS times
# (interleaved, so that a drift of the machine's speed touches all alike).
# Prints the median processor time of each size, its ratio to the run alone
# (`gshe` without --batch), what each further member adds (the figure behind
# the sweep tool's BATCH_MEMBER_COST) and the per-core throughput k x alone / t(k).
#
#   bash bench/batch_sizes.sh [--gshe PATH] [--reps N] [--cpu C] [--precision KIND]
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
gshe="$root/build/gshe"
reps=5
cpu=0
precision=single
while [ $# -gt 0 ]; do
  case $1 in
    --gshe) gshe=$2; shift ;;
    --reps) reps=$2; shift ;;
    --cpu) cpu=$2; shift ;;
    --precision) precision=$2; shift ;;
    *) echo "bench/batch_sizes.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done
gshe=$(cd "$(dirname "$gshe")" && pwd)/$(basename "$gshe")
work=$(mktemp -d "${GSHE_BENCH_TMP:-${TMPDIR:-/tmp}}/gshe_batch_sizes.XXXXXX")
trap 'rm -rf "$work"' EXIT
for k in 1 2 3 4 5 6 7 8; do
  d="$work/m$k"
  mkdir -p "$d"
  cp "$root"/examples/borehole_100m/*.txt "$d/"
  awk -v len=$((40 + 20 * k)) 'NR == 3 { sub(/^[^ \t]+/, len ".0") } { print }' \
    "$root/examples/borehole_100m/input_gshe.txt" >"$d/input_gshe.txt"
done
options=(--dumps none --precision "$precision")
# cpu SIZE: the processor seconds (user + system) of one command; size 0 is the run alone.
cpu_seconds() {
  local size=$1 members=() k
  for ((k = 1; k <= size; ++k)); do members+=("m$k"); done
  if [ "$size" -eq 0 ]; then
    (cd "$work/m1" && /usr/bin/time -f '%U %S' -o "$work/t" taskset -c "$cpu" "$gshe" "${options[@]}")
  else
    (cd "$work" && /usr/bin/time -f '%U %S' -o "$work/t" taskset -c "$cpu" "$gshe" "${options[@]}" --batch "${members[@]}")
  fi
  awk '{ print $1 + $2 }' "$work/t"
}
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); processor $cpu; $precision precision; $reps rounds"
for ((r = 0; r < reps; ++r)); do
  for size in 0 1 2 3 4 5 6 7 8; do
    echo "$size $(cpu_seconds "$size")" >>"$work/times.txt"
  done
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
awk '
  { t[$1, ++n[$1]] = $2 }
  function median(s,   k, m, v, i, j, x) {
    m = n[s]
    for (i = 1; i <= m; ++i) v[i] = t[s, i]
    for (i = 2; i <= m; ++i) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; --j) v[j + 1] = v[j]; v[j + 1] = x }
    return (m % 2) ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
  }
  END {
    alone = median(0)
    printf "run alone: %.3f s processor (median)\n", alone
    printf "%-6s %10s %12s %22s %14s\n", "batch", "processor", "x run alone", "each further member", "per-core gain"
    for (s = 1; s <= 8; ++s) {
      m = median(s)
      extra = (s > 1) ? sprintf("%.3f", (m / alone - 1) / (s - 1)) : "-"
      printf "%-6d %9.3fs %12.3f %22s %13.2fx\n", s, m, m / alone, extra, s * alone / m
    }
  }' "$work/times.txt"

#!/usr/bin/env bash
# A run of the bundled example (one year, default options) rerun in its folder
# and run in a fresh folder, program A against program B: what a run pays for
# the earlier run's result files in its folder.
#
#   bash bench/rerun.sh [--reps N] [--cpus LIST] [--options 'OPTS'] A B
#
# A and B are gshe binaries (A the one under test). Each has its own copy of
# the example's inputs; "rerun" runs each once there first, so that every
# timed run writes over a complete earlier run's files, as users and studies
# do; "fresh" times each run in a folder of its own with the inputs alone
# (the folders are made before and removed after the timing). The runs go in
# turn, A B A B ..., each pinned with taskset to LIST (default 2,3: two
# processors, for a program that writes on a thread of its own), timed by
# /usr/bin/time. Prints the medians of wall, user and system seconds of each
# program, and the median of the pair-by-pair ratios A / B.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
reps=9
cpus=2,3
options=""
while [ $# -gt 0 ]; do
  case $1 in
    --reps) reps=$2; shift ;;
    --cpus) cpus=$2; shift ;;
    --options) options=$2; shift ;;
    -*) echo "bench/rerun.sh: unknown argument '$1'" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
[ $# -eq 2 ] || { echo "usage: bash bench/rerun.sh [--reps N] [--cpus LIST] [--options 'OPTS'] A B" >&2; exit 2; }
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
a=$(absolute "$1")
b=$(absolute "$2")
for p in "$a" "$b"; do [ -x "$p" ] || { echo "bench/rerun.sh: $p is not a program" >&2; exit 2; }; done
work=$(mktemp -d "${GSHE_BENCH_TMP:-${TMPDIR:-/tmp}}/gshe_rerun.XXXXXX")
trap 'rm -rf "$work"' EXIT
read -r -a opts <<<"$options"

inputs() { mkdir -p "$1" && cp "$root"/examples/borehole_100m/*.txt "$1/"; }
# timed PROGRAM DIR: "wall user sys" of one run of PROGRAM in DIR.
timed() {
  (cd "$2" && /usr/bin/time -f '%e %U %S' -o "$work/t" taskset -c "$cpus" "$1" "${opts[@]}") ||
    { echo "bench/rerun.sh: $1 failed in $2" >&2; exit 1; }
  cat "$work/t"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); processors $cpus; $reps pairs; options: ${options:-none}"
echo "A = $a"
echo "B = $b"
for case in rerun fresh; do
  : >"$work/$case.txt"
  inputs "$work/a" && inputs "$work/b"
  if [ "$case" = rerun ]; then
    timed "$a" "$work/a" >/dev/null
    timed "$b" "$work/b" >/dev/null
  fi
  for ((r = 0; r < reps; ++r)); do
    if [ "$case" = fresh ]; then
      rm -rf "$work/a" "$work/b"
      inputs "$work/a" && inputs "$work/b"
      sync
    fi
    echo "$(timed "$a" "$work/a") $(timed "$b" "$work/b")" >>"$work/$case.txt"
  done
  rm -rf "$work/a" "$work/b"
  awk -v name="$case" '
    function median(v, n,   i, j, x) {
      for (i = 2; i <= n; ++i) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; --j) v[j + 1] = v[j]; v[j + 1] = x }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    { ++n; for (k = 1; k <= 6; ++k) col[k, n] = $k; wr[n] = $4 > 0 ? $1 / $4 : 0 }
    END {
      split("wall user sys", label)
      for (p = 0; p < 2; ++p) {
        line = sprintf("%-6s %s", name, p ? "B" : "A")
        for (k = 1; k <= 3; ++k) { for (i = 1; i <= n; ++i) v[i] = col[3 * p + k, i]; line = line sprintf("  %s %.3f s", label[k], median(v, n)) }
        print line
      }
      printf "%-6s A/B wall %.3f (median of %d pairs)\n", name, median(wr, n), n
    }' "$work/$case.txt"
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

#!/usr/bin/env bash
# A study of N members of Y years each without field dumps, run once as
# batches of eight (one batch a process, all at once on up to JOBS cores) and
# once as N single runs (JOBS at a time): the wall time of each and the
# processor seconds they took, with the load average before and after (the
# machine may be shared).
#
#   bash bench/batch_study.sh [--gshe PATH] [--members N] [--years Y] [--step S] [--jobs JOBS] [--batches-only]
#
# Defaults: build/gshe, 30 members, 1 year, all cores. The members are the
# bundled example with pipe lengths of 60, 60 + S, 60 + 2 S, ... m (S = 5 by
# default; all 32 x 44 nodes). Long pipes (beyond about 350 m) end in the field
# guard at step 1 in single precision: keep 60 + (N - 1) S below that.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
gshe="$root/build/gshe"
members=30
years=1
step=5
jobs=$(nproc)
batches_only=0
while [ $# -gt 0 ]; do
  case $1 in
    --gshe) gshe=$2; shift ;;
    --members) members=$2; shift ;;
    --years) years=$2; shift ;;
    --step) step=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --batches-only) batches_only=1 ;;
    *) echo "bench/batch_study.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done
gshe=$(cd "$(dirname "$gshe")" && pwd)/$(basename "$gshe")
work=$(mktemp -d "${GSHE_BENCH_TMP:-${TMPDIR:-/tmp}}/gshe_batch_study.XXXXXX")
trap 'rm -rf "$work"' EXIT

for ((k = 0; k < members; ++k)); do
  d=$(printf '%s/m%03d' "$work" "$k")
  mkdir -p "$d"
  cp "$root"/examples/borehole_100m/*.txt "$d/"
  awk -v len=$((60 + step * k)) -v nt=$((8760 * years)) \
    'NR == 2 { sub(/^[^ \t]+/, nt) } NR == 3 { sub(/^[^ \t]+/, len ".0") } { print }' \
    "$root/examples/borehole_100m/input_gshe.txt" >"$d/input_gshe.txt"
done

# One line per batch of eight folders, for xargs.
ls -d "$work"/m* | xargs -n 8 echo >"$work/batches.txt"
timed() {  # LABEL COMMAND...: wall and processor seconds of the command and its children
  local label=$1 start end
  shift
  echo "load average before $label: $(cut -d' ' -f1-3 /proc/loadavg)"
  start=$(date +%s.%N)
  /usr/bin/time -f "$label: processor %U s user, %S s system" "$@" || echo "$label: some runs failed (above)"
  end=$(date +%s.%N)
  awk -v l="$label" -v a="$start" -v b="$end" 'BEGIN { printf "%s: wall %.2f s\n", l, b - a }'
}
echo "$members members of $years year(s), $(wc -l <"$work/batches.txt") batches, up to $jobs at once"
timed batches sh -c "xargs -P $jobs -L 1 $gshe --dumps none --batch <$work/batches.txt"
[ "$batches_only" -eq 1 ] && exit 0
timed singles sh -c "ls -d $work/m* | xargs -P $jobs -I{} sh -c 'cd {} && exec $gshe --dumps none'"

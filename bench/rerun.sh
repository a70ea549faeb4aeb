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
# /usr/bin/time. The pairs are timed by bench/dump_writer.sh, once over
# earlier runs and once with --fresh; it prints the medians of each program's
# processor and wall seconds and peak RSS, and of the pair-by-pair ratios A / B.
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
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for mode in rerun fresh; do
  echo "== $mode"
  bash "$root/bench/dump_writer.sh" --runs "$reps" --cpus "$cpus" $([ "$mode" = fresh ] && echo --fresh) \
    --a "$a${options:+ $options}" --b "$b${options:+ $options}"
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

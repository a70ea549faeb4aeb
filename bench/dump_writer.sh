#!/usr/bin/env bash
# Two commands on the bundled one-year example, each in a folder of its own,
# pinned to the same processors and timed with /usr/bin/time in turn
# (A B A B ...), RUNS pairs: medians of processor (user + system) and wall
# seconds and of peak RSS, and the ratios A/B taken pair by pair (median).
# By default A is the program with its field dumps and B the same with
# --dumps none: what the dumps still cost the run now that a thread of their
# own writes them. Before the pairs each command runs once in its folder, so
# that every timed run writes over an earlier run's files (a rerun, as users
# and studies do); with --fresh each timed run gets a new copy of the example
# instead (made and removed outside the timing).
#
#   bash bench/dump_writer.sh [--runs N] [--cpus LIST] [--fresh] [--a 'CMD'] [--b 'CMD']
#
# CMD: a program and its options, split as the shell splits words (default
# A: 'build/gshe', B: 'build/gshe --dumps none'); LIST: taskset's processors
# (default 2,3: the dump writer's thread wants a processor of its own).
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
die() {
  echo "bench/dump_writer.sh: $*" >&2
  exit 1
}

runs=9
cpus=2,3
fresh=0
a="$root/build/gshe"
b="$root/build/gshe --dumps none"
while [ $# -gt 0 ]; do
  case $1 in
    --runs) [ $# -ge 2 ] || die "--runs needs a number"; runs=$2; shift ;;
    --cpus) [ $# -ge 2 ] || die "--cpus needs a list"; cpus=$2; shift ;;
    --fresh) fresh=1 ;;
    --a) [ $# -ge 2 ] || die "--a needs a command"; a=$2; shift ;;
    --b) [ $# -ge 2 ] || die "--b needs a command"; b=$2; shift ;;
    -h | --help) sed -n '2,18p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument '$1' (see --help)" ;;
  esac
  shift
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "--runs must be a positive whole number"
read -r -a cmd_a <<<"$a"
read -r -a cmd_b <<<"$b"
for cmd in "${cmd_a[0]}" "${cmd_b[0]}"; do [ -x "$cmd" ] || die "no program $cmd"; done

work=$(mktemp -d "${GSHE_BENCH_TMP:-${TMPDIR:-/tmp}}/gshe_dumps.XXXXXX")
trap 'rm -rf "$work"' EXIT
example="$root/examples/borehole_100m"
mkdir -p "$work/example"
cp "$example"/*.txt "$work/example/"

# Runs command side ($1: a or b) once in its folder, timed when $2 is 1.
run_side() {
  local side=$1 timed=$2
  local -n cmd=cmd_$side
  local dir="$work/$side"
  if [ "$fresh" = 1 ] || [ ! -d "$dir" ]; then
    rm -rf "$dir"
    cp -r "$work/example" "$dir"
    sync  # the earlier runs' dirty pages written out outside the timing
  fi
  if [ "$timed" = 1 ]; then
    (cd "$dir" && /usr/bin/time -f '%U %S %e %M' -o "$work/$side.time" taskset -c "$cpus" "${cmd[@]}")
  else
    (cd "$dir" && "${cmd[@]}")
  fi
}

run_side a 0
run_side b 0
for ((r = 0; r < runs; ++r)); do
  run_side a 1
  run_side b 1
  echo "$(cat "$work/a.time") $(cat "$work/b.time")" >>"$work/pairs.txt"
done
echo "A = $a"
echo "B = $b"
echo "pinned to processors $cpus; $([ "$fresh" = 1 ] && echo "each run in a fresh copy of the example" || echo "each run over its own earlier run")"
awk '
  function median(v, m,   i, j, x) {
    for (i = 2; i <= m; ++i) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; --j) v[j + 1] = v[j]; v[j + 1] = x }
    return (m % 2) ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
  }
  {
    ++n
    acpu[n] = $1 + $2; awall[n] = $3; arss[n] = $4; bcpu[n] = $5 + $6; bwall[n] = $7; brss[n] = $8
    rcpu[n] = acpu[n] / bcpu[n]; rwall[n] = awall[n] / bwall[n]
  }
  END {
    printf "A: %.3f s processor, %.3f s wall, peak RSS %d KiB (medians of %d)\n", median(acpu, n), median(awall, n), median(arss, n), n
    printf "B: %.3f s processor, %.3f s wall, peak RSS %d KiB\n", median(bcpu, n), median(bwall, n), median(brss, n)
    printf "A/B pair by pair (median): processor %.3f, wall %.3f\n", median(rcpu, n), median(rwall, n)
  }' "$work/pairs.txt"

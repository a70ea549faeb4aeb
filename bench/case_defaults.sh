#!/usr/bin/env bash
# The case builder's run options against the program's defaults: each bundled
# example is made again with `gshe_case.py new` from CSVs of its own hourly
# files, once with the builder's run_options.txt (the heat pump within its
# step, double precision, dumps for the run's length) and once with
# --program-defaults (no run_options.txt), and run by tools/run_example.sh.
# Prints, for each: the extremes of the exiting temperature, the wall time of
# the run and the bytes of its folder.
#
#   bash bench/case_defaults.sh [--build-dir DIR]
#
# The folders go under $GSHE_BENCH_TMP (default $TMPDIR or /tmp) and are
# deleted afterwards.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build
[ "${1-}" = "--build-dir" ] && build=$2
gshe=$build/gshe
[ -x "$gshe" ] || { echo "bench/case_defaults.sh: no program at $gshe (make build)" >&2; exit 1; }
tmp=$(mktemp -d "${GSHE_BENCH_TMP:-${TMPDIR:-/tmp}}/case_defaults.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

printf '%-20s %-18s %10s %10s %9s %10s\n' case options exit_min exit_max wall_s folder_MB
for example in borehole_100m office_cooling_10y; do
  src=$root/examples/$example
  years=$(awk 'NR == 2 { print int($1 / 8760) }' "$src/input_gshe.txt")
  paste -d, "$src/input_building_heat_loads.txt" | cut -d' ' -f1 | sed '1i load' >"$tmp/$example-loads.csv"
  paste -d, "$src/insidedrybulb.txt" "$src/insidehumidity.txt" | sed '1i dry_bulb,humidity_ratio' >"$tmp/$example-indoor.csv"
  for kind in builder program; do
    case_dir=$tmp/$example-$kind
    extra=()
    [ "$kind" = program ] && extra=(--program-defaults)
    /usr/bin/python3 "$root/tools/gshe_case.py" new "$case_dir" --from "$src" --years "$years" \
      --loads "$tmp/$example-loads.csv" --indoor "$tmp/$example-indoor.csv" "${extra[@]}" 2>/dev/null
    mkdir -p "$tmp/runs-$example-$kind"
    start=$EPOCHREALTIME
    GSHE_RUNS_DIR=$tmp/runs-$example-$kind bash "$root/tools/run_example.sh" "$gshe" "$case_dir" >/dev/null
    end=$EPOCHREALTIME
    run=$(ls -d "$tmp/runs-$example-$kind"/*/)
    read -r low high < <(awk '{ v = $1 + 0; if (NR == 1 || v < lo) lo = v; if (NR == 1 || v > hi) hi = v }
                              END { printf "%.3f %.3f\n", lo, hi }' "$run/exiting_fluid_temp.txt")
    options=$( [ "$kind" = builder ] && echo "run_options.txt" || echo "program defaults")
    printf '%-20s %-18s %10s %10s %9.2f %10.1f\n' "$example" "$options" "$low" "$high" \
      "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$(du -sb "$run" | awk '{ print $1 / 1e6 }')"
  done
done

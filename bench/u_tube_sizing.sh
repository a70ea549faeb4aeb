#!/usr/bin/env bash
# The bundled example's year of loads in three boreholes: the centred pipe, a
# single U-tube and a double U-tube in parallel, each made by `gshe_case.py
# new` (the builder's run options: the heat pump within its step, double
# precision) in a 103 mm borehole with 1" SDR-11 pipes (33.4 mm, 3.04 mm
# wall), grout 1.5 and ground 2 W/(m K), water at 15 C, 0.469 L/s; the
# U-tube's legs 50 mm apart, the double U-tube's on a 60 mm circle. Each is
# sized on depth by `gshe_sweep.py size --years 1` to the limits given
# (default -2,35 C). Prints, for each: R_b and R_b* as `show` gives them and
# the sized depth.
#
#   bash bench/u_tube_sizing.sh [--build-dir DIR] [--limits LO,HI] [--jobs N]
#
# The folders go under $GSHE_BENCH_TMP (default $TMPDIR or /tmp) and are
# deleted afterwards.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build
limits=-2,35
jobs=6
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$2; shift 2 ;;
    --limits) limits=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) echo "bench/u_tube_sizing.sh: unknown option $1" >&2; exit 1 ;;
  esac
done
gshe=$build/gshe
[ -x "$gshe" ] || { echo "bench/u_tube_sizing.sh: no program at $gshe (make build)" >&2; exit 1; }
tmp=$(mktemp -d "${GSHE_BENCH_TMP:-${TMPDIR:-/tmp}}/u_tube_sizing.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

src=$root/examples/borehole_100m
cut -d' ' -f1 "$src/input_building_heat_loads.txt" | sed '1i load' >"$tmp/loads.csv"
paste -d, "$src/insidedrybulb.txt" "$src/insidehumidity.txt" | sed '1i dry_bulb,humidity_ratio' >"$tmp/indoor.csv"
geometry=(--borehole-diameter 0.103 --pipe-diameter 0.0334 --pipe-wall 0.00304
          --grout-conductivity 1.5 --ground-conductivity 2 --fluid water --fluid-temperature 15 --flow 0.469)

echo "limits of the exiting fluid temperature: $limits C, one year"
printf '%-18s %s\n' borehole "show's resistances, then the sized depth"
for kind in centred single-u double-u-parallel; do
  spacing=()
  [ "$kind" = single-u ] && spacing=(--shank-spacing 0.05)
  [ "$kind" = double-u-parallel ] && spacing=(--shank-spacing 0.06)
  case_dir=$tmp/$kind
  /usr/bin/python3 "$root/tools/gshe_case.py" new "$case_dir" --from "$src" --years 1 \
    --loads "$tmp/loads.csv" --indoor "$tmp/indoor.csv" --borehole "$kind" "${geometry[@]}" "${spacing[@]}" \
    >/dev/null 2>&1
  echo "== $kind"
  /usr/bin/python3 "$root/tools/gshe_case.py" show "$case_dir" | grep -i 'R_b' || true
  GSHE=$gshe /usr/bin/python3 "$root/tools/gshe_sweep.py" size "$case_dir" "$tmp/sized-$kind" --years 1 \
    --limits="$limits" --jobs "$jobs" 2>&1 | tail -n 6
done

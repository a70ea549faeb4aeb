#!/usr/bin/env bash
# Studies at full speed: what a parameter study, a sizing and a long run cost
# with and without field dumps.
#
#   bash bench/study.sh [--quick] [--build-dir DIR] [--jobs N]
#
#   (a) a 30-run one-year study of the bundled example (lengths 60, 65, ...,
#       205 m) with `gshe_sweep.py run --dumps none` on N cores (default: all
#       this process may use), 3 times: the median wall time against 30 x the
#       single-run time / N (the single run: median of 5 runs of `gshe --dumps
#       none` alone), target within 1.2 x, as the tool runs it (batches of
#       folders of one grid), with --batch-size 1 (each folder alone) and as
#       four full batches (--jobs 4), the three interleaved; the median of the single runs' own wall times within
#       the study; bytes written per run;
#   (b) `gshe_sweep.py size` of the example's length for 10 years to 1 m on N
#       cores, its far field widened to 36 m (ten years' drift shows there),
#       limits -2 ... 35 C: wall time, rounds, runs (aim: under a minute),
#       then the same with --batch-size 1 (a run a slot);
#   (c) the 25-year run (nt = 219000) with --dumps none and with --dumps all:
#       wall time and bytes written. Skipped with --quick.
# Every folder goes under $GSHE_BENCH_TMP (default $TMPDIR or /tmp) and is
# deleted afterwards. The load average is printed before and after each part:
# the machine may be shared.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
die() {
  echo "bench/study.sh: $*" >&2
  exit 1
}

build="$root/build"
quick=0
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --build-dir) [ $# -ge 2 ] || die "--build-dir needs a folder"; build=$2; shift ;;
    --jobs) [ $# -ge 2 ] || die "--jobs needs a number"; jobs=$2; shift ;;
    -h | --help) sed -n '2,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument '$1' (see --help)" ;;
  esac
  shift
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || die "--jobs must be a positive whole number"

if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "configuring a release tree in $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j 8 --target gshe >/dev/null || die "the build in $build failed"
gshe="$build/gshe"
python=/usr/bin/python3
sweep="$root/tools/gshe_sweep.py"
example="$root/examples/borehole_100m"
inputs=(input_gshe.txt input_building_heat_loads.txt insidehumidity.txt insidedrybulb.txt)
# shellcheck source=tools/gshe_tables.sh
source "$root/tools/gshe_tables.sh"
list=$(result_files "$gshe") || die "$gshe --list-results failed"
mapfile -t results <<<"$list"

tmp_base=${GSHE_BENCH_TMP:-${TMPDIR:-/tmp}}
work=$(mktemp -d "$tmp_base/gshe_study.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { echo "${EPOCHREALTIME/,/.}"; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
load() { echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Bytes of the result files in folder $1.
result_bytes() { (cd "$1" && cat "${results[@]}" | wc -c); }
# A copy of the example in folder $1 with nt = $2.
example_with_steps() {
  mkdir -p "$1"
  for f in "${inputs[@]}"; do cp "$example/$f" "$1/$f"; done
  awk -v nt="$2" 'NR == 2 { sub(/^[ \t]*[^ \t]+/, nt) } { print }' "$example/input_gshe.txt" >"$1/input_gshe.txt"
}

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "machine: $(nproc) processors, ${cpu:-unknown CPU}; $jobs used; $(load)"
echo "folders in $tmp_base ($(df -P "$tmp_base" | awk 'NR == 2 { print $1 }'))"
echo

# --- (a) a 30-run one-year study ---------------------------------------------
example_with_steps "$work/single" 8760
for k in 1 2 3 4 5; do
  start=$(now)
  (cd "$work/single" && "$gshe" --dumps none)
  since "$start"
  echo
done >"$work/single_times.txt"
single=$(median <"$work/single_times.txt")
single_bytes=$(result_bytes "$work/single")
{
  echo "z_length"
  for k in $(seq 0 29); do echo $((60 + 5 * k)); done
} >"$work/lengths.csv"
echo "(a) 30 one-year runs, --dumps none, $jobs at once, 3 times each way, interleaved ($(load))"
for k in 1 2 3; do
  for way in batches singles full; do
    rm -rf "$work/study"
    "$python" "$sweep" plan "$example" "$work/lengths.csv" "$work/study" 2>/dev/null
    size=8 slots=$jobs
    [ "$way" = singles ] && size=1
    [ "$way" = full ] && slots=4  # four batches of seven or eight
    start=$(now)
    "$python" "$sweep" run "$work/study" --gshe "$gshe" --jobs "$slots" --dumps none --batch-size "$size" \
      >"$work/study_run.txt" 2>&1 || { cat "$work/study_run.txt" >&2; die "the study failed"; }
    since "$start" >>"$work/${way}_times.txt"
    echo >>"$work/${way}_times.txt"
    if [ "$way" = batches ]; then
      batches=$(sed -n 's/.* runs as \([0-9]*\) batches of \([0-9 to]*\) .*/\1 batches of \2/p' "$work/study_run.txt")
    else
      sed -n 's/.*"wall_time_s": \([0-9.]*\).*/\1/p' "$work"/study/run-*/run_status.json >>"$work/run_times.txt"
    fi
  done
done
wall=$(median <"$work/batches_times.txt")
wall_singles=$(median <"$work/singles_times.txt")
wall_full=$(median <"$work/full_times.txt")
in_study=$(median <"$work/run_times.txt")
per_run=$(result_bytes "$work/study/run-0001")
awk -v wall="$wall" -v wall1="$wall_singles" -v single="$single" -v jobs="$jobs" -v bytes="$per_run" \
  -v all="$single_bytes" -v walls="$(tr '\n' ' ' <"$work/batches_times.txt")" \
  -v walls1="$(tr '\n' ' ' <"$work/singles_times.txt")" -v in_study="$in_study" -v batches="${batches:-?}" \
  -v wall8="$wall_full" -v walls8="$(tr '\n' ' ' <"$work/full_times.txt")" 'BEGIN {
  ideal = 30 * single / jobs
  printf "  single run alone: %.3f s (median of 5), %d bytes written\n", single, all
  printf "  30 x single / %d = %.3f s\n", jobs, ideal
  printf "  study as batches (%s): %.3f s (median of %s s); ratio %.2f (target <= 1.2: %s)\n",
         batches, wall, walls, wall / ideal, (wall / ideal <= 1.2 ? "met" : "MISSED")
  printf "  study of single runs (--batch-size 1): %.3f s (median of %s s); ratio %.2f\n", wall1, walls1, wall1 / ideal
  printf "  study as 4 full batches (--jobs 4):   %.3f s (median of %s s); ratio %.2f\n", wall8, walls8, wall8 / ideal
  printf "  one single run within the study: %.3f s (median of 90), %.2f x the run alone\n", in_study, in_study / single
  printf "  bytes per run:    %d (%.2f MB)\n", bytes, bytes / 1e6
}'
echo "  after: $(load)"
rm -rf "$work/study" "$work/single"
echo

# --- (b) sizing the length for 10 years --------------------------------------
# The example with its far field where ten years' drift shows (the fix `size`
# names for the example's 5 m): 36 m, its earth volume next to the borehole kept.
ten_years=$work/ten_years
mkdir -p "$ten_years"
cp "$example"/*.txt "$ten_years/"
"$python" "$root/tools/gshe_case.py" set "$ten_years" earth_thickness=36 n_cv_earth=54 2>/dev/null
echo "(b) size z_length, 10 years, far field at 36 m, limits -2 ... 35 C, to 1 m, $jobs at once ($(load))"
start=$(now)
"$python" "$sweep" size "$ten_years" "$work/sized" --years 10 --limits -2,35 --resolution 1 --gshe "$gshe" \
  --jobs "$jobs" >"$work/size_out.txt" 2>"$work/size_err.txt" ||
  { cat "$work/size_out.txt" "$work/size_err.txt" >&2; die "the sizing failed"; }
wall=$(since "$start")
rounds=$(grep -c '^gshe_sweep: [0-9]* runs of ' "$work/size_err.txt")
runs=$(($(wc -l <"$work/sized/plan.csv") - 1))
echo "  wall time $wall s, $rounds rounds, $runs runs (aim: under 60 s)"
rm -rf "$work/sized1"
start=$(now)
"$python" "$sweep" size "$ten_years" "$work/sized1" --years 10 --limits -2,35 --resolution 1 --gshe "$gshe" \
  --jobs "$jobs" --batch-size 1 >/dev/null 2>"$work/size1_err.txt" || { cat "$work/size1_err.txt" >&2; die "the sizing failed"; }
wall1=$(since "$start")
echo "  with --batch-size 1 (a run a slot): $wall1 s, $(grep -c '^gshe_sweep: [0-9]* runs of ' "$work/size1_err.txt") rounds"
rm -rf "$work/sized1"
grep -v '^\[' "$work/size_out.txt" | sed 's/^/  /'
echo "  after: $(load)"
rm -rf "$work/sized"
echo

# --- (c) 25 years with and without dumps ---------------------------------------
if [ "$quick" -eq 1 ]; then
  echo "(c) 25 years: skipped (--quick)"
  exit 0
fi
need=$((219000 * 14000 + (1 << 30)))
avail=$(df -P -B1 "$tmp_base" | awk 'NR == 2 { print $4 }')
if [ "$avail" -lt "$need" ]; then
  echo "(c) 25 years: skipped, $tmp_base has $((avail >> 20)) MiB free and the run needs about $((need >> 20)) MiB"
  exit 0
fi
echo "(c) 25 years of hourly steps (219000), one run each ($(load))"
for schedule in none all; do
  example_with_steps "$work/long_$schedule" 219000
  start=$(now)
  (cd "$work/long_$schedule" && "$gshe" --dumps "$schedule")
  wall=$(since "$start")
  bytes=$(result_bytes "$work/long_$schedule")
  awk -v s="$schedule" -v w="$wall" -v b="$bytes" 'BEGIN { printf "  --dumps %-4s  %7.2f s  %12.0f bytes (%.1f MB)\n", s, w, b, b / 1e6 }'
  rm -rf "$work/long_$schedule"
done
echo "  after: $(load)"

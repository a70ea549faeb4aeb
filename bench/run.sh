#!/usr/bin/env bash
# Whole-run benchmark of gshe on the bundled example.
#
#   bash bench/run.sh [--quick] [--reps N] [--build-dir DIR] [--jobs N]
#
# Builds the release tree if needed (default build/), checks that the optimised
# and the -O0 program write the same results (bench/compare_O0.sh), then times
#   (a) the one-year example (examples/borehole_100m), N repetitions (default 5),
#       medians reported;
#   (b) a 25-year hourly variant of it (nt = 219000, about 3 GB of contour
#       dumps), once; skipped with --quick.
# Every run goes to a fresh folder under $GSHE_BENCH_TMP (default $TMPDIR or
# /tmp), which is deleted afterwards. For each run it prints wall and CPU
# seconds, steps per second, sweep pairs per step, bytes written, the shares of
# solver, the step loop's records, writing (the dump writer's thread included) and the rest, and the peak
# RSS; then the baseline of the unavoidable parts: the solver time plus the
# time dd takes to write the same number of bytes with 1 MiB writes into the
# same folder, and the ratio whole run / baseline (target <= 1.25).
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
die() {
  echo "bench/run.sh: $*" >&2
  exit 1
}

build="$root/build"
reps=5
jobs=4
quick=0
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --reps) [ $# -ge 2 ] || die "--reps needs a number"; reps=$2; shift ;;
    --build-dir) [ $# -ge 2 ] || die "--build-dir needs a folder"; build=$2; shift ;;
    --jobs) [ $# -ge 2 ] || die "--jobs needs a number"; jobs=$2; shift ;;
    -h | --help) sed -n '2,18p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument '$1' (see --help)" ;;
  esac
  shift
done
[[ "$reps" =~ ^[1-9][0-9]*$ ]] || die "--reps must be a positive whole number"
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || die "--jobs must be a positive whole number"

target_ratio=1.25
years=25
long_steps=$((years * 8760))
example="$root/examples/borehole_100m"
inputs=(input_gshe.txt input_building_heat_loads.txt insidehumidity.txt insidedrybulb.txt)

# --- build ------------------------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "configuring a release tree in $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$build_type" = Release ] || echo "WARNING: $build is a '$build_type' tree, not Release: figures are not comparable"
cmake --build "$build" -j "$jobs" --target gshe gshe_stats gshe_O0 >/dev/null || die "the build in $build failed"
stats_tool="$build/gshe_stats"
# shellcheck source=tools/gshe_tables.sh
source "$root/tools/gshe_tables.sh"
list=$(result_files "$build/gshe") || die "$build/gshe --list-results failed"
mapfile -t results <<<"$list"

# --- machine ----------------------------------------------------------------
tmp_base=${GSHE_BENCH_TMP:-${TMPDIR:-/tmp}}
[ -d "$tmp_base" ] || die "no folder $tmp_base for the run folders"
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "machine: $(nproc) processors, ${cpu:-unknown CPU}; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "run folders in $tmp_base ($(df -P "$tmp_base" | awk 'NR == 2 { print $1 }'))"
echo

# --- results of the optimised build against -O0 -------------------------------
bash "$root/bench/compare_O0.sh" "$build/gshe" "$build/gshe_O0" 48
echo

# --- helpers ----------------------------------------------------------------
now() { echo "${EPOCHREALTIME/,/.}"; }

# Seconds dd takes to write $2 bytes in 1 MiB writes to a new file in folder $1.
dd_seconds() {
  local file="$1/dd_baseline.bin" start end
  rm -f "$file"
  start=$(now)
  dd if=/dev/zero of="$file" bs=1M iflag=count_bytes count="$2" status=none
  end=$(now)
  rm -f "$file"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

# One run of the example with nt = $1 in a fresh folder: the "key value"
# lines of gshe_stats plus dd_seconds. The folder is deleted afterwards, the
# result files before dd runs.
one_run() {
  local steps=$1 dir status=0
  dir=$(mktemp -d "$tmp_base/gshe_bench.XXXXXX")
  for f in "${inputs[@]}"; do cp "$example/$f" "$dir/$f"; done
  awk -v nt="$steps" 'NR == 2 { sub(/^[ \t]*[^ \t]+/, nt) } { print }' "$example/input_gshe.txt" >"$dir/input_gshe.txt"
  "$stats_tool" "$dir" >"$dir/stats.txt" 2>"$dir/stderr.txt" || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$dir/stderr.txt" >&2
    rm -rf "$dir"
    die "the run of $steps steps failed with status $status"
  fi
  local bytes
  bytes=$(awk '$1 == "bytes_written" { print $2 }' "$dir/stats.txt")
  cat "$dir/stats.txt"
  (cd "$dir" && rm -f "${results[@]}")
  echo "dd_seconds $(dd_seconds "$dir" "$bytes")"
  rm -rf "$dir"
}

# Reads the output of several one_run calls on stdin and prints the report:
# the median of every figure over the repetitions.
report() {
  awk -v title="$1" -v target="$target_ratio" '
    function median(key,   n, i, j, t, v) {
      n = count[key]
      for (i = 1; i <= n; i++) v[i] = value[key, i]
      for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    function add(key, x) { value[key, ++count[key]] = x }
    {
      add($1, $2)
      if ($1 == "dd_seconds") {  # the last line of a run: its derived figures
        i = count["dd_seconds"]
        w = value["wall_seconds", i]; s = value["solver_seconds", i]
        r = value["records_seconds", i]; wr = value["write_seconds", i]
        add("other_seconds", w - s - r)
        add("baseline_seconds", s + $2)
        add("ratio", w / (s + $2))
        add("steps_per_second", value["steps", i] / w)
        add("pairs_per_step", value["sweep_pairs", i] / value["steps", i])
      }
    }
    END {
      n = count["dd_seconds"]
      wall = median("wall_seconds")
      printf "%s: %d steps, %s\n", title, median("steps"), (n > 1 ? "median of " n " runs" : "one run")
      printf "  wall %.3f s, CPU %.3f s, %.0f steps/s\n", wall, median("cpu_seconds"), median("steps_per_second")
      printf "  sweep pairs per step %.3f (at most %d in a step)\n", median("pairs_per_step"), median("max_sweep_pairs")
      b = median("bytes_written")
      printf "  bytes written %.0f (%.1f MiB)\n", b, b / 1048576
      printf "  solver     %7.3f s  %5.1f %%\n", median("solver_seconds"), 100 * median("solver_seconds") / wall
      printf "  records    %7.3f s  %5.1f %%  (the step loop'"'"'s: rendered and stored, the dumps handed over)\n",
             median("records_seconds"), 100 * median("records_seconds") / wall
      printf "  writing    %7.3f s  %5.1f %%  (write calls of every file, the dump writer'"'"'s on its thread)\n",
             median("write_seconds"), 100 * median("write_seconds") / wall
      printf "  dump ring  %d slots used, %d hand-overs found it full\n", median("dump_slots_used"), median("dump_full_waits")
      printf "  other      %7.3f s  %5.1f %%  (inputs, set-up, wall heat flux, heat pump, closing the files)\n", median("other_seconds"),
             100 * median("other_seconds") / wall
      printf "  peak RSS   %.0f KiB\n", median("peak_rss_kib")
      ratio = median("ratio")
      printf "  baseline   %7.3f s  = solver + dd of the same bytes (%.3f s)\n", median("baseline_seconds"),
             median("dd_seconds")
      printf "  whole run / baseline %.3f (target <= %.2f: %s)\n", ratio, target, (ratio <= target ? "met" : "MISSED")
    }'
}

# --- (a) the one-year example ----------------------------------------------
for ((k = 1; k <= reps; k++)); do one_run 8760; done | report "one year"

# --- (b) 25 years of hourly steps -------------------------------------------
if [ "$quick" -eq 1 ]; then
  echo
  echo "$years years: skipped (--quick)"
  exit 0
fi
echo
# About 13.5 kB of contour dump and 250 bytes of other records per step (the
# results are deleted before dd writes as much again), plus 1 GiB to spare.
need=$((long_steps * 14000 + (1 << 30)))
avail=$(df -P -B1 "$tmp_base" | awk 'NR == 2 { print $4 }')
if [ "$avail" -lt "$need" ]; then
  echo "$years years: skipped, $tmp_base has $((avail >> 20)) MiB free and the run needs about $((need >> 20)) MiB"
  exit 0
fi
one_run "$long_steps" | report "$years years"

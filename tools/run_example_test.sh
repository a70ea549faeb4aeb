#!/usr/bin/env bash
# Checks tools/run_example.sh against stand-in programs that write small
# hand-made result files (CR LF records, as the program writes them), in a
# temporary folder. Expected figures are worked out by hand in the comments.
#   bash tools/run_example_test.sh
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export GSHE_RUNS_DIR="$tmp/runs"
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect NAME OUTPUT TEXT...: every TEXT occurs as a line fragment of OUTPUT.
expect() {
  local name=$1 out=$2
  shift 2
  for want in "$@"; do
    grep -qF -- "$want" <<<"$out" || fail "$name: no '$want' in:
$out"
  done
}

# An example folder: dt on the first record (with a description, as in the
# bundled case), and an hourly load file of 8760 lines that is zero except for
# the hours given as HOUR=LOAD.
make_example() {
  local dir=$1 dt=$2
  shift 2
  mkdir -p "$dir"
  printf '%s      dt: time step, s\r\n8760      nt: steps\r\n' "$dt" >"$dir/input_gshe.txt"
  awk -v given="$*" 'BEGIN {
    n = split(given, pairs, " ")
    for (i = 1; i <= n; i++) { split(pairs[i], kv, "="); load[kv[1]] = kv[2] }
    for (h = 1; h <= 8760; h++) print ((h in load) ? load[h] : "0.0")
  }' >"$dir/input_building_heat_loads.txt"
  for f in insidehumidity.txt insidedrybulb.txt; do
    awk 'BEGIN { for (h = 1; h <= 8760; h++) print "0.008" }' >"$dir/$f"
  done
}

# A stand-in program: writes each result file from the lines given (CR LF).
make_program() {
  local path=$1 exits=$2 cops=$3 rates=$4
  cat >"$path" <<EOF
#!/usr/bin/env bash
set -e
[ "\${1-}" = --list-results ] && exec cat "$here/tables/result_files.tsv"
[ "\${1-}" = --list-records ] && exec cat "$here/tables/records.tsv"
[ "\${1-}" = --help ] && { echo "  --help          print this text and exit"; exit 0; }
[ -f input_gshe.txt ] || { echo "not started in a run folder" >&2; exit 9; }
crlf() { for v in "\$@"; do printf '%s\r\n' "\$v"; done; }
crlf $exits >exiting_fluid_temp.txt
crlf $cops >hourly_cop.txt
crlf $rates >total_pipe_energy.txt
crlf " Date: 20240101    Time of day: 120000.000" "   " " Computer run time =    0.5000000  seconds" >positions.txt
: >temp_contour_plots.txt
: >temp_line_plots.txt
EOF
  chmod +x "$path"
}

# 1. One-hour steps. Hourly loads 1000, -2000, 0, 500, -300, 0 W in hours 1-6.
#    Exit temperatures 10.5 11 9 12.5 8 11: min 8, max 12.5, mean 62/6 = 10.333.
#    Heating steps 1 and 4 (COP 4 and 3): mean 3.5, load-weighted
#    1500 / (1000/4 + 500/3) = 3.6, 1.5 kWh served. Cooling steps 2 (COP 5,
#    2 kWh served) and 5 (COP -1, out of range: 0.3 kWh unmet): mean 5 over
#    one step. Zero-load steps 3 and 6 (COP 30).
#    Heat rates 1000, -2000.5, 0, 360, -1234.5, 0 W for one hour each:
#    -1.875 kWh, of it 1.36 from the ground and -3.235 to the ground.
make_example "$tmp/ex_hourly" 3600.0 1=1000.0 2=-2000.0 4=500.0 5=-300.0
make_program "$tmp/prog_hourly" \
  "'          10.500000000' '          11.000000000' '           9.000000000' '          12.500000000' '           8.000000000' '          11.000000000'" \
  "'           4.000000000' '           5.000000000' '          30.000000000' '           3.000000000' '          -1.000000000' '          30.000000000'" \
  "'   1.0000000E+03' '  -2.0005000E+03' '   0.0000000' '   3.6000000E+02' '  -1.2345000E+03' '   0.0000000'"
out=$(bash "$here/run_example.sh" "$tmp/prog_hourly" "$tmp/ex_hourly" 2>&1) || fail "hourly: exit status $?"
expect hourly "$out" \
  "steps                        6 (dt 3600 s, 8760 steps per year)" \
  "exiting fluid temperature    min 8.000  max 12.500  mean 10.333 C" \
  "heating steps                2, mean COP 3.500 (load-weighted 3.600); served 1.500 kWh" \
  "cooling steps                2, mean COP 5.000 (load-weighted 5.000); served 2.000 kWh" \
  "unmet cooling                1 steps, 0.300 kWh (entering fluid above 43.33 C" \
  "zero-load steps              2" \
  "total_pipe_energy, year 1    -1.875 kWh (ground to fluid 1.360, fluid to ground -3.235)" \
  "program: Computer run time =    0.5000000  seconds" \
  "wall time"
grep -q WARNING <<<"$out" && fail "hourly: unexpected warning: $out"
run=$(sed -n 's/^results in //p' <<<"$out")
{ [ -d "$run" ] && [ "${run#"$GSHE_RUNS_DIR"/ex_hourly-}" != "$run" ]; } || fail "hourly: run folder '$run'"
cmp -s "$run/input_building_heat_loads.txt" "$tmp/ex_hourly/input_building_heat_loads.txt" ||
  fail "hourly: inputs not copied"
[ ! -e "$tmp/ex_hourly/exiting_fluid_temp.txt" ] || fail "hourly: the program ran inside the example folder"
{ [ ! -e "$run/gshe_stdout.txt" ] && [ ! -e "$run/gshe_stderr.txt" ]; } || fail "hourly: empty console files kept"

# A second run in the same second gets its own folder.
out2=$(bash "$here/run_example.sh" "$tmp/prog_hourly" "$tmp/ex_hourly" 2>&1) || fail "rerun: exit status $?"
run2=$(sed -n 's/^results in //p' <<<"$out2")
{ [ -n "$run2" ] && [ "$run2" != "$run" ]; } || fail "rerun: folder '$run2' reused"

# 2. Steps of 4380 hours: 2 steps per year. Step 1 sums hours 1-4380
#    (100 - 300 = -200: cooling although hour 1 alone heats), step 2 hours
#    4381-8760 (50: heating), step 3 is step 1 of the second year (cooling).
#    COPs 4, 3, 6: cooling mean (4 + 6) / 2 = 5, load-weighted
#    400 / (200/4 + 200/6) = 4.8; heating 3. Each hour's load lasts an hour:
#    heating 50 Wh, cooling 2 x 200 Wh served, none unmet.
#    Rates 10, 20, 30 W over 4380 h: year 1 (steps 1-2) 131.4 kWh, year 2 131.4.
make_example "$tmp/ex_long" 15768000 1=100 2=-300 4381=50
make_program "$tmp/prog_long" "5.0 6.0 7.0" "4.0 3.0 6.0" "10 20 30"
out=$(bash "$here/run_example.sh" "$tmp/prog_long" "$tmp/ex_long" 2>&1) || fail "long steps: exit status $?"
expect "long steps" "$out" \
  "steps                        3 (dt 15768000 s, 2 steps per year)" \
  "heating steps                1, mean COP 3.000 (load-weighted 3.000); served 0.050 kWh" \
  "cooling steps                2, mean COP 5.000 (load-weighted 4.800); served 0.400 kWh" \
  "unmet cooling                0 steps, 0.000 kWh" \
  "zero-load steps              0" \
  "total_pipe_energy, year 1    131.400 kWh" \
  "total_pipe_energy, year 2    131.400 kWh"

# 3. Record counts that disagree, and a record of asterisks, are reported.
make_program "$tmp/prog_short" "'********************' 6.0" "4.0" "10 20"
out=$(bash "$here/run_example.sh" "$tmp/prog_short" "$tmp/ex_long" 2>&1) || fail "short: exit status $?"
expect short "$out" "WARNING: record counts differ" "WARNING: 1 exiting-temperature records are not numbers"

# 4. A failing program: its message is shown and its exit status passed on.
cat >"$tmp/prog_fail" <<'EOF'
#!/usr/bin/env bash
echo "gshe: channel 1 (input_gshe.txt): record 34: end of file" >&2
exit 3
EOF
chmod +x "$tmp/prog_fail"
status=0
out=$(bash "$here/run_example.sh" "$tmp/prog_fail" "$tmp/ex_hourly" 2>&1) || status=$?
[ "$status" -eq 3 ] || fail "failing program: exit status $status, expected 3"
expect "failing program" "$out" "exit status 3" "gshe: channel 1 (input_gshe.txt): record 34: end of file"

# 5. No program, or no such example: refused before anything runs.
status=0
out=$(bash "$here/run_example.sh" "$tmp/nothing_here" 2>&1) || status=$?
[ "$status" -ne 0 ] || fail "missing program accepted"
status=0
out=$(bash "$here/run_example.sh" "$tmp/prog_hourly" no_such_example 2>&1) || status=$?
[ "$status" -ne 0 ] || fail "missing example accepted"

# 6. The far field against the run's thermal penetration: the bundled case's
#    7.5 m suit its one year (1.3 x sqrt(alpha t) = 1.3 x 5.64 = 7.3 m), not
#    ten years of half-year steps (2 x sqrt(alpha t) = 2 x 17.85 = 35.7 m).
mkdir -p "$tmp/ex_far"
cp "$here/../examples/borehole_100m/"* "$tmp/ex_far/"
out=$(bash "$here/run_example.sh" "$tmp/prog_long" "$tmp/ex_far" 2>&1) || fail "far field, one year: exit status $?"
expect "far field, one year" "$out" "thermal penetration          sqrt(alpha t) 5.64 m over 1 year; far field at 7.5 m"
grep -q "WARNING: the far field" <<<"$out" && fail "far field, one year: unexpected warning: $out"
sed -i -e '1s/^3600.0 /15768000/' -e '2s/^8760/20  /' "$tmp/ex_far/input_gshe.txt"
out=$(bash "$here/run_example.sh" "$tmp/prog_long" "$tmp/ex_far" 2>&1) || fail "far field, ten years: exit status $?"
expect "far field, ten years" "$out" "sqrt(alpha t) 17.85 m over 10 years" \
  "WARNING: the far field (earth_thickness 7.5 m) is nearer than 2 x sqrt(alpha t) = 35.7 m"

# 6b. The energy imbalance, from energy_balance.txt when the program offers --energy-balance (the
#    wrapper asks for it). Fluid terms 1500 and -500 W: 2000 W h of the loop's heat. Imbalances
#    -8 and -2 W: -10 W h, -0.5 % (no warning); -40 and -20 W: -3 % lost (a warning); 40 and 20 W:
#    3 % made (a warning of a source). Without the option: "not known".
sed -e 's/^\[ "\${1-}" = --help \].*/[ "${1-}" = --help ] \&\& { echo "  --energy-balance  also write it"; exit 0; }/' \
  "$tmp/prog_hourly" >"$tmp/prog_balance"
printf '[ "$*" = --energy-balance ] && sed "s/$/\\r/" "%s" >energy_balance.txt\n' "$tmp/balance.txt" >>"$tmp/prog_balance"
chmod +x "$tmp/prog_balance"
for case in "-8 -2|-0.5 %|" "-40 -20|-3 %|WARNING: 3 % of the loop's heat was lost in the arithmetic" \
  "40 20|3 %|WARNING: 3 % of the loop's heat was made by the arithmetic"; do
  IFS='|' read -r imbalances share warning <<<"$case"
  read -r b1 b2 <<<"$imbalances"
  printf '%s\n%s\n' \
    "  0.00000000E+00  1.50000000E+03  0.00000000E+00  0.00000000E+00  $(printf '%15.8E' "$b1")  1.00000000E+06  1.00000000E+03" \
    "  0.00000000E+00 -5.00000000E+02  0.00000000E+00  0.00000000E+00  $(printf '%15.8E' "$b2")  1.00000000E+06  1.00000000E+03" \
    >"$tmp/balance.txt"
  out=$(bash "$here/run_example.sh" "$tmp/prog_balance" "$tmp/ex_hourly" 2>&1) || fail "balance: exit status $?: $out"
  # the result files the summary lists hold the one written on request
  expect "balance $imbalances" "$out" "running $tmp/prog_balance --energy-balance" "$share of the loop's 2.0 kWh" \
    "    energy_balance.txt         "
  if [ -n "$warning" ]; then
    expect "balance $imbalances" "$out" "$warning"
  else
    grep -q "WARNING" <<<"$out" && fail "balance $imbalances: unexpected warning: $out"
  fi
done
out=$(bash "$here/run_example.sh" "$tmp/prog_hourly" "$tmp/ex_hourly" 2>&1) || fail "no balance: exit status $?"
expect "no balance" "$out" "energy imbalance             not known: the run wrote no energy_balance.txt"
grep -q "    energy_balance.txt" <<<"$out" && fail "no balance: energy_balance.txt listed: $out"

# 7. Run options of the case: passed on when the program lists them, else left out with a note.
printf -- '--dumps every=730  # monthly\n' >"$tmp/ex_hourly/run_options.txt"
out=$(bash "$here/run_example.sh" "$tmp/prog_hourly" "$tmp/ex_hourly" 2>&1) || fail "options lacking: exit status $?"
expect "options lacking" "$out" "note: the case asks for --dumps (run_options.txt), which this program lacks"
sed -e 's/^\[ "\${1-}" = --help \].*/[ "${1-}" = --help ] \&\& { echo "  --dumps         SCHEDULE"; exit 0; }\necho "$*" >args.txt/' \
  "$tmp/prog_hourly" >"$tmp/prog_options"
chmod +x "$tmp/prog_options"
out=$(bash "$here/run_example.sh" "$tmp/prog_options" "$tmp/ex_hourly" 2>&1) || fail "options: exit status $?"
run=$(sed -n 's/^results in //p' <<<"$out")
[ "$(cat "$run/args.txt" 2>/dev/null)" = "--dumps every=730" ] || fail "options: the program got '$(cat "$run/args.txt" 2>/dev/null)'"
rm "$tmp/ex_hourly/run_options.txt"

# 8. A prescribed loop (--loop heat-rate=FILE in run_options.txt): the case needs no building files,
#    FILE is copied along, the summary leaves out the heat pump and shows the entering temperatures
#    (12.5 and 11, min 11, max 12.5); a FILE outside the case folder is refused.
mkdir -p "$tmp/ex_loop"
printf '3600.0      dt: time step, s\r\n2      nt: steps\r\n' >"$tmp/ex_loop/input_gshe.txt"
printf '3000\n3000\n' >"$tmp/ex_loop/rate.txt"
printf -- '--loop heat-rate=rate.txt\n' >"$tmp/ex_loop/run_options.txt"
make_program "$tmp/prog_loop" "10.5 9.5" "'           0.000000000' '           0.000000000'" "-1500 -1400"
sed -i -e 's/^\[ "\${1-}" = --help \].*/[ "${1-}" = --help ] \&\& { echo "  --loop          MODEL"; exit 0; }\n[ -f rate.txt ] || { echo "no rate.txt" >\&2; exit 3; }/' \
  -e 's/^: >temp_line_plots.txt/&\ncrlf 12.5 11 >entering_fluid_temp.txt/' "$tmp/prog_loop"
out=$(bash "$here/run_example.sh" "$tmp/prog_loop" "$tmp/ex_loop" 2>&1) || fail "prescribed loop: exit status $?: $out"
expect "prescribed loop" "$out" "loop                         heat-rate from rate.txt (no heat pump)" \
  "entering fluid temperature   min 11.000  max 12.500 C" "exiting fluid temperature    min 9.500  max 10.500" \
  "entering_fluid_temp.txt"
grep -q "heating steps\|WARNING" <<<"$out" && fail "prescribed loop: heat-pump lines or a warning: $out"
printf -- '--loop=heat-rate=../rate.txt\n' >"$tmp/ex_loop/run_options.txt"
status=0
out=$(bash "$here/run_example.sh" "$tmp/prog_loop" "$tmp/ex_loop" 2>&1) || status=$?
[ "$status" -ne 0 ] && grep -q "give a path inside the case" <<<"$out" || fail "loop file outside the case: $out"

# 9. make run passes its paths as single words: a case folder and a build folder with blanks and a
#    quote in their names reach the wrapper whole (the install step and the build left out: DEPS and
#    configure_and_build set to nothing, the stand-in program in the build folder).
mkdir -p "$tmp/my build" "$tmp/it's my case"
cp "$tmp/prog_hourly" "$tmp/my build/gshe"
cp "$tmp/ex_hourly/"* "$tmp/it's my case/"
status=0
out=$(env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS make -s -C "$here/.." run DEPS=: configure_and_build= \
  BUILD="$tmp/my build" CASE="$tmp/it's my case" 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "make run with blanks in its paths: exit status $status: $out"
expect "make run with blanks in its paths" "$out" "steps                        6 (dt 3600 s, 8760 steps per year)"
grep -qF "$GSHE_RUNS_DIR/it's my case-" <<<"$out" || fail "make run with blanks in its paths: no run folder of the case: $out"

# 10. The heat pump within its step (--loop heat-pump-same-step): the building files as for the heat
#     pump and its lines (case 1's loads and COPs: heating steps 2, mean COP 3.5), and the entering
#     temperatures (12 .. 13.5).
make_example "$tmp/ex_same" 3600.0 1=1000.0 2=-2000.0 4=500.0 5=-300.0
printf -- '--loop heat-pump-same-step\n' >"$tmp/ex_same/run_options.txt"
make_program "$tmp/prog_same" "10.5 11 9 12.5 8 11" "4 5 30 3 -1 30" "1000 -2000.5 0 360 -1234.5 0"
sed -i -e 's/^\[ "\${1-}" = --help \].*/[ "${1-}" = --help ] \&\& { echo "  --loop          MODEL"; exit 0; }/' \
  -e 's/^: >temp_line_plots.txt/&\ncrlf 12 13.5 12.5 12 13 12 >entering_fluid_temp.txt/' "$tmp/prog_same"
out=$(bash "$here/run_example.sh" "$tmp/prog_same" "$tmp/ex_same" 2>&1) || fail "same-step loop: exit status $?: $out"
expect "same-step loop" "$out" "loop                         heat pump, its heat within its step" \
  "entering fluid temperature   min 12.000  max 13.500 C" "heating steps                2, mean COP 3.500" \
  "unmet cooling                1 steps, 0.300 kWh" "entering_fluid_temp.txt"
grep -q "WARNING\|no heat pump" <<<"$out" && fail "same-step loop: a warning or no heat pump: $out"

# 11. A far field of the line-source kind (run_options.txt: --far-field line-source,...). Case 6's
#     ten years of half-year steps on the bundled 7.5 m: the fixed far field's penetration rule does
#     not apply (no warning of it); the line source's does: 7.5 m of earth beyond a borehole radius
#     of 0.0517 m put the far field 7.55 m from the axis, beyond 5 m. A field of the three boreholes
#     of field.txt (a comment line and a blank one besides): field.txt is copied along (the stand-in
#     program stops without it), the summary says the loads file is the field's, and the ground's
#     heat is per borehole (case 2's rates: 131.400 kWh a year) and for the field (x 3: 394.200 kWh).
#     Then a 2 x 2 field 8 m apart on 3 m of earth (3.05 m from the axis: within 5 m and within half
#     the spacing, 4 m) with loads=borehole: no warning, the loads file is one borehole's, x 4: 525.600.
sed -e 's/^\[ "\${1-}" = --help \].*/[ "${1-}" = --help ] \&\& { echo "  --far-field     KIND"; exit 0; }\ncase "$*" in *boreholes=field.txt*) [ -f field.txt ] || { echo "no field.txt" >\&2; exit 3; } ;; esac/' \
  "$tmp/prog_long" >"$tmp/prog_field"
chmod +x "$tmp/prog_field"
printf '# three in a row\n0 0\n\n8 0  # east\n16 0\n' >"$tmp/ex_far/field.txt"
printf -- '--far-field line-source,depth=4,boreholes=field.txt\n' >"$tmp/ex_far/run_options.txt"
out=$(bash "$here/run_example.sh" "$tmp/prog_field" "$tmp/ex_far" 2>&1) || fail "line-source field: exit status $?: $out"
expect "line-source field" "$out" \
  "field                        3 boreholes: the run is the field's mean borehole; the loads file holds the whole field's loads" \
  "total_pipe_energy, year 1    131.400 kWh per borehole (ground to fluid 131.400, fluid to ground 0.000); field of 3: 394.200 kWh" \
  "far field                    line source, 7.55 m from the axis (the penetration does not bound it), the mean borehole of a field of 3" \
  "WARNING: the line-source far field lies 7.55 m from the axis, beyond 5 m"
grep -q "WARNING: the far field" <<<"$out" && fail "line-source field: the fixed far field's warning: $out"
run=$(sed -n 's/^results in //p' <<<"$out")
cmp -s "$run/field.txt" "$tmp/ex_far/field.txt" || fail "line-source field: field.txt not copied"
grep -qx -- "--far-field line-source,depth=4,boreholes=field.txt" "$run/run_options.txt" ||
  fail "line-source field: the run folder's run_options.txt: $(cat "$run/run_options.txt" 2>&1)"
sed -i '7s/^7.5 /3.0 /' "$tmp/ex_far/input_gshe.txt"
printf -- '--far-field line-source,depth=4,field=2x2,spacing=8,loads=borehole\n' >"$tmp/ex_far/run_options.txt"
out=$(bash "$here/run_example.sh" "$tmp/prog_field" "$tmp/ex_far" 2>&1) || fail "2 x 2 field: exit status $?: $out"
expect "2 x 2 field" "$out" "the loads file holds one borehole's loads (loads=borehole" \
  "far field                    line source, 3.05 m from the axis" "field of 4: 525.600 kWh"
grep -q "WARNING" <<<"$out" && fail "2 x 2 field: unexpected warning: $out"
printf -- '--far-field line-source,depth=4,boreholes=../field.txt\n' >"$tmp/ex_far/run_options.txt"
status=0
out=$(bash "$here/run_example.sh" "$tmp/prog_field" "$tmp/ex_far" 2>&1) || status=$?
[ "$status" -ne 0 ] && grep -q "give a path inside the case" <<<"$out" || fail "borehole file outside the case: $out"
rm "$tmp/ex_far/run_options.txt"

if [ "$failures" -eq 0 ]; then
  echo "run_example_test: all checks passed"
else
  echo "run_example_test: $failures check(s) failed"
  exit 1
fi

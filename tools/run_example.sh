#!/usr/bin/env bash
# Runs a case with the given gshe binary and prints a summary.
#
#   bash tools/run_example.sh BINARY [CASE_DIR]
#
# CASE_DIR is a folder under examples/ (default borehole_100m) or a path to any
# folder holding the four input files. The inputs are copied into a fresh run
# folder runs/<case>-<YYYYmmdd-HHMMSS>/ and the binary runs there, so the case
# itself is never touched. GSHE_RUNS_DIR overrides where run folders are made.
# A case may carry run_options.txt: program options, blank-separated ('#'
# starts a comment), passed on when the program lists each of them in --help.
# The summary is computed with awk alone; the names of the result files and
# the record numbers come from the program (--list-results, --list-records).
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

die() {
  echo "run_example: $*" >&2
  exit 1
}

{ [ $# -ge 1 ] && [ $# -le 2 ]; } || die "usage: bash tools/run_example.sh BINARY [CASE_DIR]"
binary=$1
{ [ -f "$binary" ] && [ -x "$binary" ]; } || die "no executable program at '$binary' (build it first: make build)"
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"

example=${2:-borehole_100m}
if [ -d "$example" ]; then
  example_dir=$(cd "$example" && pwd)
else
  example_dir="$root/examples/$example"
  [ -d "$example_dir" ] || die "no example folder '$example' (looked in $root/examples)"
fi
name=$(basename "$example_dir")

# --- run options the case carries (run_options.txt) ---
options=()
if [ -f "$example_dir/run_options.txt" ]; then
  read -r -a wanted <<<"$(sed 's/#.*//' "$example_dir/run_options.txt" | tr '\n' ' ')"
  help=$("$binary" --help 2>&1 || true)
  for option in "${wanted[@]}"; do
    option_name=${option%%=*}
    if [[ $option_name == --* ]] && ! grep -q -- "^ *$option_name\b" <<<"$help"; then
      echo "note: the case asks for $option_name (run_options.txt), which this program lacks: running without the case's options"
      options=()
      break
    fi
    options+=("$option")
  done
fi
# --- end of run options ---
# The summary reports the run's energy imbalance: ask for the heat balance
# (energy_balance.txt) unless the case does already or the program lacks it.
if [[ " ${options[*]-} " != *" --energy-balance "* ]] && grep -q -- "^ *--energy-balance\b" <<<"$("$binary" --help 2>&1 || true)"; then
  options+=(--energy-balance)
fi

# A prescribed loop (--loop inlet-temperature=FILE or heat-rate=FILE) reads the
# parameter file and FILE (copied along when it is a path inside the case), not
# the building files; a field of --far-field line-source,...,boreholes=FILE
# reads FILE too, copied along alike.
loop=heat-pump
loop_file=
far_field=
for ((k = 0; k < ${#options[@]}; ++k)); do
  case ${options[k]} in
    --loop=*) loop=${options[k]#--loop=} ;;
    --loop) loop=${options[k + 1]-} ;;
    --far-field=*) far_field=${options[k]#--far-field=} ;;
    --far-field) far_field=${options[k + 1]-} ;;
  esac
done
inputs=(input_gshe.txt)
case $loop in
  inlet-temperature=* | heat-rate=*) loop_file=${loop#*=}; loop=${loop%%=*} ;;
  *) inputs+=(input_building_heat_loads.txt insidehumidity.txt insidedrybulb.txt) ;;
esac
for f in "${inputs[@]}"; do
  [ -f "$example_dir/$f" ] || die "the example lacks $f ($example_dir)"
done
# A file an option names: copied along when it is a path inside the case.
case_file() {
  local what=$1 file=$2
  [ -n "$file" ] && [[ $file != /* ]] || return 0
  [[ /$file/ != */../* ]] || die "the case's $what names $file: give a path inside the case, or an absolute one"
  [ -f "$example_dir/$file" ] || die "the case's $what names $file, which $example_dir lacks"
  inputs+=("$file")
}
case_file "--loop $loop" "$loop_file"
boreholes_file=
IFS=, read -r -a far_items <<<"$far_field"
for item in "${far_items[@]}"; do
  case $item in boreholes=?*) boreholes_file=${item#boreholes=} ;; esac
done
case_file "--far-field $far_field" "$boreholes_file"

# A far field of the line-source kind may model the mean borehole of a field
# (--far-field line-source,...,field=CxR or boreholes=FILE, FILE copied along
# like a loop's file): the summary gives the ground's heat per borehole and
# for the field, and the building's loads as the loads file holds them.
far_field=
for ((k = 0; k < ${#options[@]}; ++k)); do
  case ${options[k]} in
    --far-field=*) far_field=${options[k]#--far-field=} ;;
    --far-field) far_field=${options[k + 1]-} ;;
  esac
done
boreholes_file=
case ,$far_field, in
  *,boreholes=*) boreholes_file=${far_field#*,boreholes=}; boreholes_file=${boreholes_file%%,*} ;;
esac
if [ -n "$boreholes_file" ] && [[ $boreholes_file != /* ]]; then
  [[ /$boreholes_file/ != */../* ]] || die "the case's --far-field names boreholes=$boreholes_file: give a path inside the case, or an absolute one"
  [ -f "$example_dir/$boreholes_file" ] || die "the case's --far-field names boreholes=$boreholes_file, which $example_dir lacks"
  inputs+=("$boreholes_file")
fi

runs_dir=${GSHE_RUNS_DIR:-$root/runs}
run="$runs_dir/$name-$(date +%Y%m%d-%H%M%S)"
if [ -e "$run" ]; then
  n=2
  while [ -e "$run-$n" ]; do n=$((n + 1)); done
  run="$run-$n"
fi
mkdir -p "$run"
for f in "${inputs[@]}"; do
  mkdir -p "$(dirname "$run/$f")"
  cp "$example_dir/$f" "$run/$f"
done
# The options the program is given, for the tools that read the run folder
# afterwards (gshe_post.py: whose loads and whose heat its totals are).
if [ ${#options[@]} -gt 0 ]; then
  { echo "# the options tools/run_example.sh ran this folder with"; echo "${options[*]}"; } >"$run/run_options.txt"
fi


echo "running $binary${options[*]:+ ${options[*]}} in $run"
start=${EPOCHREALTIME:-$(date +%s)}
status=0
(cd "$run" && "$binary" ${options[@]+"${options[@]}"} >gshe_stdout.txt 2>gshe_stderr.txt) || status=$?
end=${EPOCHREALTIME:-$(date +%s)}
wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')

if [ "$status" -ne 0 ]; then
  echo "gshe failed with exit status $status after $wall s; its message:" >&2
  if [ -s "$run/gshe_stderr.txt" ]; then
    sed 's/^/  /' "$run/gshe_stderr.txt" >&2
  else
    echo "  (nothing on the error stream)" >&2
  fi
  [ -s "$run/gshe_stdout.txt" ] && sed 's/^/  /' "$run/gshe_stdout.txt" >&2
  echo "the run folder is kept: $run" >&2
  exit "$status"
fi
# A normal run prints nothing: keep the console files only when they hold something.
for f in gshe_stdout.txt gshe_stderr.txt; do
  [ -s "$run/$f" ] || rm -f "$run/$f"
done
# shellcheck source=tools/gshe_tables.sh
source "$root/tools/gshe_tables.sh"
list=$(result_files "$binary") || die "$binary --list-results failed"
mapfile -t results <<<"$list"
positions=$(result_file "$binary" positions)
exiting=$(result_file "$binary" exiting)
cop=$(result_file "$binary" cop)
energy=$(result_file "$binary" energy)
balance=$(result_file "$binary" balance)
entering=$(result_file "$binary" entering)
summarized=("$exiting" "$cop" "$energy")
loads=input_building_heat_loads.txt  # a prescribed loop has no building
case $loop in
  heat-pump) ;;
  heat-pump-same-step) summarized+=("$entering"); results+=("$entering") ;;
  *) summarized+=("$entering"); results+=("$entering"); loads=/dev/null ;;
esac
for f in "${summarized[@]}"; do
  [ -f "$run/$f" ] || die "the run ended normally but wrote no $f ($run)"
done

# The fluid's freezing point: water's 0 C, or that of the antifreeze the case
# builder's borehole.txt names (the concentration fit of data/fluids, with the
# case check's margin of 3 K); the summary warns when the fluid comes that near.
freeze_margin=3
freeze_point=0
freeze_fluid=water
design=$example_dir/borehole.txt
if [ -f "$design" ]; then
  fluid=$(sed -n 's/#.*//; s/^ *fluid *= *\([^ ]*\) *$/\1/p' "$design")
  fraction=$(sed -n 's/#.*//; s/^ *mass_fraction *= *\([^ ]*\) *$/\1/p' "$design")
  case ${fluid:-water} in
    water) ;;
    propylene-glycol | ethylene-glycol) key=${fluid//-/_} ;;
    methanol) key=methyl_alcohol ;;
    ethanol) key=ethyl_alcohol ;;
    *) key= ; freeze_fluid="$fluid (unknown: water's freezing point taken)" ;;
  esac
  if [ "${fluid:-water}" != water ] && [ -n "${key-}" ]; then
    # the fit: sum over i of c_i (100 x - xm)^i, c_i the first number of row i of freezing_point
    freeze_point=$(awk -v key="\"$key\":" -v x="$fraction" '
      $1 == key { inside = 1; next }
      inside && $1 == "\"xm\":" { xm = $2 + 0 }
      inside && /"freezing_point": \[/ { rows = 1; next }
      rows && /^ *\[/ { gsub(/[][,]/, " "); split($0, c, " "); t += c[1] * (100 * x - xm) ^ i; i++; next }
      rows { printf "%.2f", t; exit }
    ' "$root/data/fluids/melinder2010.json")
    freeze_fluid="${fraction} ${fluid//-/ } by mass"
  fi
fi

cd "$run"
echo "results in $run"
echo "  wall time                    $wall s"

# Step k of the run uses step ((k-1) mod nt_peryear) + 1 of the year, whose load
# is the sum of the hourly loads of its no_hour hours (no_hour = dt / 3600,
# truncated; nt_peryear = 8760 / no_hour). Result records end in CR LF.
# The first item of an input line ("" for a blank line), by the reading rule.
awk_item=$(cat "$root/tools/input_item.awk")
# The field of boreholes: N, and how many share the loads file (N, or 1 with loads=borehole).
read -r field_boreholes field_share <<<"$(awk -v value="$far_field" "$(cat "$root/tools/far_field_option.awk")"'
  BEGIN { far_field_option(value, f); print f["boreholes"], f["share"] }')"
awk -v boreholes="$field_boreholes" -v share="$field_share" -v exiting="$exiting" -v cop_file="$cop" -v energy="$energy" -v entering="$entering" -v loop="$loop" \
  -v loop_file="$loop_file" -v freeze_point="${freeze_point:-0}" -v freeze_fluid="$freeze_fluid" \
  -v freeze_margin="$freeze_margin" "$awk_item"'
  function number(text) {  # a result field that holds a finite number
    return text ~ /^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/
  }
  FILENAME == "input_gshe.txt" {
    if (dt == "" && (v = item($0)) != "") dt = v + 0
    next
  }
  FILENAME == "input_building_heat_loads.txt" {
    if (hours < 8760 && (v = item($0)) != "") hourly[++hours] = v + 0
    next
  }
  { sub(/\r$/, "") }
  FILENAME == exiting {
    n_exit++
    if (!number($1)) { bad_exit++; next }
    t = $1 + 0
    if (n_good_exit == 0 || t < t_min) t_min = t
    if (n_good_exit == 0 || t > t_max) t_max = t
    t_sum += t
    n_good_exit++
    next
  }
  FILENAME == cop_file {
    n_cop++
    cop[n_cop] = $1
    next
  }
  FILENAME == entering {
    if (!number($1)) { bad_in++; next }
    t = $1 + 0
    if (n_in == 0 || t < in_min) in_min = t
    if (n_in == 0 || t > in_max) in_max = t
    n_in++
    next
  }
  FILENAME == energy {
    n_q++
    if (!number($1)) { bad_q++; next }
    q[n_q] = $1 + 0
    next
  }
  END {
    no_hour = int(dt / 3600)
    if (no_hour < 1) { print "  (dt " dt " s: below one hour, no load mapping)"; exit }
    per_year = int(8760 / no_hour)
    for (k = 1; k <= per_year; k++) {
      s = 0
      for (h = (k - 1) * no_hour + 1; h <= k * no_hour; h++) s += hourly[h]
      load[k] = s
    }
    dt_text = (dt == int(dt)) ? sprintf("%.0f", dt) : sprintf("%g", dt)
    printf "  steps                        %d (dt %s s, %d steps per year)\n", n_exit, dt_text, per_year
    if (n_cop != n_exit || n_q != n_exit)
      printf "  WARNING: record counts differ: %s %d, %s %d, %s %d\n", exiting, n_exit, cop_file, n_cop, energy, n_q
    if (n_good_exit > 0)
      printf "  exiting fluid temperature    min %.3f  max %.3f  mean %.3f C\n", t_min, t_max, t_sum / n_good_exit
    if (bad_exit > 0) printf "  WARNING: %d exiting-temperature records are not numbers\n", bad_exit
    heat_pump = loop == "heat-pump" || loop == "heat-pump-same-step"
    field = boreholes > 1
    if (field) {
      printf "  field                        %d boreholes: the run is the field'"'"'s mean borehole", boreholes
      if (heat_pump && share > 1) printf "; the loads file holds the whole field'"'"'s loads (served and unmet below), each borehole'"'"'s heat pump meeting 1/%d of them", boreholes
      else if (heat_pump) printf "; the loads file holds one borehole'"'"'s loads (loads=borehole; served and unmet below)"
      printf "\n"
    }
    # A prescribed loop: no heat pump and no building, every COP record 0.
    if (!heat_pump) printf "  loop                         %s from %s (no heat pump)\n", loop, loop_file
    if (loop == "heat-pump-same-step") printf "  loop                         heat pump, its heat within its step\n"
    if (n_in > 0) printf "  entering fluid temperature   min %.3f  max %.3f C\n", in_min, in_max
    if (bad_in > 0) printf "  WARNING: %d entering-temperature records are not numbers\n", bad_in
    lowest = n_in > 0 && in_min < t_min ? in_min : t_min
    if (n_good_exit > 0 && lowest < freeze_point + freeze_margin)
      printf "  WARNING: the fluid reaches %.3f C, within %g K of the freezing point %.1f C of %s: ice may form at the pipe wall; choose an antifreeze (gshe_case.py set CASE --fluid NAME --mass-fraction X) or a longer loop\n", lowest, freeze_margin, freeze_point, freeze_fluid
    for (k = 1; k <= n_cop && heat_pump; k++) {
      L = load[(k - 1) % per_year + 1]
      c = cop[k]
      if (!number(c)) { bad_cop++; continue }
      c += 0
      if (L > 0) {
        n_heat++; cop_heat += c; load_heat += L; if (c != 0) elec_heat += L / c
      } else if (L < 0) {
        if (c == -1) { n_out++; load_out -= L; continue }
        n_cool++; cop_cool += c; load_cool -= L; if (c != 0) elec_cool -= L / c
      } else {
        n_zero++
        if (c != 30) zero_not30++
      }
    }
    # The load of a step is the sum of the loads of its hours (W), each over one hour: kWh = load / 1000.
    if (heat_pump) {
      printf "  heating steps                %d", n_heat
      if (n_heat > 0) printf ", mean COP %.3f", cop_heat / n_heat
      if (elec_heat > 0) printf " (load-weighted %.3f)", load_heat / elec_heat
      printf "; served %.3f kWh\n", load_heat / 1000
      printf "  cooling steps                %d", n_cool + n_out
      if (n_cool > 0) printf ", mean COP %.3f", cop_cool / n_cool
      if (elec_cool > 0) printf " (load-weighted %.3f)", load_cool / elec_cool
      printf "; served %.3f kWh\n", load_cool / 1000
      held = loop == "heat-pump-same-step" ? " or held there" : ""
      printf "  unmet cooling                %d steps, %.3f kWh (entering fluid above 43.33 C%s: COP -1, not in the mean)\n", n_out, load_out / 1000, held
      printf "  zero-load steps              %d\n", n_zero
      if (zero_not30 > 0) printf "  WARNING: %d zero-load steps do not hold COP 30\n", zero_not30
      if (bad_cop > 0) printf "  WARNING: %d COP records are not numbers\n", bad_cop
    }

    # The energy file holds the heat rate of each step, W; energy = rate x dt.
    label = energy
    sub(/\.txt$/, "", label)
    kwh = dt / 3.6e6
    for (k = 1; k <= n_q; k++) {
      if (!(k in q)) continue
      y = int((k - 1) / per_year) + 1
      year[y] += q[k] * kwh
      if (q[k] > 0) gain[y] += q[k] * kwh; else loss[y] += q[k] * kwh
      years = y
    }
    for (y = 1; y <= years; y++) {
      printf "  %s, year %-4d %.3f kWh%s (ground to fluid %.3f, fluid to ground %.3f)", label, y, year[y], (field ? " per borehole" : ""), gain[y], loss[y]
      if (field) printf "; field of %d: %.3f kWh (ground to fluid %.3f, fluid to ground %.3f)", boreholes, boreholes * year[y], boreholes * gain[y], boreholes * loss[y]
      printf "\n"
    }
    if (bad_q > 0) printf "  WARNING: %d %s records are not numbers\n", bad_q, energy
  }
' input_gshe.txt "$loads" "${summarized[@]}"

# --- the far field, by the rule of its kind (tools/case_criteria.tsv) ---
# The fixed far field is held at the undisturbed temperature: nearer than c x
# sqrt(alpha t_run) it hides the ground's drift; the line source's needs the
# far field within a few metres and within a share of a field's spacing (the
# thresholds and their reason: tools/case_criteria.tsv, the case check of
# tools/gshe_case.py).
"$binary" --list-records | awk -F'\t' -v criteria="$root/tools/case_criteria.tsv" -v far_field="$far_field" \
  -f "$root/tools/input_item.awk" -f "$root/tools/far_field_option.awk" -f "$root/tools/far_field.awk" - input_gshe.txt
# --- end of the far-field check ---

# --- the run's energy imbalance against the loop's heat (tools/case_criteria.tsv) ---
# energy_balance.txt, one record per step: stored, brought by the fluid, far
# field, other boundaries, imbalance (W, mean rates over the step), two sums.
# The loop's heat counts each step's fluid term positive, so a run whose
# heating and cooling nearly cancel is judged against what it exchanged.
if [ -f "$balance" ]; then
  awk -v criteria="$root/tools/case_criteria.tsv" -v file="$balance" "$awk_item"'
    BEGIN { while ((getline line < criteria) > 0) { split(line, cell, "\t"); crit[cell[1]] = cell[2] + 0 } }
    FILENAME == "input_gshe.txt" { if (dt == "" && (v = item($0)) != "") dt = v + 0; next }
    {
      sub(/\r$/, "")
      n++
      b = $5 + 0; f = $2 + 0
      imbalance += b; loop += (f < 0 ? -f : f)
      if (n == 1 || (b < 0 ? -b : b) > (largest < 0 ? -largest : largest)) largest = b
    }
    END {
      kwh = dt / 3.6e6
      if (n == 0 || loop == 0) { printf "  energy imbalance             (%s holds no step with heat from the loop)\n", file; exit }
      share = imbalance / loop
      printf "  energy imbalance             %.3f kWh over the run, %.3g %% of the loop'"'"'s %.1f kWh (largest step %.3g W; %s)\n", imbalance * kwh, 100 * share, loop * kwh, largest, file
      limit = crit["imbalance_share"]
      if ((share < 0 ? -share : share) > limit) {
        if (share < 0)
          printf "  WARNING: %.3g %% of the loop'"'"'s heat was lost in the arithmetic, more than the %g %% a sound run stays within: in single precision the hourly warming of large, slowly warming earth volumes falls below what their temperatures hold (long runs, far far fields); the heat stored in the ground and given to the far field are off by that much, the exiting temperatures far less (the office example over ten years: 16 %% lost, yearly means within 0.011 K); run it with --precision double\n", -100 * share, 100 * limit
        else
          printf "  WARNING: %.3g %% of the loop'"'"'s heat was made by the arithmetic, more than the %g %% a sound run stays within: single-precision round-off acts as a heat source in the fluid (fine fluid grids), which the loop feeds back through the inlet, so the temperatures drift with it (160 fluid volumes: 94 %%, the exiting fluid up to 10 K too warm); run it with --precision double\n", 100 * share, 100 * limit
      }
    }
  ' input_gshe.txt "$balance"
else
  echo "  energy imbalance             not known: the run wrote no $balance (its program lacks --energy-balance)"
fi
# --- end of the energy imbalance ---

# the files a run writes on request, when this one wrote them (the folder is new: they are its own)
requested=$(requested_files "$binary") || die "$binary --list-results failed"
while IFS= read -r f; do
  if [ -n "$f" ] && [ -f "$f" ] && [[ " ${results[*]} " != *" $f "* ]]; then results+=("$f"); fi
done <<<"$requested"
echo "  result files"
for f in "${results[@]}"; do
  if [ -f "$f" ]; then
    wc -c <"$f" | awk -v f="$f" '{
      b = $1
      if (b >= 1048576) s = sprintf("%.1f MB", b / 1048576)
      else if (b >= 1024) s = sprintf("%.1f kB", b / 1024)
      else s = b " B"
      printf "    %-26s %s\n", f, s }'
  else
    printf "    %-26s missing\n" "$f"
  fi
done
if [ -f "$positions" ]; then
  awk '/Computer run time/ { sub(/\r$/, ""); sub(/^ +/, ""); line = $0 } END { if (line != "") print "  program: " line }' "$positions"
fi

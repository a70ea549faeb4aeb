# The far field against the run's thermal penetration, for run_example.sh:
#   GSHE --list-records | awk -F'\t' -v criteria=tools/case_criteria.tsv \
#       -f tools/input_item.awk -f tools/far_field.awk - input_gshe.txt
# The far field is held at the undisturbed temperature: nearer than c x
# sqrt(alpha t_run) it hides the ground's drift. The rule is that of the case
# check (gshe.case.check.thermal_penetration); a test holds the two equal.
BEGIN {
  while ((getline line < criteria) > 0) { split(line, cell, "\t"); crit[cell[1]] = cell[2] + 0 }
}
FILENAME == "-" { if (FNR > 1) number[$2] = $1 + 0; next }
{ if ((v = item($0)) != "") value[++n] = v + 0 }
END {
  for (name in number) if (number[name] > n) exit  # a parameter file too short to hold the records
  dt = value[number["dt"]]; nt = value[number["nt"]]; if (nt < 1) nt = 1
  alpha = value[number["kcond_earth"]] / (value[number["den_earth"]] * value[number["cp_earth"]])
  run = nt * dt
  c = (run <= 8760 * 3600) ? crit["far_field_c_one_year"] : crit["far_field_c_years"]
  need = c * sqrt(alpha * run)
  earth = value[number["earth_thickness"]]
  years = run / (8760 * 3600)
  printf "  thermal penetration          sqrt(alpha t) %.2f m over %.3g year%s; far field at %g m\n", sqrt(alpha * run), years, (years == 1 ? "" : "s"), earth
  if (earth < need)
    printf "  WARNING: the far field (earth_thickness %g m) is nearer than %g x sqrt(alpha t) = %.1f m: it holds the ground near its undisturbed temperature and hides the drift of the run (set earth_thickness %.0f or more; tools/gshe_case.py check says more)\n", earth, c, need, need + 0.5
}

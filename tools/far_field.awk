# The far field of the run, for run_example.sh:
#   GSHE --list-records | awk -F'\t' -v criteria=tools/case_criteria.tsv -v far_field=VALUE \
#       -f tools/input_item.awk -f tools/far_field_option.awk -f tools/far_field.awk - input_gshe.txt
# VALUE is the run's --far-field ("" without one). The rule is the one that
# fits the far field, the case check's (gshe.case.check: thermal_penetration
# for the fixed far field, line_source_warnings for the line source); a test
# holds the two equal. The fixed far field is held at the undisturbed
# temperature: nearer than c x sqrt(alpha t_run) it hides the ground's drift.
# The line source's far field follows the ground's own history, so the run's
# penetration does not bound it; it needs the far field within a few metres
# of the axis (the grid carries no heat through the end faces within it) and,
# in a field, within a share of the spacing (its ring passes the neighbours).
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
  far_field_option(far_field, f)
  if (f["line_source"]) {
    inner = value[number["fluid_thickness"]] + value[number["wall_thickness"]] + value[number["grout_thickness"]]
    radius = inner + earth
    printf "  far field                    line source, %.3g m from the axis (the penetration does not bound it)%s\n", radius, (f["boreholes"] > 1 ? sprintf(", the mean borehole of a field of %d", f["boreholes"]) : "")
    largest = crit["line_source_far_field_m"]
    if (radius > largest)
      printf "  WARNING: the line-source far field lies %.3g m from the axis, beyond %g m: the grid carries no heat through the end faces within it, which the line source does (set earth_thickness to 1-3 m; tools/gshe_case.py check says more)\n", radius, largest
    share = crit["line_source_spacing_share"]
    if (f["spacing"] != "" && radius > share * f["spacing"])
      printf "  WARNING: the line-source far field lies %.3g m from the axis, beyond %g of the field's spacing (%g m): the ring passes near the neighbours, whose heat the grid's earth does not hold (set earth_thickness below %.3g m)\n", radius, share, f["spacing"], share * f["spacing"] - inner
  } else if (earth < need)
    printf "  WARNING: the far field (earth_thickness %g m) is nearer than %g x sqrt(alpha t) = %.1f m: it holds the ground near its undisturbed temperature and hides the drift of the run (set earth_thickness %.0f or more; tools/gshe_case.py check says more)\n", earth, c, need, need + 0.5
}

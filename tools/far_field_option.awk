# The far field of --far-field VALUE, for the awk programs of run_example.sh,
# as the program takes it (and gshe.far_field, the tools' reader, which a test
# holds to this): far_field_option(VALUE, f) fills
#   f["line_source"]   1 for line-source,..., 0 for the fixed far field
#   f["boreholes"]     N, the boreholes of the field (1 without one): C x R of
#                      field=CxR, or the lines of boreholes=FILE that hold
#                      more than a comment (# to the end of the line) and blanks
#   f["file"]          FILE of boreholes=FILE ("" without one), read where
#                      the program runs
#   f["spacing"]       the nearest neighbour's distance in field=CxR,spacing=B[xB2]: the
#                      spacing of each direction that holds neighbours ("" otherwise)
#   f["share"]         the boreholes that share the loads file's loads: N, or
#                      1 with loads=borehole
function far_field_option(value, f,    n, items, k, key, val, at, cr, b, line, spacing, per_borehole) {
  f["line_source"] = 0; f["boreholes"] = 1; f["file"] = ""; f["spacing"] = ""; f["share"] = 1
  n = split(value, items, ",")
  if (items[1] != "line-source") return
  f["line_source"] = 1
  per_borehole = 0
  for (k = 2; k <= n; k++) {
    at = index(items[k], "=")
    key = at ? substr(items[k], 1, at - 1) : items[k]
    val = at ? substr(items[k], at + 1) : ""
    if (key == "field" && split(val, cr, "x") == 2) f["boreholes"] = cr[1] * cr[2]
    else if (key == "spacing") spacing = val
    else if (key == "boreholes") f["file"] = val
    else if (key == "loads") per_borehole = val == "borehole"
  }
  if (f["file"] != "") {
    f["boreholes"] = 0
    while ((getline line < f["file"]) > 0) {
      sub(/#.*/, "", line)
      if (line ~ /[^ \t\r\f\v]/) f["boreholes"]++
    }
    close(f["file"])
  } else if (spacing != "" && f["boreholes"] > 1) {
    # the nearest neighbour's distance: the spacing of each direction that holds neighbours
    split(spacing, b, "x")
    if (b[2] == "") b[2] = b[1]
    if (cr[1] > 1) f["spacing"] = b[1] + 0
    if (cr[2] > 1 && (f["spacing"] == "" || b[2] + 0 < f["spacing"])) f["spacing"] = b[2] + 0
  }
  f["share"] = per_borehole ? 1 : f["boreholes"]
}

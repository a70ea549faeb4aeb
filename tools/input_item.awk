# The reading rule of the input files, for the awk programs of run_example.sh.
function item(line,   t) {  # the first item of an input line, "" for a blank line
  t = line
  sub(/\r$/, "", t)
  sub(/^[ \t]+/, "", t)
  sub(/[ \t,\/].*$/, "", t)
  sub(/^[0-9]+\*/, "", t)
  gsub(/[dD]/, "e", t)
  return t
}

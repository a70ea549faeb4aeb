# The program's tables for the shell scripts (source it): the tables are read
# from the program itself (`gshe --list-results`), never written out here.

# result_files GSHE: the names of the result files a run without options
# writes, one a line, in the table's order.
result_files() {
  "$1" --list-results | awk -F'\t' '
    NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
    $column["written"] != "on_request" { print $column["name"] }'
}

# requested_files GSHE: the names of the result files a run writes only when
# an option asks for them (its loop, --energy-balance, --wall-series), one a line.
requested_files() {
  "$1" --list-results | awk -F'\t' '
    NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
    $column["written"] == "on_request" { print $column["name"] }'
}

# result_file GSHE KEY: the name of the result file with that key.
result_file() {
  "$1" --list-results | awk -F'\t' -v key="$2" '
    NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
    $column["key"] == key { print $column["name"]; found = 1 }
    END { if (!found) { print "no result file with key " key >"/dev/stderr"; exit 1 } }'
}

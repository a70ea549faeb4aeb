#!/usr/bin/env bash
# Compares a table the program prints with its committed copy under
# tools/tables/, byte for byte (CTest runs it for each table):
#   tools/check_table.sh GSHE OPTION FILE     e.g. build/gshe --list-records tools/tables/records.tsv
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: tools/check_table.sh GSHE OPTION FILE" >&2
  exit 2
fi
gshe=$1 option=$2 file=$3
out=$(mktemp "${TMPDIR:-/tmp}/gshe_table.XXXXXX")
trap 'rm -f "$out"' EXIT

"$gshe" "$option" >"$out"
if ! cmp -s "$file" "$out"; then
  echo "check_table: $file is not what 'gshe $option' prints (< committed, > program):" >&2
  diff "$file" "$out" | head -20 >&2 || true
  echo "check_table: the Python tools read the committed file; regenerate it: build/gshe $option > tools/tables/$(basename "$file")" >&2
  exit 1
fi

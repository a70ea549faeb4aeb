"""The program's tables, as the Python tools read them.

The program is the one source of these facts: `gshe --list-records` prints
the records of input_gshe.txt, `gshe --list-results` its result files, as
tab-separated text, one header line naming the columns and one line per
entry. The exact output is committed under tools/tables/ (regenerate with
`build/gshe --list-records > tools/tables/records.tsv` and `build/gshe
--list-results > tools/tables/result_files.tsv`), so the tools need no build
to run; a CTest test fails when a committed file and the program disagree.
"""

from __future__ import annotations

from gshe.paths import TOOLS


TABLE_DIR = TOOLS / "tables"


def load(name: str) -> list[dict[str, str]]:
    """The rows of tools/tables/<name>, each a dict keyed by the header's column names."""
    path = TABLE_DIR / name
    lines = path.read_text(encoding="utf-8").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if not lines:
        raise ValueError(f"{path}: empty: the first line names the columns")
    header = lines[0].split("\t")
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        cells = line.split("\t")
        if len(cells) != len(header):
            raise ValueError(f"{path}, line {number}: {len(cells)} cells, but the header names {len(header)} columns")
        rows.append(dict(zip(header, cells)))
    return rows

"""Planning a study: one run folder per table row, the base case's inputs with
the row's records replaced.
"""

from __future__ import annotations

import csv
import os
from pathlib import Path

from gshe import results
from gshe.case import check, model
from gshe.inputs import replaced, split_lines
from gshe.study.errors import PROG, PlanError, fail
from gshe.study.folder import PLAN_FILE, PLAN_TMP
from gshe.study.table import LOAD_SCALE, NAME, RECORD_COLUMNS, SAFE_NAME, Table


class BaseCase:
    """The base case's inputs, read once; each run's inputs are made from them."""

    def __init__(self, folder: Path, table: Table):
        if not folder.is_dir():
            raise PlanError(f"{folder}: the base case is not a folder")
        missing = [n for n in results.INPUT_FILES if not (folder / n).is_file()]
        if missing:
            raise PlanError(f"{folder}: the base case lacks {', '.join(missing)} (it needs all of "
                            f"{', '.join(results.INPUT_FILES)})")
        try:
            self.data = {n: (folder / n).read_bytes() for n in results.INPUT_FILES}
        except OSError as e:
            raise PlanError(f"{e.filename}: {e.strerror}") from None
        self.records = {}  # column -> (line index, ValueLine) in the parameter file
        records = [c for c in table.columns if c != LOAD_SCALE]
        if records:
            lines = results.value_lines(folder / results.PARAMETER_FILE, len(results.PARAMETER_NAMES))
            for c in records:
                k = RECORD_COLUMNS[c] - 1
                if k >= len(lines):
                    raise PlanError(f"{folder / results.PARAMETER_FILE}: holds {len(lines)} values, so record "
                                    f"{k + 1} ({c}) cannot be set")
                self.records[c] = lines[k]
        self.loads = None  # (line index, ValueLine, value or None) of each hourly load
        if LOAD_SCALE in table.columns:
            self.loads = [(v.number - 1, v, results.parse_real(v.item))
                          for v in results.value_lines(folder / results.LOAD_FILE, results.HOURS_PER_YEAR)]

    def inputs(self, columns: list[str], row: list[str]) -> dict[str, bytes]:
        files = dict(self.data)
        cells = dict(zip(columns, row))
        if self.records:
            lines = split_lines(files[results.PARAMETER_FILE])
            for c, line in self.records.items():
                lines[line.number - 1] = replaced(line, cells[c].encode("utf-8"))
            files[results.PARAMETER_FILE] = b"".join(lines)
        if self.loads is not None:
            scale = float(cells[LOAD_SCALE])
            lines = split_lines(files[results.LOAD_FILE])
            for index, line, value in self.loads:
                if value is not None:  # an item that is no number stays for the program to refuse
                    lines[index] = replaced(line, repr(value * scale).encode("ascii"))
            files[results.LOAD_FILE] = b"".join(lines)
        return files


def plan_csv_text(table: Table) -> str:
    import io
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow([NAME] + table.columns)
    for name, row in zip(table.names, table.rows):
        writer.writerow([name] + row)
    return out.getvalue()


def build_folders(out: Path, base: BaseCase, columns: list[str], names: list[str], rows: list[list[str]]) -> None:
    """Makes OUT_DIR/<name> of each row: the base case's inputs with the row's
    cells in place. The folders are built in a hidden folder and moved into place."""
    tmp = out / PLAN_TMP
    tmp.mkdir(parents=True)
    for name, row in zip(names, rows):
        folder = tmp / name
        folder.mkdir()
        for file, data in base.inputs(columns, row).items():
            (folder / file).write_bytes(data)
    for name in names:
        os.rename(tmp / name, out / name)
    tmp.rmdir()


def planned_warnings(out: Path, names: list[str]) -> list[tuple[str, list[str]]]:
    """The case check's warnings for each planned folder, by folder name (a
    folder it cannot read is left to the program)."""
    found = []
    for name in names:
        try:
            warnings = check.check(model.read_case(out / name))
        except model.CaseError:
            continue
        found.append((name, warnings))
    return found


def read_plan(out: Path) -> tuple[list[str], list[list[str]]]:
    """Header and rows of OUT_DIR/plan.csv; the first column is the folder name."""
    path = out / PLAN_FILE
    if not out.is_dir():
        fail(f"{out}: not a folder")
    if not path.is_file():
        hint = " (an interrupted plan: plan again into an empty folder)" if (out / PLAN_TMP).exists() else ""
        fail(f"{out}: holds no {PLAN_FILE}: not a planned sweep{hint}")
    with open(path, newline="", encoding="utf-8") as f:
        rows = [r for r in csv.reader(f) if r]
    if not rows or rows[0][:1] != [NAME]:
        fail(f"{path}: not a plan written by {PROG}")
    for r in rows[1:]:
        if len(r) != len(rows[0]) or not SAFE_NAME.match(r[0]):
            fail(f"{path}: not a plan written by {PROG} (row {r!r})")
    return rows[0], rows[1:]

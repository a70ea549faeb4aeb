"""Planning a study: one run folder per table row, the base case's inputs with
the row's records replaced.
"""

from __future__ import annotations

import contextlib
import csv
import os
import re
import shutil
from pathlib import Path

from gshe import results
from gshe.case import check, model
from gshe.case.design import DESIGN_FILE
from gshe.far_field import FAR_FIELD, FarFieldError, FarFieldOption, parse as parse_far_field
from gshe.inputs import HEAT_PUMP, replaced, split_lines
from gshe.run_options import (LOOP, RUN_OPTIONS_FILE, RunOptionsError, copied_inputs, reads_building,
                              read_run_options)
from gshe.study.errors import PROG, PlanError, fail
from gshe.safe_files import write_new
from gshe.study.folder import (LOCK_FILE, PLAN_FILE, PLAN_TMP, RESERVED, RESERVED_PREFIXES, STATUS_FILE, STDERR_FILE,
                               STDOUT_FILE)
from gshe.study.layout import LAYOUT_UNITS, RADIUS_RECORDS, composed, radius_refusal, with_far_field
from gshe.study.table import LOAD_SCALE, NAME, RECORD_COLUMNS, SAFE_NAME, Table

# A file being replaced, beside the one it replaces (safe_files.write_replacing).
TMP_NAME = re.compile(r"\.(.+)\.[0-9a-f]{16}\.tmp")


class BaseCase:
    """The base case's inputs and run options, read once; each run's files are made from them."""

    def __init__(self, folder: Path, table: Table):
        if not folder.is_dir():
            raise PlanError(f"{folder}: the base case is not a folder")
        try:
            self.options = read_run_options(folder)
        except RunOptionsError as e:
            raise PlanError(f"the base case: {e}") from None
        needed = copied_inputs(self.options)
        missing = [n for n in needed if not (folder / n).is_file()]
        if missing:
            loop = "" if self.options.loop == HEAT_PUMP else f" with its --loop {self.options.value(LOOP)}"
            raise PlanError(f"{folder}: the base case lacks {', '.join(missing)} (a run{loop} needs "
                            f"{', '.join(needed)})")
        # the options and the case builder's borehole design travel with the case, byte for byte
        needed += [n for n in (RUN_OPTIONS_FILE, DESIGN_FILE) if (folder / n).is_file()]
        try:
            self.data = {n: (folder / n).read_bytes() for n in needed}
        except OSError as e:
            raise PlanError(f"{e.filename}: {e.strerror}") from None
        self.records = {}  # column -> (line index, ValueLine) in the parameter file
        records = [c for c in table.columns if c in RECORD_COLUMNS]
        try:  # the base's far field, its file of boreholes left to the runs to read
            self.far_field = parse_far_field(self.options.value(FAR_FIELD))
        except FarFieldError as e:
            raise PlanError(f"the base case: {folder / RUN_OPTIONS_FILE}: {FAR_FIELD} "
                            f"{self.options.value(FAR_FIELD)}: {e}") from None
        self.layout_columns = [c for c in table.columns if c in LAYOUT_UNITS]
        self.radius_items: dict[str, str] = {}  # the base's records that place the far-field radius
        if records or self.layout_columns or self.far_field.line_source:
            lines = results.value_lines(folder / results.PARAMETER_FILE, len(results.PARAMETER_NAMES))
            for c in records:
                k = RECORD_COLUMNS[c] - 1
                if k >= len(lines):
                    raise PlanError(f"{folder / results.PARAMETER_FILE}: holds {len(lines)} values, so record "
                                    f"{k + 1} ({c}) cannot be set")
                self.records[c] = lines[k]
            self.radius_items = {r: lines[RECORD_COLUMNS[r] - 1].item
                                 for r in RADIUS_RECORDS if RECORD_COLUMNS[r] <= len(lines)}
        if self.layout_columns:  # a base that cannot take a layout is refused before any row
            composed(self.far_field, {c: "1" for c in self.layout_columns})
        for k, row in enumerate(table.rows):
            refused = self.layout_refusal(table.columns, row)
            if refused:
                raise PlanError(f"{table.at[k] if table.at else table.names[k]}: {refused}")
        self.loads = None  # (line index, ValueLine, value or None) of each hourly load
        if LOAD_SCALE in table.columns:
            if not reads_building(self.options):
                raise PlanError(f"{LOAD_SCALE}: the base case's runs have no building loads to scale (its "
                                f"{RUN_OPTIONS_FILE} asks for --loop {self.options.value(LOOP)})")
            self.loads = [(v.number - 1, v, results.parse_real(v.item))
                          for v in results.value_lines(folder / results.LOAD_FILE, results.HOURS_PER_YEAR)]

    def row_far_field(self, columns: list[str], row: list[str]) -> FarFieldOption:
        """The far field of a run with these cells; PlanError when they make none."""
        cells = dict(zip(columns, row))
        if self.layout_columns:
            return composed(self.far_field, {c: cells[c] for c in self.layout_columns})
        return self.far_field

    def layout_refusal(self, columns: list[str], row: list[str]) -> str | None:
        """Why a run with these cells cannot have its far field: a layout the cells do not make whole, or a
        neighbour within the far-field radius; None when it can (or when the base's far field is fixed)."""
        try:
            far = self.row_far_field(columns, row)
        except PlanError as e:
            return str(e)
        if not far.line_source:
            return None
        cells = dict(zip(columns, row))
        parts = [results.parse_real(cells.get(r, self.radius_items.get(r, ""))) for r in RADIUS_RECORDS]
        if None in parts:
            return None  # a record that is no number: the program refuses it with its message
        return radius_refusal(far, sum(parts))

    def inputs(self, columns: list[str], row: list[str]) -> dict[str, bytes]:
        files = dict(self.data)
        cells = dict(zip(columns, row))
        if self.layout_columns:
            far = self.row_far_field(columns, row)
            text = files.get(RUN_OPTIONS_FILE, b"").decode("utf-8")
            files[RUN_OPTIONS_FILE] = with_far_field(text, far.text()).encode("utf-8")
            dropped = self.options.boreholes_file
            if dropped is not None and far.file is None:
                files.pop(dropped, None)  # the row's layout takes the place of the base's file of boreholes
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
    cells in place. The folders are built in a hidden folder and moved into place;
    a failure part way removes what this call made (OUT_DIR too, when it made it)."""
    made_out = not out.exists()
    tmp = out / PLAN_TMP
    tmp.mkdir(parents=True)
    moved: list[str] = []
    try:
        for name, row in zip(names, rows):
            folder = tmp / name
            folder.mkdir()
            for file, data in base.inputs(columns, row).items():
                (folder / file).parent.mkdir(parents=True, exist_ok=True)  # a loop file in a subfolder of the case
                write_new(folder / file, data)
        for name in names:
            os.rename(tmp / name, out / name)
            moved.append(name)
        tmp.rmdir()
    except BaseException:
        shutil.rmtree(tmp, ignore_errors=True)
        remove_folders(out, moved, made_out)
        raise


def remove_folders(out: Path, names: list[str], made_out: bool) -> None:
    """Removes the named run folders of OUT_DIR, and OUT_DIR itself when `made_out` and it is then empty."""
    for name in names:
        shutil.rmtree(out / name, ignore_errors=True)
    if made_out:
        with contextlib.suppress(OSError):
            out.rmdir()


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


def made_by_plan(out: Path) -> set[str]:
    """The entries of OUT_DIR that `plan` made, and that `run` and `gather` wrote
    there: the run folders its plan.csv names, plan.csv, results and figures,
    Slurm files. A folder that holds anything else is refused: it is not one
    that plan made."""
    entries = {p.name for p in out.iterdir()}
    own = {LOCK_FILE, PLAN_TMP} & entries
    runs = set()
    if PLAN_FILE in entries:
        _, rows = read_plan(out)
        runs = {r[0] for r in rows if (out / r[0]).is_dir() and not (out / r[0]).is_symlink()}
        own |= {PLAN_FILE} | runs
    own |= {e for e in entries if e in RESERVED or e.startswith(RESERVED_PREFIXES)}
    foreign = sorted(entries - own)
    if not foreign:  # within the run folders too: a user's notes there are not the plan's to remove
        foreign = [f"{name}/{rel}" for name in sorted(runs) for rel in foreign_in_run(out / name)]
    if foreign:
        shown = ", ".join(foreign[:5]) + (" ..." if len(foreign) > 5 else "")
        why = "" if PLAN_FILE in entries else f" (and no {PLAN_FILE}: not a plan)"
        raise PlanError(f"{out}: holds {shown}, which the plan there did not make{why}: replace only a sweep "
                        f"folder, or plan into a new or empty folder")
    return own


def run_folder_files(folder: Path) -> set[str]:
    """The paths, relative to a run folder, that plan and the runs there write:
    the inputs its run options take along, the options and borehole design, the
    program's results, the captured streams and the run's status."""
    try:
        options = read_run_options(folder)
        inputs = copied_inputs(options)
    except RunOptionsError:
        inputs = []
    return (set(inputs) | {RUN_OPTIONS_FILE, DESIGN_FILE, STDOUT_FILE, STDERR_FILE, STATUS_FILE}
            | {row["name"] for row in results.RESULT_TABLE})


def foreign_in_run(folder: Path) -> list[str]:
    """What a run folder holds beyond run_folder_files (and the temporary files
    of their replacing): links, other files, folders that hold no input."""
    own = run_folder_files(folder)
    own_dirs = {str(Path(p).parent) for p in own} - {"."}
    found = []
    for top, dirs, files in os.walk(folder):
        base = Path(top).relative_to(folder)
        for d in list(dirs):
            rel = str(base / d)
            if (Path(top) / d).is_symlink() or not any(o == rel or o.startswith(rel + "/") for o in own_dirs):
                found.append(rel)
                dirs.remove(d)
        for f in files:
            rel = str(base / f) if str(base) != "." else f
            path = Path(top) / f
            tmp = TMP_NAME.fullmatch(f)
            kept = rel in own or (tmp is not None and str(base / tmp[1]).removeprefix("./") in own)
            if path.is_symlink() or not path.is_file() or not kept:
                found.append(rel)
    return sorted(found)


def clear_plan(out: Path) -> int:
    """Removes what made_by_plan finds (refusing as it does, with nothing removed),
    so that a new plan can take its place; the number of run folders removed.
    The sweep's lock, held by the caller, stays."""
    removed = 0
    for name in sorted(made_by_plan(out) - {LOCK_FILE}):
        path = out / name
        if path.is_dir() and not path.is_symlink():
            shutil.rmtree(path)
            removed += name != PLAN_TMP
        else:
            path.unlink()
    return removed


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

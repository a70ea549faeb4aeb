"""The study table: a CSV of records by name (or a grid of values), checked
before any folder is written.
"""

from __future__ import annotations

import csv
import difflib
import itertools
import math
import re
from dataclasses import dataclass
from pathlib import Path

from gshe import results
from gshe.case.model import kind_text, reads_as
from gshe.study.errors import PlanError
from gshe.study.folder import RESERVED, RESERVED_PREFIXES
from gshe.study.layout import LAYOUT_UNITS, cell_refusal


# Table columns that name a record: its name in the program's record table
# (`gshe --list-records`), and for the heat-pump coefficients chp(1) ... chp(60)
# also chp1 ... chp60, the spelling earlier sweep tables used.
RECORD_COLUMNS = dict(results.RECORD_NUMBER)  # column -> record number
RECORD_COLUMNS.update({n.replace("(", "").replace(")", ""): k for n, k in results.RECORD_NUMBER.items() if "(" in n})
RECORD_UNITS = {c: results.RECORDS[k - 1]["unit"] for c, k in RECORD_COLUMNS.items()}  # column -> unit
LOAD_SCALE = "load_scale"  # table column: factor applied to every hourly building load
NAME = "name"  # table column: the run's folder name
# Every column of a table that is an input, with its unit: the records, load_scale and the field's layout.
COLUMN_UNITS = {**RECORD_UNITS, LOAD_SCALE: "", **LAYOUT_UNITS}


SAFE_NAME = re.compile(r"[A-Za-z0-9_][A-Za-z0-9._-]*\Z")  # no leading "." (hidden) or "-" (an option)
MAX_NAME = 200
ITEM_BREAK = re.compile(r"[ \t,/\r\n]")  # would end the item early (or split the line)
PLAIN_FLOAT = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\Z", re.ASCII)


@dataclass
class Table:
    columns: list[str]  # varied columns, in table order (without `name`)
    names: list[str]  # folder name of each row
    rows: list[list[str]]  # cell of each varied column, per row
    at: list[str] | None = None  # where each row is, for messages: "grid.csv, line 3"


def read_table(path: Path) -> Table:
    """The sweep table, checked: every refusal happens here, before anything is written."""
    try:
        with open(path, newline="", encoding="utf-8-sig") as f:
            reader = csv.reader(f)
            header = None
            body = []
            for cells in reader:
                if not cells:  # a blank line
                    continue
                if header is None:
                    header = ([c.strip(" \t") for c in cells], reader.line_num)
                else:
                    body.append((cells, reader.line_num))
    except UnicodeDecodeError as e:
        raise PlanError(f"{path}: not UTF-8 text ({e.reason} at byte {e.start})") from None
    except csv.Error as e:
        raise PlanError(f"{path}: not a CSV table: {e}") from None
    except OSError as e:
        raise PlanError(f"{path}: {e.strerror}") from None
    if header is None:
        raise PlanError(f"{path}: empty: the first line names the columns")
    names, header_line = header
    return checked_table(names, header_line, body, str(path), lambda line: f"{path}, line {line}")


def checked_table(names: list[str], header_line: int, body: list[tuple[list[str], int]], source: str,
                  at) -> Table:
    """The table of the column names and the rows (cells, line), checked; `at(line)` says where a line of
    the source is."""
    unknown = [n for n in names if n not in COLUMN_UNITS and n != NAME]
    if unknown:
        hints = []
        for n in unknown:
            close = difflib.get_close_matches(n.lower(), sorted(results.PARAMETER_NAMES + (LOAD_SCALE, NAME)
                                                                + tuple(LAYOUT_UNITS)), n=1)
            hints.append(f"'{n}'" + (f" (did you mean {close[0]}?)" if close else ""))
        first, last = results.PARAMETER_NAMES[0], results.PARAMETER_NAMES[-1]
        raise PlanError(f"{at(header_line)}: unknown column {', '.join(hints)}; a column is a record of "
                        f"{results.PARAMETER_FILE} by its name in `gshe --list-records` ({first} ... {last}), "
                        f"{LOAD_SCALE}, the field's layout ({', '.join(LAYOUT_UNITS)}) or {NAME}")
    seen = {}  # record number (or the column itself) -> the column that names it
    for n in names:
        key = RECORD_COLUMNS.get(n, n)
        if key in seen:
            if seen[key] == n:
                raise PlanError(f"{at(header_line)}: column '{n}' appears twice")
            raise PlanError(f"{at(header_line)}: columns '{seen[key]}' and '{n}' both name record {key}")
        seen[key] = n
    if not body:
        raise PlanError(f"{source}: no rows below the header: nothing to run")
    name_at = names.index(NAME) if NAME in names else None
    columns = [n for n in names if n != NAME]
    table_names, rows, row_of, where = [], [], {}, []
    width = max(4, len(str(len(body))))
    for k, (cells, line) in enumerate(body, start=1):
        if len(cells) != len(names):
            raise PlanError(f"{at(line)}: {len(cells)} cells, but the header names {len(names)} columns")
        values = [c.strip(" \t") for c in cells]
        for column, value in zip(names, values):
            if value == "":
                raise PlanError(f"{at(line)}: empty cell in column {column}")
            if column != NAME and ITEM_BREAK.search(value):
                raise PlanError(f"{at(line)}: {column} '{value}' holds a blank, tab, comma, "
                                "slash or line break: the program would not read it as one value")
            record = results.PARAMETER_NAMES[RECORD_COLUMNS[column] - 1] if column in RECORD_COLUMNS else None
            if record is not None and not reads_as(record, value):
                raise PlanError(f"{at(line)}: {column} '{value}' is not {kind_text(record)} as the "
                                "program reads one, in ASCII digits")
            refused = cell_refusal(column, value) if column in LAYOUT_UNITS else None
            if refused:
                raise PlanError(f"{at(line)}: {refused}")
        if name_at is not None:
            folder = values[name_at]
            if not SAFE_NAME.match(folder) or len(folder) > MAX_NAME:
                raise PlanError(f"{at(line)}: name '{folder}' is not a safe folder name "
                                f"(letters, digits, '.', '_', '-', not starting with '.' or '-', at most {MAX_NAME})")
            if folder in RESERVED or folder.startswith(RESERVED_PREFIXES):
                raise PlanError(f"{at(line)}: name '{folder}' is reserved for the sweep's own files")
        else:
            folder = f"run-{k:0{width}d}"
        if folder in row_of:
            raise PlanError(f"{at(line)}: name '{folder}' is already the name of row {row_of[folder]}")
        row_of[folder] = k
        if LOAD_SCALE in names:
            scale = values[names.index(LOAD_SCALE)]
            if not PLAIN_FLOAT.match(scale) or not math.isfinite(float(scale)):
                raise PlanError(f"{at(line)}: {LOAD_SCALE} '{scale}' is not a finite number")
        table_names.append(folder)
        rows.append([v for n, v in zip(names, values) if n != NAME])
        where.append(at(line))
    return Table(columns, table_names, rows, where)


def grid_table(items: list[str]) -> Table:
    """The table of every combination of the values of `--grid NAME=V1,V2,... ...` (the first name varies
    slowest), each folder named by its values, such as z_length-80_kcond_earth-1.5."""
    names, values = [], []
    for item in items:
        name, sep, cells = item.partition("=")
        if not sep or not name.strip():
            raise PlanError(f"--grid: '{item}' is not NAME=V1,V2,... (the folders come before --grid)")
        names.append(name.strip())
        values.append([c.strip(" \t") for c in cells.split(",")])
    body = []
    for k, combination in enumerate(itertools.product(*values), start=1):
        folder = "_".join(f"{re.sub(r'[^A-Za-z0-9._-]', '', n)}-{re.sub(r'[^A-Za-z0-9._-]', '_', v)}"
                          for n, v in zip(names, combination))
        body.append((list(combination) + [folder], k))
    return checked_table(names + [NAME], 0, body, "--grid",
                         lambda line: "--grid" if line == 0 else f"--grid, combination {line}")

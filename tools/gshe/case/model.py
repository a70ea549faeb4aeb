"""Reading a case and changing its records by name.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from pathlib import Path

from gshe import results
from gshe.inputs import HEAT_PUMP, replaced, split_lines
from gshe.run_options import LOOP, RunOptions, RunOptionsError, reads_building, read_run_options, run_inputs
from gshe.safe_files import write_replacing


HOURS = results.HOURS_PER_YEAR
LEAP_HOURS = HOURS + 24
FEB29 = slice(59 * 24, 60 * 24)  # 0-based hours of 29 February in a leap year
UNITS = {"W": 1.0, "kW": 1000.0, "Btu/h": 0.29307107}  # W per unit
RECORD = {r["name"]: r for r in results.RECORDS}


class CaseError(Exception):
    """An input that cannot become a case, or a case that cannot be read; nothing has been written."""


@dataclass
class Case:
    folder: Path
    values: dict  # record name -> number (int for integer records)
    loads: list | None  # hourly building loads, W (heating positive); None: a prescribed loop, no building
    humidity: list | None  # hourly indoor humidity ratios, kg/kg (None likewise)
    dry_bulb: list | None  # hourly indoor dry bulbs, C (None likewise)
    options: RunOptions = RunOptions()  # its run_options.txt

    @property
    def building(self) -> bool:
        """Whether its runs serve the building with the heat pump (not a prescribed loop)."""
        return self.loads is not None


def _hourly(path: Path) -> list[float]:
    lines = results.value_lines(path, HOURS)
    if len(lines) < HOURS:
        raise CaseError(f"{path}: holds {len(lines)} hourly values, fewer than {HOURS}")
    out = []
    for line in lines:
        v = results.parse_real(line.item)
        if v is None or not math.isfinite(v):
            raise CaseError(f"{path}, line {line.number}: '{line.item}' is not a finite number")
        out.append(v)
    return out


def read_case(folder: Path) -> Case:
    """The case in the folder: the inputs its runs read, by its run options (a prescribed loop
    reads the parameter file and its loop file, not the building's files)."""
    folder = Path(folder)
    try:
        options = read_run_options(folder)
    except RunOptionsError as e:
        raise CaseError(str(e)) from None
    missing = [n for n in run_inputs(options) if not (folder / n).is_file()]
    if missing:
        loop = "" if options.loop == HEAT_PUMP else f" (its runs' --loop {options.value(LOOP)} reads them)"
        raise CaseError(f"{folder}: not a case: it lacks {', '.join(missing)}{loop}")
    if not reads_building(options):
        return Case(folder, read_values(folder), None, None, None, options)
    return Case(folder, read_values(folder), _hourly(folder / results.LOAD_FILE),
                _hourly(folder / results.HUMIDITY_FILE), _hourly(folder / results.DRY_BULB_FILE), options)


def read_values(folder: Path) -> dict:
    """The records of the folder's input_gshe.txt by name (int for integer records), the
    building files left unread (a run with a prescribed loop has none)."""
    path = Path(folder) / results.PARAMETER_FILE
    lines = results.value_lines(path, len(results.RECORDS))
    if len(lines) < len(results.RECORDS):
        raise CaseError(f"{path}: holds {len(lines)} values, fewer than the {len(results.RECORDS)} records")
    values = {}
    for record, line in zip(results.RECORDS, lines):
        name = record["name"]
        if record["kind"] == "integer":
            v = results.parse_integer(line.item)
        else:
            v = results.parse_real(line.item)
        if v is None:
            raise CaseError(f"{path}, line {line.number}: {name} '{line.item}' is not "
                            f"{'an integer' if record['kind'] == 'integer' else 'a real'}")
        values[name] = v
    return values


def _item_breaks(text: str) -> bool:
    return any(c in text for c in " \t,/\r\n") or text == ""


def check_value(name: str, text: str) -> None:
    """Refuses a value that the program would not read as one item of the record's kind."""
    record = RECORD.get(name)
    if record is None:
        raise CaseError(f"'{name}' is not a record of {results.PARAMETER_FILE} (`gshe --list-records` names them)")
    if _item_breaks(text):
        raise CaseError(f"{name}='{text}': a value without blanks, tabs, commas or slashes")
    if not reads_as(name, text):
        raise CaseError(f"{name}='{text}' is not {kind_text(name)}")


def kind_text(name: str) -> str:
    return "an integer" if RECORD[name]["kind"] == "integer" else "a real"


def reads_as(name: str, text: str) -> bool:
    """Whether the program reads `text` as a number of the record's kind (ASCII digits alone)."""
    parse = results.parse_integer if RECORD[name]["kind"] == "integer" else results.parse_real
    return parse(text) is not None


def set_records(folder: Path, changes: dict[str, str], comments: dict[str, str] | None = None) -> None:
    """Replaces the items of the named records; each line's name, comment and line end stay,
    except for the records given a new comment (the line is then the value, blanks and the comment)."""
    path = Path(folder) / results.PARAMETER_FILE
    for name, text in changes.items():
        check_value(name, text)
    lines = results.value_lines(path, len(results.RECORDS))
    raw = split_lines(path.read_bytes())
    for name, text in changes.items():
        k = results.RECORD_NUMBER[name] - 1
        if k >= len(lines):
            raise CaseError(f"{path}: holds {len(lines)} values, so record {k + 1} ({name}) cannot be set")
        line = lines[k]
        if comments and name in comments:
            raw[line.number - 1] = (line.text[:line.start] + text.encode("ascii")).ljust(16) + b" " + \
                comments[name].encode("ascii") + line.ending
        else:
            raw[line.number - 1] = replaced(line, text.encode("ascii"))
    # a new file renamed over the old: a full disk leaves the old one whole, and
    # a link to another case's file is replaced, not written through
    write_replacing(path, b"".join(raw))

"""The program's input files: their names, the records of input_gshe.txt, the
reading rule of every input file (one value a line) and the editing of a
line's value that keeps its name, comment and line end.
"""

from __future__ import annotations

import math
import re
from dataclasses import dataclass
from pathlib import Path

from gshe import tables as gshe_tables
from gshe.physics import f32


def split_lines(data: bytes) -> list[bytes]:
    """The lines of a file with their line ends, split at LF as the readers do."""
    lines = data.split(b"\n")
    out = [line + b"\n" for line in lines[:-1]]
    if lines[-1]:
        out.append(lines[-1])
    return out


def replaced(line: ValueLine, item: bytes) -> bytes:
    """The line with only its item's bytes replaced: name, comment and line end stay as they are."""
    return line.text[:line.start] + item + line.text[line.end:] + line.ending


# The input files and the loop models, as the program's tables name them
# (`gshe --list-inputs`, `gshe --list-loops`): key, name, channel, read_by;
# name, file, reads, records.
INPUT_TABLE = gshe_tables.load("input_files.tsv")
_INPUT_NAMES = {row["key"]: row["name"] for row in INPUT_TABLE}
PARAMETER_FILE = _INPUT_NAMES["parameters"]
LOAD_FILE = _INPUT_NAMES["loads"]
HUMIDITY_FILE = _INPUT_NAMES["humidity"]
DRY_BULB_FILE = _INPUT_NAMES["drybulb"]

LOOP_MODELS = {row["name"]: row for row in gshe_tables.load("loop_models.tsv")}
HEAT_PUMP = "heat-pump"  # the default loop model, by its --loop name
if HEAT_PUMP not in LOOP_MODELS:
    raise ValueError(f"{gshe_tables.TABLE_DIR / 'loop_models.tsv'}: no loop model {HEAT_PUMP}")


def loop_reads(model: str) -> list[str]:
    """The keys of the input files that a loop model reads."""
    return LOOP_MODELS[model]["reads"].split(",")


def loop_records(model: str) -> list[str]:
    """The keys of the result files that a loop model adds to a run's files."""
    return [key for key in LOOP_MODELS[model]["records"].split(",") if key]


# The files of a case run with the heat pump: the parameter file and the building's files.
INPUT_FILES = tuple(_INPUT_NAMES[key] for key in loop_reads(HEAT_PUMP))


# The records of the parameter file, in order (the program's record table,
# `gshe --list-records`): number, name, unit, kind, allowed.
RECORDS = tuple(gshe_tables.load("records.tsv"))
PARAMETER_NAMES = tuple(r["name"] for r in RECORDS)  # PARAMETER_NAMES[k - 1] names record k
RECORD_NUMBER = {r["name"]: int(r["record"]) for r in RECORDS}  # record number of each name


_BLANK = b" \t"
_DELIMITERS = re.compile(rb"[ \t,/]")
# ASCII digits alone: the program reads no other (a Unicode \d takes "１２０" too)
_REAL = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)(([eEdD][+-]?\d+)|([+-]\d+))?\Z", re.ASCII)
_INTEGER = re.compile(r"[+-]?\d+\Z", re.ASCII)
_SPECIAL = {"inf": math.inf, "infinity": math.inf, "nan": math.nan}


@dataclass
class ValueLine:
    """One value-bearing line of an input file."""

    number: int  # line number in the file, from 1
    start: int  # byte offset of the item within the line
    end: int  # byte offset just past the item
    text: bytes  # the whole line without its line end
    ending: bytes  # b"\n", b"\r\n" or b"" for a last line without one

    @property
    def item(self) -> str:
        return self.text[self.start:self.end].decode("latin-1")


def value_lines(path: Path, count: int | None = None) -> list[ValueLine]:
    """The first `count` value-bearing lines of an input file (all if None).

    Blank lines (spaces, tabs, a CR before the LF) carry no value; the item of
    a value line starts at its first other character and ends at a blank, tab,
    comma, slash or the line end.
    """
    lines: list[ValueLine] = []
    with open(path, "rb") as f:
        for number, raw in enumerate(f, start=1):
            if count is not None and len(lines) >= count:
                break
            ending = b"\r\n" if raw.endswith(b"\r\n") else b"\n" if raw.endswith(b"\n") else b""
            text = raw[: len(raw) - len(ending)]
            stripped = text.lstrip(_BLANK)
            if not stripped:
                continue
            start = len(text) - len(stripped)
            m = _DELIMITERS.search(text, start)
            end = m.start() if m else len(text)
            lines.append(ValueLine(number, start, end, text, ending))
    return lines


def _strip_repeat(item: str) -> str:
    star = item.find("*")
    if star > 0 and item[:star].isascii() and item[:star].isdigit() and int(item[:star]) >= 1:
        return item[star + 1:]
    return item


def parse_real(item: str) -> float | None:
    """A real item by the reading rule, or None when it holds none."""
    text = _strip_repeat(item)
    special = _SPECIAL.get(text.lstrip("+-").lower())
    if special is not None:
        return -special if text.startswith("-") else special
    if not _REAL.match(text):
        return None
    text = text.replace("d", "e").replace("D", "e")
    m = re.match(r"([+-]?(?:\d+\.?\d*|\.\d+))([+-]\d+)\Z", text, re.ASCII)
    if m:  # an exponent without its letter
        text = f"{m.group(1)}e{m.group(2)}"
    return float(text)


def parse_integer(item: str) -> int | None:
    text = _strip_repeat(item)
    return int(text) if _INTEGER.match(text) else None


def fmt_real(x):
    """Shortest text of a real record that reads back as the single-precision value of x."""
    want = f32(x)
    for digits in range(1, 10):
        text = repr(float("%.*g" % (digits, want)))
        if f32(float(text)) == want:
            return text
    raise ValueError(x)

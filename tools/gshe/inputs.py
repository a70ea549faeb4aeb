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


PARAMETER_FILE = "input_gshe.txt"
LOAD_FILE = "input_building_heat_loads.txt"
HUMIDITY_FILE = "insidehumidity.txt"
DRY_BULB_FILE = "insidedrybulb.txt"
INPUT_FILES = (PARAMETER_FILE, LOAD_FILE, HUMIDITY_FILE, DRY_BULB_FILE)


# The records of the parameter file, in order (the program's record table,
# `gshe --list-records`): number, name, unit, kind, allowed.
RECORDS = tuple(gshe_tables.load("records.tsv"))
PARAMETER_NAMES = tuple(r["name"] for r in RECORDS)  # PARAMETER_NAMES[k - 1] names record k
RECORD_NUMBER = {r["name"]: int(r["record"]) for r in RECORDS}  # record number of each name


_BLANK = b" \t"
_DELIMITERS = re.compile(rb"[ \t,/]")
_REAL = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)(([eEdD][+-]?\d+)|([+-]\d+))?\Z")
_INTEGER = re.compile(r"[+-]?\d+\Z")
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
    if star > 0 and item[:star].isdigit() and int(item[:star]) >= 1:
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
    m = re.match(r"([+-]?(?:\d+\.?\d*|\.\d+))([+-]\d+)\Z", text)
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

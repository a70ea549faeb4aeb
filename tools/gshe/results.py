"""Reading a gshe run folder: the four inputs and the six result files.

A run with a prescribed loop (`gshe --loop inlet-temperature=FILE` or
`heat-rate=FILE`) needs no building files: its folder holds input_gshe.txt,
the loop's file and, beside the six result files, entering_fluid_temp.txt and
loop_model.txt. Such a run is told by its loop_model.txt, whose first record
is the run header of positions.txt (loop_model); an entering file alone
proves nothing, since a later heat-pump run in the same folder leaves an
earlier one's in place. A folder of an older version, without
loop_model.txt, is told by its COP file, every record of which is then
exactly 0 (the heat pump never writes 0). A run of the heat pump within its
step (`--loop heat-pump-same-step`) reads the building files as the plain
heat-pump run does and writes both files too.

Every reader streams its file record by record (a field-dump file of several
gigabytes is never held whole) and checks each record's layout as it goes. A
record that does not have the layout the program writes, or a file that ends
inside a record, raises ResultFileError naming the file and the line.

The program writes every record with a CR LF line end. Fixed fields that were
too narrow for their value hold asterisks; they read as NaN (not a number) and
are counted in `Counts.too_wide` so that callers can say so.

Only a run that ended normally ends positions.txt with its run-time record;
read_series refuses a folder without it (IncompleteRunError) unless asked to
read what an incomplete run left.
"""

from __future__ import annotations

import math
import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Iterator, Sequence

import numpy as np

from gshe import tables as gshe_tables
from gshe.far_field import FarFieldOption
from gshe.run_options import RUN_OPTIONS_FILE, RunOptionsError, far_field, read_run_options
from gshe.physics import COP_NO_LOAD, COP_OUT_OF_RANGE, COP_PRESCRIBED_LOOP  # noqa: F401 (the COP markers)
# A run folder holds its inputs too: the readers of its input files, their
# names and the parameter records are read through this module as well.
from gshe.inputs import (DRY_BULB_FILE, HEAT_PUMP, HUMIDITY_FILE, INPUT_FILES, INPUT_TABLE, LOAD_FILE,  # noqa: F401
                         LOOP_MODELS, PARAMETER_FILE, PARAMETER_NAMES, RECORD_NUMBER, RECORDS, ValueLine,
                         loop_reads, loop_records, parse_integer, parse_real, value_lines)


# The program's result files (`gshe --list-results`), by their keys.
RESULT_TABLE = gshe_tables.load("result_files.tsv")
_RESULT_NAMES = {row["key"]: row["name"] for row in RESULT_TABLE}
POSITIONS_FILE = _RESULT_NAMES["positions"]
CONTOUR_FILE = _RESULT_NAMES["contour"]
LINE_PLOT_FILE = _RESULT_NAMES["probes"]
EXIT_FILE = _RESULT_NAMES["exiting"]
COP_FILE = _RESULT_NAMES["cop"]
ENERGY_FILE = _RESULT_NAMES["energy"]
ENTERING_FILE = _RESULT_NAMES["entering"]  # written by a prescribed-loop or same-step heat-pump run only
BALANCE_FILE = _RESULT_NAMES["balance"]  # written on request (--energy-balance)
LOOP_FILE = _RESULT_NAMES["loop"]  # the loop model of a run without the heat pump
WALL_FILE = _RESULT_NAMES["wall"]  # written on request (--wall-series)
# What a run without options writes.
RESULT_FILES = tuple(row["name"] for row in RESULT_TABLE if row["written"] != "on_request")

HOURS_PER_YEAR = 8760



class ResultFileError(Exception):
    """A file that cannot be read as the program writes it."""

    def __init__(self, path: Path | str, line: int | None, message: str):
        self.path = Path(path)
        self.line = line
        self.message = message
        where = f"{self.path}" if line is None else f"{self.path}, line {line}"
        super().__init__(f"{where}: {message}")


class IncompleteRunError(ResultFileError):
    """A folder whose run did not end normally (positions.txt lacks its run-time record)."""


# The last record of positions.txt, which the program writes only at the end
# of a run that ended normally: a run that failed, was stopped or killed, or
# is still going lacks it.
RUN_TIME_RECORD = b" Computer run time = "


def require_run(run_dir: Path) -> None:
    """Refuses a folder in which the program never ran, saying what it holds instead."""
    run_dir = Path(run_dir)
    if (run_dir / POSITIONS_FILE).is_file():
        return
    if (run_dir / PARAMETER_FILE).is_file():
        raise ResultFileError(run_dir, None, f"not a run folder: it holds a case's inputs ({PARAMETER_FILE}) but "
                                             f"no results of a run ({POSITIONS_FILE} and the others); run the case "
                                             f"first (bash tools/run_example.sh build/gshe CASE, or gshe in the "
                                             f"folder)")
    raise ResultFileError(run_dir, None, f"not a run folder: it holds neither the results of a run "
                                         f"({POSITIONS_FILE} and the others) nor a case's inputs ({PARAMETER_FILE})")


def check_complete(run_dir: Path) -> None:
    """Raises IncompleteRunError unless the folder holds a run that ended normally."""
    path = Path(run_dir) / POSITIONS_FILE
    with open(path, "rb") as f:
        size = f.seek(0, 2)
        f.seek(max(0, size - 256))  # the run-time record is some 45 bytes
        tail = f.read()
    last = tail[:-2].rsplit(b"\r\n", 1)[-1] if tail.endswith(b"\r\n") else b""
    if not last.startswith(RUN_TIME_RECORD):
        raise IncompleteRunError(path, None, "no run-time record at the end: the run did not end normally (it "
                                             "failed, was stopped or is still running), so its results are "
                                             "incomplete")


@dataclass
class RunInputs:
    """What the result readers need from the inputs of a run."""

    dt: float  # time step, s
    nt: int  # number of time steps asked for
    z_length: float  # pipe length, m
    radii: dict  # outer radius of each radial region, m: fluid, wall, grout (if any), earth
    nz: int  # axial nodes
    nr: int  # radial nodes
    no_hour: int  # whole hours per step
    steps_per_year: int  # steps per year of building data
    loads: np.ndarray | None  # building load of each step of the year, W (single precision sums)
    temp_earth_initial: float = math.nan  # undisturbed ground temperature, C


# The control-volume records that fix the program's grid.
GRID_RECORDS = ("n_cv_z", "n_cv_fluid", "n_cv_wall", "n_cv_grout", "n_cv_earth")


def node_counts(volumes: dict[str, int]) -> tuple[int, int]:
    """The axial and radial node counts the program sets up from the
    GRID_RECORDS' values: a boundary node at each end of either direction."""
    return volumes["n_cv_z"] + 2, sum(volumes[n] for n in GRID_RECORDS[1:]) + 2


def read_run_inputs(run_dir: Path, building: bool = True) -> RunInputs:
    """The inputs of a run folder; `building` False leaves the building files
    unread (a run with a prescribed loop has none): `loads` is then None."""
    run_dir = Path(run_dir)
    path = run_dir / PARAMETER_FILE
    if not path.is_file():
        raise ResultFileError(path, None, "missing: the run folder must hold the inputs of the run")
    # the program reads every record before its first step: a file of fewer is not the one it ran with
    lines = value_lines(path, len(RECORDS))
    if len(lines) < len(RECORDS):
        raise ResultFileError(path, None, f"holds {len(lines)} values, fewer than the {len(RECORDS)} records the "
                                          f"program reads: not the inputs of a run (cut short?)")

    def real(name: str) -> float:
        line = lines[RECORD_NUMBER[name] - 1]
        v = parse_real(line.item)
        if v is None or not math.isfinite(v):
            raise ResultFileError(path, line.number, f"{name} is not a number")
        return v

    def integer(name: str) -> int:
        line = lines[RECORD_NUMBER[name] - 1]
        v = parse_integer(line.item)
        if v is None:
            raise ResultFileError(path, line.number, f"{name} is not a whole number")
        return v

    dt = float(np.float32(real("dt")))  # the program holds dt in single precision
    nt = max(integer("nt"), 1)  # zero or negative runs one step
    no_hour = int(np.float32(dt) / np.float32(3600.0))
    if no_hour < 1 or no_hour > HOURS_PER_YEAR:
        raise ResultFileError(path, lines[RECORD_NUMBER["dt"] - 1].number,
                              f"dt {dt:g} s is outside the steps the program runs")
    fluid, wall = real("fluid_thickness"), real("wall_thickness")
    grout, earth = real("grout_thickness"), real("earth_thickness")
    radii = {"fluid": fluid}
    if integer("n_cv_grout") > 0:
        radii["wall"] = fluid + wall
        radii["grout"] = fluid + wall + grout
    else:  # without grout volumes the grout thickness joins the wall
        radii["wall"] = fluid + wall + grout
    radii["earth"] = fluid + wall + grout + earth
    steps_per_year = HOURS_PER_YEAR // no_hour
    nz, nr = node_counts({name: integer(name) for name in GRID_RECORDS})
    loads = _step_loads(run_dir / LOAD_FILE, no_hour, steps_per_year) if building else None
    return RunInputs(dt, nt, real("z_length"), radii, nz, nr, no_hour, steps_per_year, loads,
                     real("temp_earth_initial"))


def _step_loads(path: Path, no_hour: int, steps_per_year: int) -> np.ndarray:
    """Each step's load: its hours' loads summed in single precision, in hour order."""
    if not path.is_file():
        raise ResultFileError(path, None, "missing: the run folder must hold the inputs of the run")
    lines = value_lines(path, HOURS_PER_YEAR)
    if len(lines) < HOURS_PER_YEAR:
        raise ResultFileError(path, None, f"holds {len(lines)} hourly values, fewer than {HOURS_PER_YEAR}")
    hourly = np.empty(HOURS_PER_YEAR, dtype=np.float32)
    for h, line in enumerate(lines):
        v = parse_real(line.item)
        if v is None:
            raise ResultFileError(path, line.number, f"'{line.item}' is not a number")
        hourly[h] = v
    used = hourly[: steps_per_year * no_hour].reshape(steps_per_year, no_hour)
    loads = np.zeros(steps_per_year, dtype=np.float32)
    for c in range(no_hour):
        loads = loads + used[:, c]
    return loads


@dataclass
class Counts:
    too_wide: int = 0  # fixed fields written as asterisks (value too wide for the field)


def _line_end_fault(path: Path, number: int, raw: bytes) -> ResultFileError:
    """The fault of a record read with its line end that does not end in CR LF."""
    if raw.endswith(b"\n"):
        return ResultFileError(path, number, "record ends in LF without CR: not a file the program wrote")
    return ResultFileError(path, number, "the file ends inside this record (truncated)")


def _records(path: Path) -> Iterator[tuple[int, bytes]]:
    """(line number, record without CR LF) for every record of a result file."""
    if not path.is_file():
        raise ResultFileError(path, None, "missing (the run did not write it, or it is not a file)")
    with open(path, "rb") as f:
        for number, raw in enumerate(f, start=1):
            if not raw.endswith(b"\r\n"):
                raise _line_end_fault(path, number, raw)
            yield number, raw[:-2]


_FIXED = re.compile(rb" *-?\d+\.\d+\Z")
_SPECIAL_FIELD = re.compile(rb" *-?(NaN|Infinity|Inf)\Z")


def _fixed(path: Path, number: int, text: bytes, decimals: int, counts: Counts) -> float:
    """One right-aligned Fw.d field (text is exactly w characters)."""
    if _FIXED.match(text) and len(text) - text.rindex(b".") - 1 == decimals:
        return float(text)
    if text and text.count(b"*") == len(text):
        counts.too_wide += 1
        return math.nan
    if _SPECIAL_FIELD.match(text):
        return float(text)
    raise ResultFileError(path, number, f"'{text.decode('latin-1').strip()}' is not an F{len(text)}.{decimals} field")


def _fields(path: Path, number: int, text: bytes, lead: int, width: int, decimals: int, counts: Counts) -> list[float]:
    """The fields of a row of equal fixed fields that starts after `lead` columns."""
    body = text[lead:]
    if len(body) % width:
        raise ResultFileError(path, number, f"row of {len(text)} characters does not end on a {width}-column field")
    return [_fixed(path, number, body[k:k + width], decimals, counts) for k in range(0, len(body), width)]


# A free-format real item: a blank, then the value right-aligned in 11 columns
# with 7 decimals or in 15 columns as D.DDDDDDDE+XX; NaN and the infinities
# follow the blank directly.
_FREE_REAL = re.compile(rb" (?: *(-?\d+\.\d{7})| *(-?\d\.\d{7}E[+-]\d{2,3})|NaN|-?Infinity)\Z")


def _free_real(path: Path, number: int, text: bytes) -> float:
    """The value of one free-format real item (its separating blank included)."""
    m = _FREE_REAL.match(text)
    digits = m and (m.group(1) or m.group(2))
    if not m or digits and len(text) != 1 + max(11 if m.group(1) else 15, len(digits)):
        raise ResultFileError(path, number, f"'{text.decode('latin-1').strip()}' is not a free-format real")
    return float(text)


_ALLOWED = np.zeros(256, dtype=bool)
_ALLOWED[list(b"0123456789.- ")] = True
_DIGIT = np.zeros(256, dtype=bool)
_DIGIT[list(b"0123456789")] = True


def _fast_table(data: bytes, length: int, fields: Sequence[tuple[int, int, int]]) -> np.ndarray | None:
    """The fields of equal records of ordinary fixed fields, converted at once.

    `data` holds whole records of `length` characters plus CR LF, each
    starting with a blank; `fields` are (start column from 0, width, decimals). Gives None when any record is
    not plainly of that layout (asterisks, NaN, a stray character, another
    length): the caller then reads record by record and names the fault.
    """
    stride = length + 2
    if not data or len(data) % stride:
        return None
    table = np.frombuffer(data, dtype=np.uint8).reshape(-1, stride)
    if not (np.all(table[:, length] == 13) and np.all(table[:, length + 1] == 10)
            and np.all(table[:, 0] == ord(" ")) and np.all(_ALLOWED[table[:, :length]])):
        return None
    columns = []
    for start, width, decimals in fields:
        point = start + width - decimals - 1
        # a digit on each side of the point and in the last column: the
        # conversion below would also take "  .50" or "1.5 "
        if not (np.all(table[:, point] == ord(".")) and np.all(_DIGIT[table[:, point - 1]])
                and np.all(_DIGIT[table[:, start + width - 1]])):
            return None
        text = np.ascontiguousarray(table[:, start:start + width]).view(f"S{width}").ravel()
        try:
            columns.append(text.astype(float))
        except ValueError:
            return None
    return np.stack(columns, axis=1)


def read_step_values(path: Path, counts: Counts | None = None) -> np.ndarray:
    """One value per step: exiting_fluid_temp.txt, hourly_cop.txt (F20.9) or
    total_pipe_energy.txt (free format)."""
    path = Path(path)
    counts = counts if counts is not None else Counts()
    free = path.name == ENERGY_FILE
    if not free and path.is_file():
        fast = _fast_table(path.read_bytes(), 21, [(1, 20, 9)])
        if fast is not None:
            return fast[:, 0]
    values = []
    for number, text in _records(path):
        if free:
            values.append(_free_real(path, number, text))
        elif len(text) != 21 or text[:1] != b" ":
            raise ResultFileError(path, number, f"record of {len(text)} characters, not a blank and a 20-column field")
        else:
            values.append(_fixed(path, number, text[1:], 9, counts))
    return np.array(values, dtype=float)


BALANCE_FIELDS = 7  # stored, fluid, far field, other, imbalance (W); sums of ap and of an + as (W/K)


def read_balance(path: Path) -> np.ndarray:
    """energy_balance.txt: one row per step of its seven ES16.8 fields after a blank."""
    path = Path(path)
    rows = []
    for number, text in _records(path):
        if len(text) != 1 + 16 * BALANCE_FIELDS or text[:1] != b" ":
            raise ResultFileError(path, number, f"record of {len(text)} characters, not a blank and "
                                                f"{BALANCE_FIELDS} fields of 16")
        try:
            rows.append([float(text[1 + 16 * k:17 + 16 * k]) for k in range(BALANCE_FIELDS)])
        except ValueError:
            raise ResultFileError(path, number, "a field that is not a number") from None
    return np.array(rows, dtype=float).reshape(-1, BALANCE_FIELDS)


# The share of the loop's heat beyond which a run's energy imbalance is reported
# as an error (tools/case_criteria.tsv, the summary of tools/run_example.sh too).
IMBALANCE_SHARE_KEY = "imbalance_share"


@dataclass
class Imbalance:
    """A run's heat balance summed over its steps (energy_balance.txt)."""

    imbalance_kwh: float  # stored - brought by the fluid - far field - other, over the run
    loop_kwh: float  # the heat the fluid brought or took, each step's counted positive
    largest_w: float  # the largest imbalance of a step, W (either sign)

    @property
    def share(self) -> float:
        """The imbalance as a share of the loop's heat (positive: heat the arithmetic made)."""
        return self.imbalance_kwh / self.loop_kwh if self.loop_kwh > 0 else math.nan


def imbalance_of(balance: np.ndarray, dt: float) -> Imbalance:
    """The run's Imbalance from read_balance rows and the step length dt (s)."""
    kwh = dt / 3.6e6
    if len(balance) == 0:
        return Imbalance(0.0, 0.0, 0.0)
    return Imbalance(float(balance[:, 4].sum() * kwh), float(np.abs(balance[:, 1]).sum() * kwh),
                     float(balance[np.abs(balance[:, 4]).argmax(), 4]))


@dataclass
class Probes:
    """The probe histories of temp_line_plots.txt."""

    axial: np.ndarray  # the three axial probe positions, m
    radial: np.ndarray  # the three radial probe positions, m
    time: np.ndarray  # hours, one entry per record (time 0 first)
    temps: np.ndarray  # C, shape (records, 9): axial probe outer, radial probe inner


_POSITIONS = re.compile(rb" (Axial Positions =  |Radial Positions = )((?:.{9}){3}) meters\Z")


def read_probes(path: Path, counts: Counts | None = None) -> Probes:
    path = Path(path)
    counts = counts if counts is not None else Counts()
    records = _records(path)
    header = []
    for number, text in records:
        header.append((number, text))
        if len(header) == 4:
            break
    if len(header) < 4:
        raise ResultFileError(path, None, f"holds {len(header)} records, fewer than the 4 of its header")
    for (number, text), expected in zip(header[:2], (b"  ", b"  ")):
        if text != expected:
            raise ResultFileError(path, number, "expected the header's blank record")
    positions = []
    for (number, text), title in zip(header[2:], (b"Axial Positions =  ", b"Radial Positions = ")):
        m = _POSITIONS.match(text)
        if not m or m.group(1) != title:
            raise ResultFileError(path, number, f"expected '{title.decode().strip()} ... meters'")
        positions.append(_fields(path, number, m.group(2), 0, 9, 3, counts))
    data = path.read_bytes()
    start = 0
    for _ in range(4):
        start = data.index(b"\r\n", start) + 2
    fast = _fast_table(data[start:], 104, [(1, 13, 5)] + [(14 + 10 * k, 10, 3) for k in range(9)])
    if fast is not None:
        return Probes(np.array(positions[0]), np.array(positions[1]), fast[:, 0], fast[:, 1:])
    rows = []
    for number, text in records:
        if len(text) != 104:
            raise ResultFileError(path, number, f"probe record of {len(text)} characters, not 104")
        row = [_fixed(path, number, text[1:14], 5, counts)]
        row += _fields(path, number, text, 14, 10, 3, counts)
        if text[:1] != b" ":
            raise ResultFileError(path, number, "probe record does not start with a blank")
        rows.append(row)
    table = np.array(rows, dtype=float).reshape(len(rows), 10)
    return Probes(np.array(positions[0]), np.array(positions[1]), table[:, 0], table[:, 1:])


@dataclass
class WallSeries:
    """The per-step temperatures of wall_series.txt (--wall-series), C."""

    depths: np.ndarray  # the three depths of the wall probes, m
    near_earth_radius: float  # m from the axis: the earth node of near_earth
    time: np.ndarray  # hours at each step's end
    entering: np.ndarray  # fluid entering the pipe in the step
    exiting: np.ndarray  # fluid leaving it (as exiting_fluid_temp.txt, to 5 decimals)
    fluid_mean: np.ndarray  # mean of the entering and the exiting temperature
    fluid_volume_mean: np.ndarray  # mean of the fluid control volumes, weighted by volume
    wall_mean: np.ndarray  # borehole wall (the grout/earth face), mean along the pipe
    wall_at: np.ndarray  # shape (steps, 3): the borehole wall at the three depths
    grout_mean: np.ndarray  # the grout's volume mean (the tube wall's in a borehole without grout volumes)
    near_earth: np.ndarray  # the earth at near_earth_radius, mean along the pipe


_WALL_HEADER = re.compile(rb" Wall depths = ((?:.{10}){3}) meters\Z")
_NEAR_EARTH_HEADER = re.compile(rb" Near-earth radius = (.{10}) meters\Z")
WALL_VALUES = 10  # temperatures of a record, after the time
WALL_RECORD_LENGTH = 1 + 13 + WALL_VALUES * 11


def read_wall_series(path: Path, counts: Counts | None = None) -> WallSeries:
    path = Path(path)
    counts = counts if counts is not None else Counts()
    records = _records(path)
    first = next(records, None)
    m = first and _WALL_HEADER.match(first[1])
    if not m:
        raise ResultFileError(path, first and first[0], "expected the header 'Wall depths = ... meters'")
    depths = np.array(_fields(path, first[0], m.group(1), 0, 10, 3, counts))
    second = next(records, None)
    m = second and _NEAR_EARTH_HEADER.match(second[1])
    if not m:
        raise ResultFileError(path, second[0] if second else first[0] + 1,
                              "expected the header 'Near-earth radius = ... meters' (a file of an older version "
                              "of the program? Run it again with --wall-series)")
    radius = _fixed(path, second[0], m.group(1), 4, counts)
    data = path.read_bytes()
    start = data.index(b"\r\n") + 2
    body = data[data.index(b"\r\n", start) + 2:]
    table = _fast_table(body, WALL_RECORD_LENGTH, [(1, 13, 5)] + [(14 + 11 * k, 11, 5) for k in range(WALL_VALUES)])
    if table is None:
        rows = []
        for number, text in records:
            if len(text) != WALL_RECORD_LENGTH or text[:1] != b" ":
                raise ResultFileError(path, number, f"record of {len(text)} characters, not {WALL_RECORD_LENGTH} "
                                                    f"starting with a blank")
            rows.append([_fixed(path, number, text[1:14], 5, counts)] + _fields(path, number, text, 14, 11, 5, counts))
        table = np.array(rows, dtype=float).reshape(len(rows), 1 + WALL_VALUES)
    return WallSeries(depths, radius, table[:, 0], table[:, 1], table[:, 2], table[:, 3], table[:, 4], table[:, 5],
                      table[:, 6:9], table[:, 9], table[:, 10])


def wall_series_of_run(run_dir: Path, time: np.ndarray, exit_temp: np.ndarray,
                       counts: Counts | None = None) -> WallSeries | None:
    """The run's wall series, or None when the folder has no wall_series.txt.
    The file is this run's only when its times and exiting temperatures are
    those of the run's other files: a file left by an earlier run with the
    option is refused."""
    path = Path(run_dir) / WALL_FILE
    if not path.exists():
        return None
    w = read_wall_series(path, counts)
    if len(w.time) != len(time) or np.any(np.abs(w.time - time) > 0.6e-5 * np.maximum(1.0, np.abs(time))) \
            or np.any(np.abs(w.exiting - exit_temp) > 1e-5 + 1e-6 * np.abs(exit_temp)):
        raise ResultFileError(path, None, f"its {len(w.time)} steps are not those of this run's "
                                          f"{EXIT_FILE} ({len(time)} steps): left by an earlier run? Run again "
                                          f"with --wall-series, or remove it")
    return w


@dataclass
class Dump:
    """One dump of the temperature field."""

    time: float  # hours
    line: int  # line number of its time record
    z: np.ndarray  # axial node positions, m (nz)
    r: np.ndarray  # radial node positions, m (nr), centreline first
    temp: np.ndarray  # C, shape (nr, nz): temp[j - 1, i - 1] is node (i, j)


@dataclass
class DumpEntry:
    """One dump met while walking the dump file."""

    time: float  # hours, as its time record writes it
    resolution: float  # half a unit in the last digit of that record, hours
    line: int  # line number of its time record
    offset: int  # byte offset of its first record (the first of its two blank records)
    dump: Dump | None  # its values, when they were parsed


_TIME = re.compile(rb" Time = ( .*)  hours\Z")  # the real item between the two texts


def _dump_time(path: Path, number: int, text: bytes) -> tuple[float, float]:
    """The time of a dump's time record and half a unit in its last digit (hours)."""
    m = _TIME.match(text)
    if not m:
        raise ResultFileError(path, number, "expected the dump's time record ' Time = ... hours'")
    item = m.group(1)
    time = _free_real(path, number, item)
    mantissa, _, exponent = item.strip().partition(b"E")
    if b"." not in mantissa:  # NaN or an infinity
        return time, math.inf
    decimals = len(mantissa) - mantissa.index(b".") - 1
    return time, 0.5 * 10.0 ** (int(exponent or b"0") - decimals)


# The program writes the dump file over an earlier run's in place and cuts it
# at the close; until then, the record after the bytes it has written starts
# with this mark (the line "# this run's records end here; ..."), and no
# record of a dump does. A run that was killed leaves the mark, and after it
# what remains of the earlier run: the file ends at the mark.
END_OF_RUN_MARK = b"#"

_FIELD_CHARACTERS = b"0123456789.- "  # the characters of ordinary fixed fields
_NODE_COUNT = re.compile(rb" +\d+")  # the I8 node count that opens a position row


def scan_dumps(path: Path, sizes: tuple[int, int], wanted=None,
               counts: Counts | None = None) -> Iterator[DumpEntry]:
    """Walks the dumps of temp_contour_plots.txt in order, up to the end of
    the file or an END_OF_RUN_MARK.

    `sizes` are the run's node counts (nz, nr). For each dump, `wanted(time)`
    (default: always) tells whether to parse its values into the entry's
    `dump`. The layout of every record is checked either way; the rows of a
    dump that is not parsed are checked as one block.
    """
    path = Path(path)
    if not path.is_file():
        raise ResultFileError(path, None, "missing (the run did not write it, or it is not a file)")
    with open(path, "rb") as f:
        yield from _walk_dumps(path, f, sizes, wanted, counts if counts is not None else Counts(), 0, 0)


def _walk_dumps(path: Path, f, sizes: tuple[int, int], wanted, counts: Counts, line: int,
                offset: int) -> Iterator[DumpEntry]:
    """The dumps of the open file `f` from its position `offset`, which is the
    start of the record after line `line`."""
    nz, nr = sizes
    width = 9 + 9 * nz  # characters of the position row and of every temperature row
    block = nr * (width + 2)
    # what the strided columns of a dump's row block hold
    carriage_returns, line_feeds, blanks, line_ends = b"\r" * nr, b"\n" * nr, b" " * nr, b"\r\n" * nr

    def record(required: bool) -> bytes | None:
        nonlocal line, offset
        raw = f.readline(width + 3)  # no record of the file is longer than a dump row
        if not raw or raw.startswith(END_OF_RUN_MARK):
            if required:
                raise ResultFileError(path, line, "the file ends inside a dump (truncated)")
            return None
        line += 1
        offset += len(raw)
        if not raw.endswith(b"\r\n"):
            if len(raw) == width + 3:
                raise ResultFileError(path, line, f"record longer than the {width} characters of a dump row")
            raise _line_end_fault(path, line, raw)
        return raw[:-2]

    while True:
        start = offset
        text = record(False)
        if text is None:
            return
        for k in range(2):
            if text != b"  ":
                raise ResultFileError(path, line, "expected one of the two blank records that open a dump")
            if k == 0:
                text = record(True)
        text = record(True)
        time_line = line
        time, resolution = _dump_time(path, line, text)
        parse = wanted is None or wanted(time)
        text = record(True)
        if len(text) != width:
            raise ResultFileError(path, line, f"position row of {len(text)} characters, not {width} "
                                              f"(a node count and {nz} positions)")
        if not _NODE_COUNT.fullmatch(text[:9]) or int(text[:9]) != nz:
            raise ResultFileError(path, line, f"node count '{text[:9].decode('latin-1').strip()}', not {nz}")
        positions, positions_line = text, line
        first_row = line + 1
        rows = f.read(block)
        if rows.startswith(END_OF_RUN_MARK):  # the file ends at a mark inside this dump's rows
            rows = b""
        elif (mark := rows.find(b"\n" + END_OF_RUN_MARK)) >= 0:
            rows = rows[:mark + 1]
        if (len(rows) != block or rows[width::width + 2] != carriage_returns
                or rows[width + 1::width + 2] != line_feeds or rows[0::width + 2] != blanks):
            _bad_row(path, first_row, rows, width, nr)
        line += nr
        offset += block
        # Records that are not parsed are still checked for stray characters;
        # anything unusual (even NaN or asterisks) is parsed field by field.
        parse = (parse or positions.translate(None, _FIELD_CHARACTERS) != b""
                 or rows.translate(None, _FIELD_CHARACTERS) != line_ends)
        dump = None
        if parse:
            z = _fields(path, positions_line, positions, 9, 9, 3, counts)
            table = np.array([[_fixed(path, first_row + j, row[1:9], 4, counts)]
                              + _fields(path, first_row + j, row, 9, 9, 2, counts)
                              for j, row in enumerate(rows.split(b"\r\n")[:nr])], dtype=float)
            # rows run from the far field down to the centreline
            dump = Dump(time, time_line, np.array(z), table[::-1, 0].copy(), table[::-1, 1:].copy())
        yield DumpEntry(time, resolution, time_line, start, dump)


def _bad_row(path: Path, first_row: int, rows: bytes, width: int, nr: int):
    """Names the first of a dump's temperature rows that has not the layout."""
    pieces = rows.split(b"\n")
    for j in range(nr):
        if j >= len(pieces) - 1:
            if j == len(pieces) - 1 and pieces[j]:
                raise ResultFileError(path, first_row + j, "the file ends inside this record (truncated)")
            raise ResultFileError(path, first_row + j - 1, f"the file ends inside a dump: {j} of its {nr} "
                                                           "radial rows (truncated)")
        row = pieces[j]
        if not row.endswith(b"\r"):
            raise ResultFileError(path, first_row + j, "record ends in LF without CR: not a file the program wrote")
        if len(row) - 1 != width:
            if row == b"  \r":
                raise ResultFileError(path, first_row + j, f"dump with {j} radial rows, not {nr}")
            raise ResultFileError(path, first_row + j, f"temperature row of {len(row) - 1} characters, not {width}")
        if row[:1] != b" ":
            raise ResultFileError(path, first_row + j, "temperature row does not start with a blank")
    raise ResultFileError(path, first_row, "malformed dump rows")  # not reached: the block check found a fault


# The program forms a dump's time as k dt / 3600 in double precision and
# stores it once as a real: single precision, within half a unit in its last
# place, 2**-24 of the value (the double build stores it exactly). So the
# written time names its step while that stays below half a step: for the
# first eight million steps or so.
_TIME_ROUNDING = 2.0 ** -24


@dataclass
class DumpSchedule:
    """The dumps a dump file holds: their times, read from the file itself.

    Whatever rule chose them, the dumps follow the initial field (time 0)
    and steps of the run, in increasing order: every step, every N-th step,
    or any chosen steps. A file without dumps has an empty schedule.
    """

    path: Path
    sizes: tuple[int, int]  # the run's node counts (nz, nr)
    step_hours: float  # length of a step, h
    times: np.ndarray  # hours of each dump, as written
    steps: np.ndarray  # the step each dump follows (0: the initial field)
    lines: list[int]  # line number of each dump's time record
    offsets: list[int]  # byte offset of each dump's first record

    def nearest(self, hours: float) -> int:
        """The index of the dump nearest to a time (hours); the earlier of two as near."""
        if not len(self.times):
            raise ResultFileError(self.path, None, "holds no dump")
        return int(np.argmin(np.abs(self.times - hours)))

    def read(self, indices: Sequence[int]) -> list[Dump]:
        """The values of the dumps with these indices."""
        dumps = []
        with open(self.path, "rb") as f:
            for k in indices:
                f.seek(self.offsets[k])
                # Counted apart: any dump with asterisks was parsed and counted
                # when the schedule was read.
                entry = next(_walk_dumps(self.path, f, self.sizes, None, Counts(), self.lines[k] - 3,
                                         self.offsets[k]))
                dumps.append(entry.dump)
        return dumps


def read_dump_schedule(path: Path, inputs: RunInputs, steps: int, counts: Counts | None = None) -> DumpSchedule:
    """Walks the dump file once, checking every record, and gives the dumps'
    times: the first at time 0, then strictly increasing, each the end of a
    step (a whole multiple of dt) no later than the run's last, `steps`."""
    path = Path(path)
    step_hours = inputs.dt / 3600.0
    times, dump_steps, lines, offsets = [], [], [], []
    for entry in scan_dumps(path, (inputs.nz, inputs.nr), lambda t: False, counts):
        n = len(times) + 1
        where = f"dump {n} at {entry.time:g} h"
        k = round(entry.time / step_hours) if math.isfinite(entry.time) else -1
        allowed = (_TIME_ROUNDING * k * step_hours + entry.resolution) * (1 + 1e-9)  # and the double sums here
        if k < 0 or abs(entry.time - k * step_hours) > allowed:
            raise ResultFileError(path, entry.line, f"{where} is not the end of a step (steps of dt "
                                                    f"{inputs.dt:g} s, {step_hours:g} h)")
        if n == 1 and k != 0:
            raise ResultFileError(path, entry.line, f"{where}: the first dump is the initial field, at time 0")
        if n > 1 and k <= dump_steps[-1]:
            raise ResultFileError(path, entry.line, f"{where} does not follow dump {n - 1} at {times[-1]:g} h")
        if k > steps:
            raise ResultFileError(path, entry.line, f"{where}: step {k}, beyond the run's {steps} steps")
        times.append(entry.time)
        dump_steps.append(k)
        lines.append(entry.line)
        offsets.append(entry.offset)
    return DumpSchedule(path, (inputs.nz, inputs.nr), step_hours, np.array(times, dtype=float),
                        np.array(dump_steps, dtype=int), lines, offsets)


def nearest_dumps(path: Path, inputs: RunInputs, times: Sequence[float], steps: int,
                  counts: Counts | None = None) -> list[Dump]:
    """For each requested time (hours) the dump nearest to it among those the
    file holds; the whole file is checked (see read_dump_schedule), only the
    dumps taken are parsed."""
    schedule = read_dump_schedule(path, inputs, steps, counts)
    return schedule.read([schedule.nearest(t) for t in times])


MODES = ("none", "heating", "cooling")


@dataclass
class Series:
    """Everything a run recorded per step, aligned on the step."""

    inputs: RunInputs
    step: np.ndarray  # 1..n
    time: np.ndarray  # hours after the step
    exit_temp: np.ndarray  # C
    cop: np.ndarray
    wall_heat: np.ndarray  # W, positive from the ground into the fluid
    load: np.ndarray  # building load of the step, W (0 with a prescribed loop: no building)
    mode: np.ndarray  # 0 none, 1 heating, 2 cooling (index into MODES); 0 with a prescribed loop
    probes: Probes  # includes the record at time 0
    entering_temp: np.ndarray | None = None  # C, the fluid entering the pipe in the step; a prescribed loop's only
    counts: Counts = field(default_factory=Counts)
    loop: str = HEAT_PUMP  # the loop model (its --loop name), or OLDER_PRESCRIBED_LOOP
    wall: WallSeries | None = None  # wall_series.txt of a run with --wall-series
    # the run's far field (run_options.txt of the folder): with a field of N boreholes every per-step
    # file is the modelled borehole's and the loads those of the loads file, the field's (far_field.load_share)
    far_field: FarFieldOption = field(default_factory=FarFieldOption)

    @property
    def year(self) -> np.ndarray:
        return (self.step - 1) // self.inputs.steps_per_year + 1

    @property
    def entering(self) -> np.ndarray | None:
        """The entering fluid temperature of each step, C, from the entering
        file or the wall series (a heat-pump run writes it only there)."""
        if self.entering_temp is not None:
            return self.entering_temp
        return self.wall.entering if self.wall is not None else None

    @property
    def prescribed_loop(self) -> bool:
        """A run with a prescribed loop (no heat pump, no building)."""
        return not reads_building(self.loop)


def is_prescribed_loop(cop: np.ndarray) -> bool:
    """Whether a run's COP records are those of a prescribed loop: at least
    one, every one exactly 0, which the heat pump never writes (it writes
    0.01 to 100, -1 for cooling out of range, 30 for no load)."""
    return len(cop) > 0 and bool(np.all(cop == COP_PRESCRIBED_LOOP))


OLDER_PRESCRIBED_LOOP = "prescribed"  # the loop of an older run read by its COP records: kind not recorded


def reads_building(loop: str) -> bool:
    """Whether a run of loop model `loop` (or OLDER_PRESCRIBED_LOOP) read the building files: the heat pump's,
    coupled to the next step or within its step."""
    return loop != OLDER_PRESCRIBED_LOOP and "loads" in loop_reads(loop)


def _first_record(path: Path) -> bytes | None:
    try:
        with open(path, "rb") as f:
            return f.readline()
    except FileNotFoundError:
        return None


def loop_model(run_dir: Path, cop: np.ndarray) -> str:
    """The loop model of a run folder, by its --loop name.

    A run without the heat pump writes loop_model.txt: the run header (the
    same record as the first of positions.txt), the model's name and its
    file's name. The folder's run is of that model when the file's header is
    that of positions.txt; a loop_model.txt of an earlier run in the same
    folder (another header) says nothing, and the run is a heat-pump run.

    Rule for older runs: a folder written before loop_model.txt existed (none
    in the folder at all) whose COP records are all exactly 0 was a
    prescribed-loop run; its kind is not known (OLDER_PRESCRIBED_LOOP)."""
    run_dir = Path(run_dir)
    path = run_dir / LOOP_FILE
    if not path.exists():
        return OLDER_PRESCRIBED_LOOP if is_prescribed_loop(cop) else HEAT_PUMP
    header = _first_record(path)
    if header is None or header != _first_record(run_dir / POSITIONS_FILE):
        return HEAT_PUMP
    records = list(_records(path))
    if len(records) < 3:
        raise ResultFileError(path, None, f"holds {len(records)} records, not 3 (run header, loop model, loop file)")
    number, name = records[1]
    model = name.decode("ascii", "replace")
    if model == HEAT_PUMP or model not in LOOP_MODELS:
        raise ResultFileError(path, number, f"'{model}' is not a loop model that writes this file "
                                            f"({', '.join(m for m in LOOP_MODELS if m != HEAT_PUMP)})")
    return model


def read_series(run_dir: Path, incomplete: bool = False) -> Series:
    """The per-step series of a run folder. A run that did not end normally is
    refused (IncompleteRunError) unless `incomplete` asks for what it holds.

    A run with a prescribed loop (see loop_model) is read without the
    building files, every step without load, and with the entering
    temperatures of entering_fluid_temp.txt."""
    run_dir = Path(run_dir)
    require_run(run_dir)
    if not incomplete:
        check_complete(run_dir)
    counts = Counts()
    cop = read_step_values(run_dir / COP_FILE, counts)
    loop = loop_model(run_dir, cop)
    prescribed = not reads_building(loop)
    inputs = read_run_inputs(run_dir, building=not prescribed)
    exit_temp = read_step_values(run_dir / EXIT_FILE, counts)
    wall_heat = read_step_values(run_dir / ENERGY_FILE, counts)
    probes = read_probes(run_dir / LINE_PLOT_FILE, counts)
    writes_entering = loop == OLDER_PRESCRIBED_LOOP or "entering" in loop_records(loop)
    entering = read_step_values(run_dir / ENTERING_FILE, counts) if writes_entering else None
    n = len(exit_temp)
    lengths = {EXIT_FILE: n, COP_FILE: len(cop), ENERGY_FILE: len(wall_heat), LINE_PLOT_FILE: len(probes.time) - 1}
    if entering is not None:
        lengths[ENTERING_FILE] = len(entering)
    if len(set(lengths.values())) != 1:
        listed = ", ".join(f"{name} {k}" for name, k in lengths.items())
        raise ResultFileError(run_dir, None, f"the per-step files disagree on the number of steps ({listed}; the "
                                             f"probe file also holds time 0): an incomplete run?")
    if n == 0:
        raise ResultFileError(run_dir / EXIT_FILE, None, "holds no step")
    # A run that ended normally wrote every step its inputs ask for: fewer
    # (files cut alike) or more (inputs changed since) are not this run's.
    if not incomplete and n != max(inputs.nt, 1):
        raise IncompleteRunError(run_dir / EXIT_FILE, None, f"holds {n} steps, but nt of "
                                 f"{PARAMETER_FILE} asks for {max(inputs.nt, 1)}: the results are cut, or the "
                                 f"inputs changed after the run")
    step = np.arange(1, n + 1)
    time = step * (inputs.dt / 3600.0)
    # The probe file carries the time of each record: it must be this run's.
    off = np.flatnonzero(np.abs(probes.time[1:] - time) > 0.6e-5 * np.maximum(1.0, np.abs(time)))
    if len(off):
        k = int(off[0])
        raise ResultFileError(run_dir / LINE_PLOT_FILE, 6 + k, f"time {probes.time[k + 1]:g} h, but step {k + 1} of "
                                                            f"dt {inputs.dt:g} s ends at {time[k]:g} h")
    if prescribed:  # no building: every step without load
        load = np.zeros(n)
    else:
        load = inputs.loads[(step - 1) % inputs.steps_per_year].astype(float)
    mode = np.where(load > 0, 1, np.where(load < 0, 2, 0))
    wall = wall_series_of_run(run_dir, time, exit_temp, counts)
    return Series(inputs, step, time, exit_temp, cop, wall_heat, load, mode, probes, entering, counts, loop, wall,
                  run_field(run_dir))


def run_files(run_dir: Path) -> list[Path]:
    """The files of a run folder the tools read, whether the folder holds them or not: the inputs of the
    program's input table, the run options and the loop's and the field's files they name, the borehole
    design the case builder records, and every result file of the program's table."""
    from gshe.case.design import DESIGN_FILE

    run_dir = Path(run_dir)
    names = [row["name"] for row in INPUT_TABLE if row["name"] != "-"] + [row["name"] for row in RESULT_TABLE]
    names += [RUN_OPTIONS_FILE, DESIGN_FILE]
    try:
        options = read_run_options(run_dir)
        names += [n for n in (options.loop_file, options.boreholes_file) if n]
    except RunOptionsError:
        pass
    loop = run_dir / LOOP_FILE  # the loop's file as the run recorded it: its third record
    try:
        records = list(_records(loop))
        if len(records) >= 3:
            names.append(records[2][1].decode("utf-8", "replace").strip())
    except (OSError, ResultFileError):
        pass
    return [run_dir / n for n in names if n]


def run_field(run_dir: Path) -> FarFieldOption:
    """The far field of the run in the folder, by the run_options.txt it holds (without one: the fixed
    far field of one borehole); a field that cannot be known (its borehole file is gone) is refused."""
    try:
        return far_field(read_run_options(run_dir), run_dir)
    except RunOptionsError as e:
        options = Path(run_dir) / RUN_OPTIONS_FILE
        raise ResultFileError(options, None, f"{str(e).removeprefix(f'{options}: ')}: the run's field of boreholes, "
                                             f"and so its totals, are not known") from None


@dataclass
class YearSummary:
    year: int
    steps: int
    exit_min: float
    exit_max: float
    exit_mean: float
    exit_min_step: int  # step of the run with the lowest exiting temperature (the first such; 0 without any)
    exit_max_step: int  # step of the run with the highest (the first such; 0 without any)
    cop_heating: float  # mean COP of the heating steps (NaN without any)
    cop_cooling: float  # mean COP of the cooling steps within range (NaN without any)
    out_of_range: int  # cooling steps with the entering fluid too warm (COP -1): unmet cooling
    heating_kwh: float  # building heating load of the heating steps
    cooling_kwh: float  # building cooling load of the cooling steps within range, as a positive number
    unmet_cooling_kwh: float  # building cooling load of the steps out of range, as a positive number
    wall_energy_kwh: float  # net heat from the ground into the fluid
    ground_to_fluid_kwh: float  # heat of the steps in which the ground heats the fluid
    fluid_to_ground_kwh: float  # heat of the steps in which the fluid heats the ground, as a positive number


def _mean(values: np.ndarray) -> float:
    return float(values.mean()) if len(values) else math.nan


def _first_step(series: Series, s: np.ndarray, pick) -> int:
    """The first step among those selected whose exiting temperature is pick() of them."""
    temps = series.exit_temp[s]
    if not np.isfinite(temps).any():
        return 0
    return int(series.step[s][int(pick(temps))])


def building_kwh(loads: np.ndarray) -> float:
    """Building energy of steps of these loads, kWh: a step's load is the sum
    of its hours' loads (W), each lasting an hour."""
    return float(np.sum(loads) / 1000.0)


def _summary(series: Series, s: np.ndarray, year: int) -> YearSummary:
    """Key results over the steps selected by `s`."""
    heating = s & (series.mode == 1)
    cooling = s & (series.mode == 2)
    in_range = cooling & (series.cop != COP_OUT_OF_RANGE)
    unmet = cooling & ~in_range
    step_kwh = series.inputs.dt / 3.6e6
    wall = np.nan_to_num(series.wall_heat[s])
    return YearSummary(year, int(s.sum()), float(np.nanmin(series.exit_temp[s])),
                       float(np.nanmax(series.exit_temp[s])), float(np.nanmean(series.exit_temp[s])),
                       _first_step(series, s, np.nanargmin), _first_step(series, s, np.nanargmax),
                       _mean(series.cop[heating]), _mean(series.cop[in_range]), int(unmet.sum()),
                       building_kwh(series.load[heating]), building_kwh(-series.load[in_range]),
                       building_kwh(-series.load[unmet]),
                       float(np.nansum(series.wall_heat[s]) * step_kwh),
                       float(np.sum(wall[wall > 0]) * step_kwh), float(np.sum(-wall[wall < 0]) * step_kwh))


def summarize_steps(series: Series, s: np.ndarray, year: int) -> YearSummary:
    """Key results over the steps selected by the boolean array `s` (a month, a year), labelled `year`."""
    return _summary(series, s, year)


def summarize(series: Series) -> list[YearSummary]:
    """Key results of each (possibly partial) year of the run."""
    return [_summary(series, series.year == y, int(y)) for y in np.unique(series.year)]


def summarize_run(series: Series) -> YearSummary:
    """Key results of the whole run (its `year` is 0): extremes and the steps
    they fall in, COP means over all its heating and in-range cooling steps,
    the energies of all its steps."""
    return _summary(series, np.ones(len(series.step), dtype=bool), 0)


def csv_cell(value) -> str:
    """A CSV cell: empty for None or NaN, the shortest round-trip decimal for a
    real, the text of anything else."""
    if value is None:
        return ""
    if isinstance(value, float):  # numpy's float64 too
        return "" if math.isnan(value) else repr(float(value))
    return str(value)

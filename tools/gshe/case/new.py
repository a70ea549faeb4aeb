"""A new case from a user's hourly CSV of building loads and indoor state.
"""

from __future__ import annotations

import contextlib
import csv
import math
import os
import shutil
import tempfile
from dataclasses import dataclass
from pathlib import Path

from gshe import results
from gshe.case.model import CaseError, FEB29, HOURS, LEAP_HOURS, set_records
from gshe.inputs import fmt_real, split_lines
from gshe.physics import saturation_humidity_ratio
from gshe.run_options import DUMPS, LOOP, PRECISION, RUN_OPTIONS_FILE
from gshe.safe_files import current_umask, write_new, write_replacing


HOUR_NAMES = {"hour", "hours", "h", "hour_of_year", "time", "index"}
DRY_BULB_NAMES = {"dry_bulb", "drybulb", "db", "t_db", "tdb", "dry_bulb_temperature", "indoor_dry_bulb"}
RATIO_NAMES = {"humidity_ratio", "w", "omega", "indoor_humidity_ratio"}
RH_NAMES = {"relative_humidity", "rh", "indoor_relative_humidity"}


def _normal(name: str) -> str:
    """A header cell without its unit in brackets, lower case, blanks and dashes as underscores."""
    for open_, close in ("()", "[]"):
        if open_ in name:
            name = name[:name.index(open_)]
    return "_".join(name.strip().lower().replace("-", " ").split())


def _number(text: str) -> float | None:
    """A finite number in ASCII (Python's float() takes other scripts' digits too), else None."""
    if not text.isascii():
        return None
    try:
        value = float(text)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


@dataclass
class Table:
    path: Path
    header: list | None  # the header cells, or None without a header
    rows: list  # (line number, cells)

    def describe(self) -> str:
        if self.header is None:
            return f"{len(self.rows[0][1])} columns without a header"
        return "columns " + ", ".join(f"{k + 1} '{c}'" for k, c in enumerate(self.header))

    def find(self, selector: str | None, names: set, what: str) -> int | None:
        """0-based index of the column chosen by name or 1-based number, else of the only header name in names."""
        width = len(self.rows[0][1])
        if selector is not None:
            if selector.isascii() and selector.isdigit():
                k = int(selector) - 1
                if not 0 <= k < width:
                    raise CaseError(f"{self.path}: no column {selector} for the {what} ({self.describe()})")
                return k
            if self.header is not None:
                for k, c in enumerate(self.header):
                    if c.strip() == selector or _normal(c) == _normal(selector):
                        return k
            raise CaseError(f"{self.path}: no column '{selector}' for the {what} ({self.describe()})")
        if self.header is not None:
            found = [k for k, c in enumerate(self.header) if _normal(c) in names]
            if len(found) == 1:
                return found[0]
        return None

    def column(self, k: int, what: str) -> list[float]:
        out = []
        for line, cells in self.rows:
            value = _number(cells[k].strip())
            if value is None:
                raise CaseError(f"{self.path}, line {line}: the {what} '{cells[k].strip()}' (column {k + 1}) is not "
                                f"a finite number")
            out.append(value)
        return out

    def is_hour_column(self, k: int) -> bool:
        """Named as one, or (without such a name in the header) counting 0 or 1, 2, 3, ..."""
        if self.header is not None and any(_normal(c) in HOUR_NAMES for c in self.header):
            return _normal(self.header[k]) in HOUR_NAMES
        values = [_number(cells[k].strip()) for _, cells in self.rows[:48]]
        return (None not in values and all(x == int(x) for x in values)
                and all(b - a == 1 for a, b in zip(values, values[1:])) and values[0] in (0, 1))


def read_table(path: Path, drop_feb29: bool) -> Table:
    """An hourly CSV: comma, semicolon or tab separated, with or without a header, 8760 rows (8784 with 29 February)."""
    try:
        text = Path(path).read_text(encoding="utf-8-sig")
    except UnicodeDecodeError as e:
        raise CaseError(f"{path}: not UTF-8 text ({e.reason} at byte {e.start})") from None
    except OSError as e:
        raise CaseError(f"{path}: {e.strerror}") from None
    try:
        dialect = csv.Sniffer().sniff(text[:4096], delimiters=",;\t")
        delimiter = dialect.delimiter
    except csv.Error:
        delimiter = ","
    reader = csv.reader(text.splitlines(), delimiter=delimiter)
    rows = [(reader.line_num, cells) for cells in reader if any(c.strip() for c in cells)]
    if not rows:
        raise CaseError(f"{path}: empty")
    header = None
    if any(_number(c.strip()) is None for c in rows[0][1]):
        header = [c.strip() for c in rows[0][1]]
        rows = rows[1:]
    if not rows:
        raise CaseError(f"{path}: a header and no rows")
    width = len(header) if header is not None else len(rows[0][1])
    for line, cells in rows:
        if len(cells) != width:
            raise CaseError(f"{path}, line {line}: {len(cells)} cells, but {'the header names' if header else 'the first row has'} "
                            f"{width}: a ragged row")
    if len(rows) == LEAP_HOURS:
        if not drop_feb29:
            raise CaseError(f"{path}: {LEAP_HOURS} rows: a leap year (the program takes {HOURS} hours); give "
                            f"--drop-feb29 to leave out 29 February (lines {rows[FEB29.start][0]}-{rows[FEB29.stop - 1][0]})")
        rows = rows[:FEB29.start] + rows[FEB29.stop:]
    elif len(rows) != HOURS:
        where = f"line {rows[HOURS][0]} is row {HOURS + 1}" if len(rows) > HOURS else f"the last row is line {rows[-1][0]}"
        raise CaseError(f"{path}: {len(rows)} rows of hours, not {HOURS} ({where})")
    return Table(Path(path), header, rows)


def load_column(table: Table, selector: str | None) -> list[float]:
    k = table.find(selector, set(), "load")
    if k is None:
        width = len(table.rows[0][1])
        candidates = [c for c in range(width) if not table.is_hour_column(c)]
        if len(candidates) != 1:
            raise CaseError(f"{table.path}: which column holds the load? give --column NAME or N ({table.describe()})")
        k = candidates[0]
    return table.column(k, "load")


def indoor_columns(table: Table, args) -> tuple[list[float], list[float] | None, list[float] | None]:
    """Dry bulbs, and humidity ratios or relative humidities, from the indoor file."""
    db = table.find(args.indoor_dry_bulb, DRY_BULB_NAMES, "dry bulb")
    if args.indoor_humidity_ratio is not None or args.indoor_relative_humidity is not None:
        ratio = table.find(args.indoor_humidity_ratio, set(), "humidity ratio") \
            if args.indoor_humidity_ratio is not None else None
        rh = table.find(args.indoor_relative_humidity, set(), "relative humidity") \
            if args.indoor_relative_humidity is not None else None
    else:
        ratio, rh = table.find(None, RATIO_NAMES, ""), table.find(None, RH_NAMES, "")
        if ratio is not None and rh is not None:
            raise CaseError(f"{table.path}: both a humidity ratio and a relative humidity column: choose one with "
                            "--indoor-humidity-ratio or --indoor-relative-humidity")
    if db is None or (ratio is None and rh is None):
        raise CaseError(f"{table.path}: name the columns of the indoor state: --indoor-dry-bulb NAME|N and "
                        f"--indoor-humidity-ratio NAME|N or --indoor-relative-humidity NAME|N ({table.describe()})")
    return (table.column(db, "dry bulb"), table.column(ratio, "humidity ratio") if ratio is not None else None,
            table.column(rh, "relative humidity") if rh is not None else None)


def humidity_from_rh(rh: list[float], dry_bulb: list[float], where: str, lines: list[int] | None = None) -> list[float]:
    """Humidity ratios of relative humidities (percent); `lines` are the source's line numbers of the hours."""
    def at(h: int) -> str:
        return f"{where}, line {lines[h]}" if lines is not None else where

    for h, x in enumerate(rh):
        if not 0 <= x <= 100:
            raise CaseError(f"{at(h)}: relative humidity {x:g} % in hour {h + 1} is outside 0-100 %")
    if max(rh) <= 1:
        raise CaseError(f"{where}: relative humidities of at most 1: give percent (50 for 50 %)")
    out = []
    for h, (x, db) in enumerate(zip(rh, dry_bulb)):
        if not math.isfinite(saturation_humidity_ratio(db)):
            raise CaseError(f"{at(h)}: hour {h + 1}: at a dry bulb of {db:g} C water boils at 101.3 kPa: air there "
                            f"has no humidity ratio; check the dry bulb")
        pv = x / 100.0 * 0.6834 * math.exp(0.0599 * db)  # the saturation pressure of the program's wet-bulb search
        out.append(0.622 * pv / (101.3 - pv))
    return out


def write_case(out: Path, params: list[bytes], hourly: dict[str, list[float]], nt: str | None = None,
               nt_comment: str = "", run_options: str | None = None) -> None:
    """Writes a case: the parameter lines and the hourly files (name -> values), with nt set
    when given, and its run_options.txt when given. The case is made in a hidden folder and
    renamed into place: beside `out`, or inside it when `out` is an empty folder already (whose
    parent the user need not be able to write), its files then renamed into it. A failure part
    way leaves no half case behind."""
    inside = out.is_dir()
    if not inside:
        out.parent.mkdir(parents=True, exist_ok=True)
    tmp = Path(tempfile.mkdtemp(prefix=f".{out.name}.", suffix=".new", dir=out if inside else out.parent))
    moved: list[Path] = []
    try:
        if not inside:
            os.chmod(tmp, 0o777 & ~current_umask())
        write_new(tmp / results.PARAMETER_FILE, b"".join(params))
        for name, values in hourly.items():
            write_new(tmp / name, "".join(fmt_real(x) + "\n" for x in values).encode("ascii"))
        if nt is not None:
            set_records(tmp, {"nt": nt}, {"nt": nt_comment})
        if run_options is not None:
            write_new(tmp / RUN_OPTIONS_FILE, run_options.encode("ascii"))
        if not inside:
            os.rename(tmp, out)
            return
        for made in sorted(tmp.iterdir()):
            os.rename(made, out / made.name)
            moved.append(out / made.name)
        tmp.rmdir()
    except OSError as e:
        undo(tmp, moved)
        # the file is named as the case will hold it, not by the hidden folder it was written in
        named = e.filename and str(e.filename).replace(str(tmp), str(out), 1)
        raise OSError(e.errno, e.strerror, named) from None
    except BaseException:
        undo(tmp, moved)
        raise


def undo(tmp: Path, moved: list[Path]) -> None:
    """Removes what write_case made: its hidden folder and the files it renamed into place."""
    for path in moved:
        with contextlib.suppress(OSError):
            path.unlink()
    shutil.rmtree(tmp, ignore_errors=True)


# The most a new case's field dumps take: about the bundled example's year of
# hourly dumps (8761 of 13 492 bytes, 118 MB), which a run writes in a moment
# and the figures read in a few seconds.
DUMP_BUDGET_BYTES = 150_000_000


def dump_bytes(nz: int, nr: int) -> int:
    """The bytes of one field dump of a grid of nz x nr nodes: two blank records
    (4 bytes each), the time record (29), and the row of axial positions and the
    nr radial rows, each a 9-character lead and nz 9-character fields (CR LF ended)."""
    return 2 * 4 + 29 + (nr + 1) * (9 + 9 * nz + 2)


def dump_schedule(steps: int, steps_per_year: int, no_hour: int, nz: int, nr: int) -> tuple[str, int]:
    """The field dumps of a new case: every step, else every day, month or year of
    steps, whichever comes first within DUMP_BUDGET_BYTES (else as many evenly spaced
    dumps as it holds); the --dumps schedule and the number of dumps (time 0 too)."""
    per_dump = dump_bytes(nz, nr)
    periods = (1, max(24 // no_hour, 1), max(round(steps_per_year / 12), 1), steps_per_year)
    for every in periods:
        if (steps // every + 1) * per_dump <= DUMP_BUDGET_BYTES:
            break
    else:
        every = math.ceil(steps / max(DUMP_BUDGET_BYTES // per_dump - 1, 1))
    return ("all" if every == 1 else f"every={every}"), steps // every + 1


def dumps_line(steps: int, steps_per_year: int, no_hour: int, nz: int, nr: int) -> str:
    """The line of a new case's run_options.txt that sets its field dumps, with their size (no line end)."""
    schedule, dumps = dump_schedule(steps, steps_per_year, no_hour, nz, nr)
    size = dumps * dump_bytes(nz, nr)
    every = "every step" if schedule == "all" else f"{dumps} in place of {steps + 1}"
    return f"{DUMPS} {schedule}  # field dumps: {every}, {size / 1e6:.3g} MB"


def design_options(steps: int, steps_per_year: int, no_hour: int, nz: int, nr: int) -> str:
    """The run_options.txt of a new case: the choices a design run wants, where the
    program's own defaults reproduce the model as it was specified."""
    return (f"# Options of every run of this case (gshe_case.py new); without this file a run takes the\n"
            f"# program's defaults, the model as specified: the heat pump's heat enters the next step,\n"
            f"# single precision, every step dumped.\n"
            f"{LOOP} heat-pump-same-step  # the heat pump's heat reaches the fluid within its own step\n"
            f"{PRECISION} double  # no single-precision round-off acting as a heat source\n"
            f"{dumps_line(steps, steps_per_year, no_hour, nz, nr)}\n")


def renew_dumps(folder: Path, before: tuple[int, int, int, int, int], after: tuple[int, int, int, int, int]) -> str | None:
    """Re-derives the dump schedule of the case's run_options.txt for new steps or grid
    (steps, steps_per_year, no_hour, nz, nr before and after a change), only while the file
    still holds the line `new` wrote for the case as it was: a schedule of the user's stays.
    The new line, or None when nothing changed."""
    path = folder / RUN_OPTIONS_FILE
    if not path.is_file():
        return None
    old, new = dumps_line(*before), dumps_line(*after)
    lines = path.read_bytes().split(b"\n")
    if old == new or old.encode("ascii") not in lines:
        return None
    write_replacing(path, b"\n".join(new.encode("ascii") if line == old.encode("ascii") else line for line in lines))
    return new


def parameter_lines(base: Path) -> list[bytes]:
    """The base case's parameter file, each record named and commented: a bare value gets its name and unit."""
    path = base / results.PARAMETER_FILE
    raw = split_lines(path.read_bytes())
    for record, line in zip(results.RECORDS, results.value_lines(path, len(results.RECORDS))):
        if line.text[line.end:].strip(b" \t,/") == b"":
            unit = f", {record['unit']}" if record["unit"] else ""
            comment = f"{record['name']}{unit}".encode("ascii")
            raw[line.number - 1] = line.text[:line.end].ljust(16) + b" " + comment + line.ending
    return raw

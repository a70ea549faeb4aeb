#!/usr/bin/python3
"""Parameter studies: many gshe runs of one case, one working folder per run.

  gshe_sweep.py plan   BASE_CASE TABLE.csv OUT_DIR
  gshe_sweep.py run    OUT_DIR [--engine local|parallel|slurm] [--force] [--dumps SCHEDULE] [--batch-size N] ...
  gshe_sweep.py gather OUT_DIR [--x NAME] [--y NAME] [--limits LO,HI]
  gshe_sweep.py size   BASE_CASE OUT_DIR --years N --limits LO,HI [--record NAME] [--range A,B] ...

`plan` reads a CSV table whose header names records of input_gshe.txt by
their names in `gshe --list-records` (dt, nt, ..., chp(1) ... chp(60),
air_flow, y_plus, y_cv; chp1 ... chp60 are still accepted), `load_scale` (a
factor on every hourly building load) and optionally `name` (the run's folder
name), and writes one folder per row: the base case's four inputs with the
named records replaced. Values are written as given: the program itself
judges them, and a value it refuses becomes that run's failure, with its
message.

`run` runs every folder that has no successful result yet, on this machine's
cores, through GNU parallel (also over ssh hosts) or as one Slurm job array.
Each run leaves gshe_stdout.txt, gshe_stderr.txt and run_status.json (exit
status, wall time, host) in its folder; the status file is written last, by
rename, so it never claims a success the folder does not hold. The runs write
no field dumps unless --dumps asks for them. Folders of one grid run together,
up to eight in one program run (its --batch), spread over the engine's slots
first; each member's files and status are those of its run alone.

`gather` writes OUT_DIR/results.csv (the table's inputs and each run's key
results, with --limits whether each kept the exiting fluid within them) and a
figure of one result against one input.

`size` finds the smallest (or largest) value of one record for which the
exiting fluid stays within the limits in every year: a k-section that runs as
many values a round as the engine has slots, in OUT_DIR, which is then a
sweep like any other.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import csv
import datetime
import difflib
import errno
import fcntl
import itertools
import json
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
from dataclasses import dataclass
from decimal import ROUND_CEILING, Decimal, InvalidOperation
from pathlib import Path
from typing import NoReturn

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gshe_results as results  # noqa: E402
from gshe_cli import csv_cell as cell, positive  # noqa: E402

PROG = "gshe_sweep"
TOOL = os.path.abspath(__file__)
DEFAULT_GSHE = os.path.join(os.path.dirname(os.path.dirname(TOOL)), "build", "gshe")

# Table columns that name a record: its name in the program's record table
# (`gshe --list-records`), and for the heat-pump coefficients chp(1) ... chp(60)
# also chp1 ... chp60, the spelling earlier sweep tables used.
RECORD_COLUMNS = dict(results.RECORD_NUMBER)  # column -> record number
RECORD_COLUMNS.update({n.replace("(", "").replace(")", ""): k for n, k in results.RECORD_NUMBER.items() if "(" in n})
RECORD_UNITS = {c: results.RECORDS[k - 1]["unit"] for c, k in RECORD_COLUMNS.items()}  # column -> unit
LOAD_SCALE = "load_scale"  # table column: factor applied to every hourly building load
NAME = "name"  # table column: the run's folder name

# Files of a run folder written by the tool (the program's own are results.RESULT_FILES).
STDOUT_FILE = "gshe_stdout.txt"
STDERR_FILE = "gshe_stderr.txt"
STATUS_FILE = "run_status.json"

# Files of OUT_DIR written by the tool.
PLAN_FILE = "plan.csv"
RESULTS_FILE = "results.csv"
PLAN_TMP = ".plan-tmp"
LOCK_FILE = ".sweep-lock"
SLURM_SCRIPT = "slurm_array.sh"
SLURM_LIST = "slurm_folders.txt"
RESERVED = {PLAN_FILE, RESULTS_FILE, SLURM_SCRIPT, SLURM_LIST}
RESERVED_PREFIXES = ("slurm-", "results_")  # Slurm task logs, figures

SAFE_NAME = re.compile(r"[A-Za-z0-9_][A-Za-z0-9._-]*\Z")  # no leading "." (hidden) or "-" (an option)
MAX_NAME = 200
ITEM_BREAK = re.compile(r"[ \t,/\r\n]")  # would end the item early (or split the line)
PLAIN_FLOAT = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\Z")

DEFAULT_MAX_RUNNING = 100
# The program's `--batch DIR...` runs at most this many folders at once, one
# in each lane of its solver (a test holds it against the program).
BATCH_LANES = 8
# What one more member adds to the time of a batch, as a share of one run
# alone: a batch of eight one-year runs takes 1.85 times one run
# (bench/batch_sizes.sh, bench/README.md). `size` weighs a round of larger
# batches by it.
BATCH_MEMBER_COST = 0.12
EXIT_ERROR = 3  # the program's exit status of an error stop
BATCH_SEPARATOR = ","  # between the folders of a batch, in a task's argument and the Slurm list
STUDY_DUMPS = "none"  # the field dumps of a study's runs, unless `run --dumps` says otherwise

SLURM_SCRIPT_TEXT = """\
#!/bin/sh
# One task of a gshe sweep job array. The arguments are the task command:
# it picks its run folder from the folder list by SLURM_ARRAY_TASK_ID, runs
# gshe there and records the run's status in the folder.
exec "$@"
"""


class PlanError(Exception):
    """A table or base case that cannot be planned; nothing has been written."""


def fail(message: str, status: int = 1) -> NoReturn:
    print(f"{PROG}: {message}", file=sys.stderr)
    sys.exit(status)


def cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


# ---------------------------------------------------------------------------
# plan

@dataclass
class Table:
    columns: list[str]  # varied columns, in table order (without `name`)
    names: list[str]  # folder name of each row
    rows: list[list[str]]  # cell of each varied column, per row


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
    unknown = [n for n in names if n not in RECORD_COLUMNS and n not in (LOAD_SCALE, NAME)]
    if unknown:
        hints = []
        for n in unknown:
            close = difflib.get_close_matches(n.lower(), sorted(results.PARAMETER_NAMES + (LOAD_SCALE, NAME)), n=1)
            hints.append(f"'{n}'" + (f" (did you mean {close[0]}?)" if close else ""))
        first, last = results.PARAMETER_NAMES[0], results.PARAMETER_NAMES[-1]
        raise PlanError(f"{at(header_line)}: unknown column {', '.join(hints)}; a column is a record of "
                        f"{results.PARAMETER_FILE} by its name in `gshe --list-records` ({first} ... {last}), "
                        f"{LOAD_SCALE} or {NAME}")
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
    table_names, rows, row_of = [], [], {}
    width = max(4, len(str(len(body))))
    for k, (cells, line) in enumerate(body, start=1):
        if len(cells) != len(names):
            raise PlanError(f"{at(line)}: {len(cells)} cells, but the header names {len(names)} columns")
        values = [c.strip(" \t") for c in cells]
        for column, value in zip(names, values):
            if value == "":
                raise PlanError(f"{at(line)}: empty cell in column {column}")
            if column != NAME and ITEM_BREAK.search(value):
                raise PlanError(f"{at(line)}: {column} '{printable(value)}' holds a blank, tab, comma, "
                                "slash or line break: the program would not read it as one value")
        if name_at is not None:
            folder = values[name_at]
            if not SAFE_NAME.match(folder) or len(folder) > MAX_NAME:
                raise PlanError(f"{at(line)}: name '{printable(folder)}' is not a safe folder name "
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
    return Table(columns, table_names, rows)


def grid_table(items: list[str]) -> Table:
    """The table of every combination of the values of `--grid NAME=V1,V2,... ...` (the first name varies
    slowest), each folder named by its values, such as z_length-80_kcond_earth-1.5."""
    names, values = [], []
    for item in items:
        name, sep, cells = item.partition("=")
        if not sep or not name.strip():
            raise PlanError(f"--grid: '{printable(item)}' is not NAME=V1,V2,... (the folders come before --grid)")
        names.append(name.strip())
        values.append([c.strip(" \t") for c in cells.split(",")])
    body = []
    for k, combination in enumerate(itertools.product(*values), start=1):
        folder = "_".join(f"{re.sub(r'[^A-Za-z0-9._-]', '', n)}-{re.sub(r'[^A-Za-z0-9._-]', '_', v)}"
                          for n, v in zip(names, combination))
        body.append((list(combination) + [folder], k))
    return checked_table(names + [NAME], 0, body, "--grid",
                         lambda line: "--grid" if line == 0 else f"--grid, combination {line}")


def printable(text: str) -> str:
    return text.encode("unicode_escape").decode("ascii")


def split_lines(data: bytes) -> list[bytes]:
    """The lines of a file with their line ends, split at LF as the readers do."""
    lines = data.split(b"\n")
    out = [line + b"\n" for line in lines[:-1]]
    if lines[-1]:
        out.append(lines[-1])
    return out


def replaced(line: results.ValueLine, item: bytes) -> bytes:
    """The line with only its item's bytes replaced: name, comment and line end stay as they are."""
    return line.text[:line.start] + item + line.text[line.end:] + line.ending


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


def write_atomic(path: Path, data: bytes) -> None:
    tmp = path.with_name(f".{path.name}.tmp-{os.getpid()}")
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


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


def command_plan(args) -> int:
    usage = "give BASE_CASE TABLE OUT_DIR, or BASE_CASE OUT_DIR --grid NAME=V1,V2,... ..."
    try:
        grid = grid_table(args.grid) if args.grid is not None else None
        if grid is not None and args.out_dir is not None:
            raise PlanError(f"plan: a table or --grid, not both: {usage}")
        folder = args.out_dir if grid is None else args.table
        if folder is None:
            raise PlanError(f"plan: {usage}")
        out = Path(folder)
        if out.exists() and (not out.is_dir() or any(out.iterdir())):
            raise PlanError(f"{out}: exists and is not an empty folder (plan into a new or empty folder)")
        table = read_table(Path(args.table)) if grid is None else grid
        base = BaseCase(Path(args.base_case), table)
    except PlanError as e:
        fail(str(e))
    # plan.csv comes last, so a plan that was cut short has none and `run` refuses it.
    build_folders(out, base, table.columns, table.names, table.rows)
    write_atomic(out / PLAN_FILE, plan_csv_text(table).encode("utf-8"))
    varied = ", ".join(table.columns) if table.columns else "none"
    print(f"{PROG}: planned {len(table.names)} runs in {out} (varied: {varied})", file=sys.stderr)
    warn_planned(out, table.names)
    return 0


def warn_planned(out: Path, names: list[str]) -> None:
    """The case check's warnings for each planned folder (a folder it cannot read is left to the program)."""
    import gshe_case
    for name in names:
        try:
            warnings = gshe_case.check(gshe_case.read_case(out / name))
        except gshe_case.CaseError:
            continue
        gshe_case.print_warnings(warnings, f"{PROG}: {name}: ")


# ---------------------------------------------------------------------------
# The plan as written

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


def read_status(folder: Path) -> dict | None:
    try:
        with open(folder / STATUS_FILE, encoding="utf-8") as f:
            status = json.load(f)
    except (OSError, ValueError):
        return None
    return status if isinstance(status, dict) else None


def succeeded(status: dict | None) -> bool:
    return status is not None and status.get("status") == "ok" and status.get("exit_status") == 0


# ---------------------------------------------------------------------------
# task: one run in its folder (the same code under every engine)

def first_line(path: Path) -> str:
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
    except OSError:
        return ""
    for line in head.decode("utf-8", "replace").splitlines():
        if line.strip():
            return line.strip()
    return ""


def forget_status(folder: Path) -> None:
    try:
        os.unlink(folder / STATUS_FILE)
    except FileNotFoundError:
        pass


def lock_output(folder: Path):
    """Opens and locks the run's standard output file for the program, and
    empties it and the error stream's file: nothing of an earlier run stays.

    The file is handed to gshe, so the lock lasts as long as the program runs,
    even when this process is killed: two tasks never run one folder at once
    (say a second `run` while the job array or the programs of a killed one go
    on); the second is refused (OSError).
    """
    out_f = open(folder / STDOUT_FILE, "ab")
    try:
        fcntl.flock(out_f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        out_f.truncate(0)
        with open(folder / STDERR_FILE, "wb"):
            pass
    except BlockingIOError:
        out_f.close()
        raise OSError(errno.EBUSY, "gshe is running in this folder already (another task's); run again "
                      "once it has ended", str(folder)) from None
    except OSError:
        out_f.close()
        raise
    return out_f


@dataclass(frozen=True)
class Program:
    """The program and the options every run of a study gets."""

    path: str
    dumps: str | None = None  # its --dumps SCHEDULE (None: its default, all)
    precision: str | None = None  # its --precision KIND (None: its default, single)

    def options(self) -> list[str]:
        """The program's options for each run."""
        return [*(["--dumps", self.dumps] if self.dumps else []),
                *(["--precision", self.precision] if self.precision else [])]


def run_task(out: Path, name: str, program: Program, engine: str) -> dict:
    """Runs the program in OUT_DIR/name and records the outcome in the folder's
    status file (OSError: another task runs there)."""
    with lock_output(out / name) as out_f:
        return _run_locked(out / name, name, program, engine, out_f)


def new_status(name: str, program: Program, engine: str) -> dict:
    status = {"folder": name, "status": "failed", "exit_status": None, "signal": None, "wall_time_s": None,
              "start": None, "end": None, "host": socket.gethostname(), "engine": engine, "gshe": program.path,
              "dumps": program.dumps or "all", "precision": program.precision or "single", "error": ""}
    for key in ("SLURM_ARRAY_JOB_ID", "SLURM_ARRAY_TASK_ID", "SLURM_JOB_ID"):
        if key in os.environ:
            status[key.lower()] = os.environ[key]
    return status


def now() -> str:
    return datetime.datetime.now().astimezone().isoformat(timespec="milliseconds")


def settle(status: dict, folder: Path, code: int | None, wall_time: float) -> dict:
    """Completes the status of a run from the program's exit status (None: it
    did not start, the status's error says why; negative: the signal that
    ended it) and writes it to the folder, last, by rename."""
    status["wall_time_s"] = round(wall_time, 6)
    status["end"] = now()
    if code is not None and code < 0:
        status["signal"] = -code
        try:
            signame = signal.Signals(-code).name
        except ValueError:
            signame = "an unknown signal"
        status["error"] = f"killed by signal {-code} ({signame})"
    elif code is not None:
        status["exit_status"] = code
        if code == 0:
            missing = [f for f in results.RESULT_FILES if not (folder / f).is_file()]
            if missing:
                status["error"] = f"exit status 0, but {', '.join(missing)} missing"
            else:
                status["status"] = "ok"
        else:
            status["error"] = first_line(folder / STDERR_FILE) or f"exit status {code} without a message"
    write_atomic(folder / STATUS_FILE, (json.dumps(status, indent=1) + "\n").encode("utf-8"))
    return status


def start_failure(e: OSError, gshe: str) -> str:
    what = "start" if e.filename in (None, gshe) else "write"
    return f"cannot {what} {e.filename or gshe}: {e.strerror}"


def _run_locked(folder: Path, name: str, program: Program, engine: str, out_f) -> dict:
    # Again here: a status written since dispatch (by a task of a killed earlier run) is not this run's.
    forget_status(folder)
    status = new_status(name, program, engine)
    status["start"] = now()
    started = time.monotonic()
    try:
        with open(folder / STDERR_FILE, "wb") as err_f:
            code = subprocess.run([program.path, *program.options()], cwd=folder, stdin=subprocess.DEVNULL,
                                  stdout=out_f, stderr=err_f).returncode
    except OSError as e:
        code = None
        status["error"] = start_failure(e, program.path)
    return settle(status, folder, code, time.monotonic() - started)


# The program's last line when members of a batch failed; each failed member's
# own lines read "gshe: FOLDER: ...".
BATCH_SUMMARY = re.compile(r"gshe: batch: \d+ of \d+ members failed\n?\Z")


def split_batch_errors(text: str, members: list[str]) -> tuple[dict[str, list[str]], list[str], bool]:
    """The error stream of a batch: each member's own lines, as its run alone
    would write them ("gshe: ..."), the lines of no member, and whether the
    program summed up failed members (then the members without lines ran to
    their end)."""
    own: dict[str, list[str]] = {m: [] for m in members}
    general: list[str] = []
    summary = False
    for line in text.splitlines(keepends=True):
        if BATCH_SUMMARY.match(line):
            summary = True
            continue
        member = next((m for m in members if line.startswith(f"gshe: {m}: ")), None)
        if member is None:
            general.append(line)
        else:
            own[member].append("gshe: " + line[len(f"gshe: {member}: "):])
    return own, general, summary


def run_batch_task(out: Path, names: list[str], program: Program, engine: str) -> list[tuple[str, dict | OSError]]:
    """Runs the folders OUT_DIR/name... as one batch of the program (one folder:
    a run of its own, as run_task) and records each member's outcome in its own
    folder, as its run alone would have it. A folder another task is running is
    left out of the batch; its entry is the OSError."""
    if len(names) == 1:
        try:
            return [(names[0], run_task(out, names[0], program, engine))]
        except OSError as e:
            return [(names[0], e)]
    outcome: dict[str, dict | OSError] = {}
    locked = []
    try:
        for name in names:
            try:
                locked.append((name, lock_output(out / name)))
            except OSError as e:
                outcome[name] = e
        members = [name for name, _ in locked]
        if members:
            outcome.update(_run_batch_locked(out, members, [f for _, f in locked], program, engine))
    finally:
        for _, f in locked:
            f.close()
    return [(name, outcome[name]) for name in names]


def _run_batch_locked(out: Path, members: list[str], out_files: list, program: Program,
                      engine: str) -> dict[str, dict | OSError]:
    for name in members:
        forget_status(out / name)
    statuses = {name: new_status(name, program, engine) | {"batch": members} for name in members}
    start = now()
    started = time.monotonic()
    error = ""
    try:
        # The program writes nothing on its standard output in a run; every
        # member's output file goes to it, so that each stays locked as long
        # as the program runs.
        proc = subprocess.run([program.path, *program.options(), "--batch", *members], cwd=out,
                              stdin=subprocess.DEVNULL,
                              stdout=out_files[0], stderr=subprocess.PIPE,
                              pass_fds=[f.fileno() for f in out_files[1:]])
        code, text = proc.returncode, proc.stderr.decode("utf-8", "replace")
    except OSError as e:
        code, text, error = None, "", start_failure(e, program.path)
    wall_time = time.monotonic() - started
    own, general, summary = split_batch_errors(text, members)
    outcome: dict[str, dict | OSError] = {}
    for name in members:
        status = statuses[name]
        status["start"], status["error"] = start, error
        # With the summary (or a clean end), the batch ran each member to its
        # own end or its own stop; otherwise its exit is every member's.
        member_code = code
        if code == 0 or (code == EXIT_ERROR and summary):
            member_code = EXIT_ERROR if own[name] else 0
        try:  # a folder that will not take its files is that member's alone
            write_atomic(out / name / STDERR_FILE, "".join(own[name] + general).encode("utf-8"))
            outcome[name] = settle(status, out / name, member_code, wall_time)
        except OSError as e:
            outcome[name] = e
    return outcome


def describe(status: dict) -> str:
    where = f"{status['wall_time_s']:.3f} s on {status['host']}"
    if status["status"] == "ok":
        return f"{status['folder']}: ok ({where})"
    code = f"exit {status['exit_status']}" if status["exit_status"] is not None else "no exit status"
    return f"{status['folder']}: failed ({code}, {where}): {status['error']}"


def command_task(args) -> int:
    out = Path(args.out_dir).absolute()
    batch = args.folder
    if args.list is not None:
        index = os.environ.get("SLURM_ARRAY_TASK_ID")
        if index is None or not index.isdigit():
            fail("task --list needs SLURM_ARRAY_TASK_ID (it is run by a Slurm job array)")
        batches = Path(args.list).read_text(encoding="utf-8").split()
        if int(index) >= len(batches):
            fail(f"{args.list}: no folder for array index {index} ({len(batches)} listed)")
        batch = batches[int(index)]
    if batch is None:
        fail("task needs a FOLDER (or FOLDER,FOLDER,... for a batch, or --list)")
    names = batch.split(BATCH_SEPARATOR)
    if len(names) > BATCH_LANES:
        fail(f"{batch}: more than {BATCH_LANES} folders for one batch")
    for name in names:
        if not SAFE_NAME.match(name) or not (out / name).is_dir():
            fail(f"{out / name}: not a run folder of the sweep")
    failed = 0
    for name, status in run_batch_task(out, names, Program(args.gshe, args.dumps, args.precision), args.engine):
        if isinstance(status, OSError):
            print(f"{PROG}: {name}: {status.strerror}", file=sys.stderr, flush=True)
            failed += 1
        else:
            print(describe(status), flush=True)
            failed += status["status"] != "ok"
    return 0 if failed == 0 else 1


# ---------------------------------------------------------------------------
# run

def find_gshe(option: str | None) -> str:
    path = option or os.environ.get("GSHE") or DEFAULT_GSHE
    path = os.path.abspath(path)
    if not os.path.isfile(path) or not os.access(path, os.X_OK):
        fail(f"{path}: no gshe program there (build it with `make build`, or give --gshe PATH or env GSHE)")
    return path


def task_command(out: Path, program: Program, engine: str) -> list[str]:
    """The task subcommand without its batch, which the engine appends."""
    # the task takes the program's options by the same names
    return [sys.executable, TOOL, "task", "--gshe", program.path, "--engine", engine, *program.options(), str(out)]


def engine_local(out: Path, batches: list[list[str]], program: Program, args) -> None:
    total = sum(map(len, batches))
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(engine_slots(args), len(batches))) as pool:
        futures = [pool.submit(run_batch_task, out, batch, program, "local") for batch in batches]
        try:
            done = 0
            for future in concurrent.futures.as_completed(futures):
                try:
                    entries = future.result()
                except OSError as e:  # the folders would not take the runs' files or their statuses
                    entries = [(name, e) for name in batches[futures.index(future)]]
                for name, status in entries:
                    done += 1
                    if isinstance(status, OSError):  # busy, or the folder would not take the run's files
                        line = f"{name}: no status recorded: {status.filename}: {status.strerror}"
                    else:
                        line = describe(status)
                    print(f"[{done}/{total}] {line}", flush=True)
        except KeyboardInterrupt:
            pool.shutdown(wait=True, cancel_futures=True)
            raise


def batch_lines(batches: list[list[str]]) -> str:
    """One line per batch, its folders joined: the task's argument."""
    return "".join(BATCH_SEPARATOR.join(batch) + "\n" for batch in batches)


def engine_parallel(out: Path, batches: list[list[str]], program: Program, args) -> None:
    try:
        version = subprocess.run(["parallel", "--version"], capture_output=True, text=True).stdout
    except OSError:
        version = None
    if version is None:
        fail("GNU parallel is not installed (Debian package: parallel)")
    if not version.startswith("GNU parallel"):
        fail("the `parallel` on PATH is not GNU parallel (Debian package: parallel)")
    command = ["parallel", "--quote", "--halt", "never"]
    if args.jobs:
        command += ["--jobs", str(args.jobs)]
    if args.hosts:
        command += ["--sshloginfile", os.path.abspath(args.hosts)]
    command += task_command(out, program, "parallel")  # the batches arrive on standard input
    result = subprocess.run(command, input=batch_lines(batches), text=True)
    if result.returncode > 100:  # below 101: the number of tasks that failed, which the statuses tell
        print(f"{PROG}: GNU parallel ended with status {result.returncode}", file=sys.stderr)


def engine_slurm(out: Path, batches: list[list[str]], program: Program, args) -> None:
    if shutil.which("sbatch") is None:
        fail("sbatch is not installed (Debian package: slurm-client)")
    write_atomic(out / SLURM_LIST, batch_lines(batches).encode("utf-8"))
    write_atomic(out / SLURM_SCRIPT, SLURM_SCRIPT_TEXT.encode("ascii"))
    os.chmod(out / SLURM_SCRIPT, 0o755)
    command = ["sbatch", "--parsable", "--wait", f"--array=0-{len(batches) - 1}%{args.max_running}",
               f"--chdir={out}", "--output=slurm-%A_%a.out", f"--job-name={args.job_name}"]
    if args.partition:
        command.append(f"--partition={args.partition}")
    if args.time:
        command.append(f"--time={args.time}")
    command += args.sbatch_arg
    command += [str(out / SLURM_SCRIPT), *task_command(out, program, "slurm"), "--list",
                str(out / SLURM_LIST)]
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    job = ""
    try:
        job = proc.stdout.readline().strip().split(";")[0]
        if job:
            runs = sum(map(len, batches))
            tasks = f"{len(batches)} task{'s' if len(batches) > 1 else ''}"
            of = f" for {runs} runs" if runs != len(batches) else ""
            print(f"{PROG}: submitted job array {job} ({tasks}{of}, at most {args.max_running} at once); "
                  "waiting for it", file=sys.stderr, flush=True)
        _, err = proc.communicate()
    except KeyboardInterrupt:
        if job:
            subprocess.run(["scancel", job], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            print(f"{PROG}: cancelled job array {job}", file=sys.stderr)
        # sbatch --wait would otherwise poll on, orphaned, for as long as it
        # cannot reach the controller.
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        raise
    if not job:
        fail(f"sbatch refused the job array: {err.strip() or f'exit status {proc.returncode}'}")


ENGINES = {"local": engine_local, "parallel": engine_parallel, "slurm": engine_slurm}


def _interrupted(signum, frame) -> NoReturn:
    raise KeyboardInterrupt


def command_run(args) -> int:
    out = Path(args.out_dir).absolute()
    _, rows = read_plan(out)
    names = [r[0] for r in rows]
    lost = [n for n in names if not (out / n).is_dir()]
    if lost:
        fail(f"{out}: planned run folders missing: {', '.join(lost[:5])}{' ...' if len(lost) > 5 else ''}")
    program = Program(find_gshe(args.gshe), args.dumps, args.precision)
    with lock_sweep(out):
        pending = [n for n in names if args.force or not succeeded(read_status(out / n))]
        if not pending:
            print(f"all {len(names)} runs have succeeded already: nothing to run (--force runs them again)")
            return 0
        print(f"{PROG}: {len(pending)} of {len(names)} runs to do, engine {args.engine}, dumps {args.dumps}"
              + (f", precision {args.precision}" if args.precision else ""),
              file=sys.stderr, flush=True)
        dispatch(out, pending, program, args, batch_slots(args))
        return summarize_run(out, names, pending, args.engine)


def lock_sweep(out: Path):
    """Takes the sweep's lock (one `run` or `size` at a time); the open file holds it."""
    lock = open(out / LOCK_FILE, "a")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        if e.errno in (errno.EAGAIN, errno.EACCES):
            fail(f"{out}: another `{PROG} run` or `{PROG} size` is working on this sweep")
        raise
    return lock


def node_counts(folder: Path) -> tuple[int, int] | None:
    """The axial and radial node counts of the run in the folder, as the program
    sets up its grid; None when the records do not read as whole numbers (the
    program then judges them, in a run of their own)."""
    try:
        lines = results.value_lines(folder / results.PARAMETER_FILE,
                                    max(results.RECORD_NUMBER[n] for n in results.GRID_RECORDS))
    except OSError:
        return None
    counts = {}
    for name in results.GRID_RECORDS:
        number = results.RECORD_NUMBER[name]
        value = results.parse_integer(lines[number - 1].item) if len(lines) >= number else None
        if value is None:
            return None
        counts[name] = value
    return results.node_counts(counts)


def split_evenly(names: list[str], parts: int) -> list[list[str]]:
    """The names in order, cut into `parts` runs whose lengths differ by one at most."""
    size, extra = divmod(len(names), parts)
    cuts = list(itertools.accumulate([size + 1] * extra + [size] * (parts - extra), initial=0))
    return [names[a:b] for a, b in zip(cuts, cuts[1:])]


def plan_batches(groups: list[list[str]], cap: int, slots: int | None) -> list[list[str]]:
    """Batches of at most `cap` folders, each from one group (folders of one
    grid). With `slots` (runs the engine runs at once), the batches are as
    small as the fewest waves over the slots allow: each batch takes about as
    long as its longest member plus a little for each further one, so a
    study fills every slot with small batches before it makes large ones.
    Without (Slurm: its array takes what the cluster gives), every batch is
    as full as its group allows."""
    counts = [math.ceil(len(g) / cap) for g in groups]
    if slots is not None:
        target = math.ceil(sum(counts) / slots) * slots  # the fewest waves, every slot used
        while sum(counts) < target:
            k = max((k for k in range(len(groups)) if counts[k] < len(groups[k])),
                    key=lambda k: len(groups[k]) / counts[k], default=None)
            if k is None:  # every folder a batch of its own
                break
            counts[k] += 1
    return [batch for group, count in zip(groups, counts) for batch in split_evenly(group, count)]


def batch_slots(args) -> int | None:
    """The slots the batches of `run` are spread over (None: Slurm, see plan_batches)."""
    return None if args.engine == "slurm" else engine_slots(args)


def group_batches(out: Path, pending: list[str], cap: int, slots: int | None) -> list[list[str]]:
    """The pending folders as batches of at most `cap`: grouped by their node
    counts (folders whose counts do not read each run alone), in plan order
    within a group, spread over `slots` (see plan_batches)."""
    groups: dict[object, list[str]] = {}
    for name in pending:
        key = node_counts(out / name) if cap > 1 else None
        groups.setdefault(key if key is not None else ("alone", name), []).append(name)
    return plan_batches(list(groups.values()), cap, slots)


def dispatch(out: Path, pending: list[str], program: Program, args, slots: int | None) -> None:
    """Runs the pending folders with the engine of args, as batches of folders
    with the same grid spread over `slots` (see plan_batches), and returns
    when all have ended."""
    # Each folder to run forgets its earlier outcome now, not when its task
    # starts: a task that never starts (an unreachable host, a shell that
    # would not run it) then reads as "no status", not as the old success.
    for name in pending:
        forget_status(out / name)
    batches = group_batches(out, pending, args.batch_size, slots)
    if len(batches) < len(pending):
        sizes = sorted({len(b) for b in batches})
        shown = f"{sizes[0]}" if len(sizes) == 1 else f"{sizes[0]} to {sizes[-1]}"
        print(f"{PROG}: {len(pending)} runs as {len(batches)} batches of {shown} (folders of one grid each)",
              file=sys.stderr, flush=True)
    # A hang-up (a dropped ssh session) or a kill ends the sweep as Ctrl-C
    # does: no new runs start and a Slurm job array is cancelled.
    for stop in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(stop, _interrupted)
    try:
        ENGINES[args.engine](out, batches, program, args)
    except KeyboardInterrupt:
        fail("interrupted: runs without a status run again next time", 130)


def summarize_run(out: Path, names: list[str], pending: list[str], engine: str) -> int:
    statuses = {n: read_status(out / n) for n in names}
    ok = [n for n in pending if succeeded(statuses[n])]
    failed = [n for n in pending if statuses[n] is not None and not succeeded(statuses[n])]
    silent = [n for n in pending if statuses[n] is None]
    print(f"ran {len(pending)} of {len(names)} runs: {len(ok)} succeeded, {len(failed) + len(silent)} failed")
    for n in failed:
        print(f"  {n}: {statuses[n].get('error') or 'failed'}")
    for n in silent:
        where = " (see its slurm-*.out in the sweep folder)" if engine == "slurm" else ""
        print(f"  {n}: no status written: the task did not run or was stopped{where}")
    missing = [n for n in names if not succeeded(statuses[n])]
    if missing:
        print(f"{len(missing)} of {len(names)} runs lack a successful result; `run` again runs just those")
        return 1
    return 0


# ---------------------------------------------------------------------------
# gather

# The result columns of results.csv after `status`, each with its unit ("" for
# none), in table order; the yearly extremes (exit_min_y1, exit_max_y1, ...,
# C) stand where YEARLY is. The pass and margin columns come only with --limits.
LIMIT_COLUMNS = {"pass": "", "margin_low_K": "K", "margin_high_K": "K"}
YEARLY = "yearly"
RESULT_UNITS = {
    "exit_status": "", "run_time_s": "s", **LIMIT_COLUMNS,
    "exit_min_all": "C", "exit_min_all_year": "", "exit_min_all_step": "",  # the worst over all years
    "exit_max_all": "C", "exit_max_all_year": "", "exit_max_all_step": "",
    YEARLY: "C",
    "cop_heating_mean": "", "cop_cooling_mean": "",
    "heating_kWh": "kWh", "cooling_kWh": "kWh",  # building load served
    "unmet_cooling_steps": "", "unmet_cooling_kWh": "kWh",  # cooling steps out of range (COP -1), their load
    "wall_energy_kWh": "kWh", "ground_to_fluid_kWh": "kWh", "fluid_to_ground_kWh": "kWh",  # ground heat
}
YEARLY_COLUMN = re.compile(r"exit_(min|max)_y[1-9]\d*\Z")
MARGIN_DECIMALS = 9  # the exiting temperatures have nine decimals


def result_unit(column: str) -> str | None:
    """The unit of a result column ("" for a plain number), None for a column that is no result."""
    if YEARLY_COLUMN.match(column):
        return RESULT_UNITS[YEARLY]
    return RESULT_UNITS.get(column) if column != YEARLY else None


def run_results(folder: Path) -> dict:
    """Key results of one successful run, or {'error': message} when its files cannot be read
    ('incomplete': True as well when they are those of a run that did not end normally)."""
    try:
        series = results.read_series(folder)
        years = results.summarize(series)
        whole = results.summarize_run(series)
    except results.IncompleteRunError as e:
        return {"error": str(e), "incomplete": True}
    except results.ResultFileError as e:
        return {"error": str(e)}
    except OSError as e:
        return {"error": f"{e.filename}: {e.strerror}"}

    def year_of(step: int) -> int | None:
        return int(series.year[step - 1]) if step else None

    return {"years": {y.year: (y.exit_min, y.exit_max) for y in years},
            "exit_min_all": whole.exit_min, "exit_min_all_year": year_of(whole.exit_min_step),
            "exit_min_all_step": whole.exit_min_step or None,
            "exit_max_all": whole.exit_max, "exit_max_all_year": year_of(whole.exit_max_step),
            "exit_max_all_step": whole.exit_max_step or None,
            "cop_heating_mean": whole.cop_heating, "cop_cooling_mean": whole.cop_cooling,
            "heating_kWh": whole.heating_kwh, "cooling_kWh": whole.cooling_kwh,
            "unmet_cooling_steps": whole.out_of_range, "unmet_cooling_kWh": whole.unmet_cooling_kwh,
            "wall_energy_kWh": whole.wall_energy_kwh, "ground_to_fluid_kWh": whole.ground_to_fluid_kwh,
            "fluid_to_ground_kWh": whole.fluid_to_ground_kwh}


def judged(res: dict, limits: tuple[float, float]) -> dict:
    """The pass and margin columns of a run's results: margins in K, positive inside the limits."""
    low, high = res["exit_min_all"], res["exit_max_all"]
    if not (math.isfinite(low) and math.isfinite(high)):
        return {}
    below = round(low - limits[0], MARGIN_DECIMALS)
    above = round(limits[1] - high, MARGIN_DECIMALS)
    return {"pass": "yes" if below >= 0 and above >= 0 else "no", "margin_low_K": below, "margin_high_K": above}


def read_results(out: Path, names: list[str], jobs: int) -> dict[str, dict]:
    """run_results of each named folder, read `jobs` at once."""
    if len(names) > 1 and jobs > 1:
        with concurrent.futures.ProcessPoolExecutor(max_workers=min(jobs, len(names))) as pool:
            return dict(zip(names, pool.map(run_results, [out / n for n in names])))
    return {n: run_results(out / n) for n in names}


def gather_rows(out: Path, header: list[str], rows: list[list[str]], jobs: int,
                limits: tuple[float, float] | None = None,
                known: dict[str, dict] | None = None) -> tuple[list[str], list[list[str]]]:
    """The columns and rows of results.csv; `known` holds run_results already read, by folder."""
    statuses = [read_status(out / r[0]) for r in rows]
    known = dict(known or {})
    readable = [r[0] for r, s in zip(rows, statuses) if succeeded(s)]
    known.update(read_results(out, [n for n in readable if n not in known], jobs))
    found = {n: known[n] for n in readable}
    years = max((max(r["years"]) for r in found.values() if "years" in r), default=1)
    columns = list(header) + ["status"]
    for c in RESULT_UNITS:
        if c == YEARLY:
            for y in range(1, years + 1):
                columns += [f"exit_min_y{y}", f"exit_max_y{y}"]
        elif c not in LIMIT_COLUMNS or limits is not None:
            columns.append(c)
    columns.append("error")
    table = []
    for row, status in zip(rows, statuses):
        values = {"exit_status": None, "run_time_s": None, "error": ""}
        if status is None:
            values["status"] = "not_run"
        else:
            values["exit_status"] = status.get("exit_status")
            values["run_time_s"] = status.get("wall_time_s")
            values["status"] = "ok" if succeeded(status) else "failed"
            values["error"] = status.get("error") or ""
        res = found.get(row[0])
        if res is not None and "error" in res:
            values["status"] = "incomplete" if res.get("incomplete") else "unreadable"
            values["error"] = res["error"]
        elif res is not None:
            for y, (low, high) in res["years"].items():
                values[f"exit_min_y{y}"] = low
                values[f"exit_max_y{y}"] = high
            values.update({c: v for c, v in res.items() if c != "years"})
            if limits is not None:
                values.update(judged(res, limits))
        table.append(list(row) + [cell(values.get(c)) for c in columns[len(header):]])
    return columns, table


def number(text: str) -> float | None:
    value = results.parse_real(text) if text else None
    return value if value is not None and math.isfinite(value) else None


def axis_label(column: str) -> str:
    """A plan or result column with its unit, as an axis shows it."""
    unit = result_unit(column)
    if unit is None:
        unit = RECORD_UNITS.get(column, "")
    return f"{column} ({unit})" if unit else column


@dataclass
class Lines:
    """The lines of a figure of one result against one plan column."""

    groups: dict[tuple, list[tuple[float, float]]]  # the points (x, y) of each line, in x order
    keys: list[str]  # the plan columns whose cells (with the repeat, last) make a group's key
    categories: list[str] | None  # the places of an x that is not numeric; None for a numeric x


def line_groups(header: list[str], columns: list[str], table: list[list[str]], x: str, y: str) -> Lines:
    """The lines of result `y` against plan column `x`. The runs of a line
    differ in `x` alone: every other plan column but the name holds the same
    cell. A run that repeats the x of an earlier run of its line (a row
    planned twice) starts a further line, its repeat counted from 0. Runs
    without a value of `y` are left out; a category axis with one run per
    category (such as the names) is one set of points."""
    xi, yi = columns.index(x), columns.index(y)
    numeric = all(number(r[xi]) is not None for r in table)
    categories = None if numeric else list(dict.fromkeys(r[xi] for r in table))
    plotted = [r for r in table if number(r[yi]) is not None]
    one_set = categories is not None and len(categories) == len(table)
    others = [] if one_set else [k for k, c in enumerate(header)
                                 if c not in (NAME, x) and len({r[k] for r in plotted}) > 1]
    groups: dict[tuple, list[tuple[float, float]]] = {}
    seen: dict[tuple, int] = {}
    for r in plotted:
        xv = number(r[xi]) if categories is None else float(categories.index(r[xi]))
        same = tuple(r[k] for k in others)
        repeat = seen.get(same + (r[xi],), 0)
        seen[same + (r[xi],)] = repeat + 1
        groups.setdefault(same + (repeat,), []).append((xv, number(r[yi])))
    for points in groups.values():
        points.sort()
    return Lines(groups, [header[k] for k in others], categories)


def draw_figure(path: Path, header: list[str], table: list[list[str]], columns: list[str], x: str, y: str,
                limits: tuple[float, float] | None = None) -> int:
    """Result `y` against input `x`, one line per combination of the other
    inputs, the limits drawn on a temperature; returns the points drawn."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    lines = line_groups(header, columns, table, x, y)
    drawn = sum(len(g) for g in lines.groups.values())
    fig, ax = plt.subplots(figsize=(9, 5), constrained_layout=True)
    many = len(lines.groups) > 12
    for key, points in lines.groups.items():
        label = ", ".join(f"{c}={v}" for c, v in zip(lines.keys, key)) or None
        if key[-1]:
            label = f"{label or 'runs'} (repeat {key[-1] + 1})"
        if many:
            ax.scatter([p[0] for p in points], [p[1] for p in points], s=18, color="#2e86ab")
        else:
            ax.plot([p[0] for p in points], [p[1] for p in points], "o-" if lines.categories is None else "o",
                    ms=5, label=label)
    unit = result_unit(y)
    if limits is not None and unit == "C":
        for value, name in zip(limits, ("lower", "upper")):
            ax.axhline(value, color="#d1495b", ls="--", lw=1, label=f"{name} limit {value:g} C")
    elif limits is not None and unit == "K":
        ax.axhline(0, color="#d1495b", ls="--", lw=1, label="at the limit")
    if lines.categories is not None:
        ax.set_xticks(range(len(lines.categories)))
        ax.set_xticklabels(lines.categories, rotation=45, ha="right", fontsize=8)
    ax.set_xlabel(axis_label(x))
    ax.set_ylabel(axis_label(y))
    left_out = len(table) - drawn
    title = f"{y} against {x}: {drawn} runs"
    if left_out:
        title += f" ({left_out} without a value left out)"
    if many:
        title += f"\n{len(lines.groups)} combinations of the other inputs"
    ax.set_title(title, fontsize=10)
    if ax.get_legend_handles_labels()[0] and not (many and limits is None):
        ax.legend(loc="center left", bbox_to_anchor=(1.01, 0.5), fontsize=8)
    ax.grid(alpha=0.3)
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return drawn


def parse_limits(text: str) -> tuple[float, float]:
    """An argparse type: LO,HI in C, LO below HI."""
    parts = text.split(",")
    values = [number(p.strip()) for p in parts]
    if len(parts) != 2 or None in values:
        raise argparse.ArgumentTypeError(f"'{text}' is not two temperatures LO,HI (C)")
    if values[0] >= values[1]:
        raise argparse.ArgumentTypeError(f"'{text}': the lower limit must be below the upper")
    return values[0], values[1]


def write_results(out: Path, columns: list[str], table: list[list[str]]) -> None:
    import io
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(columns)
    writer.writerows(table)
    write_atomic(out / RESULTS_FILE, text.getvalue().encode("utf-8"))


def command_gather(args) -> int:
    out = Path(args.out_dir)
    header, rows = read_plan(out)
    varied = [c for c in header if c != NAME]
    x = args.x or (varied[0] if varied else NAME)
    if x not in header:
        fail(f"--x {x}: not a column of the plan (columns: {', '.join(header)})")
    y = args.y
    if result_unit(y) is None or (y in LIMIT_COLUMNS and args.limits is None) or y == "pass":
        named = [c for c in RESULT_UNITS if c not in LIMIT_COLUMNS and c != YEARLY]
        fail(f"--y {y}: not a result column ({', '.join(named[:2])}, exit_min_yN, exit_max_yN, "
             f"{', '.join(named[2:])}; with --limits also margin_low_K, margin_high_K)")
    columns, table = gather_rows(out, header, rows, args.jobs or cores(), args.limits)
    write_results(out, columns, table)
    counts = {}
    for r in table:
        counts[r[len(header)]] = counts.get(r[len(header)], 0) + 1
    summary = ", ".join(f"{n} {s}" for s, n in sorted(counts.items()))
    print(f"{PROG}: wrote {out / RESULTS_FILE} ({len(table)} runs: {summary})", file=sys.stderr)
    if args.limits is not None:
        passed = sum(r[columns.index("pass")] == "yes" for r in table)
        print(f"{PROG}: {passed} of {len(table)} runs keep the exiting fluid within {args.limits[0]:g} ... "
              f"{args.limits[1]:g} C in every year", file=sys.stderr)
    if y not in columns:
        fail(f"--y {y}: no run lasted that many years")
    figure = out / f"results_{y}_vs_{x}.png"
    drawn = draw_figure(figure, header, table, columns, x, y, args.limits)
    print(f"{PROG}: wrote {figure} ({drawn} points)", file=sys.stderr)
    return 0


# ---------------------------------------------------------------------------
# size: the smallest (or largest) value of one record for which the exiting
# fluid stays within the limits in every year

LARGEST_BY_DEFAULT = {LOAD_SCALE}  # where more is worse: the answer is the largest value that passes
NOT_SIZED = {"dt", "nt"}  # nt is set by --years; dt changes what a year of steps is
SIZE_FIGURE = "results_size_{}.png"


def years_text(years: int) -> str:
    return "one year" if years == 1 else f"{years} years"


def finite_decimal(text: str) -> Decimal:
    try:
        value = Decimal(text.strip())
    except InvalidOperation:
        raise argparse.ArgumentTypeError(f"'{text}' is not a number") from None
    if not value.is_finite():
        raise argparse.ArgumentTypeError(f"'{text}' is not a finite number")
    return value


def positive_decimal(text: str) -> Decimal:
    value = finite_decimal(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"'{text}': give a number above 0")
    return value


def parse_range(text: str) -> tuple[Decimal, Decimal]:
    """An argparse type: A,B with A below B."""
    parts = text.split(",")
    if len(parts) != 2:
        raise argparse.ArgumentTypeError(f"'{text}' is not two values A,B")
    low, high = finite_decimal(parts[0]), finite_decimal(parts[1])
    if low >= high:
        raise argparse.ArgumentTypeError(f"'{text}': A must be below B")
    return low, high


def decimal_text(value: Decimal) -> str:
    """A value as a cell and in a folder name: plain decimal digits, no exponent."""
    text = format(value.normalize(), "f")
    return "0" if text == "-0" else text


def engine_slots(args) -> int:
    """How many runs the engine of args runs at once: the candidates of a round."""
    if args.engine == "slurm":
        return args.max_running
    if args.engine == "parallel" and args.hosts:
        total = 0
        for line in Path(args.hosts).read_text(encoding="utf-8").splitlines():
            login = line.strip()
            if login and not login.startswith("#"):
                given = re.match(r"(\d+)/", login)
                total += int(given.group(1)) if given else (args.jobs or cores())
        return max(total, 1)
    return args.jobs or cores()


def rounds_needed(points: int, per_round: int) -> int:
    """Rounds of k-section with `per_round` runs each until no point is left
    between the bracketing values, `points` lying between them now."""
    rounds = 0
    while points > 0:
        rounds += 1
        points = max(math.ceil((points - per_round) / (per_round + 1)), 0)
    return rounds


def runs_per_round(points: int, slots: int, cap: int) -> int:
    """How many values a round of `size` runs: `slots` batches of k each, k (up
    to `cap`) chosen for the least time until the answer, a round taking about
    1 + BATCH_MEMBER_COST (k - 1) times a run alone."""
    cost = {k: rounds_needed(points, slots * k) * (1 + BATCH_MEMBER_COST * (k - 1)) for k in range(1, cap + 1)}
    return slots * min(cost, key=lambda k: (cost[k], k))


def spread(low: int, high: int, k: int) -> list[int]:
    """Up to k grid indices strictly between low and high, evenly spread."""
    if high - low - 1 <= k:
        return list(range(low + 1, high))
    return sorted({low + round((high - low) * j / (k + 1)) for j in range(1, k + 1)})


@dataclass
class Candidate:
    """One evaluated value of the sized record."""

    index: int  # place on the grid, 0 (the range's lower end) to its last
    text: str  # the value as written into the inputs
    name: str  # its run folder
    res: dict  # run_results of the run
    margins: tuple[float, float]  # K, above the lower limit and below the upper one (negative: beyond)

    @property
    def margin(self) -> float:
        return min(self.margins)

    @property
    def passed(self) -> bool:
        return self.margin >= 0

    def limiting(self, limits: tuple[float, float]) -> str:
        """Which of the worst temperatures comes nearest to (or goes furthest beyond) its limit."""
        low = self.margins[0] <= self.margins[1]
        side, limit = ("min", limits[0]) if low else ("max", limits[1])
        t = self.res[f"exit_{side}_all"]
        where = f"exit_{side}_all {t:.3f} C in year {self.res[f'exit_{side}_all_year']}, " \
                f"step {self.res[f'exit_{side}_all_step']}"
        margin = self.margins[0] if low else self.margins[1]
        above = ("above" if margin >= 0 else "below") if low else ("below" if margin >= 0 else "above")
        return f"{where} ({abs(margin):.3f} K {above} the {'lower' if low else 'upper'} limit {limit:g} C)"


class Sizing:
    """The k-section of one record over a grid of values, run by an engine."""

    def __init__(self, args, out: Path, base: BaseCase, record: str, nt: int, grid: list[Decimal]):
        self.args, self.out, self.base, self.record, self.nt, self.grid = args, out, base, record, nt, grid
        self.columns = [record, "nt"]
        self.planned: dict[int, tuple[str, str]] = {}  # folder and value text of each grid index run
        self.evaluated: dict[int, Candidate] = {}
        self.known: dict[str, dict] = {}  # run_results by folder
        self.program = Program(find_gshe(args.gshe), "none", args.precision)
        self.slug = record.replace("(", "").replace(")", "")

    def name(self, index: int) -> str:
        return f"{self.slug}_{decimal_text(self.grid[index])}"

    def plan_rows(self) -> list[list[str]]:
        """The rows of plan.csv: every value run so far, in the order of the grid."""
        return [[name, text, str(self.nt)] for _, (name, text) in sorted(self.planned.items())]

    def evaluate(self, indices: list[int]) -> None:
        """Plans and runs the values of these grid indices and reads their results."""
        texts = {k: decimal_text(self.grid[k]) for k in indices}
        names = {k: self.name(k) for k in indices}
        build_folders(self.out, self.base, self.columns, [names[k] for k in indices],
                      [[texts[k], str(self.nt)] for k in indices])
        self.planned.update({k: (names[k], texts[k]) for k in indices})
        rows = self.plan_rows()
        write_atomic(self.out / PLAN_FILE, plan_csv_text(Table(self.columns, [r[0] for r in rows],
                                                               [r[1:] for r in rows])).encode("utf-8"))
        first, last = texts[min(indices)], texts[max(indices)]
        print(f"{PROG}: {len(indices)} runs of {self.record} {first} ... {last}", file=sys.stderr, flush=True)
        pending = [names[k] for k in indices]
        # A round waits for its slowest batch: on every engine, Slurm too, its
        # values are spread over all the slots (see runs_per_round).
        dispatch(self.out, pending, self.program, self.args, engine_slots(self.args))
        self.known.update(read_results(self.out, pending, engine_slots(self.args)))
        for k in indices:
            status = read_status(self.out / names[k])
            res = self.known[names[k]]
            if not succeeded(status) or "error" in res:
                why = (status or {}).get("error") or res.get("error") or "no status written"
                fail(f"the run of {self.record} = {texts[k]} ({self.out / names[k]}) failed: {why}")
            judged_run = judged(res, self.args.limits)
            if not judged_run:
                fail(f"the run of {self.record} = {texts[k]} ({self.out / names[k]}) has no finite exiting "
                     f"temperature to judge")
            self.evaluated[k] = Candidate(k, texts[k], names[k], res,
                                          (judged_run["margin_low_K"], judged_run["margin_high_K"]))


def check_ends(s: Sizing, largest: bool) -> None:
    """Refuses a range whose good end fails or whose bad end already passes."""
    limits = s.args.limits
    last = len(s.grid) - 1
    good, bad = (s.evaluated[0], s.evaluated[last]) if largest else (s.evaluated[last], s.evaluated[0])
    good_end, bad_end = ("lower", "upper") if largest else ("upper", "lower")
    if not good.passed:
        fail(f"the {good_end} end of the range, {s.record} = {good.text}, fails: {good.limiting(limits)}; "
             f"no value in the range keeps the exiting fluid within the limits (widen --range)")
    if bad.passed:
        beyond = "above" if largest else "below"
        fail(f"the {bad_end} end of the range, {s.record} = {bad.text}, already passes: {bad.limiting(limits)}; "
             f"the answer lies at or {beyond} it (move --range)")


def check_monotone(s: Sizing, largest: bool) -> None:
    """Refuses when the margin to the nearer limit does not grow steadily
    towards the good end over the evaluated points: the search would not be sound."""
    points = sorted(s.evaluated.values(), key=lambda c: c.index)
    for a, b in zip(points, points[1:]):
        if (b.margin > a.margin) if largest else (b.margin < a.margin):
            worse, better = (a, b) if largest else (b, a)
            fail(f"the worst exiting temperature is not monotone in {s.record} over the evaluated points: at "
                 f"{s.record} = {better.text} {better.limiting(s.args.limits)}, but at {s.record} = "
                 f"{worse.text}, nearer the {'lower' if largest else 'upper'} end of the range, "
                 f"{worse.limiting(s.args.limits)}; the search needs the margin to the limits to grow "
                 f"towards one end (see {s.out / RESULTS_FILE})")


def bracket(s: Sizing, largest: bool) -> tuple[Candidate, Candidate]:
    """The passing candidate nearest to the failing ones, and the failing one next to it."""
    passing = [c.index for c in s.evaluated.values() if c.passed]
    failing = [c.index for c in s.evaluated.values() if not c.passed]
    if largest:
        return s.evaluated[max(passing)], s.evaluated[min(failing)]
    return s.evaluated[min(passing)], s.evaluated[max(failing)]


def size_grid(low: Decimal, high: Decimal, step: Decimal) -> list[Decimal]:
    """low, low + step, ... and high: the values the search may take."""
    count = int(((high - low) / step).to_integral_value(rounding=ROUND_CEILING))
    return [low + k * step for k in range(count)] + [high]


def default_resolution(low: Decimal, high: Decimal) -> Decimal:
    """The power of ten at or below a hundredth of the range."""
    hundredth = (high - low) / 100
    return Decimal(1).scaleb(hundredth.adjusted())


def draw_size_figure(path: Path, s: Sizing, answer: Candidate) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    limits = s.args.limits
    points = sorted(s.evaluated.values(), key=lambda c: c.index)
    x = [float(c.text) for c in points]
    fig, ax = plt.subplots(figsize=(9, 5), constrained_layout=True)
    for side, colour, margin in (("min", "#2e86ab", 0), ("max", "#d1495b", 1)):
        t = [c.res[f"exit_{side}_all"] for c in points]
        ax.plot(x, t, "-", color=colour, lw=1)
        for ok, marker in ((True, "o"), (False, "x")):
            chosen = [(xv, tv) for xv, tv, c in zip(x, t, points) if (c.margins[margin] >= 0) == ok]
            if chosen:
                ax.scatter(*zip(*chosen), marker=marker, color=colour, zorder=3,
                           label=f"exit_{side}_all, {'within' if ok else 'beyond'} its limit")
    for value, name in zip(limits, ("lower", "upper")):
        ax.axhline(value, color="black", ls="--", lw=1, label=f"{name} limit {value:g} C")
    ax.axvline(float(answer.text), color="#3a7d44", lw=1.5, label=f"answer {s.record} = {answer.text}")
    ax.set_xlabel(axis_label(s.record))
    ax.set_ylabel("worst exiting fluid temperature over all years (C)")
    ax.set_title(f"Sizing {s.record} for {years_text(s.args.years)}: {len(points)} runs", fontsize=10)
    ax.legend(loc="center left", bbox_to_anchor=(1.01, 0.5), fontsize=8)
    ax.grid(alpha=0.3)
    fig.savefig(path, dpi=110)
    plt.close(fig)


def command_size(args) -> int:
    out = Path(args.out_dir)
    record = args.record
    if record not in RECORD_COLUMNS and record != LOAD_SCALE:
        fail(f"--record {record}: not a record of {results.PARAMETER_FILE} (by its name in `gshe --list-records`) "
             f"or {LOAD_SCALE}")
    if RECORD_COLUMNS.get(record) in {results.RECORD_NUMBER[n] for n in NOT_SIZED}:
        fail(f"--record {record}: cannot be sized (--years sets nt, and dt sets what a year of steps is)")
    largest = (args.want or ("largest" if record in LARGEST_BY_DEFAULT else "smallest")) == "largest"
    integer = record != LOAD_SCALE and results.RECORDS[RECORD_COLUMNS[record] - 1]["kind"] == "integer"
    base_dir = Path(args.base_case)
    try:
        if out.exists() and (not out.is_dir() or any(out.iterdir())):
            raise PlanError(f"{out}: exists and is not an empty folder (size into a new or empty folder)")
        base = BaseCase(base_dir, Table([record, "nt"], [], []))
        inputs = results.read_run_inputs(base_dir)
    except PlanError as e:
        fail(str(e))
    except results.ResultFileError as e:
        fail(f"the base case: {e}")
    if args.range is not None:
        low, high = args.range
    else:
        item = "1" if record == LOAD_SCALE else base.records[record].item
        value = number(item)
        if value is None or value <= 0:
            fail(f"--range: the base case's {record} is {item}; give the range A,B to search")
        low, high = Decimal(item) / 4, Decimal(item) * 4
    step = args.resolution if args.resolution is not None else default_resolution(low, high)
    if integer and any(v != v.to_integral_value() for v in (low, high, step)):
        fail(f"{record} is a whole number: give a whole --range and --resolution")
    grid = size_grid(low, high, step)
    nt = args.years * inputs.steps_per_year
    slots = engine_slots(args)
    def per_round(points: int) -> int:
        return runs_per_round(points, slots, args.batch_size)
    s = Sizing(args, out, base, record, nt, grid)
    way = "largest" if largest else "smallest"
    lo, hi = args.limits
    print(f"{PROG}: the {way} {record} in {decimal_text(low)} ... {decimal_text(high)} (to {decimal_text(step)}) "
          f"that keeps the exiting fluid within {lo:g} ... {hi:g} C for {years_text(args.years)} ({nt} steps); "
          f"up to {per_round(len(grid))} runs a round, engine {args.engine}", file=sys.stderr, flush=True)
    out.mkdir(parents=True, exist_ok=True)
    header = [NAME] + s.columns

    def table_so_far():
        columns, table = gather_rows(out, header, s.plan_rows(), slots, args.limits, s.known)
        write_results(out, columns, table)
        return columns, table

    with lock_sweep(out):
        last = len(grid) - 1
        try:
            s.evaluate(sorted({0, last} | set(spread(0, last, max(per_round(last - 1) - 2, 0)))))
            check_ends(s, largest)
            rounds = 1
            while True:
                check_monotone(s, largest)
                answer, neighbour = bracket(s, largest)
                if abs(answer.index - neighbour.index) == 1:
                    break
                low_end, high_end = sorted((answer.index, neighbour.index))
                s.evaluate(spread(low_end, high_end, per_round(high_end - low_end - 1)))
                rounds += 1
        except SystemExit:
            if s.evaluated:  # a refusal names results.csv: the runs evaluated so far are in it
                table_so_far()
            raise

    columns, table = table_so_far()
    warn_planned(out, [answer.name])  # the case check of the answer (a far field too near, say)
    figure = out / SIZE_FIGURE.format(s.slug)
    draw_size_figure(figure, s, answer)
    unit = RECORD_UNITS.get(record, "")
    shown = f"{answer.text} {unit}".strip()
    print(f"{record} = {shown}: the {way} value (to {decimal_text(step)}) in {decimal_text(low)} ... "
          f"{decimal_text(high)} for which the exiting fluid stays within {lo:g} ... {hi:g} C in every year of "
          f"{years_text(args.years)}; {record} = {neighbour.text} fails: {neighbour.limiting(args.limits)}")
    print(f"  limiting at the answer: {answer.limiting(args.limits)}")
    unmet = answer.res["unmet_cooling_steps"]
    print(f"  unmet cooling at the answer: {unmet} steps, {answer.res['unmet_cooling_kWh']:.3f} kWh of building "
          f"load" + (" (entering fluid above 43.33 C: the heat pump rejects no heat in them, so the ground sees "
                     "less heat than the building asked for)" if unmet else ""))
    print(f"  {len(s.evaluated)} runs in {rounds} rounds: {out / RESULTS_FILE}, {figure}")
    print(f"answer: {record} = {answer.text}")
    return 0


# ---------------------------------------------------------------------------

class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.print_usage(sys.stderr)
        fail(message)


PAIR_OPTIONS = ("--limits", "--range")  # their values may start with a minus sign: --limits -5,35


def joined_pairs(argv: list[str]) -> list[str]:
    """The arguments with `--limits -5,35` joined into `--limits=-5,35`, which
    argparse would otherwise take for an option."""
    out = []
    k = 0
    while k < len(argv):
        if argv[k] in PAIR_OPTIONS and k + 1 < len(argv) and re.match(r"-[\d.]", argv[k + 1]):
            out.append(f"{argv[k]}={argv[k + 1]}")
            k += 2
        else:
            out.append(argv[k])
            k += 1
    return out


def batch_size(text: str) -> int:
    value = positive(text)
    if value > BATCH_LANES:
        raise argparse.ArgumentTypeError(f"at most {BATCH_LANES}: the program runs that many folders at once")
    return value


def precision_argument(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--precision", metavar="KIND",
                        help="the program's --precision for every run: single (its default) or double, "
                             "for fine fluid grids (a KIND it refuses is each run's failure)")


def engine_arguments(parser: argparse.ArgumentParser) -> None:
    """The options of the engines that run the folders (run, size)."""
    parser.add_argument("--engine", choices=sorted(ENGINES), default="local",
                        help="local: this machine's cores; parallel: GNU parallel (--hosts for ssh hosts); "
                             "slurm: one job array (default local)")
    parser.add_argument("--gshe", help=f"the gshe program (default: env GSHE, else {DEFAULT_GSHE})")
    parser.add_argument("--jobs", type=positive, help="program runs (batches) at once, local and parallel "
                                                      "(default: all cores of each machine)")
    parser.add_argument("--batch-size", type=batch_size, default=BATCH_LANES, metavar="N",
                        help=f"at most N folders of one grid in one run of the program (its --batch), 1 to "
                             f"{BATCH_LANES}; 1 runs each folder alone (default {BATCH_LANES}: local and "
                             f"parallel spread the folders over all their slots first)")
    parser.add_argument("--hosts", help="parallel: GNU parallel ssh login file, one host a line (':' is this "
                                        "machine)")
    parser.add_argument("--max-running", type=positive, default=DEFAULT_MAX_RUNNING,
                        help=f"slurm: array tasks running at once (default {DEFAULT_MAX_RUNNING})")
    parser.add_argument("--partition", help="slurm: partition")
    parser.add_argument("--time", help="slurm: time limit of each task (a whole batch), e.g. 00:30:00")
    parser.add_argument("--job-name", default="gshe-sweep", help="slurm: job name (default gshe-sweep)")
    parser.add_argument("--sbatch-arg", action="append", default=[], metavar="ARG",
                        help="slurm: one more sbatch option, e.g. --sbatch-arg=--mem=1G (repeatable)")


def main(argv=None) -> int:
    parser = Parser(prog=PROG, description="Parameter studies: many gshe runs, one working folder per run.")
    sub = parser.add_subparsers(dest="command", required=True, parser_class=Parser, metavar="{plan,run,gather,size}")
    p = sub.add_parser("plan", help="one run folder per row of a table, or per combination of --grid values",
                       usage="%(prog)s BASE_CASE TABLE OUT_DIR | BASE_CASE OUT_DIR --grid NAME=V1,V2,... ...")
    p.add_argument("base_case", help="folder holding the four inputs of the base case")
    p.add_argument("table", nargs="?", help="CSV table: a header of record names (and load_scale, name), one row "
                                            "per run (with --grid: OUT_DIR)")
    p.add_argument("out_dir", nargs="?", help="new (or empty) folder for the sweep")
    p.add_argument("--grid", nargs="+", metavar="NAME=V1,V2,...",
                   help="in place of the table: every combination of these values, each folder named by them")

    r = sub.add_parser("run", help="run every folder without a successful result")
    r.add_argument("out_dir", help="the sweep folder written by plan")
    r.add_argument("--force", action="store_true", help="run every folder again, successful ones included")
    r.add_argument("--dumps", default=STUDY_DUMPS, metavar="SCHEDULE",
                   help=f"the program's --dumps for every run: all, none, every=N, hours=H1,H2,... "
                        f"(default {STUDY_DUMPS})")
    precision_argument(r)
    engine_arguments(r)

    g = sub.add_parser("gather", help="results.csv and a figure")
    g.add_argument("out_dir", help="the sweep folder")
    g.add_argument("--x", help="input on the horizontal axis: a plan column (default: the first varied one)")
    g.add_argument("--y", default="exit_min_y1", help="result on the vertical axis: a results.csv column "
                                                     "(default exit_min_y1)")
    g.add_argument("--limits", type=parse_limits, metavar="LO,HI",
                   help="limits of the exiting fluid temperature, C: adds pass, margin_low_K, margin_high_K")
    g.add_argument("--jobs", type=positive, help="result folders read at once (default: all cores)")

    z = sub.add_parser("size", help="the smallest (or largest) value of a record that keeps the exiting fluid "
                                    "within limits in every year")
    z.add_argument("base_case", help="folder holding the four inputs of the base case")
    z.add_argument("out_dir", help="new (or empty) folder for the runs, the table and the figure")
    z.add_argument("--years", type=positive, required=True, help="years to run each value")
    z.add_argument("--limits", type=parse_limits, required=True, metavar="LO,HI",
                   help="limits of the exiting fluid temperature, C")
    z.add_argument("--record", default="z_length", help="the record to size (default z_length), or load_scale")
    z.add_argument("--range", type=parse_range, metavar="A,B",
                   help="values to search (default: a quarter to four times the base case's)")
    z.add_argument("--resolution", type=positive_decimal, metavar="R",
                   help="step of the values searched (default: the power of ten at or below a hundredth of "
                        "the range)")
    z.add_argument("--want", choices=("smallest", "largest"),
                   help=f"smallest: more is better (default); largest: more is worse (default for "
                        f"{', '.join(sorted(LARGEST_BY_DEFAULT))})")
    precision_argument(z)
    engine_arguments(z)

    t = sub.add_parser("task")  # one run; what every engine calls
    t.add_argument("out_dir")
    t.add_argument("folder", nargs="?")
    t.add_argument("--gshe", required=True)
    t.add_argument("--engine", default="local")
    t.add_argument("--dumps")
    t.add_argument("--precision")
    t.add_argument("--list", help="file of folder names; the one at SLURM_ARRAY_TASK_ID is run")

    args = parser.parse_args(joined_pairs(sys.argv[1:] if argv is None else list(argv)))
    commands = {"plan": command_plan, "run": command_run, "gather": command_gather, "size": command_size,
                "task": command_task}
    try:
        return commands[args.command](args)
    except OSError as e:
        fail(f"{e.filename or ''}: {e.strerror}" if e.strerror else str(e))


if __name__ == "__main__":
    sys.exit(main())

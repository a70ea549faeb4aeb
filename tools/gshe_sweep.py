#!/usr/bin/python3
"""Parameter studies: many gshe runs of one case, one working folder per run.

  gshe_sweep.py plan   BASE_CASE TABLE.csv OUT_DIR
  gshe_sweep.py run    OUT_DIR [--engine local|parallel|slurm] [--force] [--gshe PATH] ...
  gshe_sweep.py gather OUT_DIR [--x NAME] [--y NAME]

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
rename, so it never claims a success the folder does not hold.

`gather` writes OUT_DIR/results.csv (the table's inputs and each run's key
results) and a figure of one result against one input.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import csv
import datetime
import difflib
import errno
import fcntl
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
    unknown = [n for n in names if n not in RECORD_COLUMNS and n not in (LOAD_SCALE, NAME)]
    if unknown:
        hints = []
        for n in unknown:
            close = difflib.get_close_matches(n.lower(), sorted(results.PARAMETER_NAMES + (LOAD_SCALE, NAME)), n=1)
            hints.append(f"'{n}'" + (f" (did you mean {close[0]}?)" if close else ""))
        first, last = results.PARAMETER_NAMES[0], results.PARAMETER_NAMES[-1]
        raise PlanError(f"{path}, line {header_line}: unknown column {', '.join(hints)}; a column is a record of "
                        f"{results.PARAMETER_FILE} by its name in `gshe --list-records` ({first} ... {last}), "
                        f"{LOAD_SCALE} or {NAME}")
    seen = {}  # record number (or the column itself) -> the column that names it
    for n in names:
        key = RECORD_COLUMNS.get(n, n)
        if key in seen:
            if seen[key] == n:
                raise PlanError(f"{path}, line {header_line}: column '{n}' appears twice")
            raise PlanError(f"{path}, line {header_line}: columns '{seen[key]}' and '{n}' both name record {key}")
        seen[key] = n
    if not body:
        raise PlanError(f"{path}: no rows below the header: nothing to run")
    name_at = names.index(NAME) if NAME in names else None
    columns = [n for n in names if n != NAME]
    table_names, rows, row_of = [], [], {}
    width = max(4, len(str(len(body))))
    for k, (cells, line) in enumerate(body, start=1):
        if len(cells) != len(names):
            raise PlanError(f"{path}, line {line}: {len(cells)} cells, but the header names {len(names)} columns")
        values = [c.strip(" \t") for c in cells]
        for column, value in zip(names, values):
            if value == "":
                raise PlanError(f"{path}, line {line}: empty cell in column {column}")
            if column != NAME and ITEM_BREAK.search(value):
                raise PlanError(f"{path}, line {line}: {column} '{printable(value)}' holds a blank, tab, comma, "
                                "slash or line break: the program would not read it as one value")
        if name_at is not None:
            folder = values[name_at]
            if not SAFE_NAME.match(folder) or len(folder) > MAX_NAME:
                raise PlanError(f"{path}, line {line}: name '{printable(folder)}' is not a safe folder name "
                                f"(letters, digits, '.', '_', '-', not starting with '.' or '-', at most {MAX_NAME})")
            if folder in RESERVED or folder.startswith(RESERVED_PREFIXES):
                raise PlanError(f"{path}, line {line}: name '{folder}' is reserved for the sweep's own files")
        else:
            folder = f"run-{k:0{width}d}"
        if folder in row_of:
            raise PlanError(f"{path}, line {line}: name '{folder}' is already the name of row {row_of[folder]}")
        row_of[folder] = k
        if LOAD_SCALE in names:
            scale = values[names.index(LOAD_SCALE)]
            if not PLAIN_FLOAT.match(scale) or not math.isfinite(float(scale)):
                raise PlanError(f"{path}, line {line}: {LOAD_SCALE} '{scale}' is not a finite number")
        table_names.append(folder)
        rows.append([v for n, v in zip(names, values) if n != NAME])
    return Table(columns, table_names, rows)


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


def command_plan(args) -> int:
    out = Path(args.out_dir)
    try:
        if out.exists() and (not out.is_dir() or any(out.iterdir())):
            raise PlanError(f"{out}: exists and is not an empty folder (plan into a new or empty folder)")
        table = read_table(Path(args.table))
        base = BaseCase(Path(args.base_case), table)
    except PlanError as e:
        fail(str(e))
    # The folders are built in a hidden folder and moved into place; plan.csv
    # comes last, so a plan that was cut short has none and `run` refuses it.
    tmp = out / PLAN_TMP
    tmp.mkdir(parents=True)
    for name, row in zip(table.names, table.rows):
        folder = tmp / name
        folder.mkdir()
        for file, data in base.inputs(table.columns, row).items():
            (folder / file).write_bytes(data)
    for name in table.names:
        os.rename(tmp / name, out / name)
    tmp.rmdir()
    write_atomic(out / PLAN_FILE, plan_csv_text(table).encode("utf-8"))
    varied = ", ".join(table.columns) if table.columns else "none"
    print(f"{PROG}: planned {len(table.names)} runs in {out} (varied: {varied})", file=sys.stderr)
    return 0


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


def run_task(out: Path, name: str, gshe: str, engine: str) -> dict:
    """Runs gshe in OUT_DIR/name and records the outcome in the folder's status file.

    The run's standard output file is locked first and handed to gshe, so the
    lock lasts as long as the program runs, even when this process is killed:
    two tasks never run one folder at once (say a second `run` while the job
    array or the programs of a killed one go on); the second is refused (OSError).
    """
    folder = out / name
    out_f = open(folder / STDOUT_FILE, "ab")
    try:
        fcntl.flock(out_f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        out_f.close()
        raise OSError(errno.EBUSY, "gshe is running in this folder already (another task's); run again "
                      "once it has ended", str(folder)) from None
    with out_f:
        out_f.truncate(0)
        return _run_locked(folder, name, gshe, engine, out_f)


def _run_locked(folder: Path, name: str, gshe: str, engine: str, out_f) -> dict:
    # Again here: a status written since dispatch (by a task of a killed earlier run) is not this run's.
    forget_status(folder)
    status = {"folder": name, "status": "failed", "exit_status": None, "signal": None, "wall_time_s": None,
              "start": None, "end": None, "host": socket.gethostname(), "engine": engine, "gshe": gshe,
              "error": ""}
    for key in ("SLURM_ARRAY_JOB_ID", "SLURM_ARRAY_TASK_ID", "SLURM_JOB_ID"):
        if key in os.environ:
            status[key.lower()] = os.environ[key]
    status["start"] = datetime.datetime.now().astimezone().isoformat(timespec="milliseconds")
    started = time.monotonic()
    try:
        with open(folder / STDERR_FILE, "wb") as err_f:
            code = subprocess.run([gshe], cwd=folder, stdin=subprocess.DEVNULL, stdout=out_f,
                                  stderr=err_f).returncode
    except OSError as e:
        code = None
        what = "start" if e.filename in (None, gshe) else "write"
        status["error"] = f"cannot {what} {e.filename or gshe}: {e.strerror}"
    status["wall_time_s"] = round(time.monotonic() - started, 6)
    status["end"] = datetime.datetime.now().astimezone().isoformat(timespec="milliseconds")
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


def describe(status: dict) -> str:
    where = f"{status['wall_time_s']:.3f} s on {status['host']}"
    if status["status"] == "ok":
        return f"{status['folder']}: ok ({where})"
    code = f"exit {status['exit_status']}" if status["exit_status"] is not None else "no exit status"
    return f"{status['folder']}: failed ({code}, {where}): {status['error']}"


def command_task(args) -> int:
    out = Path(args.out_dir).absolute()
    folder = args.folder
    if args.list is not None:
        index = os.environ.get("SLURM_ARRAY_TASK_ID")
        if index is None or not index.isdigit():
            fail("task --list needs SLURM_ARRAY_TASK_ID (it is run by a Slurm job array)")
        names = Path(args.list).read_text(encoding="utf-8").split()
        if int(index) >= len(names):
            fail(f"{args.list}: no folder for array index {index} ({len(names)} listed)")
        folder = names[int(index)]
    if folder is None:
        fail("task needs a FOLDER (or --list)")
    if not SAFE_NAME.match(folder) or not (out / folder).is_dir():
        fail(f"{out / folder}: not a run folder of the sweep")
    status = run_task(out, folder, args.gshe, args.engine)
    print(describe(status), flush=True)
    return 0 if status["status"] == "ok" else 1


# ---------------------------------------------------------------------------
# run

def find_gshe(option: str | None) -> str:
    path = option or os.environ.get("GSHE") or DEFAULT_GSHE
    path = os.path.abspath(path)
    if not os.path.isfile(path) or not os.access(path, os.X_OK):
        fail(f"{path}: no gshe program there (build it with `make build`, or give --gshe PATH or env GSHE)")
    return path


def task_command(out: Path, gshe: str, engine: str) -> list[str]:
    """The task subcommand without its folder, which the engine appends."""
    return [sys.executable, TOOL, "task", "--gshe", gshe, "--engine", engine, str(out)]


def engine_local(out: Path, pending: list[str], gshe: str, args) -> None:
    jobs = args.jobs or cores()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(run_task, out, name, gshe, "local") for name in pending]
        try:
            for done, future in enumerate(concurrent.futures.as_completed(futures), start=1):
                try:
                    line = describe(future.result())
                except OSError as e:  # the folder would not take the run's files or its status
                    line = f"{pending[futures.index(future)]}: no status recorded: {e.filename}: {e.strerror}"
                print(f"[{done}/{len(pending)}] {line}", flush=True)
        except KeyboardInterrupt:
            pool.shutdown(wait=True, cancel_futures=True)
            raise


def engine_parallel(out: Path, pending: list[str], gshe: str, args) -> None:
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
    command += task_command(out, gshe, "parallel")  # the folder names arrive on standard input
    result = subprocess.run(command, input="".join(f"{n}\n" for n in pending), text=True)
    if result.returncode > 100:  # below 101: the number of runs that failed, which the statuses tell
        print(f"{PROG}: GNU parallel ended with status {result.returncode}", file=sys.stderr)


def engine_slurm(out: Path, pending: list[str], gshe: str, args) -> None:
    if shutil.which("sbatch") is None:
        fail("sbatch is not installed (Debian package: slurm-client)")
    write_atomic(out / SLURM_LIST, "".join(f"{n}\n" for n in pending).encode("utf-8"))
    write_atomic(out / SLURM_SCRIPT, SLURM_SCRIPT_TEXT.encode("ascii"))
    os.chmod(out / SLURM_SCRIPT, 0o755)
    command = ["sbatch", "--parsable", "--wait", f"--array=0-{len(pending) - 1}%{args.max_running}",
               f"--chdir={out}", "--output=slurm-%A_%a.out", f"--job-name={args.job_name}"]
    if args.partition:
        command.append(f"--partition={args.partition}")
    if args.time:
        command.append(f"--time={args.time}")
    command += args.sbatch_arg
    command += [str(out / SLURM_SCRIPT), *task_command(out, gshe, "slurm"), "--list", str(out / SLURM_LIST)]
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    job = ""
    try:
        job = proc.stdout.readline().strip().split(";")[0]
        if job:
            tasks = f"{len(pending)} task{'s' if len(pending) > 1 else ''}"
            print(f"{PROG}: submitted job array {job} ({tasks}, at most {args.max_running} at once); "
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
    gshe = find_gshe(args.gshe)
    lock = open(out / LOCK_FILE, "a")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        if e.errno in (errno.EAGAIN, errno.EACCES):
            fail(f"{out}: another `{PROG} run` is working on this sweep")
        raise
    pending = [n for n in names if args.force or not succeeded(read_status(out / n))]
    if not pending:
        print(f"all {len(names)} runs have succeeded already: nothing to run (--force runs them again)")
        return 0
    print(f"{PROG}: {len(pending)} of {len(names)} runs to do, engine {args.engine}", file=sys.stderr, flush=True)
    # Each folder to run forgets its earlier outcome now, not when its task
    # starts: a task that never starts (an unreachable host, a shell that
    # would not run it) then reads as "no status", not as the old success.
    for name in pending:
        forget_status(out / name)
    # A hang-up (a dropped ssh session) or a kill ends the sweep as Ctrl-C
    # does: no new runs start and a Slurm job array is cancelled.
    for stop in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(stop, _interrupted)
    try:
        ENGINES[args.engine](out, pending, gshe, args)
    except KeyboardInterrupt:
        fail("interrupted: runs without a status run again next time", 130)
    return summarize_run(out, names, pending, args.engine)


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

RESULT_COLUMNS = ("cop_heating_mean", "cop_cooling_mean", "wall_energy_kWh")


def run_results(folder: Path) -> dict:
    """Key results of one successful run, or {'error': message} when its files cannot be read."""
    try:
        series = results.read_series(folder)
        years = results.summarize(series)
        whole = results.summarize_run(series)
    except results.ResultFileError as e:
        return {"error": str(e)}
    except OSError as e:
        return {"error": f"{e.filename}: {e.strerror}"}
    return {"years": {y.year: (y.exit_min, y.exit_max) for y in years},
            "cop_heating_mean": whole.cop_heating, "cop_cooling_mean": whole.cop_cooling,
            "wall_energy_kWh": whole.wall_energy_kwh}


def gather_rows(out: Path, header: list[str], rows: list[list[str]], jobs: int) -> tuple[list[str], list[list[str]]]:
    statuses = [read_status(out / r[0]) for r in rows]
    readable = [k for k, s in enumerate(statuses) if succeeded(s)]
    found = {}
    if len(readable) > 1 and jobs > 1:
        with concurrent.futures.ProcessPoolExecutor(max_workers=min(jobs, len(readable))) as pool:
            for k, res in zip(readable, pool.map(run_results, [out / rows[k][0] for k in readable])):
                found[k] = res
    else:
        found = {k: run_results(out / rows[k][0]) for k in readable}
    years = max((max(r["years"]) for r in found.values() if "years" in r), default=1)
    columns = list(header) + ["status", "exit_status", "run_time_s"]
    for y in range(1, years + 1):
        columns += [f"exit_min_y{y}", f"exit_max_y{y}"]
    columns += list(RESULT_COLUMNS) + ["error"]
    table = []
    for k, (row, status) in enumerate(zip(rows, statuses)):
        values = {"exit_status": None, "run_time_s": None, "error": ""}
        if status is None:
            values["status"] = "not_run"
        else:
            values["exit_status"] = status.get("exit_status")
            values["run_time_s"] = status.get("wall_time_s")
            values["status"] = "ok" if succeeded(status) else "failed"
            values["error"] = status.get("error") or ""
        res = found.get(k)
        if res is not None and "error" in res:
            values["status"] = "unreadable"
            values["error"] = res["error"]
        elif res is not None:
            for y, (low, high) in res["years"].items():
                values[f"exit_min_y{y}"] = low
                values[f"exit_max_y{y}"] = high
            for c in RESULT_COLUMNS:
                values[c] = res[c]
        table.append(list(row) + [cell(values.get(c)) for c in columns[len(header):]])
    return columns, table


def number(text: str) -> float | None:
    value = results.parse_real(text) if text else None
    return value if value is not None and math.isfinite(value) else None


def draw_figure(path: Path, header: list[str], table: list[list[str]], columns: list[str], x: str, y: str) -> int:
    """Result `y` against input `x`, one line per combination of the other inputs; returns the points drawn."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    xi, yi = columns.index(x), columns.index(y)
    xs_text = [r[xi] for r in table]
    numeric = all(number(t) is not None for t in xs_text)
    categories = list(dict.fromkeys(xs_text))
    plotted = [r for r in table if number(r[yi]) is not None]
    # One line per combination of the other inputs that vary among the plotted
    # runs; a category axis with one run per category (such as the names) is one set.
    others = [k for k, c in enumerate(header) if c not in (NAME, x) and len({r[k] for r in plotted}) > 1]
    if not numeric and len(categories) == len(table):
        others = []
    groups: dict[tuple, list[tuple[float, float]]] = {}
    for r in plotted:
        xv = number(r[xi]) if numeric else float(categories.index(r[xi]))
        groups.setdefault(tuple(r[k] for k in others), []).append((xv, number(r[yi])))
    drawn = sum(len(g) for g in groups.values())
    fig, ax = plt.subplots(figsize=(9, 5), constrained_layout=True)
    many = len(groups) > 12
    for key, points in groups.items():
        points.sort()
        label = ", ".join(f"{header[k]}={v}" for k, v in zip(others, key)) or None
        if many:
            ax.scatter([p[0] for p in points], [p[1] for p in points], s=18, color="#2e86ab")
        else:
            ax.plot([p[0] for p in points], [p[1] for p in points], "o-" if numeric else "o", ms=5, label=label)
    if not numeric:
        ax.set_xticks(range(len(categories)))
        ax.set_xticklabels(categories, rotation=45, ha="right", fontsize=8)
    ax.set_xlabel(x)
    ax.set_ylabel(y)
    left_out = len(table) - drawn
    title = f"{y} against {x}: {drawn} runs"
    if left_out:
        title += f" ({left_out} without a value left out)"
    if many:
        title += f"\n{len(groups)} combinations of the other inputs"
    ax.set_title(title, fontsize=10)
    if not many and len(groups) > 1:
        ax.legend(loc="center left", bbox_to_anchor=(1.01, 0.5), fontsize=8)
    ax.grid(alpha=0.3)
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return drawn


def command_gather(args) -> int:
    out = Path(args.out_dir)
    header, rows = read_plan(out)
    varied = [c for c in header if c != NAME]
    x = args.x or (varied[0] if varied else NAME)
    if x not in header:
        fail(f"--x {x}: not a column of the plan (columns: {', '.join(header)})")
    y = args.y
    if y not in ("exit_status", "run_time_s") + RESULT_COLUMNS and not re.fullmatch(r"exit_(min|max)_y[1-9]\d*", y):
        fail(f"--y {y}: not a result column (exit_status, run_time_s, exit_min_yN, exit_max_yN, "
             f"{', '.join(RESULT_COLUMNS)})")
    columns, table = gather_rows(out, header, rows, args.jobs or cores())
    import io
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(columns)
    writer.writerows(table)
    write_atomic(out / RESULTS_FILE, text.getvalue().encode("utf-8"))
    counts = {}
    for r in table:
        counts[r[len(header)]] = counts.get(r[len(header)], 0) + 1
    summary = ", ".join(f"{n} {s}" for s, n in sorted(counts.items()))
    print(f"{PROG}: wrote {out / RESULTS_FILE} ({len(table)} runs: {summary})", file=sys.stderr)
    if y not in columns:
        fail(f"--y {y}: no run lasted that many years")
    figure = out / f"results_{y}_vs_{x}.png"
    drawn = draw_figure(figure, header, table, columns, x, y)
    print(f"{PROG}: wrote {figure} ({drawn} points)", file=sys.stderr)
    return 0


# ---------------------------------------------------------------------------

class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.print_usage(sys.stderr)
        fail(message)


def main(argv=None) -> int:
    parser = Parser(prog=PROG, description="Parameter studies: many gshe runs, one working folder per run.")
    sub = parser.add_subparsers(dest="command", required=True, parser_class=Parser, metavar="{plan,run,gather}")
    p = sub.add_parser("plan", help="one run folder per row of a table")
    p.add_argument("base_case", help="folder holding the four inputs of the base case")
    p.add_argument("table", help="CSV table: a header of record names (and load_scale, name), one row per run")
    p.add_argument("out_dir", help="new (or empty) folder for the sweep")

    r = sub.add_parser("run", help="run every folder without a successful result")
    r.add_argument("out_dir", help="the sweep folder written by plan")
    r.add_argument("--engine", choices=sorted(ENGINES), default="local",
                   help="local: this machine's cores; parallel: GNU parallel (--hosts for ssh hosts); "
                        "slurm: one job array (default local)")
    r.add_argument("--force", action="store_true", help="run every folder again, successful ones included")
    r.add_argument("--gshe", help=f"the gshe program (default: env GSHE, else {DEFAULT_GSHE})")
    r.add_argument("--jobs", type=positive, help="runs at once, local and parallel (default: all cores of "
                                                 "each machine)")
    r.add_argument("--hosts", help="parallel: GNU parallel ssh login file, one host a line (':' is this machine)")
    r.add_argument("--max-running", type=positive, default=DEFAULT_MAX_RUNNING,
                   help=f"slurm: array tasks running at once (default {DEFAULT_MAX_RUNNING})")
    r.add_argument("--partition", help="slurm: partition")
    r.add_argument("--time", help="slurm: time limit of each task, e.g. 00:30:00")
    r.add_argument("--job-name", default="gshe-sweep", help="slurm: job name (default gshe-sweep)")
    r.add_argument("--sbatch-arg", action="append", default=[], metavar="ARG",
                   help="slurm: one more sbatch option, e.g. --sbatch-arg=--mem=1G (repeatable)")

    g = sub.add_parser("gather", help="results.csv and a figure")
    g.add_argument("out_dir", help="the sweep folder")
    g.add_argument("--x", help="input on the horizontal axis: a plan column (default: the first varied one)")
    g.add_argument("--y", default="exit_min_y1", help="result on the vertical axis: a results.csv column "
                                                     "(default exit_min_y1)")
    g.add_argument("--jobs", type=positive, help="result folders read at once (default: all cores)")

    t = sub.add_parser("task")  # one run; what every engine calls
    t.add_argument("out_dir")
    t.add_argument("folder", nargs="?")
    t.add_argument("--gshe", required=True)
    t.add_argument("--engine", default="local")
    t.add_argument("--list", help="file of folder names; the one at SLURM_ARRAY_TASK_ID is run")

    args = parser.parse_args(argv)
    commands = {"plan": command_plan, "run": command_run, "gather": command_gather, "task": command_task}
    try:
        return commands[args.command](args)
    except OSError as e:
        fail(f"{e.filename or ''}: {e.strerror}" if e.strerror else str(e))


if __name__ == "__main__":
    sys.exit(main())

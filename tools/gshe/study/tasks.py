"""One task of a study: a run (or a batch of runs) of the program in its
folder(s), its console files and its status file.
"""

from __future__ import annotations

import datetime
import errno
import fcntl
import json
import os
import re
import signal
import socket
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

from gshe import results
from gshe.run_options import (DUMPS, PRECISION, RUN_OPTIONS_FILE, RunOptions, RunOptionsError, read_run_options,
                              run_inputs)
from gshe.safe_files import inputs_digest, open_output
from gshe.study.errors import PROG
from gshe.study.folder import STATUS_FILE, STDERR_FILE, STDOUT_FILE, write_atomic


EXIT_ERROR = 3  # the program's exit status of an error stop
BATCH_SEPARATOR = ","  # between the folders of a batch, in a task's argument and the Slurm list
STUDY_DUMPS = "none"  # the field dumps of a study's runs, unless `run --dumps` says otherwise


def read_status(folder: Path) -> dict | None:
    try:
        with open(folder / STATUS_FILE, encoding="utf-8") as f:
            status = json.load(f)
    except (OSError, ValueError):
        return None
    return status if isinstance(status, dict) else None


def succeeded(status: dict | None) -> bool:
    return status is not None and status.get("status") == "ok" and status.get("exit_status") == 0


# The status's tag of the inputs a run read (their SHA-256, taken as it started).
DIGEST_KEY = "inputs_sha256"
# The status's record of the folder's own options (run_options.txt) a run ran with.
RUN_OPTIONS_KEY = "run_options"
NO_DIGEST = (f"no {DIGEST_KEY} in {STATUS_FILE} (a run of an earlier version of {PROG}): its results are not "
             f"checked against the inputs; `run --force` runs it again")


def stale(folder: Path, status: dict, program: Program | None = None) -> str | None:
    """Why a successful run's results are not those of the folder's inputs and
    run options now (or, with `program`, of a run with the study's options too);
    None when they are, or when the status holds no tag of its inputs to tell."""
    try:
        case = read_run_options(folder)
    except RunOptionsError as e:
        return f"{e}: `run` runs it again"
    ran_with = status.get(RUN_OPTIONS_KEY, [])  # a status of an earlier version ran without the folder's options
    if ran_with != case.arguments():
        return (f"its {RUN_OPTIONS_FILE} changed after the run (it ran with {' '.join(ran_with) or 'none'}, the "
                f"file now asks for {' '.join(case.arguments()) or 'none'}): stale; `run` runs it again")
    if program is not None:
        want = program.settings(case)
        for key in ("dumps", "precision"):
            if key in status and status[key] != want[key]:
                return f"it ran with --{key} {status[key]}, not {want[key]}"
    digest = status.get(DIGEST_KEY)
    if digest is None:
        return None
    names = run_inputs(case)
    if digest != inputs_digest(folder, names):
        return f"its inputs ({', '.join(names)}) changed after the run: stale; `run` runs it again"
    return None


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
    # Neither file follows a link planted by another user: in a folder others
    # can write to, it would empty a file outside the study.
    out_f = open_output(folder / STDOUT_FILE, append=True)
    try:
        fcntl.flock(out_f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        out_f.truncate(0)
        with open_output(folder / STDERR_FILE):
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
    """The program and the options a study gives its runs, beside each folder's
    own (its run_options.txt)."""

    path: str
    dumps: str | None = None  # its --dumps SCHEDULE, in place of a folder's own (None: the folder's, else all)
    precision: str | None = None  # its --precision KIND, in place of a folder's own (None: the folder's, else single)

    def options(self) -> list[str]:
        """The study's options, as the task command passes them on."""
        return [*([DUMPS, self.dumps] if self.dumps else []),
                *([PRECISION, self.precision] if self.precision else [])]

    def arguments(self, case: RunOptions) -> list[str]:
        """The program's options for a run of a folder with these run options: the
        folder's, with the study's --dumps and --precision in place of its own."""
        given = [name for name, value in ((DUMPS, self.dumps), (PRECISION, self.precision)) if value]
        return [*case.without(*given).arguments(), *self.options()]

    def settings(self, case: RunOptions) -> dict[str, str]:
        """The dump schedule and the precision a run of such a folder takes."""
        return {"dumps": self.dumps or case.value(DUMPS) or "all",
                "precision": self.precision or case.value(PRECISION) or "single"}

    def command_arguments(self, case: RunOptions) -> list[str]:
        """The arguments each run of the folder gets: arguments(case), and the heat balance, whose
        imbalance gather reports (`energy_balance` in the status says that it was asked for)."""
        arguments = self.arguments(case)
        return arguments if "--energy-balance" in arguments else [*arguments, "--energy-balance"]


def run_task(out: Path, name: str, program: Program, engine: str) -> dict:
    """Runs the program in OUT_DIR/name and records the outcome in the folder's
    status file (OSError: another task runs there)."""
    with lock_output(out / name) as out_f:
        return _run_locked(out / name, name, program, engine, out_f)


def new_status(name: str, program: Program, engine: str, case: RunOptions) -> dict:
    """A failed status of a run of the folder with these run options, until settle() says otherwise."""
    status = {"folder": name, "status": "failed", "exit_status": None, "signal": None, "wall_time_s": None,
              "start": None, "end": None, "host": socket.gethostname(), "engine": engine, "gshe": program.path,
              **program.settings(case), RUN_OPTIONS_KEY: case.arguments(), "options": program.command_arguments(case),
              "energy_balance": True,
              "error": ""}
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


def case_options(folder: Path) -> RunOptions | RunOptionsError:
    """The folder's run options, or why they cannot be read (that run's failure)."""
    try:
        return read_run_options(folder)
    except RunOptionsError as e:
        return e


def refused_options(status: dict, folder: Path, error: RunOptionsError) -> dict:
    """The status of a run not started: its folder's run options cannot be read."""
    status["start"], status["error"] = now(), str(error)
    return settle(status, folder, None, 0.0)


def _run_locked(folder: Path, name: str, program: Program, engine: str, out_f) -> dict:
    # Again here: a status written since dispatch (by a task of a killed earlier run) is not this run's.
    forget_status(folder)
    case = case_options(folder)
    if isinstance(case, RunOptionsError):
        return refused_options(new_status(name, program, engine, RunOptions()), folder, case)
    status = new_status(name, program, engine, case)
    status[DIGEST_KEY] = inputs_digest(folder, run_inputs(case))
    status["start"] = now()
    started = time.monotonic()
    try:
        with open_output(folder / STDERR_FILE) as err_f:
            code = subprocess.run([program.path, *program.command_arguments(case)], cwd=folder, stdin=subprocess.DEVNULL,
                                  stdout=out_f, stderr=err_f).returncode
    except OSError as e:
        code = None
        status["error"] = start_failure(e, program.path)
    return settle(status, folder, code, time.monotonic() - started)


# The program's last line when members of a batch failed; each failed member's
# own lines read "gshe: FOLDER: ...".
BATCH_SUMMARY = re.compile(r"gshe: batch: \d+ of \d+ members failed\n?\Z", re.ASCII)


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


def run_arguments(folder: Path, program: Program) -> tuple[str, ...] | None:
    """The program's options for a run of the folder; None when its run options cannot be read."""
    case = case_options(folder)
    return None if isinstance(case, RunOptionsError) else tuple(program.arguments(case))


def run_batch_task(out: Path, names: list[str], program: Program, engine: str) -> list[tuple[str, dict | OSError]]:
    """Runs the folders OUT_DIR/name... as one batch of the program (one folder:
    a run of its own, as run_task) and records each member's outcome in its own
    folder, as its run alone would have it. A folder another task is running is
    left out of the batch; its entry is the OSError. The program gives every
    member of a batch the same options: folders whose options differ (changed
    since the batches were made) run as batches of their own."""
    groups: dict[object, list[str]] = {}
    for name in names:
        arguments = run_arguments(out / name, program)
        groups.setdefault(arguments if arguments is not None else ("alone", name), []).append(name)
    if len(groups) > 1:
        outcome = dict(entry for group in groups.values() for entry in run_batch_task(out, group, program, engine))
        return [(name, outcome[name]) for name in names]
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
    cases = {name: case_options(out / name) for name in members}
    refused = {name: case for name, case in cases.items() if isinstance(case, RunOptionsError)}
    if refused:  # changed since the batch was formed: each such folder fails alone, the others run on
        outcome = {name: refused_options(new_status(name, program, engine, RunOptions()), out / name, error)
                   for name, error in refused.items()}
        kept = [k for k, name in enumerate(members) if name not in refused]
        if kept:
            outcome.update(_run_batch_locked(out, [members[k] for k in kept], [out_files[k] for k in kept],
                                             program, engine))
        return outcome
    case = cases[members[0]]
    statuses = {name: new_status(name, program, engine, case) | {"batch": members,
                DIGEST_KEY: inputs_digest(out / name, run_inputs(case))} for name in members}
    start = now()
    started = time.monotonic()
    error = ""
    try:
        # The program writes nothing on its standard output in a run; every
        # member's output file goes to it, so that each stays locked as long
        # as the program runs.
        proc = subprocess.run([program.path, *program.command_arguments(case), "--batch", *members], cwd=out,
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

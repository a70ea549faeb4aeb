"""The engines that run a study's tasks: this machine's slots, GNU parallel,
a Slurm job array.
"""

from __future__ import annotations

import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
from pathlib import Path
from typing import NoReturn

from gshe.study import report
from gshe.study.batches import group_batches
from gshe.paths import TOOLS
from gshe.study.errors import PROG, fail
from gshe.study.folder import SLURM_LIST, SLURM_SCRIPT, cores, write_atomic
from gshe.study.tasks import BATCH_SEPARATOR, Program, describe, forget_status, run_batch_task


TOOL = str(TOOLS / "gshe_sweep.py")  # the command that GNU parallel hosts and Slurm tasks run
DEFAULT_GSHE = os.path.join(os.path.dirname(os.path.dirname(TOOL)), "build", "gshe")


DEFAULT_MAX_RUNNING = 100


SLURM_SCRIPT_TEXT = """\
#!/bin/sh
# One task of a gshe sweep job array. The arguments are the task command:
# it picks its run folder from the folder list by SLURM_ARRAY_TASK_ID, runs
# gshe there and records the run's status in the folder.
exec "$@"
"""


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
                        line = f"{name}: no status written: {status.filename}: {status.strerror}"
                    else:
                        line = describe(status)
                    report.progress(f"[{done}/{total}] {line}")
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
        report.note(f"{PROG}: GNU parallel ended with status {result.returncode}")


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
            report.note(f"{PROG}: submitted job array {job} ({tasks}{of}, at most {args.max_running} at once); "
                        "waiting for it")
        _, err = proc.communicate()
    except KeyboardInterrupt:
        if job:
            report.note(cancel_array(job))
        # sbatch --wait would otherwise poll on, orphaned, for as long as it
        # cannot reach the controller.
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        raise
    if not job:
        fail(f"sbatch refused the job array: {err.strip() or f'exit status {proc.returncode}'}")


# How long an interrupted `run` waits for scancel: a controller that does not
# answer in this time is left to the user, named in the note, rather than
# holding the interrupted sweep open.
SCANCEL_TIMEOUT_S = 20


def cancel_array(job: str) -> str:
    """Cancels the job array `job`; returns the note that says how it went."""
    try:
        done = subprocess.run(["scancel", job], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              timeout=SCANCEL_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        return (f"{PROG}: scancel {job} had no answer from the controller in {SCANCEL_TIMEOUT_S} s: "
                f"the job array may still be queued; cancel it with `scancel {job}`")
    if done.returncode != 0:
        return (f"{PROG}: scancel {job} failed ({done.stderr.strip() or f'exit status {done.returncode}'}): "
                f"the job array may still be queued; cancel it with `scancel {job}`")
    return f"{PROG}: cancelled job array {job}"


ENGINES = {"local": engine_local, "parallel": engine_parallel, "slurm": engine_slurm}


def _interrupted(signum, frame) -> NoReturn:
    raise KeyboardInterrupt


def batch_slots(args) -> int | None:
    """The slots the batches of `run` are spread over (None: Slurm, see plan_batches)."""
    return None if args.engine == "slurm" else engine_slots(args)


def dispatch(out: Path, pending: list[str], program: Program, args, slots: int | None) -> None:
    """Runs the pending folders with the engine of args, as batches of folders
    with the same grid spread over `slots` (see plan_batches), and returns
    when all have ended."""
    # Each folder to run forgets its earlier outcome now, not when its task
    # starts: a task that never starts (an unreachable host, a shell that
    # would not run it) then reads as "no status", not as the old success.
    for name in pending:
        forget_status(out / name)
    batches = group_batches(out, pending, args.batch_size, slots, program)
    if len(batches) < len(pending):
        sizes = sorted({len(b) for b in batches})
        shown = f"{sizes[0]}" if len(sizes) == 1 else f"{sizes[0]} to {sizes[-1]}"
        report.note(f"{PROG}: {len(pending)} runs as {len(batches)} batches of {shown} (folders of one grid and "
                    "the same options each)")
    # A hang-up (a dropped ssh session) or a kill ends the sweep as Ctrl-C
    # does: no new runs start and a Slurm job array is cancelled.
    for stop in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(stop, _interrupted)
    try:
        ENGINES[args.engine](out, batches, program, args)
    except KeyboardInterrupt:
        fail("interrupted: runs without a status run again next time", 130)


def engine_slots(args) -> int:
    """How many runs the engine of args runs at once: the candidates of a round."""
    if args.engine == "slurm":
        return args.max_running
    if args.engine == "parallel" and args.hosts:
        total = 0
        for line in Path(args.hosts).read_text(encoding="utf-8").splitlines():
            login = line.strip()
            if login and not login.startswith("#"):
                given = re.match(r"(\d+)/", login, re.ASCII)
                total += int(given.group(1)) if given else (args.jobs or cores())
        return max(total, 1)
    return args.jobs or cores()

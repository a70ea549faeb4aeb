"""The files of a study folder and of its run folders, and how they are written.
"""

from __future__ import annotations

import errno
import fcntl
import os
from pathlib import Path

from gshe.safe_files import open_output, write_replacing
from gshe.study.errors import PROG, fail


# Files of a run folder written by the tool (the program's own are results.RESULT_FILES).
STDOUT_FILE = "gshe_stdout.txt"
STDERR_FILE = "gshe_stderr.txt"
STATUS_FILE = "run_status.json"

# Files of OUT_DIR written by the tool.
PLAN_FILE = "plan.csv"
RESULTS_FILE = "results.csv"
ANSWER_FILE = "size_answer.txt"  # a sizing's answer as it printed it, and the answer's run folder
PLAN_TMP = ".plan-tmp"
LOCK_FILE = ".sweep-lock"
SLURM_SCRIPT = "slurm_array.sh"
SLURM_LIST = "slurm_folders.txt"
RESERVED = {PLAN_FILE, RESULTS_FILE, SLURM_SCRIPT, SLURM_LIST}
RESERVED_PREFIXES = ("slurm-", "results_")  # Slurm task logs, figures


def cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def write_atomic(path: Path, data: bytes) -> None:
    write_replacing(path, data)


def lock_sweep(out: Path):
    """Takes the sweep's lock (one `run` or `size` at a time); the open file holds it."""
    lock = open_output(out / LOCK_FILE, append=True)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        if e.errno in (errno.EAGAIN, errno.EACCES):
            fail(f"{out}: another `{PROG} run` or `{PROG} size` is working on this sweep")
        raise
    return lock

"""What the Python tools' tests share: where the repository, its tools, the
bundled case and the program under test are."""

from __future__ import annotations

import os
import resource
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
TOOLS = ROOT / "tools"
EXAMPLE = ROOT / "examples" / "borehole_100m"
sys.path.insert(0, str(TOOLS))  # the tools' package gshe imports from tools/


def binary() -> Path:
    """The gshe binary under test: CTest passes this build's in GSHE_BINARY."""
    path = Path(os.environ.get("GSHE_BINARY", ROOT / "build" / "gshe"))
    if not path.is_file():
        pytest.skip(f"no gshe binary at {path}: build it (make build) or set GSHE_BINARY")
    return path


def set_records(path: Path, values: dict[int, str]) -> None:
    """Replaces the items of the given records (by number) of an input file;
    the rest of each line and the line ends stay."""
    from gshe import results

    data = path.read_bytes().split(b"\n")
    lines = results.value_lines(path)
    for record, text in values.items():
        v = lines[record - 1]
        data[v.number - 1] = v.text[:v.start] + text.encode() + v.text[v.end:] + v.ending.rstrip(b"\n")
    path.write_bytes(b"\n".join(data))


def run_cut_short(folder: Path) -> subprocess.CompletedProcess:
    """Runs the program in a folder under a file size limit of 100 kB (as
    `ulimit -f` sets), which its dump file outgrows: the run fails with exit
    status 3 and leaves the steps it wrote, but no run-time record."""
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))

    done = subprocess.run([str(binary())], cwd=folder, capture_output=True, text=True, preexec_fn=limit)
    assert done.returncode == 3 and "File too large" in done.stderr, done.stderr
    return done


def make_run(folder: Path, records: dict[int, str], load_factor: float | None = None,
             options: tuple[str, ...] = (), inputs: tuple[str, ...] | None = None,
             files: dict[str, str] | None = None) -> Path:
    """Runs the program on the bundled case's `inputs` with these records
    changed and `files` (name: text) written beside them, in a new folder or
    one that already holds a run (whose other files then stay)."""
    import shutil

    from gshe import results

    inputs = results.INPUT_FILES if inputs is None else inputs
    folder.mkdir(parents=True, exist_ok=True)
    for name in inputs:
        shutil.copy(EXAMPLE / name, folder / name)
    for name, text in (files or {}).items():
        (folder / name).write_text(text)
    set_records(folder / results.PARAMETER_FILE, records)
    if load_factor is not None:
        loads = folder / results.LOAD_FILE
        values = [float(v.item) * load_factor for v in results.value_lines(loads, results.HOURS_PER_YEAR)]
        loads.write_text("".join(f"{v!r}\n" for v in values))
    done = subprocess.run([str(binary().resolve()), *options], cwd=folder, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return folder

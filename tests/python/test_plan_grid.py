"""gshe_sweep.py plan with the grid on the command line: every combination, the
folders named by their values, the case check's warnings of each folder."""

from __future__ import annotations

import csv
import subprocess
import sys
from pathlib import Path

import pytest

from run_support import EXAMPLE, TOOLS

from gshe import results  # noqa: E402

SWEEP = TOOLS / "gshe_sweep.py"


def sweep(*args) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(SWEEP), *map(str, args)], capture_output=True, text=True, timeout=120)


def record(folder: Path, name: str) -> str:
    return results.value_lines(folder / results.PARAMETER_FILE)[results.RECORD_NUMBER[name] - 1].item


def test_grid_plans_every_combination(tmp_path):
    out = tmp_path / "study"
    done = sweep("plan", EXAMPLE, out, "--grid", "z_length=100,110,120", "n_cv_fluid=10,20", "chp(2)=1.5")
    assert done.returncode == 0, done.stderr
    with open(out / "plan.csv", newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == ["name", "z_length", "n_cv_fluid", "chp(2)"]
    assert [r[1:] for r in rows[1:]] == [[z, n, "1.5"] for z in ("100", "110", "120") for n in ("10", "20")]
    for name, z, n, c in rows[1:]:
        assert name == f"z_length-{z}_n_cv_fluid-{n}_chp2-1.5"
        assert (record(out / name, "z_length"), record(out / name, "n_cv_fluid"), record(out / name, "chp(2)")) \
            == (z, n, c)
    # the check warns about the fine fluid grid of the three folders with 20 fluid volumes, and nothing else
    warned = [line.split(": ")[1] for line in done.stderr.splitlines() if "warning:" in line]
    assert warned == [r[0] for r in rows[1:] if r[2] == "20"]
    assert all("fine fluid grid" in line for line in done.stderr.splitlines() if "warning:" in line)


@pytest.mark.parametrize("args, message", [
    (["--grid", "z_length=80", "elsewhere"], "'elsewhere' is not NAME=V1,V2,..."),
    (["--grid", "z_lengt=80"], "unknown column 'z_lengt' (did you mean z_length?)"),
    (["--grid", "z_length=80,,100"], "--grid, combination 2: empty cell in column z_length"),
    (["--grid", "z_length=80", "z_length=90"], "column 'z_length' appears twice"),
    (["--grid", "load_scale=1,x"], "--grid, combination 2: load_scale 'x' is not a finite number"),
    # values the program would not read as the record's number, whose folder names would be blurred too
    (["--grid", "z_length=\uff11\uff12\uff10,80"], "z_length '\\xef\\xbc\\x91\\xef"),
    (["--grid", "z_length=80,\u0663\u0660"], "combination 2: z_length '\\xd9\\xa3\\xd9\\xa0' is not a real"),
    (["--grid", "z_length=abc"], "z_length 'abc' is not a real"),
    (["--grid", "n_cv_z=30,3.5"], "combination 2: n_cv_z '3.5' is not an integer"),
    (["table.csv", "--grid", "z_length=80"], "a table or --grid, not both"),
])
def test_grid_refusals(tmp_path, args, message):
    done = sweep("plan", EXAMPLE, tmp_path / "study", *args)
    assert done.returncode == 1
    assert message in done.stderr
    assert not (tmp_path / "study").exists()

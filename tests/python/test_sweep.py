"""The sweep tool: plan folders from a table, run them (on this machine, through
GNU parallel, as a Slurm job array) with the real program, gather the results."""

from __future__ import annotations

import csv
import json
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
from pathlib import Path

import pytest

from run_support import EXAMPLE, TOOLS, binary, run_cut_short
from slurm_cluster import LocalSlurm, SlurmUnavailable

from gshe import results  # noqa: E402
from gshe.study import batches as study_batches, gather, tasks  # noqa: E402
from gshe.study.folder import STDERR_FILE, STDOUT_FILE  # noqa: E402

SWEEP = TOOLS / "gshe_sweep.py"

# Six runs of the bundled case. Row 4 turns the building loads into cooling
# loads six times as large, so that the fluid entering the heat pump goes above
# 43.33 C in some steps (unmet cooling, COP -1) and stays below in others;
# row 5 asks for 2 axial volumes, which the program refuses; row 6 takes
# steps of half a year, so its 5 steps span three years (the third partial).
TABLE = """\
dt,nt,z_length,u_fluid,n_cv_z,load_scale
3600,24,50,0.4,30,1
3600,24,100,0.4,30,1
3600,24,100,0.8,30,1
3600,24,100,0.8,30,-6
3600,24,100,0.8,2,1
15768000,5,100,0.8,30,1
"""
FOLDERS = [f"run-000{k}" for k in range(1, 7)]
REFUSED = "run-0005"


def sweep(*args, env=None) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(SWEEP), *map(str, args)], capture_output=True, text=True,
                          env=env, timeout=300)


def plan(tmp_path: Path, table: str = TABLE, name: str = "sweep") -> Path:
    (tmp_path / f"{name}.csv").write_text(table)
    out = tmp_path / name
    done = sweep("plan", EXAMPLE, tmp_path / f"{name}.csv", out)
    assert done.returncode == 0, done.stderr
    return out


def status(out: Path, folder: str) -> dict:
    return json.loads((out / folder / "run_status.json").read_text())


def values(path: Path) -> list[float]:
    """One number per record of a per-step result file, read with a plain split."""
    return [float(line.split()[0]) for line in path.read_text().splitlines()]


LIMITS = (5.0, 40.0)  # C, the limits gather judges the runs by


def expected_results(folder: Path) -> dict[str, float]:
    """The key results worked out from the run's raw files, independently of the tool's readers."""
    dt = float(results.value_lines(folder / results.PARAMETER_FILE, 1)[0].item)
    hours = int(dt // 3600)
    per_year = 8760 // hours
    # the program holds each hourly load in single precision
    hourly = [struct.unpack("f", struct.pack("f", float(x)))[0]
              for x in (folder / results.LOAD_FILE).read_text().split()[:8760]]
    loads = [sum(hourly[s * hours:(s + 1) * hours]) for s in range(per_year)]
    exit_t = values(folder / results.EXIT_FILE)
    cop = values(folder / results.COP_FILE)
    wall = values(folder / results.ENERGY_FILE)
    out = {}
    for k, t in enumerate(exit_t):
        y = k // per_year + 1
        out[f"exit_min_y{y}"] = min(out.get(f"exit_min_y{y}", math.inf), t)
        out[f"exit_max_y{y}"] = max(out.get(f"exit_max_y{y}", -math.inf), t)
    for side, worst in (("min", min), ("max", max)):
        step = exit_t.index(worst(exit_t)) + 1  # the first step with the worst temperature
        out[f"exit_{side}_all"] = exit_t[step - 1]
        out[f"exit_{side}_all_step"] = step
        out[f"exit_{side}_all_year"] = (step - 1) // per_year + 1
    load = [loads[k % per_year] for k in range(len(cop))]
    heating = [(c, q) for c, q in zip(cop, load) if q > 0]
    cooling = [(c, q) for c, q in zip(cop, load) if q < 0 and c != -1.0]
    unmet = [q for c, q in zip(cop, load) if q < 0 and c == -1.0]
    out["cop_heating_mean"] = sum(c for c, _ in heating) / len(heating) if heating else math.nan
    out["cop_cooling_mean"] = sum(c for c, _ in cooling) / len(cooling) if cooling else math.nan
    # building energy: each hour's load over its hour
    out["heating_kWh"] = sum(q for _, q in heating) / 1000
    out["cooling_kWh"] = -sum(q for _, q in cooling) / 1000
    out["unmet_cooling_steps"] = len(unmet)
    out["unmet_cooling_kWh"] = -sum(unmet) / 1000
    out["wall_energy_kWh"] = sum(wall) * dt / 3.6e6
    out["ground_to_fluid_kWh"] = sum(w for w in wall if w > 0) * dt / 3.6e6
    out["fluid_to_ground_kWh"] = -sum(w for w in wall if w < 0) * dt / 3.6e6
    out["margin_low_K"] = out["exit_min_all"] - LIMITS[0]
    out["margin_high_K"] = LIMITS[1] - out["exit_max_all"]
    # the heat balance: the fifth field of each record over the second's magnitudes
    balance = [line.split() for line in (folder / results.BALANCE_FILE).read_text().splitlines()]
    out["imbalance_kWh"] = sum(float(b[4]) for b in balance) * dt / 3.6e6
    out["imbalance_share"] = sum(float(b[4]) for b in balance) / sum(abs(float(b[1])) for b in balance)
    return out


def check_results(out: Path, engine: str) -> list[dict]:
    """Every folder's status and results.csv row against the raw files of the run."""
    done = sweep("gather", out, "--x", "z_length", "--y", "exit_max_all", "--limits", ",".join(map(str, LIMITS)))
    assert done.returncode == 0, done.stderr
    assert (out / "results_exit_max_all_vs_z_length.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    with open(out / "results.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    header = list(rows[0])
    results_at = 10  # the first column of results
    assert header == (["name", "dt", "nt", "z_length", "u_fluid", "n_cv_z", "load_scale", "status", "exit_status",
                       "run_time_s", "pass", "margin_low_K", "margin_high_K",
                       "exit_min_all", "exit_min_all_year", "exit_min_all_step",
                       "exit_max_all", "exit_max_all_year", "exit_max_all_step",
                       "exit_min_y1", "exit_max_y1", "exit_min_y2", "exit_max_y2", "exit_min_y3", "exit_max_y3",
                       "cop_heating_mean", "cop_cooling_mean", "heating_kWh", "cooling_kWh",
                       "unmet_cooling_steps", "unmet_cooling_kWh",
                       "wall_energy_kWh", "ground_to_fluid_kWh", "fluid_to_ground_kWh",
                       "imbalance_kWh", "imbalance_share", "error"])
    table = list(csv.reader(TABLE.splitlines()))[1:]
    assert [r["name"] for r in rows] == FOLDERS
    for row, cells in zip(rows, table):
        assert [row[c] for c in header[1:7]] == cells
        s = status(out, row["name"])
        assert s["engine"] == engine and float(row["run_time_s"]) == s["wall_time_s"] > 0
        if row["name"] == REFUSED:
            message = (out / REFUSED / "gshe_stderr.txt").read_text().strip()
            assert "(n_cv_z)" in message and message.startswith("gshe: ")
            assert (row["status"], row["exit_status"], row["error"]) == ("failed", "3", message) == \
                   (s["status"], str(s["exit_status"]), s["error"])
            assert all(row[c] == "" for c in header[results_at:-1])
            continue
        assert (row["status"], row["exit_status"], row["error"], s["status"]) == ("ok", "0", "", "ok")
        assert s["dumps"] == "none" and (out / row["name"] / results.CONTOUR_FILE).stat().st_size == 0
        want = expected_results(out / row["name"])
        assert row["pass"] == ("yes" if want["margin_low_K"] >= 0 and want["margin_high_K"] >= 0 else "no")
        for column, value in want.items():
            if math.isnan(value):
                assert row[column] == "", column
            elif column.startswith("exit_") or column == "unmet_cooling_steps":  # the file's digits, or counts
                assert float(row[column]) == value, column
            elif column.startswith("margin_"):  # of the nine decimals of the temperatures
                assert float(row[column]) == pytest.approx(value, abs=1e-9), column
            elif column in ("heating_kWh", "cooling_kWh", "unmet_cooling_kWh") and row["dt"] != "3600":
                # the program sums the hours of a step in single precision
                assert float(row[column]) == pytest.approx(value, rel=1e-5), column
            else:
                assert float(row[column]) == pytest.approx(value, rel=1e-12), column
    # the results that matter here: three years only for the half-year steps, cooling only for row 4,
    # and there both within the heat pump's range and beyond it, above 43.33 C
    assert [bool(r["exit_min_y3"]) for r in rows] == [False] * 5 + [True]
    assert [bool(r["cop_cooling_mean"]) for r in rows] == [False, False, False, True, False, False]
    assert int(rows[3]["unmet_cooling_steps"]) > 0 and float(rows[3]["exit_max_all"]) > 43.33
    assert {r["pass"] for r in rows} == {"yes", "no", ""}
    return rows


def starts(out: Path) -> dict[str, str]:
    return {f: status(out, f)["start"] for f in FOLDERS}


def batches(out: Path) -> set[tuple[str, ...]]:
    """The batches the folders of the sweep ran in, by their statuses."""
    return {tuple(status(out, f).get("batch", [f])) for f in FOLDERS}


# ---------------------------------------------------------------------------

def test_plan_replaces_only_the_items(tmp_path):
    base = tmp_path / "base"
    base.mkdir()
    # Records in the layouts the reading rule allows: CR LF and LF ends, a
    # blank line, leading blanks, comma, slash and tab delimiters, a last
    # line without an end.
    records = [b"3600.0\t! dt\r\n", b"   \r\n"] + [f"  {k}.5,record {k}\n".encode() for k in range(2, 96)]
    records[8] = b"  30/ n_cv_z\r\n"  # record 8 (line 9, after the blank line)
    records.append(b"5 y_cv")
    (base / results.PARAMETER_FILE).write_bytes(b"".join(records))
    loads = [b"2*1.5 W\n", b"\n", b"-0.25\r\n", b"abc\n"] + [b"4\n"] * 8757 + [b"999 beyond the year\n"]
    (base / results.LOAD_FILE).write_bytes(b"".join(loads))
    for name in (results.HUMIDITY_FILE, results.DRY_BULB_FILE):
        (base / name).write_bytes(b"0.5\r\nanything\n")
    table = tmp_path / "table.csv"
    # chp(1) as the program names it, chp60 in the older spelling
    table.write_text('dt, name ,n_cv_z,chp(1),chp60,y_cv,load_scale\n7200, first ,12,-7,1.5D3,7,2\n'
                     '"+1e4",second,3,8,-2,8,-0.5\n')
    out = tmp_path / "out"
    done = sweep("plan", base, table, out)
    assert done.returncode == 0, done.stderr

    assert sorted(os.listdir(out)) == ["first", "plan.csv", "second"]
    assert (out / "plan.csv").read_text() == ("name,dt,n_cv_z,chp(1),chp60,y_cv,load_scale\n"
                                              "first,7200,12,-7,1.5D3,7,2\nsecond,+1e4,3,8,-2,8,-0.5\n")
    want = list(records)
    want[0], want[8], want[34] = b"7200\t! dt\r\n", b"  12/ n_cv_z\r\n", b"  -7,record 34\n"
    want[93], want[96] = b"  1.5D3,record 93\n", b"7 y_cv"
    assert (out / "first" / results.PARAMETER_FILE).read_bytes() == b"".join(want)
    # scaled by 2: 2*1.5 is 1.5 by the reading rule; a non-number is left for the program to refuse
    want_loads = [b"3.0 W\n", b"\n", b"-0.5\r\n", b"abc\n"] + [b"8.0\n"] * 8757 + [loads[-1]]
    assert (out / "first" / results.LOAD_FILE).read_bytes() == b"".join(want_loads)
    assert (out / "second" / results.LOAD_FILE).read_bytes().startswith(b"-0.75 W\n\n0.125\r\nabc\n-2.0\n")
    for name in (results.HUMIDITY_FILE, results.DRY_BULB_FILE):
        assert (out / "second" / name).read_bytes() == b"0.5\r\nanything\n"


REFUSALS = [
    # (case, table, fragment of the message)
    ("unknown name", "z_length,z_lenght\n1,2\n", "unknown column 'z_lenght' (did you mean z_length?)"),
    ("coefficient in capitals", "CHP(12)\n1\n", "unknown column 'CHP(12)' (did you mean chp(12)?)"),
    ("coefficient in both spellings", "chp(2),z_length,chp2\n1,2,3\n", "columns 'chp(2)' and 'chp2' both name record 35"),
    ("duplicate name", "z_length,u_fluid,z_length\n1,2,3\n", "column 'z_length' appears twice"),
    ("short row", "z_length,u_fluid\n1,2\n3\n", "line 3: 1 cells, but the header names 2 columns"),
    ("empty cell", "z_length,u_fluid\n1, \n", "empty cell in column u_fluid"),
    ("blank inside a value", 'z_length\n"1 2"\n', "'1 2' holds a blank"),
    ("comma inside a value", 'z_length\n"1,2"\n', "holds a blank, tab, comma"),
    ("slash inside a value", "z_length\n1/2\n", "holds a blank, tab, comma, slash"),
    ("line break inside a value", 'z_length\n"1\n2"\n', "'1\\x0a2' holds"),
    ("no rows", "z_length\n", "no rows below the header"),
    ("digits of another script", "z_length\n\u0661\u0660\u0660\n", "z_length '\\xd9\\xa1\\xd9\\xa0"),
    ("load scale not a number", "load_scale\n2x\n", "load_scale '2x' is not a finite number"),
    ("load scale beyond a double", "load_scale\n1e999\n", "is not a finite number"),
    ("path in a name", "name,z_length\n../up,1\n", "name '../up' is not a safe folder name"),
    ("hidden name", "name,z_length\n.x,1\n", "name '.x' is not a safe folder name"),
    ("name read as an option", "name,z_length\n-x,1\n", "name '-x' is not a safe folder name"),
    ("name of the tool's own file", "name,z_length\nplan.csv,1\n", "reserved for the sweep's own files"),
    ("same name twice", "name,z_length\na,1\na,2\n", "line 3: name 'a' is already the name of row 1"),
    ("control: a sound table with names", "name,z_length\na,1\nb,2\n", None),
]


@pytest.mark.parametrize("case,table,fragment", REFUSALS, ids=[c[0] for c in REFUSALS])
def test_plan_refuses_before_writing(tmp_path, case, table, fragment):
    (tmp_path / "t.csv").write_text(table)
    done = sweep("plan", EXAMPLE, tmp_path / "t.csv", tmp_path / "out")
    if fragment is None:
        assert done.returncode == 0, done.stderr
        return
    assert done.returncode == 1 and done.stderr.startswith("gshe_sweep: ") and fragment in done.stderr, done.stderr
    assert not (tmp_path / "out").exists()


def test_plan_refuses_a_used_folder_or_an_incomplete_base(tmp_path):
    (tmp_path / "t.csv").write_text("z_length\n1\n")
    used = tmp_path / "used"
    used.mkdir()
    (used / "keep").write_text("x")
    done = sweep("plan", EXAMPLE, tmp_path / "t.csv", used)
    assert done.returncode == 1 and "is not an empty folder" in done.stderr
    assert os.listdir(used) == ["keep"]

    base = tmp_path / "base"
    shutil.copytree(EXAMPLE, base)
    (base / results.DRY_BULB_FILE).unlink()
    done = sweep("plan", base, tmp_path / "t.csv", tmp_path / "out")
    assert done.returncode == 1 and "the base case lacks insidedrybulb.txt" in done.stderr
    assert not (tmp_path / "out").exists()

    # a plan cut short (no plan.csv yet) is not a sweep that can run
    (tmp_path / "cut" / ".plan-tmp" / "run-0001").mkdir(parents=True)
    done = sweep("run", tmp_path / "cut", "--gshe", sys.executable)
    assert done.returncode == 1 and "holds no plan.csv" in done.stderr and "interrupted plan" in done.stderr


def test_local_sweep_reruns_only_what_failed(tmp_path):
    gshe = binary()
    out = plan(tmp_path)
    # the planned inputs: the example with the table's items in place, byte for byte
    example = (EXAMPLE / results.PARAMETER_FILE).read_bytes().split(b"\n")
    row = {1: b"3600", 2: b"24", 3: b"100", 31: b"0.8", 8: b"30"}
    for k, line in enumerate((out / "run-0004" / results.PARAMETER_FILE).read_bytes().split(b"\n")):
        item = example[k].split()[0] if example[k] else b""
        assert line == (row[k + 1] + example[k][len(item):] if k + 1 in row else example[k]), k + 1
    hourly = (EXAMPLE / results.LOAD_FILE).read_text().splitlines()
    scaled = (out / "run-0004" / results.LOAD_FILE).read_text().splitlines()
    assert len(scaled) == 8760 and all(float(s) == float(h) * -6 for h, s in zip(hourly, scaled))
    for name in (results.HUMIDITY_FILE, results.DRY_BULB_FILE):
        assert (out / "run-0001" / name).read_bytes() == (EXAMPLE / name).read_bytes()

    done = sweep("run", out, "--engine", "local", "--gshe", gshe, "--jobs", 3)
    assert done.returncode == 1, done.stdout + done.stderr
    assert "ran 6 of 6 runs: 5 succeeded, 1 failed" in done.stdout
    assert f"  {REFUSED}: gshe: " in done.stdout
    first = starts(out)

    done = sweep("run", out, "--gshe", gshe)
    assert done.returncode == 1 and "ran 1 of 6 runs: 0 succeeded, 1 failed" in done.stdout, done.stdout
    again = starts(out)
    assert [f for f in FOLDERS if again[f] != first[f]] == [REFUSED]
    check_results(out, "local")

    # Field dumps for the runs on request, every other file as it was: their results stay.
    kept = {f: (out / f / results.EXIT_FILE).read_bytes() for f in FOLDERS if f != REFUSED}
    done = sweep("run", out, "--gshe", gshe, "--force", "--dumps", "every=12")
    assert "ran 6 of 6 runs: 5 succeeded, 1 failed" in done.stdout, done.stdout + done.stderr
    for f, data in kept.items():
        assert status(out, f)["dumps"] == "every=12" and (out / f / results.EXIT_FILE).read_bytes() == data
        series = results.read_series(out / f)
        schedule = results.read_dump_schedule(out / f / results.CONTOUR_FILE, series.inputs, len(series.step))
        assert list(schedule.steps) == ([0] if f == "run-0006" else [0, 12, 24])
    done = sweep("run", out, "--gshe", gshe, "--force", "--dumps", "every=0")  # the program refuses it
    assert "ran 6 of 6 runs: 0 succeeded, 6 failed" in done.stdout and "every=0" in done.stdout, done.stdout
    assert status(out, FOLDERS[0])["exit_status"] == 2
    assert sweep("run", out, "--gshe", gshe).returncode == 1

    # a success whose result files are gone is reported, not summarized
    (out / "run-0002" / results.EXIT_FILE).unlink()
    assert sweep("gather", out).returncode == 0
    with open(out / "results.csv", newline="") as f:
        row = list(csv.DictReader(f))[1]
    assert row["status"] == "unreadable" and results.EXIT_FILE in row["error"] and row["exit_min_y1"] == ""

    # a success run again by hand and cut short since: its files are not those of a complete run
    run_cut_short(out / "run-0003")
    assert sweep("gather", out).returncode == 0
    with open(out / "results.csv", newline="") as f:
        row = list(csv.DictReader(f))[2]
    assert row["name"] == "run-0003" and row["status"] == "incomplete", row
    assert results.POSITIONS_FILE in row["error"] and "did not end normally" in row["error"]
    assert row["exit_min_y1"] == "" and row["cop_heating_mean"] == ""


def test_figure_lines_join_runs_that_differ_in_x_alone():
    header = ["name", "z_length", "u_fluid", "kcond_grout"]
    columns = header + ["exit_min_all"]
    table = [["a", "50", "0.4", "1", "1"], ["b", "100", "0.4", "1", "2"], ["c", "50", "0.8", "1", "3"],
             ["d", "100", "0.8", "1", "4"], ["e", "100", "0.8", "2", "5"],
             ["f", "100", "0.4", "1", "6"],  # b planned again
             ["g", "150", "0.4", "1", ""]]  # a run without the result
    lines = gather.line_groups(header, columns, table, "z_length", "exit_min_all")
    assert lines.keys == ["u_fluid", "kcond_grout"] and lines.categories is None
    assert lines.groups == {("0.4", "1", 0): [(50, 1), (100, 2)], ("0.4", "1", 1): [(100, 6)],
                            ("0.8", "1", 0): [(50, 3), (100, 4)], ("0.8", "2", 0): [(100, 5)]}
    by_name = gather.line_groups(header, columns, table, "name", "exit_min_all")
    assert by_name.categories == list("abcdefg") and list(by_name.groups) == [(0,)]  # one set of points
    # axes in words (a record's from the program's record table), the column's name kept for the table, the
    # unit of the record or result; a column the tables do not know is its own name
    assert [gather.axis_label(c) for c in ("z_length", "exit_min_y3", "unmet_cooling_kWh", "n_cv_fluid", "other")] == [
        "pipe length (borehole depth) [z_length] (m)", "lowest exiting fluid temperature, year 3 [exit_min_y3] (C)",
        "unmet cooling [unmet_cooling_kWh] (kWh)", "control volumes across the fluid [n_cv_fluid]", "other"]


def test_parallel_sweep_on_this_machine_and_over_ssh_logins(tmp_path):
    if shutil.which("parallel") is None:
        pytest.skip("GNU parallel is not installed (Debian package: parallel)")
    gshe = binary()
    out = plan(tmp_path, name="a sweep")  # a blank in the path must survive the remote shell's quoting
    done = sweep("run", out, "--engine", "parallel", "--gshe", gshe, "--jobs", 3)
    assert done.returncode == 1 and "ran 6 of 6 runs: 5 succeeded, 1 failed" in done.stdout, done.stdout
    check_results(out, "parallel")
    first = starts(out)

    # Two "hosts" reached through a stand-in for ssh that runs the remote
    # command with a local shell, as sshd would (which also sets SHELL, the
    # shell GNU parallel's remote side runs the job with); --force runs every
    # folder again.
    log = tmp_path / "ssh.log"
    ssh = tmp_path / "ssh"
    ssh.write_text(f"""#!/bin/sh
while [ $# -gt 0 ]; do case "$1" in -o|-l|-p) shift 2;; -*) shift;; *) break;; esac; done
host=$1; shift; [ "$1" = "--" ] && shift
echo "$host" >> '{log}'
SHELL=/bin/sh exec sh -c "$*"
""")
    ssh.chmod(0o755)
    (tmp_path / "hosts").write_text("2/node-a\n2/node-b\n")
    env = dict(os.environ, PARALLEL_SSH=str(ssh))
    done = sweep("run", out, "--engine", "parallel", "--gshe", gshe, "--hosts", tmp_path / "hosts", "--force", env=env)
    assert done.returncode == 1 and "ran 6 of 6 runs: 5 succeeded, 1 failed" in done.stdout, done.stdout + done.stderr
    again = starts(out)
    assert all(again[f] != first[f] for f in FOLDERS)
    # four slots: the five folders of one grid as three batches, the refused one (two axial volumes) alone
    assert batches(out) == {("run-0001", "run-0002"), ("run-0003", "run-0004"), ("run-0006",), (REFUSED,)}
    assert set(log.read_text().split()) <= {"node-a", "node-b"} and len(log.read_text().split()) >= 4
    check_results(out, "parallel")

    # Hosts that cannot be reached: no task starts, and the earlier outcomes
    # must not be reported as this run's.
    ssh.write_text("#!/bin/sh\necho 'ssh: connect to host: Connection refused' >&2\nexit 255\n")
    done = sweep("run", out, "--engine", "parallel", "--gshe", gshe, "--hosts", tmp_path / "hosts", "--force", env=env)
    assert done.returncode == 1 and "ran 6 of 6 runs: 0 succeeded, 6 failed" in done.stdout, done.stdout + done.stderr
    assert done.stdout.count("no status written: the task did not run") == 6
    assert not any((out / f / "run_status.json").exists() for f in FOLDERS)
    done = sweep("run", out, "--engine", "parallel", "--gshe", gshe, "--jobs", 3)  # all six are due again
    assert "ran 6 of 6 runs: 5 succeeded, 1 failed" in done.stdout, done.stdout


def waiting_sbatch(out: Path) -> list[int]:
    """The sbatch processes still waiting for an array of the sweep in OUT."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            argv = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:  # not a process, or ended meanwhile
            continue
        if argv[0].endswith(b"sbatch") and f"--chdir={out}".encode() in argv:
            found.append(int(entry.name))
    return found


def test_slurm_sweep_as_one_job_array(tmp_path):
    gshe = binary()
    cluster = LocalSlurm(tmp_path / "cluster", cpus=4)
    try:
        cluster.start()
    except SlurmUnavailable as reason:
        if os.environ.get("GSHE_REQUIRE_SLURM"):
            pytest.fail(f"GSHE_REQUIRE_SLURM is set, but no local Slurm cluster: {reason}")
        pytest.skip(f"no local Slurm cluster: {reason}")
    try:
        out = plan(tmp_path)
        done = sweep("run", out, "--engine", "slurm", "--gshe", gshe, "--max-running", 2, env=cluster.env)
        assert done.returncode == 1 and "ran 6 of 6 runs: 5 succeeded, 1 failed" in done.stdout, \
            done.stdout + done.stderr + cluster.log_tails()
        jobs = {status(out, f)["slurm_array_job_id"] for f in FOLDERS}
        assert len(jobs) == 1
        # one task per batch: the five folders of one grid together, the refused one alone
        same_grid = [f for f in FOLDERS if f != REFUSED]
        assert (out / "slurm_folders.txt").read_text() == ",".join(same_grid) + f"\n{REFUSED}\n"
        assert {f: status(out, f)["slurm_array_task_id"] for f in FOLDERS} == {**dict.fromkeys(same_grid, "0"),
                                                                               REFUSED: "1"}
        check_results(out, "slurm")
        first = starts(out)

        done = sweep("run", out, "--engine", "slurm", "--gshe", gshe, env=cluster.env)
        assert done.returncode == 1 and "ran 1 of 6 runs" in done.stdout, done.stdout + done.stderr
        assert (out / "slurm_folders.txt").read_text().split() == [REFUSED]
        assert [f for f in FOLDERS if starts(out)[f] != first[f]] == [REFUSED]
        assert status(out, REFUSED)["slurm_array_job_id"] not in jobs

        # A hang-up or kill of `run` cancels its array instead of leaving it queued.
        slow = tmp_path / "slow_gshe"
        slow.write_text("#!/bin/sh\nexec sleep 120\n")
        slow.chmod(0o755)
        proc = subprocess.Popen([sys.executable, str(SWEEP), "run", str(out), "--engine", "slurm", "--force",
                                 "--gshe", str(slow)], env=cluster.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        assert "submitted job array" in "".join(proc.stderr.readline() for _ in range(3))  # after the plan
        proc.send_signal(signal.SIGTERM)
        # The sweep waits at most 20 s for scancel and 5 s for sbatch to end; a loaded machine's
        # controller may be slow to answer, so the bound here is generous.
        try:
            _, err = proc.communicate(timeout=90)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()
            pytest.fail(f"run did not end within 90 s of SIGTERM\n{err}\n{cluster.log_tails()}")
        assert proc.returncode != 0 and "cancelled job array" in err, err + cluster.log_tails()
        assert not waiting_sbatch(out), "sbatch --wait was left running"
        deadline = time.monotonic() + 20
        while subprocess.run(["squeue", "-h"], env=cluster.env, capture_output=True, text=True).stdout.strip():
            assert time.monotonic() < deadline, "the array is still queued or running"
            time.sleep(0.2)
    finally:
        cluster.stop()


BATCHING = [
    # (folders of each grid, cap, slots (None: Slurm), batch sizes)
    ([30], 8, 15, [2] * 15),  # one wave: every slot a batch of two
    ([100], 8, 15, [7] * 10 + [6] * 5),  # 13 full batches would leave two slots idle
    ([200], 8, 15, [7] * 20 + [6] * 10),  # two waves at the least, thirty batches
    ([5, 1], 8, 3, [3, 2, 1]),  # a folder of another grid stays apart
    ([3, 9], 8, 4, [3, 3, 3, 3]),  # the larger group takes the spare slot: nine in three
    ([4], 8, 15, [1] * 4),  # fewer folders than slots: each alone
    ([30], 8, None, [8, 8, 7, 7]),  # Slurm: as full as the group allows
    ([30], 1, 15, [1] * 30),  # no batches
]


@pytest.mark.parametrize("groups,cap,slots,sizes", BATCHING)
def test_batches_fill_the_slots_before_they_grow(groups, cap, slots, sizes):
    folders = [[f"g{g}-{k}" for k in range(n)] for g, n in enumerate(groups)]
    got = study_batches.plan_batches(folders, cap, slots)
    assert [len(b) for b in got] == sizes
    assert [f for b in got for f in b] == [f for group in folders for f in group]  # plan order, each once
    assert all(len({f.split("-")[0] for f in b}) == 1 for b in got)  # one grid a batch


def test_a_batch_error_stream_goes_to_its_members():
    # a member named "batch" beside the program's summary line
    text = ("gshe: batch: input_gshe.txt (channel 1), record 8 (n_cv_z): too few\n"
            "gshe: other: step 3: the fluid leaves its range\n"
            "gshe: a note of no member\n"
            "gshe: batch: 2 of 3 members failed\n")
    own, general, summary = tasks.split_batch_errors(text, ["batch", "other", "fine"])
    assert own == {"batch": ["gshe: input_gshe.txt (channel 1), record 8 (n_cv_z): too few\n"],
                   "other": ["gshe: step 3: the fluid leaves its range\n"], "fine": []}
    assert general == ["gshe: a note of no member\n"] and summary


def comparable(folder: Path) -> dict[str, bytes]:
    """Every result file of a run, without positions.txt's date and run-time lines."""
    files = {}
    for name in results.RESULT_FILES:
        data = (folder / name).read_bytes()
        if name == results.POSITIONS_FILE:
            lines = data.split(b"\n")
            assert lines[0].startswith(b" Date: ") and lines[-2].startswith(results.RUN_TIME_RECORD)
            data = b"\n".join(lines[1:-2])
        files[name] = data
    return files


# Members of one grid that differ in length, flow, loads and steps; row 4 heats
# the fluid beyond its range (the program stops it at a step), row 5 asks for
# a value the program refuses before its first step.
BATCH_TABLE = """\
dt,nt,z_length,u_fluid,load_scale
3600,30,50,0.4,1
3600,30,100,0.8,-6
7200,15,80,0.6,1.5
3600,30,100,0.8,-60
3600,30,-5,0.8,1
3600,40,120,0.5,0.5
"""


@pytest.mark.parametrize("precision", [[], ["--precision", "double"]], ids=["default", "double"])
def test_batch_members_equal_their_single_runs(tmp_path, precision):
    gshe = binary()
    alone = plan(tmp_path, BATCH_TABLE, "alone")
    together = plan(tmp_path, BATCH_TABLE, "together")
    names = [f"run-000{k}" for k in range(1, 7)]
    done = sweep("run", alone, "--gshe", gshe, "--batch-size", 1, *precision)
    assert "ran 6 of 6 runs: 4 succeeded, 2 failed" in done.stdout, done.stdout + done.stderr
    done = sweep("run", together, "--gshe", gshe, "--jobs", 1, *precision)  # one slot: all six in one batch
    assert "ran 6 of 6 runs: 4 succeeded, 2 failed" in done.stdout, done.stdout + done.stderr
    for name in names:
        a, b = status(alone, name), status(together, name)
        assert "batch" not in a and b["batch"] == names
        assert a["precision"] == b["precision"] == (precision[-1] if precision else "single")
        assert (b["status"], b["exit_status"], b["signal"], b["error"]) == \
               (a["status"], a["exit_status"], a["signal"], a["error"]), name
        for file in (STDOUT_FILE, STDERR_FILE):
            assert (together / name / file).read_bytes() == (alone / name / file).read_bytes(), (name, file)
        if a["status"] == "ok":
            assert comparable(together / name) == comparable(alone / name), name
    assert "step" in status(alone, "run-0004")["error"] and "(z_length)" in status(alone, "run-0005")["error"]


def test_a_killed_batch_fails_every_member(tmp_path):
    out = plan(tmp_path, "z_length\n50\n60\n70\n")
    names = [f"run-000{k}" for k in (1, 2, 3)]
    for name in names:  # the error stream of an earlier run: gone before the batch starts
        (out / name / STDERR_FILE).write_text("gshe: an earlier run's message\n")
    program = tmp_path / "stand-in"
    program.write_text("#!/bin/sh\ncat run-*/gshe_stderr.txt > seen.txt\n"
                       "case \" $* \" in *' --batch '*) kill -KILL $$ ;; esac\nexit 0\n")
    program.chmod(0o755)
    done = sweep("run", out, "--gshe", program, "--jobs", 1)
    assert "ran 3 of 3 runs: 0 succeeded, 3 failed" in done.stdout, done.stdout + done.stderr
    assert (out / "seen.txt").read_text() == ""
    for name in names:
        s = status(out, name)
        assert (s["status"], s["signal"], s["error"]) == ("failed", 9, "killed by signal 9 (SIGKILL)")
        assert (out / name / STDERR_FILE).read_text() == ""


def test_a_folder_that_will_not_take_its_files_is_left_out_of_its_batch(tmp_path):
    out = plan(tmp_path, "z_length\n50\n60\n70\n")
    (out / "run-0002" / STDERR_FILE).mkdir()  # its error stream cannot be written
    done = sweep("run", out, "--gshe", binary(), "--jobs", 1)
    assert done.returncode == 1 and "ran 3 of 3 runs: 2 succeeded, 1 failed" in done.stdout, done.stdout + done.stderr
    assert "run-0002: no status written: " in done.stdout and "Is a directory" in done.stdout
    # the summary says the same of it as the line that reported it
    assert "  run-0002: no status written: the task did not run, was stopped, or its folder would not take" \
        in done.stdout, done.stdout
    assert status(out, "run-0001")["batch"] == status(out, "run-0003")["batch"] == ["run-0001", "run-0003"]
    assert not (out / "run-0002" / "run_status.json").exists()


def test_the_program_takes_as_many_folders_as_a_batch_holds(tmp_path):
    folders = [str(tmp_path / f"m{k}") for k in range(study_batches.BATCH_LANES + 1)]
    done = subprocess.run([str(binary()), "--batch", *folders], capture_output=True, text=True)
    assert done.returncode == 2 and f"at most {study_batches.BATCH_LANES} folders" in done.stderr, done.stderr


# Creates every result file of a run without options, empty.
TOUCH_RESULTS = "for f in " + " ".join(results.RESULT_FILES) + "; do : > $f; done"

STAND_IN = """#!/bin/sh
# Behaves by the first item of input_gshe.txt, the table's dt.
read case rest < input_gshe.txt
case "$case" in
  1) exit 0 ;;                                     # "success" without result files
  2) kill -KILL $$ ;;
  3) exit 3 ;;                                     # a failure without a message
  4) printf '\\n  gshe: first words\\nsecond line\\n' >&2; exit 3 ;;
  5) """ + TOUCH_RESULTS + """; exit 0 ;;
esac
"""


def test_status_records_what_the_program_did(tmp_path):
    out = plan(tmp_path, "dt\n1\n2\n3\n4\n5\n")
    program = tmp_path / "stand-in"
    program.write_text(STAND_IN)
    program.chmod(0o755)
    done = sweep("run", out, "--gshe", program, "--batch-size", 1)
    assert done.returncode == 1 and "ran 5 of 5 runs: 1 succeeded, 4 failed" in done.stdout, done.stdout
    got = [(s["status"], s["exit_status"], s["signal"], s["error"])
           for s in (status(out, f"run-000{k}") for k in range(1, 6))]
    assert got == [
        ("failed", 0, None, "exit status 0, but " + ", ".join(results.RESULT_FILES) + " missing"),
        ("failed", None, 9, "killed by signal 9 (SIGKILL)"),
        ("failed", 3, None, "exit status 3 without a message"),
        ("failed", 3, None, "gshe: first words"),
        ("ok", 0, None, ""),
    ]
    assert (out / "run-0004" / "gshe_stderr.txt").read_text() == "\n  gshe: first words\nsecond line\n"
    # nothing left over from writing the status files by rename
    assert sorted(os.listdir(out / "run-0001")) == sorted(list(results.INPUT_FILES) + [
        "gshe_stderr.txt", "gshe_stdout.txt", "run_status.json"])


def test_a_folder_is_never_run_by_two_tasks_at_once(tmp_path):
    """A task whose process is killed (a `run` killed, a job array left over)
    leaves its program running; a second task on that folder must not start
    another program there, and may once the first has ended."""
    out = plan(tmp_path, "dt\n3600\n")
    log = tmp_path / "runs.log"
    program = tmp_path / "stand-in"
    program.write_text(f"""#!/bin/sh
echo start >> '{log}'
sleep 3
{TOUCH_RESULTS}
echo end >> '{log}'
""")
    program.chmod(0o755)
    first = subprocess.Popen([sys.executable, str(SWEEP), "task", str(out), "run-0001", "--gshe", str(program)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while not (log.exists() and "start" in log.read_text()):
        assert time.monotonic() < deadline and first.poll() is None, "the first task did not start its program"
        time.sleep(0.05)
    first.kill()  # the task only: its program goes on
    first.wait()

    done = sweep("task", out, "run-0001", "--gshe", program)
    assert done.returncode == 1 and "gshe is running in this folder already" in done.stderr, done.stderr
    while "end" not in log.read_text():
        assert time.monotonic() < deadline, "the first program did not end"
        time.sleep(0.05)
    assert log.read_text().split() == ["start", "end"]
    assert not (out / "run-0001" / "run_status.json").exists()  # the killed task recorded nothing

    done = sweep("task", out, "run-0001", "--gshe", program)
    assert done.returncode == 0, done.stdout + done.stderr
    assert status(out, "run-0001")["status"] == "ok" and log.read_text().split() == ["start", "end"] * 2


def test_the_library_prints_nothing_itself(tmp_path, capfd):
    """A study's functions report through what the command line installs: called alone, they are silent."""
    from types import SimpleNamespace
    from gshe.study import engines, report

    out = plan(tmp_path, "z_length\n50\n60\n")
    args = SimpleNamespace(engine="local", jobs=1, batch_size=1, hosts=None)
    program = tasks.Program(str(binary()), "none")
    handlers = {s: signal.getsignal(s) for s in (signal.SIGTERM, signal.SIGHUP)}  # dispatch takes them over
    lines = []
    try:
        report.install(None, None)
        engines.dispatch(out, ["run-0001", "run-0002"], program, args, 1)
        assert capfd.readouterr() == ("", "")
        report.install(lines.append, lines.append)
        engines.dispatch(out, ["run-0001"], program, args, 1)
        assert capfd.readouterr() == ("", "")
    finally:
        report.install(None, None)
        for s, handler in handlers.items():
            signal.signal(s, handler)
    assert len(lines) == 1 and lines[0].startswith("[1/1] run-0001: ok"), lines


@pytest.mark.parametrize("body, note", [
    ("exit 0", "cancelled job array 77"),
    ("echo 'scancel: error: Invalid job id' >&2; exit 1", "scancel 77 failed (scancel: error: Invalid job id)"),
    ("exec sleep 30", "had no answer from the controller in 1 s"),
])
def test_an_interrupted_slurm_run_says_whether_its_array_was_cancelled(tmp_path, monkeypatch, body, note):
    from gshe.study import engines
    fake = tmp_path / "bin"
    fake.mkdir()
    (fake / "scancel").write_text(f"#!/bin/sh\n{body}\n")
    (fake / "scancel").chmod(0o755)
    monkeypatch.setenv("PATH", f"{fake}:{os.environ['PATH']}")
    monkeypatch.setattr(engines, "SCANCEL_TIMEOUT_S", 1)
    start = time.monotonic()
    said = engines.cancel_array("77")
    assert note in said and time.monotonic() - start < 10, said
    assert ("scancel 77`" in said) == ("cancelled" not in said)

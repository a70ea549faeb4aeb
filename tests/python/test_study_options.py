"""A case's run_options.txt in a study: plan copies it (and a prescribed
loop's file) into every folder, run and batches give each folder its options,
the status records them and a changed file makes the run stale; plan
--replace replans a folder it made."""

from __future__ import annotations

import csv
import json
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from run_support import EXAMPLE, TOOLS, binary, set_records

from gshe import results  # noqa: E402
from gshe.run_options import RunOptions, RunOptionsError, parse  # noqa: E402
from gshe.study import batches  # noqa: E402
from gshe.study.folder import STATUS_FILE  # noqa: E402
from gshe.study.tasks import Program  # noqa: E402

SWEEP = TOOLS / "gshe_sweep.py"
# A thermal response test of 48 hours: 3 kW into the fluid, read from a file in a subfolder of the case.
OPTIONS = "--loop heat-rate=data/rate.txt  # a response test\n--energy-balance --dumps every=12\n"


def sweep(*args) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(SWEEP), *map(str, args)], capture_output=True, text=True, timeout=300)


def status(folder: Path) -> dict:
    return json.loads((folder / "run_status.json").read_text())


@pytest.fixture
def loop_case(tmp_path) -> Path:
    """The bundled pipe as a prescribed-loop case: input_gshe.txt, the loop file and the options, no building."""
    case = tmp_path / "trt"
    (case / "data").mkdir(parents=True)
    shutil.copy(EXAMPLE / results.PARAMETER_FILE, case)
    set_records(case / results.PARAMETER_FILE, {2: "48"})
    (case / "data" / "rate.txt").write_text("3000\n" * 48)
    (case / "run_options.txt").write_text(OPTIONS)
    return case


def test_options_and_loop_file_travel_with_the_study(tmp_path, loop_case):
    gshe = binary()
    out = tmp_path / "study"
    done = sweep("plan", loop_case, out, "--grid", "z_length=50,100")
    assert done.returncode == 0, done.stderr
    names = ["z_length-50", "z_length-100"]
    for name in names:
        files = sorted(str(p.relative_to(out / name)) for p in (out / name).rglob("*") if p.is_file())
        assert files == ["data/rate.txt", results.PARAMETER_FILE, "run_options.txt"]
        for f in ("data/rate.txt", "run_options.txt"):
            assert (out / name / f).read_bytes() == (loop_case / f).read_bytes()

    done = sweep("run", out, "--gshe", gshe, "--jobs", 1)  # one slot: both in one batch, one set of options
    assert done.returncode == 0, done.stdout + done.stderr
    for name in names:
        s = status(out / name)
        # the folder's options, with the study's --dumps in place of its own
        assert s["options"] == ["--loop", "heat-rate=data/rate.txt", "--energy-balance", "--dumps", "none"]
        assert s["run_options"] == ["--loop", "heat-rate=data/rate.txt", "--energy-balance", "--dumps", "every=12"]
        assert (s["batch"], s["dumps"], s["precision"]) == (names, "none", "single")
        assert (out / name / results.CONTOUR_FILE).stat().st_size == 0
        assert len((out / name / results.BALANCE_FILE).read_text().splitlines()) == 48
    # the member's results are those of the program run by hand with the same options in a copy
    alone = tmp_path / "alone"
    shutil.copytree(out / names[1], alone, ignore=shutil.ignore_patterns("gshe_*", "run_status.json"))
    subprocess.run([str(gshe), "--loop", "heat-rate=data/rate.txt", "--dumps", "none"], cwd=alone, check=True)
    for f in (results.EXIT_FILE, results.ENTERING_FILE, results.ENERGY_FILE):
        assert (alone / f).read_bytes() == (out / names[1] / f).read_bytes(), f

    # A changed run_options.txt makes the run stale: gather says so, run runs that folder again, alone.
    (out / names[0] / "run_options.txt").write_text(OPTIONS + "--precision double\n")
    assert sweep("gather", out).returncode == 0
    with open(out / "results.csv", newline="") as f:
        rows = {r["name"]: r for r in csv.DictReader(f)}
    assert rows[names[0]]["status"] == "stale" and "run_options.txt changed" in rows[names[0]]["error"]
    assert rows[names[1]]["status"] == "ok"
    done = sweep("run", out, "--gshe", gshe, "--jobs", 1)
    assert "ran 1 of 2 runs: 1 succeeded" in done.stdout, done.stdout + done.stderr
    s = status(out / names[0])
    assert s["precision"] == "double" and "batch" not in s and s["options"][-2:] == ["--dumps", "none"]
    # the study's --precision replaces the folder's own, and a changed loop file is a changed input
    done = sweep("run", out, "--gshe", gshe, "--precision", "single", "--dumps", "every=24")
    assert "ran 2 of 2 runs: 2 succeeded" in done.stdout, done.stdout + done.stderr
    assert [status(out / n)["precision"] for n in names] == ["single", "single"]
    assert status(out / names[0])["options"][-4:] == ["--dumps", "every=24", "--precision", "single"]
    (out / names[1] / "data" / "rate.txt").write_text("2000\n" * 48)
    done = sweep("run", out, "--gshe", gshe, "--dumps", "every=24", "--precision", "single")
    assert "ran 1 of 2 runs" in done.stdout and "data/rate.txt" in done.stderr, done.stdout + done.stderr

    # options the program cannot take are that folder's failure, named by the file
    (out / names[1] / "run_options.txt").write_text("--loop heat-rate=../rate.txt\n")
    done = sweep("run", out, "--gshe", gshe, "--dumps", "every=24", "--precision", "single")
    assert "ran 1 of 2 runs: 0 succeeded, 1 failed" in done.stdout, done.stdout + done.stderr
    assert "the file must lie inside the case folder" in status(out / names[1])["error"]


def test_batches_group_folders_of_the_same_options(tmp_path):
    out = tmp_path / "study"
    options = {"a": "", "b": "--precision double", "c": "", "d": "--precision double\n", "e": "--loop x",
               "f": "# only a comment\n"}
    for name, text in options.items():
        (out / name).mkdir(parents=True)
        shutil.copy(EXAMPLE / results.PARAMETER_FILE, out / name)
        if text:
            (out / name / "run_options.txt").write_text(text)
    got = batches.group_batches(out, list(options), 8, None, Program("gshe", "none"))
    # no options and a file of comments alike; the same options however written; a kind the program
    # lacks runs alone (and fails with its message)
    assert got == [["a", "c", "f"], ["b", "d"], ["e"]]
    # the study's precision in place of the folders' own: one set of options again
    got = batches.group_batches(out, list(options), 8, None, Program("gshe", "none", "single"))
    assert got == [["a", "b", "c", "d", "f"], ["e"]]


@pytest.mark.parametrize("text, options, message", [
    ("--dumps=every=730 --energy-balance\n--loop inlet-temperature=t.txt # hourly\n",
     (("--dumps", "every=730"), ("--energy-balance", None), ("--loop", "inlet-temperature=t.txt")), None),
    ("--precision\tdouble", (("--precision", "double"),), None),
    ("double", None, "'double' is no option"),
    ("--precision double --precision single", None, "--precision is given twice"),
    ("--batch a b", None, "--batch is no option of a case's run"),
    ("--loop heat-rate", None, "heat-rate needs a file"),
    ("--loop heat-pump=x.txt", None, "heat-pump takes no file"),
    ("--loop heat-rate=a/../../x.txt", None, "must lie inside the case folder"),
    ("--loop warm", None, "no loop kind of the program is named warm"),
])
def test_run_options_are_read_as_the_program_takes_them(text, options, message):
    if message is None:
        assert parse(text, "run_options.txt") == RunOptions(options)
    else:
        with pytest.raises(RunOptionsError, match="^run_options.txt: ") as refused:
            parse(text, "run_options.txt")
        assert message in str(refused.value)


@pytest.mark.parametrize("change, args, message", [
    ("--batch x\n", [], "--batch is no option of a case's run"),
    ("--loop heat-rate=missing.txt\n", [], "the base case lacks missing.txt (a run with its --loop"),
    ("--loop heat-rate=data/rate.txt\n", ["--grid", "load_scale=1,2"], "no building loads to scale"),
])
def test_plan_refuses_options_it_cannot_carry(tmp_path, loop_case, change, args, message):
    (loop_case / "run_options.txt").write_text(change)
    done = sweep("plan", loop_case, tmp_path / "study", *(args or ["--grid", "z_length=50"]))
    assert done.returncode == 1 and message in done.stderr, done.stderr
    assert not (tmp_path / "study").exists()


def test_plan_replaces_a_plan_it_made(tmp_path):
    out = tmp_path / "study"
    assert sweep("plan", EXAMPLE, out, "--grid", "nt=24", "z_length=50,60").returncode == 0
    assert sweep("run", out, "--gshe", binary()).returncode == 0
    assert sweep("gather", out).returncode == 0
    done = sweep("plan", EXAMPLE, out, "--grid", "nt=24", "z_length=70")
    assert done.returncode == 1 and "--replace" in done.stderr

    done = sweep("plan", EXAMPLE, out, "--grid", "nt=24", "z_length=70", "--replace")
    assert done.returncode == 0, done.stderr
    assert "removed the earlier plan's 2 run folders" in done.stderr
    assert sorted(p.name for p in out.iterdir()) == [".sweep-lock", "nt-24_z_length-70", "plan.csv"]

    # a folder holding anything the plan did not make is left whole
    (out / "notes.txt").write_text("mine")
    done = sweep("plan", EXAMPLE, out, "--grid", "nt=24", "z_length=80", "--replace")
    assert done.returncode == 1 and "holds notes.txt, which the plan there did not make" in done.stderr
    assert sorted(p.name for p in out.iterdir()) == [".sweep-lock", "notes.txt", "nt-24_z_length-70", "plan.csv"]
    other = tmp_path / "other"  # not a sweep at all
    (other / "case").mkdir(parents=True)
    done = sweep("plan", EXAMPLE, other, "--grid", "nt=24", "--replace")
    assert done.returncode == 1 and "holds case, which the plan there did not make (and no plan.csv" in done.stderr
    assert [p.name for p in other.iterdir()] == ["case"]


@pytest.mark.parametrize("plant, shown", [
    (lambda run: (run / "notes.txt").write_text("mine"), "/notes.txt"),
    (lambda run: ((run / "sub").mkdir(), (run / "sub" / "data").write_text("mine")), "/sub"),
    (lambda run: (run / "data" / "mine.txt").write_text("mine"), "/data/mine.txt"),
    (lambda run: (run / "victimlink").symlink_to(run / "input_gshe.txt"), "/victimlink"),
])
def test_replace_refuses_a_run_folder_holding_what_the_plan_did_not_make(loop_case, tmp_path, plant, shown):
    out = tmp_path / "study"
    assert sweep("plan", loop_case, out, "--grid", "z_length=80,90").returncode == 0
    run = out / "z_length-80"
    (run / STATUS_FILE).write_text("{}")  # what a run leaves is the plan's too
    assert sweep("plan", loop_case, out, "--grid", "z_length=80,90", "--replace").returncode == 0
    before = sorted(p.relative_to(out) for p in out.rglob("*"))
    plant(run)
    planted = sorted(p.relative_to(out) for p in out.rglob("*"))
    done = sweep("plan", loop_case, out, "--grid", "z_length=80,90", "--replace")
    assert done.returncode == 1 and f"holds z_length-80{shown}, which the plan" in done.stderr, done.stderr
    assert len(done.stderr.splitlines()) == 1
    assert sorted(p.relative_to(out) for p in out.rglob("*")) == planted != before


# A base case's far field and a table of layouts: each folder's run_options.txt, worked out by hand (the
# row's layout in place of the base's, the base's other parts and every other byte as they were).
FIELD = "--precision double  # long runs\n--far-field line-source,depth=4,field=2x2,spacing=6x8\n--energy-balance\n"
LAYOUTS = [
    ("a count alone keeps the base's other count and its spacing", FIELD,
     "name,field_columns\nthree,3\n",
     {"three": FIELD.replace("field=2x2,spacing=6x8", "field=3x2,spacing=6x8")}),
    ("a whole layout, and one borehole", FIELD,
     "name,field_columns,field_rows,field_spacing,buried_depth\nline,4,1,5.5,4\nsingle,1,1,5,2\n",
     {"line": FIELD.replace("field=2x2,spacing=6x8", "field=4x1,spacing=5.5"),
      "single": FIELD.replace("depth=4,field=2x2,spacing=6x8", "depth=2")}),
    ("a base with no options gains the option", None,
     "name,buried_depth,field_rows,field_spacing\nb,3,2,7\n",
     {"b": "--far-field line-source,depth=3,field=1x2,spacing=7\n"}),
    ("the fixed far field given, the other parts of a file of boreholes kept", "--dumps none\n--far-field fixed",
     "name,buried_depth,field_columns,field_rows,field_spacing\nf,5,2,2,6\n",
     {"f": "--dumps none\n--far-field line-source,depth=5,field=2x2,spacing=6"}),
    ("a file of boreholes replaced", "--far-field=line-source,boreholes=b.txt,source=infinite,loads=borehole\n",
     "name,field_columns,field_rows,field_spacing\nr,2,3,9\n",
     {"r": "--far-field=line-source,source=infinite,loads=borehole,field=2x3,spacing=9\n"}),
]


def field_base(tmp_path: Path, options: str | None) -> Path:
    """The bundled case with its far field 2 m into the earth (2.052 m from the axis) and these run options."""
    base = tmp_path / "base"
    shutil.copytree(EXAMPLE, base)
    set_records(base / results.PARAMETER_FILE, {7: "2"})
    (base / "b.txt").write_text("0 0\n6 0  # the field's boreholes\n")
    if options is not None:
        (base / "run_options.txt").write_text(options)
    return base


@pytest.mark.parametrize("options, table, want", [c[1:] for c in LAYOUTS], ids=[c[0] for c in LAYOUTS])
def test_a_layout_row_makes_its_folder_s_far_field(tmp_path, options, table, want):
    base = field_base(tmp_path, options)
    planned = (base / results.PARAMETER_FILE).read_bytes()
    (tmp_path / "t.csv").write_text(table)
    done = sweep("plan", base, tmp_path / "t.csv", tmp_path / "study")
    assert done.returncode == 0, done.stderr
    for name, text in want.items():
        assert (tmp_path / "study" / name / "run_options.txt").read_text() == text
        assert (tmp_path / "study" / name / results.PARAMETER_FILE).read_bytes() == planned
        assert not (tmp_path / "study" / name / "b.txt").exists()  # no run reads the base's file of boreholes


# field_base's far field lies 2 + 0.0517 m from the axis (the tube's radius 0.0167 m and the grout's 0.035 m).
LAYOUT_REFUSALS = [
    # (case, base's run options, table, words of the message)
    ("half a column", FIELD, "field_columns\n2.5\n", "line 2: field_columns '2.5' is not a whole number of at least 1"),
    ("no rows", FIELD, "field_rows\n0\n", "field_rows '0' is not a whole number of at least 1"),
    ("a count written as a real", FIELD, "field_rows\n1e1\n", "field_rows '1e1' is not a whole number"),
    ("beyond the program's field", FIELD, "field_columns,field_rows\n100,100\n2,2\n101,100\n",
     "line 4: a field of 101 x 100 boreholes: the program takes at most 10000"),
    ("no spacing", FIELD, "field_spacing\n0\n", "field_spacing '0' is not a spacing: a finite number of metres above 0"),
    ("a spacing that is no number", FIELD, "field_spacing\n6m\n", "field_spacing '6m' is not a spacing"),
    ("buried above the surface", FIELD, "buried_depth\n-1\n", "buried_depth '-1' is not a buried depth"),
    ("no line-source far field and no depth", "--precision double\n", "field_columns,field_spacing\n2,6\n",
     "the base case has no --far-field line-source,depth=D in its run_options.txt, and the table no buried_depth"),
    ("a depth of infinite line sources", "--far-field line-source,source=infinite\n", "buried_depth\n4\n",
     "buried_depth: the base case's far field is of infinite line sources (source=infinite), which have no depth"),
    ("a field without its spacing", "--far-field line-source,depth=4\n", "field_columns\n1\n3\n",
     "line 3: a field of 3 x 1 boreholes needs its spacing"),
    ("one count of a file of boreholes", "--far-field line-source,depth=4,boreholes=b.txt\n", "field_rows\n2\n",
     "field_rows: the base case's field is a file of boreholes (line-source,depth=4,boreholes=b.txt): give both"),
    ("a neighbour within the far field", FIELD, "name,field_columns,field_spacing\nwide,2,2.1\nnear,2,2.05\n",
     "t.csv, line 3: a field of 2 x 2 boreholes (4) at 2.05 m: the nearest neighbour lies 2.05 m away, within the "
     "far-field radius of 2.052 m"),
    ("a wider far field in a base's field", FIELD, "earth_thickness\n2\n6\n",
     "line 3: a field of 2 x 2 boreholes (4) at 6 x 8 m: the nearest neighbour lies 6 m away, within the far-field "
     "radius of 6.052 m"),
    ("a far field the program refuses", "--far-field line-source,depth=4,field=2x2\n", "field_columns\n3\n",
     "run_options.txt: --far-field line-source,depth=4,field=2x2: field=CxR and spacing=B go together"),
    # a column of boreholes 8 m apart: the 2 m between columns do not count
    ("control: a line of boreholes", "--far-field line-source,depth=4,field=2x2,spacing=2x8\n", "field_columns\n1\n",
     None),
]


@pytest.mark.parametrize("case, options, table, words", LAYOUT_REFUSALS, ids=[c[0] for c in LAYOUT_REFUSALS])
def test_plan_refuses_a_layout_before_writing(tmp_path, case, options, table, words):
    base = field_base(tmp_path, options)
    (tmp_path / "t.csv").write_text(table)
    done = sweep("plan", base, tmp_path / "t.csv", tmp_path / "study")
    if words is None:
        assert done.returncode == 0, done.stderr
        return
    assert done.returncode == 1 and words in done.stderr, done.stderr
    assert len(done.stderr.splitlines()) == 1 and "Traceback" not in done.stderr
    assert not (tmp_path / "study").exists()


def test_a_grid_of_layouts(tmp_path):
    base = field_base(tmp_path, "--far-field line-source,depth=4\n")
    done = sweep("plan", base, tmp_path / "study", "--grid", "field_columns=1,4", "field_spacing=8,10")
    assert done.returncode == 0, done.stderr
    got = {p.parent.name: p.read_text() for p in (tmp_path / "study").glob("*/run_options.txt")}
    assert got == {"field_columns-1_field_spacing-8": "--far-field line-source,depth=4\n",
                   "field_columns-1_field_spacing-10": "--far-field line-source,depth=4\n",
                   "field_columns-4_field_spacing-8": "--far-field line-source,depth=4,field=4x1,spacing=8\n",
                   "field_columns-4_field_spacing-10": "--far-field line-source,depth=4,field=4x1,spacing=10\n"}
    done = sweep("plan", base, tmp_path / "other", "--grid", "field_columns=2,0", "field_spacing=8")
    assert done.returncode == 1 and "--grid, combination 2: field_columns '0' is not a whole number" in done.stderr


def test_a_file_of_boreholes_travels_with_the_study(tmp_path):
    base = field_base(tmp_path, "--far-field line-source,depth=4,boreholes=b.txt\n")
    out = tmp_path / "study"
    assert sweep("plan", base, out, "--grid", "nt=48", "z_length=80,90").returncode == 0
    for name in ("nt-48_z_length-80", "nt-48_z_length-90"):
        assert (out / name / "b.txt").read_bytes() == (base / "b.txt").read_bytes()
    done = sweep("run", out, "--gshe", binary())
    assert done.returncode == 0, done.stdout + done.stderr
    # the file is an input of the runs: changed, it makes them stale
    (out / "nt-48_z_length-80" / "b.txt").write_text("0 0\n9 0\n")
    done = sweep("run", out, "--gshe", binary())
    assert "ran 1 of 2 runs: 1 succeeded" in done.stdout and "b.txt" in done.stderr, done.stdout + done.stderr

    (base / "b.txt").unlink()
    done = sweep("plan", base, tmp_path / "none", "--grid", "z_length=80")
    assert done.returncode == 1 and "the base case lacks b.txt" in done.stderr, done.stderr
    (base / "run_options.txt").write_text("--far-field line-source,depth=4,boreholes=../b.txt\n")
    done = sweep("plan", base, tmp_path / "none", "--grid", "z_length=80")
    assert done.returncode == 1 and "boreholes=../b.txt: the file must lie inside the case folder" in done.stderr

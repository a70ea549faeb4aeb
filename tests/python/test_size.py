"""Sizing: the k-section of gshe_sweep.py size over real runs of a coarse case,
its answer checked against single runs made here, and its refusals."""

from __future__ import annotations

import csv
import json
import re
from decimal import Decimal
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from run_support import EXAMPLE, TOOLS, binary, set_records

from gshe import results  # noqa: E402
from gshe.study import sizing  # noqa: E402

SWEEP = TOOLS / "gshe_sweep.py"
YEARS = 2
LIMITS = (-3.0, 40.0)  # C
# The bundled case on a coarse grid (6 axial and 16 radial volumes), its far
# field at 16 m, where two years' drift shows: two years of hourly steps take
# about 0.1 s. At 100 m the heating season takes the fluid below -3 C; the
# cooling season stays below 40 C at any length tried.
COARSE = {7: "16", 8: "6", 9: "6", 10: "1", 11: "1", 12: "8"}


@pytest.fixture(scope="module")
def coarse(tmp_path_factory) -> Path:
    folder = tmp_path_factory.mktemp("size") / "coarse"
    shutil.copytree(EXAMPLE, folder)
    set_records(folder / results.PARAMETER_FILE, COARSE)
    return folder


def size(base: Path, out: Path, *args, gshe: Path | None = None) -> subprocess.CompletedProcess:
    command = [sys.executable, str(SWEEP), "size", str(base), str(out), "--years", str(YEARS),
               "--limits", ",".join(map(str, LIMITS)), "--gshe", str(gshe or binary().resolve()), *map(str, args)]
    return subprocess.run(command, capture_output=True, text=True, timeout=300)


def worst(folder: Path) -> tuple[float, float]:
    """Lowest and highest exiting temperature of a run, read with a plain split."""
    temps = [float(line.split()[0]) for line in (folder / results.EXIT_FILE).read_text().splitlines()]
    return min(temps), max(temps)


def within(folder: Path) -> bool:
    low, high = worst(folder)
    return LIMITS[0] <= low and high <= LIMITS[1]


def single_run(base: Path, folder: Path, records: dict[int, str], load_scale: float | None = None,
               options: tuple[str, ...] = ()) -> Path:
    """The base case with these records (nt: the years of the sizing), run here by hand with these options."""
    shutil.copytree(base, folder)
    set_records(folder / results.PARAMETER_FILE, {2: str(YEARS * 8760), **records})
    if load_scale is not None:
        loads = folder / results.LOAD_FILE
        loads.write_text("".join(f"{float(v.item) * load_scale!r}\n"
                                 for v in results.value_lines(loads, results.HOURS_PER_YEAR)))
    done = subprocess.run([str(binary().resolve()), "--dumps", "none", *options], cwd=folder, capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stderr
    return folder


def answer(done: subprocess.CompletedProcess, record: str) -> str:
    last = done.stdout.strip().splitlines()[-1]
    m = re.fullmatch(rf"answer: {re.escape(record)} = (\S+)", last)
    assert m, done.stdout
    return m.group(1)


def test_sizing_the_length_finds_the_boundary_that_single_runs_bracket(coarse, tmp_path):
    out = tmp_path / "length"
    done = size(coarse, out, "--range", "20,400", "--resolution", "1", "--jobs", 3)
    assert done.returncode == 0, done.stdout + done.stderr
    length = int(answer(done, "z_length"))
    # single runs at the answer and one metre shorter, outside the tool
    passes = single_run(coarse, tmp_path / "at", {3: str(length)})
    fails = single_run(coarse, tmp_path / "below", {3: str(length - 1)})
    assert within(passes) and not within(fails)
    low = worst(passes)[0]
    assert f"limiting at the answer: exit_min_all {low:.3f} C" in done.stdout
    assert "unmet cooling at the answer: 0 steps, 0.000 kWh" in done.stdout
    assert "the field at the answer: one borehole, its far field held at the undisturbed temperature; z_length " \
           "is the depth of each borehole" in done.stdout

    # Three slots, batches of up to eight: 21 values first (batches of seven: two rounds, where one run a
    # slot would take five), 19 points apart; then the 18 between the bracketing two.
    rounds = [int(n) for n in re.findall(r"gshe_sweep: (\d+) runs of z_length", done.stderr)]
    assert rounds == [21, 18]
    assert "21 runs as 3 batches of 7" in done.stderr
    # every evaluated run, without dumps, in a table gather can read again
    with open(out / "results.csv", newline="") as f:
        table = list(csv.DictReader(f))
    assert len(table) == sum(rounds) and all(r["status"] == "ok" for r in table)
    assert [float(r["z_length"]) for r in table] == sorted(float(r["z_length"]) for r in table)
    for r in table:
        assert r["nt"] == str(YEARS * 8760) and (out / r["name"] / results.CONTOUR_FILE).stat().st_size == 0
        assert r["pass"] == ("yes" if within(out / r["name"]) else "no")
        assert (r["pass"] == "yes") == (float(r["z_length"]) >= length)
    assert (out / "results_size_z_length.png").read_bytes()[:4] == b"\x89PNG"
    again = subprocess.run([sys.executable, str(SWEEP), "gather", str(out)], capture_output=True, text=True)
    assert again.returncode == 0, again.stderr


def test_sizing_the_load_takes_the_largest_that_passes(coarse, tmp_path):
    out = tmp_path / "load"
    done = size(coarse, out, "--record", "load_scale", "--range", "0.5,2", "--resolution", "0.05", "--jobs", 2)
    assert done.returncode == 0, done.stdout + done.stderr
    scale = float(answer(done, "load_scale"))
    assert within(single_run(coarse, tmp_path / "at", {}, scale))
    assert not within(single_run(coarse, tmp_path / "above", {}, scale + 0.05))


# A stand-in that runs a 30 m pipe for lengths of 200 to 299 m: the first round
# of four (20, 147, 273, 400 m) then finds 273 m worse than 147 m.
NOT_MONOTONE = """#!/bin/sh
case $(sed -n '3s/[[:space:]].*//p' input_gshe.txt) in
  2??) sed -i '3s/^[^[:space:]]*/30/' input_gshe.txt ;;
esac
exec '{gshe}' "$@"
"""
# A stand-in that stops the runs of 200 to 299 m as the program stops a failed step
# (its line quotes a name, as the program's lines do: shown as written).
FAILS = """#!/bin/sh
case $(sed -n '3s/[[:space:]].*//p' input_gshe.txt) in
  2??) echo 'gshe: step 7: "stand-in" stop' >&2; exit 3 ;;
esac
exec '{gshe}' "$@"
"""
STAND_INS = {"not monotone": NOT_MONOTONE, "a run fails": FAILS}

REFUSALS = [
    # (case, arguments, words of the message)
    ("upper end fails", ["--range", "20,60"], "the upper end of the range, z_length = 60, fails: exit_min_all"),
    ("lower end passes", ["--range", "150,400"], "the lower end of the range, z_length = 150, already passes"),
    ("not monotone", ["--range", "20,400", "--resolution", "1", "--jobs", "4", "--batch-size", "1"],
     "the worst exiting temperature is not monotone in z_length over the evaluated points: at z_length = 147"),
    ("a run fails", ["--range", "20,400", "--jobs", "4", "--batch-size", "1"],
     '/z_length_273) failed: gshe: step 7: "stand-in" stop'),
    # refused before any run: the case check at both ends of the range
    ("a value the program refuses", ["--range", "0,100"],
     "the lower end of the range, z_length = 0: refused value: record 3 (z_length) is 0"),
    ("far field too near", ["--range", "20,400", "--base", "earth_thickness=5"],
     "the lower end of the range, z_length = 20: the far field is too near for a sizing over 2 years: "
     "earth_thickness 5 m is closer than 2 x sqrt(alpha t) = 16.0 m"),
    ("far field too near at the lower end", ["--record", "earth_thickness", "--range", "8,40"],
     "the lower end of the range, earth_thickness = 8: the far field is too near"),
    ("record set by --years", ["--record", "nt"], "--record nt: cannot be sized"),
    ("no such record", ["--record", "z_lenght"], "--record z_lenght: not a record"),
    ("half a volume", ["--record", "n_cv_z", "--range", "3,20", "--resolution", "0.5"], "n_cv_z is a whole number"),
    ("limits the wrong way", ["--limits", "40,-3"], "the lower limit must be below the upper"),
    ("range the wrong way", ["--range", "400,20"], "A must be below B"),
]


@pytest.mark.parametrize("case,args,words", REFUSALS, ids=[c[0] for c in REFUSALS])
def test_sizing_refuses_what_it_cannot_answer(coarse, tmp_path, case, args, words):
    gshe = None
    if case in STAND_INS:
        gshe = tmp_path / "stand-in"
        gshe.write_text(STAND_INS[case].format(gshe=binary().resolve()))
        gshe.chmod(0o755)
    base = coarse
    if "--base" in args:  # the base case with one record changed
        at = args.index("--base")
        name, value = args[at + 1].split("=")
        base = tmp_path / "base"
        shutil.copytree(coarse, base)
        set_records(base / results.PARAMETER_FILE, {results.RECORD_NUMBER[name]: value})
        args = args[:at] + args[at + 2:]
    done = size(base, tmp_path / "out", *args, gshe=gshe)
    assert done.returncode == 1 and words in done.stderr, done.stdout + done.stderr
    assert "Traceback" not in done.stderr and "answer:" not in done.stdout
    if case.startswith(("a value the program refuses", "far field")):  # before anything is written
        assert not (tmp_path / "out").exists()


def test_sizing_needs_a_new_folder(coarse, tmp_path):
    used = tmp_path / "used"
    used.mkdir()
    (used / "keep").write_text("x")
    done = size(coarse, used, "--range", "20,400")
    assert done.returncode == 1 and "exists and is not an empty folder" in done.stderr
    assert [p.name for p in used.iterdir()] == ["keep"]


ROUNDS = [
    # (points between the bracketing values, slots, batch cap, runs a round), worked out by hand with
    # rounds(points, c): points -> ceil((points - c) / (c + 1)) until none is left, and a round of
    # batches of k costing 1 + 0.063 (k - 1) runs
    (379, 3, 8, 21),  # k = 7: 379 -> 17 -> 0, two rounds at 1.378 (k = 8 too, but dearer; k = 1: five rounds)
    (374, 15, 8, 30),  # k = 2: 374 -> 12 -> 0, two rounds at 1.063; k = 1 takes three
    (20, 15, 8, 30),  # one round of batches of two (1.063) against two rounds of single runs
    (14, 15, 8, 15),  # one round of single runs
    (379, 3, 1, 3),  # no batches: a run a slot
]


@pytest.mark.parametrize("points,slots,cap,want", ROUNDS)
def test_a_round_takes_the_batches_that_reach_the_answer_soonest(points, slots, cap, want):
    assert sizing.runs_per_round(points, slots, cap) == want


def test_candidates_spread_strictly_inside_the_bracket():
    for low, high, k in [(0, 2, 5), (0, 10, 3), (0, 380, 13), (5, 100, 15), (0, 17, 16), (0, 1000, 1)]:
        inside = sizing.spread(low, high, k)
        assert inside == sorted(set(inside)) and all(low < i < high for i in inside)
        assert len(inside) == min(k, high - low - 1)


class FakeSizing:
    """A sizing whose 'runs' give a margin of value - threshold K at both limits:
    the search driven as a library, without the program."""

    def __init__(self, threshold: float, points: int):
        from types import SimpleNamespace
        self.grid = list(range(points))
        self.record, self.out, self.threshold = "z_length", Path("sized"), threshold
        self.args = SimpleNamespace(limits=(-2.0, 35.0))
        self.evaluated: dict[int, sizing.Candidate] = {}
        self.rounds: list[list[int]] = []

    def evaluate(self, indices: list[int]) -> None:
        self.rounds.append(indices)
        for k in indices:
            margin = self.grid[k] - self.threshold
            res = {f"exit_{side}_all{tail}": value for side in ("min", "max")
                   for tail, value in (("", 1.0), ("_year", 1), ("_step", 1))}
            self.evaluated[k] = sizing.Candidate(k, str(self.grid[k]), f"z_{k}", res, (margin, margin))


@pytest.mark.parametrize("threshold, answer", [(7.3, 8), (0.5, 1), (19.5, 20)])
def test_the_search_is_a_library_call(threshold, answer):
    s = FakeSizing(threshold, 21)
    found, neighbour, rounds = sizing.search(s, False, lambda points: min(points, 3))
    assert (found.index, neighbour.index) == (answer, answer - 1)  # the smallest passing value, next to a failing one
    assert found.passed and not neighbour.passed and rounds == len(s.rounds)
    assert all(len(r) <= 5 for r in s.rounds)  # at most three inner points a round, and both ends at first


def test_a_range_that_does_not_bracket_the_answer_raises():
    from gshe.study.errors import StudyError
    s = FakeSizing(30.0, 21)  # even the largest value fails
    with pytest.raises(StudyError, match="end of the range, z_length = 20, fails") as refused:
        sizing.search(s, False, lambda points: 3)
    assert refused.value.status == 1


GRIDS = [
    # (low, high, resolution, the values searched): the ends as given, every value between them a whole
    # multiple of the resolution
    ("20", "400", "1", ["20", "21", "22"], ["399", "400"], 381),
    ("20.5", "30", "1", ["20.5", "21", "22"], ["29", "30"], 11),
    ("0.25", "4", "0.01", ["0.25", "0.26"], ["3.99", "4"], 376),
    ("71.25", "1140", "10", ["71.25", "80", "90"], ["1130", "1140"], 108),
    ("1", "1.5", "1", ["1"], ["1.5"], 2),
]


@pytest.mark.parametrize("low, high, step, head, tail, count", GRIDS)
def test_sized_values_lie_on_the_resolution(low, high, step, head, tail, count):
    grid = sizing.size_grid(Decimal(low), Decimal(high), Decimal(step))
    assert len(grid) == count
    assert [sizing.decimal_text(grid[k]) for k in range(len(head))] == head
    assert [sizing.decimal_text(grid[k]) for k in range(-len(tail), 0)] == tail


@pytest.mark.parametrize("base, step, integer, want", [
    ("285", None, False, ("70", "1140", "10")),  # a quarter is 71.25: widened to the resolution
    ("100", None, False, ("25", "400", "1")),
    ("285", "1", False, ("71", "1140", "1")),
    ("10", None, True, ("2", "40", "1")),  # a whole-number record: whole values, a resolution of 1 at least
    ("1", None, False, ("0.25", "4", "0.01")),  # load_scale
])
def test_the_default_range_is_whole_multiples_of_its_resolution(base, step, integer, want):
    got = sizing.default_range(Decimal(base), None if step is None else Decimal(step), integer)
    assert tuple(sizing.decimal_text(v) for v in got) == want


def test_sizing_runs_with_the_base_case_options(coarse, tmp_path):
    base = tmp_path / "base"
    shutil.copytree(coarse, base)
    (base / "run_options.txt").write_text("--precision double --energy-balance --dumps all\n")
    out = tmp_path / "sized"
    done = size(base, out, "--range", "20,400", "--resolution", "20", "--jobs", 2, "--dumps", "every=8760")
    assert done.returncode == 0, done.stdout + done.stderr
    with open(out / "plan.csv", newline="") as f:
        folders = [r["name"] for r in csv.DictReader(f)]
    assert folders
    for name in folders:
        status = json.loads((out / name / "run_status.json").read_text())
        # the base case's options, with the sizing's --dumps in place of its own
        assert status["options"] == ["--precision", "double", "--energy-balance", "--dumps", "every=8760"]
        assert status["precision"] == "double"
        assert (out / name / "run_options.txt").read_bytes() == (base / "run_options.txt").read_bytes()
        assert len((out / name / results.BALANCE_FILE).read_text().splitlines()) == YEARS * 8760


@pytest.fixture(scope="module")
def coarse_field(tmp_path_factory) -> Path:
    """The coarse case as the mean borehole of a 3 x 3 field at 5 m, 125 m deep, each borehole carrying the
    bundled year of loads (loads=borehole), its far field of the line source 2 m into the earth (2.052 m
    from the axis) on 4 volumes: two years take about 0.5 s."""
    folder = tmp_path_factory.mktemp("size") / "field"
    shutil.copytree(EXAMPLE, folder)
    set_records(folder / results.PARAMETER_FILE, {**COARSE, 3: "125", 7: "2", 12: "4"})
    (folder / "run_options.txt").write_text(f"--far-field {FIELD},field=3x3,spacing=5\n")
    return folder


FIELD = "line-source,depth=4,loads=borehole"


def test_sizing_the_spacing_of_a_field(coarse_field, tmp_path):
    out = tmp_path / "spacing"
    done = size(coarse_field, out, "--record", "field_spacing", "--range", "2.5,20", "--resolution", "0.5",
                "--jobs", 4)
    assert done.returncode == 0, done.stdout + done.stderr
    spacing = Decimal(answer(done, "field_spacing"))
    assert f"the field at the answer: a field of 3 x 3 boreholes (9) at {spacing} m, with the far field of the " \
           f"line source (--far-field {FIELD},field=3x3,spacing={spacing})" in done.stdout
    # the neighbours closer together warm the ground more: the closest spacing that passes, run by hand
    def far_field(b: Decimal) -> tuple[str, ...]:
        return ("--far-field", f"{FIELD},field=3x3,spacing={b}")
    assert within(single_run(coarse_field, tmp_path / "at", {}, options=far_field(spacing)))
    assert not within(single_run(coarse_field, tmp_path / "closer", {}, options=far_field(spacing - Decimal("0.5"))))
    with open(out / "plan.csv", newline="") as f:
        planned = {r["name"]: r["field_spacing"] for r in csv.DictReader(f)}
    for name, b in planned.items():
        assert (out / name / "run_options.txt").read_text() == f"--far-field {FIELD},field=3x3,spacing={b}\n"

    # a range whose lower end puts the neighbours within the far-field radius is refused before any run
    done = size(coarse_field, tmp_path / "near", "--record", "field_spacing", "--range", "2,20")
    assert done.returncode == 1, done.stdout + done.stderr
    assert "the lower end of the range, field_spacing = 2: a field of 3 x 3 boreholes (9) at 2 m: the nearest " \
           "neighbour lies 2 m away, within the far-field radius of 2.052 m" in done.stderr
    assert not (tmp_path / "near").exists()


def test_sizing_the_count_of_boreholes_at_a_fixed_depth(coarse_field, tmp_path):
    # Nine times the bundled year of loads as the whole field's, on columns of three boreholes 5 m apart:
    # with three columns each borehole carries the bundled year, as in the field above.
    base = tmp_path / "building"
    shutil.copytree(coarse_field, base)
    loads = base / results.LOAD_FILE
    loads.write_text("".join(f"{float(v.item) * 9!r}\n" for v in results.value_lines(loads, results.HOURS_PER_YEAR)))
    (base / "run_options.txt").write_text("--far-field line-source,depth=4,field=1x3,spacing=5\n")
    done = size(base, tmp_path / "count", "--record", "field_columns", "--range", "1,12", "--jobs", 4)
    assert done.returncode == 0, done.stdout + done.stderr
    columns = int(answer(done, "field_columns"))
    assert 1 < columns < 12
    assert f"the field at the answer: a field of {columns} x 3 boreholes ({3 * columns}) at 5 m" in done.stdout
    def far_field(c: int) -> tuple[str, ...]:
        return ("--far-field", f"line-source,depth=4,field={c}x3,spacing=5")
    assert within(single_run(base, tmp_path / "at", {}, options=far_field(columns)))
    assert not within(single_run(base, tmp_path / "fewer", {}, options=far_field(columns - 1)))


@pytest.mark.parametrize("record, field, words", [
    ("field_columns", "field=1x3,spacing=5", "--range: field_columns '0' is not a whole number of at least 1"),
    ("field_rows", "field=1x3,spacing=5", "--range: field_rows '-2' is not a whole number of at least 1"),
    ("field_columns", "boreholes=bh.txt", "field_columns: the base case's field is a file of boreholes "
                                          f"({FIELD},boreholes=bh.txt); the count and spacing of a file's field "
                                          "cannot be sized"),
    ("field_spacing", "boreholes=bh.txt", "the count and spacing of a file's field cannot be sized"),
])
def test_sizing_a_layout_refuses_what_no_field_can_be(coarse_field, tmp_path, record, field, words):
    base = tmp_path / "base"
    shutil.copytree(coarse_field, base)
    (base / "bh.txt").write_text("0 0\n5 0\n")
    (base / "run_options.txt").write_text(f"--far-field {FIELD},{field}\n")
    low = "-2" if record == "field_rows" else "0" if record == "field_columns" else "3"
    done = size(base, tmp_path / "out", "--record", record, "--range", f"{low},5")
    assert done.returncode == 1 and words in done.stderr, done.stderr
    assert not (tmp_path / "out").exists()


def test_sizing_every_layout_of_a_table(coarse_field, tmp_path):
    (tmp_path / "layouts.csv").write_text("name,field_columns,field_rows,field_spacing\nsquare,3,3,5\nline,1,3,8\n")
    out = tmp_path / "layouts"
    done = size(coarse_field, out, "--table", tmp_path / "layouts.csv", "--range", "60,200", "--jobs", 4)
    assert done.returncode == 0, done.stdout + done.stderr
    with open(out / "sizes.csv", newline="") as f:
        sizes = {r["name"]: r for r in csv.DictReader(f)}
    assert list(sizes) == ["square", "line"]
    for name, layout in (("square", "field=3x3,spacing=5"), ("line", "field=1x3,spacing=8")):
        assert (out / "cases" / name / "run_options.txt").read_text() == f"--far-field {FIELD},{layout}\n"
        said = (out / name / "size_answer.txt").read_text()
        assert f"answer: z_length = {sizes[name]['z_length']}\n" in said
        assert f"z_length = {sizes[name]['fails_at']} fails" in said
        assert f"limiting at the answer: {sizes[name]['limiting']} {sizes[name]['limiting_C']} C in year " \
               f"{sizes[name]['limiting_year']}" in said
    # three boreholes in a line 8 m apart warm each other less than nine in a square 5 m apart
    assert int(sizes["line"]["z_length"]) < int(sizes["square"]["z_length"])

    for args, words in [(["--grid", "z_length=100"], "--grid: z_length is the record sized"),
                        (["--grid", "field_spacing=5,2"], "--grid, combination 2: a field of 3 x 3 boreholes (9) at "
                                                          "2 m: the nearest neighbour lies 2 m away")]:
        done = size(coarse_field, tmp_path / "refused", "--range", "60,200", *args)
        assert done.returncode == 1 and words in done.stderr, done.stderr
        assert not (tmp_path / "refused").exists()

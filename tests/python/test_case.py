"""The case tool: a case from a user's hourly CSV, records by name, what follows
from them, and the check's warnings; the round trip runs the real program."""

from __future__ import annotations

import math
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from run_support import EXAMPLE, ROOT, TOOLS, binary

from gshe import results  # noqa: E402
from gshe.case import check, model, new  # noqa: E402
from gshe.run_options import parse  # noqa: E402

CASE = TOOLS / "gshe_case.py"
OFFICE = ROOT / "examples" / "office_cooling_10y"


def tool(*args) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(CASE), *map(str, args)], capture_output=True, text=True, timeout=120)


def lines(path: Path) -> list[str]:
    return path.read_text().splitlines()


def copy_case(source: Path, folder: Path, **records) -> Path:
    folder.mkdir(parents=True)
    for name in results.INPUT_FILES:
        shutil.copy(source / name, folder / name)
    if records:
        model.set_records(folder, {k: str(v) for k, v in records.items()})
    return folder


@pytest.fixture(scope="module")
def short_base(tmp_path_factory) -> Path:
    """The bundled case cut to 48 hourly steps: a base whose runs take a moment."""
    return copy_case(EXAMPLE, tmp_path_factory.mktemp("base") / "short", nt=48)


def made_up_loads(path: Path, rows: int = 8760) -> list[float]:
    """A header, an hour column and a load in kW, cooling positive: cooling by day in
    hours 9-16 of each day, heating at night in hours 1-6, idle otherwise."""
    loads = []
    with open(path, "w") as f:
        f.write("hour,office load (kW)\n")
        for h in range(1, rows + 1):
            hod = (h - 1) % 24
            kw = 2.5 if 8 <= hod < 16 else -1.25 if hod < 6 else 0.0
            loads.append(kw)
            f.write(f"{h},{kw}\n")
    return loads


def test_round_trip_from_csv_to_run_and_summary(tmp_path, short_base):
    csv_path = tmp_path / "office.csv"
    kw = made_up_loads(csv_path)
    case = tmp_path / "case"
    done = tool("new", case, "--loads", csv_path, "--unit", "kW", "--sign", "cooling-positive",
                "--from", short_base, "--dry-bulb", "21,24,22", "--relative-humidity", "50")
    assert done.returncode == 0, done.stderr
    assert "warning" not in done.stderr
    # heating positive in W, as the program takes them; the indoor state by the sign of the hour's load
    assert [float(x) for x in lines(case / results.LOAD_FILE)] == [-1000.0 * x for x in kw]
    dry_bulb = [float(x) for x in lines(case / results.DRY_BULB_FILE)]
    assert dry_bulb[:24] == [21.0] * 6 + [22.0] * 2 + [24.0] * 8 + [22.0] * 8
    humidity = [float(x) for x in lines(case / results.HUMIDITY_FILE)]
    assert humidity[8] == pytest.approx(0.0093, rel=0.05)  # 24 C at 50 %: about 9.3 g/kg at sea level
    assert lines(case / results.PARAMETER_FILE)[1].split() [:2] == ["48", "nt:"]

    env = dict(os.environ, GSHE_RUNS_DIR=str(tmp_path / "runs"))
    run = subprocess.run(["bash", str(TOOLS / "run_example.sh"), str(binary()), str(case)], capture_output=True,
                         text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stderr + run.stdout
    # the case's design options go with it: the heat pump within its step, double precision, 49 dumps
    assert " --loop heat-pump-same-step --precision double --dumps all --energy-balance in " in run.stdout, run.stdout
    # 48 steps: two days of 6 heating, 8 cooling and 10 idle hours
    for text in ("steps                        48 (dt 3600 s, 8760 steps per year)", "heating steps                12",
                 "cooling steps                16", "zero-load steps              20"):
        assert text in run.stdout, run.stdout
    assert "WARNING" not in run.stdout


# Two days of the bundled case in ground at 9 C: the fluid goes down to about
# 2 C, within 3 K of water's freezing point and far above a glycol's.
@pytest.mark.parametrize("design, warned", [
    (None, "of water"),
    ("fluid = water\nmass_fraction = 0.0\n", "of water"),
    ("fluid = propylene-glycol\nmass_fraction = 0.25\n", None),
])
def test_summary_warns_of_a_fluid_near_its_freezing_point(tmp_path, design, warned):
    case = copy_case(EXAMPLE, tmp_path / "cold", nt=48, temp_fluid_in=9, temp_earth_initial=9)
    if design is not None:
        (case / "borehole.txt").write_text(design)
    env = dict(os.environ, GSHE_RUNS_DIR=str(tmp_path / "runs"))
    run = subprocess.run(["bash", str(TOOLS / "run_example.sh"), str(binary()), str(case)], capture_output=True,
                         text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stderr + run.stdout
    lowest = float(run.stdout.split("exiting fluid temperature    min ")[1].split()[0])
    assert 0 < lowest < 3, run.stdout
    warnings = [line for line in run.stdout.splitlines() if "freezing point" in line]
    if warned is None:
        assert warnings == [], run.stdout
    else:
        assert len(warnings) == 1 and warned in warnings[0] and f"reaches {lowest:.3f} C" in warnings[0], run.stdout


def test_indoor_file_and_options(tmp_path, short_base):
    loads = tmp_path / "loads.csv"
    loads.write_text("".join(f"{h},{1000.0 if h % 2 else 0.0}\n" for h in range(1, 8761)))  # no header
    indoor = tmp_path / "indoor.csv"
    indoor.write_text("hour;Dry bulb (C);RH (%)\n" + "".join(f"{h};20.5;40\n" for h in range(1, 8761)))
    case = tmp_path / "case"
    done = tool("new", case, "--loads", loads, "--indoor", indoor, "--scale", "2", "--years", "3",
                "--from", short_base)
    assert done.returncode == 0, done.stderr
    assert [float(x) for x in lines(case / results.LOAD_FILE)[:2]] == [2000.0, 0.0]
    assert set(lines(case / results.DRY_BULB_FILE)) == {"20.5"}
    w = float(lines(case / results.HUMIDITY_FILE)[0])
    assert w == pytest.approx(0.0060, rel=0.05)  # 20.5 C at 40 %: about 6.0 g/kg
    assert model.read_case(case).values["nt"] == 3 * 8760
    assert "3 years of building data" in lines(case / results.PARAMETER_FILE)[1]


def leap_rows(path: Path) -> None:
    path.write_text("".join(f"{h}\n" for h in range(1, 8785)))


@pytest.mark.parametrize("rows, extra, message", [
    (["hour,load"] + [f"{h},{h}" for h in range(1, 8761)], (), None),  # loads that count like hours too
    (["hour,load"] + [f"{h},{h}" if h != 100 else "100,5,6" for h in range(1, 8761)], (), "line 101: 3 cells"),
    (["hour,load"] + [f"{h},{h}" if h != 200 else "200,n/a" for h in range(1, 8761)], (), "line 201: the load 'n/a'"),
    (["hour,load"] + [f"{h},{h}" for h in range(1, 8000)], (), "7999 rows of hours, not 8760"),
    (["hour,load"] + [f"{h},{h}" for h in range(1, 8785)], (), "8784 rows: a leap year"),
    (["hour,load"] + [f"{h},{h}" for h in range(1, 8785)], ("--drop-feb29",), None),
    (["a,b,c"] + [f"{h},1,2" for h in range(1, 8761)], (), "which column holds the load"),
    (["a,b,c"] + [f"{h},1,2" for h in range(1, 8761)], ("--column", "c"), None),
    (["a,b,c"] + [f"{h},1,2" for h in range(1, 8761)], ("--column", "4"), "no column 4"),
])
def test_load_files_refused_with_the_line(tmp_path, short_base, rows, extra, message):
    path = tmp_path / "loads.csv"
    path.write_text("\n".join(rows) + "\n")
    done = tool("new", tmp_path / "case", "--loads", path, *extra, "--from", short_base,
                "--dry-bulb", "21,24,22", "--humidity-ratio", "0.008")
    if message is None:
        assert done.returncode == 0, done.stderr
        written = [float(x) for x in lines(tmp_path / "case" / results.LOAD_FILE)]
        assert len(written) == 8760
        if extra == ("--drop-feb29",):  # 1 March 00:00 is hour 1441 of a leap year
            assert written[1415:1417] == [1416.0, 1441.0]
    else:
        assert done.returncode == 2
        assert message in done.stderr
        assert not (tmp_path / "case").exists()


def test_set_and_show(tmp_path):
    case = copy_case(EXAMPLE, tmp_path / "case")
    before = (case / results.PARAMETER_FILE).read_bytes()
    for bad, message in (("bogus=1", "'bogus' is not a record"), ("nt=1.5", "not an integer"),
                         ("z_length=1,5", "without blanks"), ("z_length", "not name=value")):
        done = tool("set", case, "dt=7200", bad)
        assert done.returncode == 2 and message in done.stderr
        assert (case / results.PARAMETER_FILE).read_bytes() == before  # nothing changed, dt neither
    assert tool("set", case, "z_length=120.5", "chp(3)=-1.5e9").returncode == 0
    values = model.read_case(case).values
    assert (values["z_length"], values["chp(3)"]) == (120.5, -1.5e9)
    line = lines(case / results.PARAMETER_FILE)[2]
    assert line.startswith("120.5") and line.endswith("z_length: length of the pipe, m")
    shown = tool("show", case)
    assert shown.returncode == 0
    assert ["3", "z_length", "120.5", "m"] in [line.split() for line in shown.stdout.splitlines()]
    for text in ("Reynolds number 19188 (turbulent)", "0.469 L/s", "0.124 mm thick", "32 x 52 nodes",
                 "8760 steps of 3600 s", "1 year of 8760 h", "peak heating 6500 W (53.9 W/m)",
                 "sqrt(alpha t) = 5.64 m"):
        assert text in shown.stdout, shown.stdout


# Each case of the table triggers one warning: the bundled case cut to 48 steps, changed as given.
WARNINGS = [
    ({"nt": 87600}, "far field: earth_thickness 7.5 m is closer than 2 x sqrt(alpha t) = 35.7 m"),
    ({"nt": 87600, "earth_thickness": 11, "n_cv_earth": 40, "exponr_earth": 3.0},
     "far field: earth_thickness 11 m is closer than 2 x"),
    ({"n_cv_fluid": 20}, "fine fluid grid: n_cv_fluid 20 in single precision"),
    # the bundled case's earth grid before it was refined
    ({"n_cv_earth": 20, "exponr_earth": 2.0, "earth_thickness": 5.0},
     "earth grid: the earth volumes next to the borehole are too coarse for it (the first 12.5 mm thick"),
    ({"nt": 26280, "earth_thickness": 20, "n_cv_earth": 50, "exponr_earth": 3.0},
     "single precision over years: a run of 3 years with the far field at 20 m"),
    ({"dt": 5400}, "time step: dt 5400 s is not a whole number of hours"),
    ({"dt": 7 * 3600}, "time step: 7 h steps do not divide the year: the last 3 hours"),
    # 6000 W of cooling on 50 m rejects 120 x (1 + 1/COP) W/m: 140-160 for a COP of 3 to 6
    ({"z_length": 50}, "load per metre: heat rejection at the peak cooling hour is about 1"),
    ({"u_fluid": 0.15}, "flow: Reynolds number 3598 lies in the transition range"),
    ({"humidity": 50.0}, "humidity: 8760 hours of insidehumidity.txt hold humidity ratios above saturation"),
    # 0.016 kg/kg lies above saturation at 20 C (0.0147), below it at 24 C (0.0188): half the hours
    ({"humidity": 0.016, "dry_bulb": "24\n20\n"}, "humidity: 4380 hours"),
    # values the program refuses: nothing else is judged (no division by a zero length)
    ({"z_length": 0}, "refused value: record 3 (z_length) is 0, but the program allows > 0"),
    ({"temp_fluid_in": 120}, "refused value: record 32 (temp_fluid_in) is 120, but the program allows -40 to 100"),
    ({"n_cv_fluid": 5}, "refused value: record 9 (n_cv_fluid) is 5, but the program allows >= 6"),
]


@pytest.mark.parametrize("changes, warning", WARNINGS, ids=[w.split(":")[0] + str(i) for i, (_, w) in
                                                            enumerate(WARNINGS)])
def test_check_warns(tmp_path, short_base, changes, warning):
    changes = dict(changes)
    humidity, dry_bulb = changes.pop("humidity", None), changes.pop("dry_bulb", None)
    case = copy_case(short_base, tmp_path / "case", **changes)
    if humidity is not None:
        (case / results.HUMIDITY_FILE).write_text(f"{humidity}\n" * 8760)
    if dry_bulb is not None:
        (case / results.DRY_BULB_FILE).write_text(dry_bulb * 4380)
    done = tool("check", case)
    assert done.returncode == 1
    found = done.stderr.strip().splitlines()
    assert len(found) == 1 and warning in found[0], done.stderr
    kind = warning.split(":")[0]
    assert found[0].startswith(f"warning: {kind}:")
    if humidity == 50.0:
        assert "relative humidity in percent" in found[0]
    if changes.get("z_length") == 50:
        rate = float(found[0].split("is about ")[1].split()[0])
        assert 140 <= rate <= 160 and "extraction at the peak heating hour" in found[0]


def test_a_field_judges_the_load_per_metre_of_its_share(tmp_path, short_base):
    """The 50 m pipe that warns above carries a quarter of the loads in a 2 x 2 field (35-40 W/m at the
    peak cooling hour): no warning; with loads=borehole it carries them all again."""
    case = copy_case(short_base, tmp_path / "case", z_length=50, earth_thickness=3.0)
    alone = check.derive(model.read_case(case))
    (case / "run_options.txt").write_text("--far-field line-source,depth=4,field=2x2,spacing=8\n")
    field = check.derive(model.read_case(case))
    assert field.peak_rejection_w_per_m == pytest.approx(alone.peak_rejection_w_per_m / 4, rel=1e-12)
    assert field.peak_extraction_w_per_m == pytest.approx(alone.peak_extraction_w_per_m / 4, rel=1e-12)
    assert not [w for w in check.check(model.read_case(case)) if w.startswith("load per metre")]
    (case / "run_options.txt").write_text("--far-field line-source,depth=4,field=2x2,spacing=8,loads=borehole\n")
    assert [w for w in check.check(model.read_case(case)) if w.startswith("load per metre")]
    (case / "run_options.txt").write_text("--far-field line-source,depth=4,boreholes=gone.txt\n")
    with pytest.raises(model.CaseError, match="gone.txt"):  # a field's file of boreholes is an input of the case
        model.read_case(case)


@pytest.mark.parametrize("example", [EXAMPLE, OFFICE], ids=["borehole_100m", "office_cooling_10y"])
def test_check_silent_on_the_bundled_examples(example):
    done = tool("check", example)
    assert done.returncode == 0, done.stderr
    assert "warning" not in done.stderr


def test_earth_grid_resistance_is_second_order_and_vanishes_on_fine_grids():
    """Flat-layer conduction across cylindrical faces errs by about (d / r)^2 a face: doubling the
    volumes of a stretched earth grid quarters the resistance it adds; the grid the bundled case had
    (5 m, 20 volumes, exponent 2) adds more than the criterion allows, the bundled case's own less."""
    v = dict(model.read_values(EXAMPLE))
    assert check.earth_grid(v).share <= check.CRITERIA["earth_grid_rb_share"]
    v.update(earth_thickness=5.0, exponr_earth=2.0)
    added = [check.earth_grid(v, n).spurious for n in (20, 40, 80)]
    assert added[0] / check.earth_grid(v, 20).borehole > check.CRITERIA["earth_grid_rb_share"]
    assert added[0] / added[1] == pytest.approx(4, rel=0.05) and added[1] / added[2] == pytest.approx(4, rel=0.05)


def test_check_reads_the_precision_of_the_run_options(tmp_path, short_base):
    """A case whose run_options.txt asks for double precision gets no single-precision warning."""
    case = copy_case(short_base, tmp_path / "case", nt=26280, earth_thickness=20, n_cv_earth=50, exponr_earth=3.0,
                     n_cv_fluid=20)
    assert [w.split(":")[0] for w in check.check(model.read_case(case))] == [
        "single precision over years", "fine fluid grid"]
    (case / "run_options.txt").write_text("--dumps none  # no field\n--precision double\n")
    assert check.check(model.read_case(case)) == []


@pytest.mark.parametrize("earth, far_field, warnings", [
    # ten years on 7.5 m: the fixed far field's warning gives way to the line source's
    (7.5, "line-source,depth=4", ["beyond 5 m: the grid carries no heat through the end faces"]),
    (3.0, "line-source,depth=4,field=3x2,spacing=5x8", ["beyond 0.5 of the field's spacing (5 m)"]),
    (3.0, "line-source,depth=4,field=3x2,spacing=7", []),
    (3.0, "line-source,source=infinite", []),
], ids=["too far", "near the neighbours", "sound field", "sound single"])
def test_check_far_field_of_the_line_source_kind(tmp_path, short_base, earth, far_field, warnings):
    case = copy_case(short_base, tmp_path / "case", nt=87600, earth_thickness=earth, n_cv_earth=19,
                     exponr_earth=2.0)
    (case / "run_options.txt").write_text(f"--far-field {far_field}\n--precision double\n")
    found = [w for w in check.check(model.read_case(case)) if w.startswith("far field")]
    assert len(found) == len(warnings) and all(w in f for w, f in zip(warnings, found)), found


def test_check_lists_a_far_field_the_program_refuses(tmp_path, short_base):
    case = copy_case(short_base, tmp_path / "case")
    (case / "b.txt").write_text("0 0\n6 0 1\n")
    for value, why in (("line-source,depth=4,field=2x2", "field=CxR and spacing=B go together"),
                       ("line-source,depth=4,boreholes=b.txt", f"{case / 'b.txt'}, line 2: '6 0 1' is not 'x y' in "
                                                               f"metres")):
        (case / "run_options.txt").write_text(f"--far-field {value}\n")
        assert check.check(model.read_case(case)) == [
            f"refused option: {case / 'run_options.txt'}: --far-field {value}: {why}; the program stops before the "
            f"first step"]


def test_new_prints_the_check(tmp_path, short_base):
    loads = tmp_path / "loads.csv"
    loads.write_text("load\n" + "-2000\n" * 8760)
    done = tool("new", tmp_path / "case", "--loads", loads, "--years", "10", "--from", short_base,
                "--dry-bulb", "21,24,22", "--humidity-ratio", "0.008")
    assert done.returncode == 0
    assert "warning: far field" in done.stderr


def test_criterion_follows_the_line_source_measurement():
    """The far-field factors sit at or above the ratios where the measured shortfall reached 10 %
    (bench/far_field.py --one-year: 1.25-1.29 for the change since the first day at the end of a
    one-year run; bench/far_field.py: 1.41-1.77 for the drift after the first year) and keep the
    one-year bundled case (7.5 m against sqrt(alpha t) = 5.64 m) acceptable."""
    c1, c2 = check.CRITERIA["far_field_c_one_year"], check.CRITERIA["far_field_c_years"]
    assert 1.29 <= c1 <= 7.5 / 5.64 and c2 >= 1.77
    d = check.derive(model.read_case(EXAMPLE))
    assert d.penetration_m == pytest.approx(math.sqrt(2.0 / (2200 * 900) * 8760 * 3600))


# `make run` judges the far field without Python: the awk copy of the rule in
# tools/far_field.awk must say what the case check says, for the rule of the
# far field's kind. (records, the --far-field value; the case check's verdict
# is computed, not written here)
FAR_FIELD_CASES = [
    ("one-year-beyond", dict(nt=8760), None),
    ("one-year-nearer", dict(nt=8760, earth_thickness=4.5), None),
    ("one-year-and-an-hour", dict(nt=8761, earth_thickness=7.0), None),  # the factor of longer runs from here on
    ("ten-years-daily", dict(dt=86400.0, nt=3650), None),
    ("ten-years-far", dict(dt=86400.0, nt=3650, earth_thickness=40.0), None),
    ("no-steps-is-one", dict(nt=0, earth_thickness=0.01), None),
    ("poorer-soil", dict(nt=8760, kcond_earth=0.9, cp_earth=1500.0), None),
    ("fixed-said", dict(dt=86400.0, nt=3650), "fixed"),
    # the line source: the penetration does not bound it, its radius and the field's spacing do
    ("line-source-ten-years", dict(dt=86400.0, nt=3650, earth_thickness=3.0), "line-source,depth=4"),
    ("line-source-too-far", dict(dt=86400.0, nt=3650), "line-source,source=infinite"),
    ("line-source-near-neighbours", dict(earth_thickness=3.0), "line-source,depth=4,field=3x2,spacing=5x8"),
    ("line-source-both", dict(earth_thickness=6.0), "line-source,depth=4,field=2x2,spacing=12"),
    ("line-source-sound-field", dict(earth_thickness=3.0), "line-source,depth=4,field=3x2,spacing=7,loads=borehole"),
    ("line-source-file", dict(earth_thickness=3.0), "line-source,depth=4,boreholes=field.txt"),
]


@pytest.mark.parametrize("records, far_field", [c[1:] for c in FAR_FIELD_CASES], ids=[c[0] for c in FAR_FIELD_CASES])
def test_the_awk_far_field_rule_is_the_case_checks(tmp_path, records, far_field):
    folder = copy_case(EXAMPLE, tmp_path / "case", **records)
    if far_field is not None:
        (folder / "run_options.txt").write_text(f"--far-field {far_field}\n--precision double\n")
        (folder / "field.txt").write_text("0 0\n7 0\n")
    with open(TOOLS / "tables" / "records.tsv") as listed:  # what `gshe --list-records` prints
        done = subprocess.run(["awk", "-F\t", "-v", f"criteria={TOOLS / 'case_criteria.tsv'}",
                               "-v", f"far_field={far_field or ''}", "-f", str(TOOLS / "input_item.awk"),
                               "-f", str(TOOLS / "far_field_option.awk"), "-f", str(TOOLS / "far_field.awk"),
                               "-", results.PARAMETER_FILE], cwd=folder, stdin=listed, capture_output=True,
                              text=True)
    assert done.returncode == 0, done.stderr
    case = model.read_case(folder)
    reach = check.thermal_penetration(case.values)
    earth = case.values["earth_thickness"]
    assert f"sqrt(alpha t) {reach.penetration_m:.2f} m over" in done.stdout, done.stdout
    line_source = check.line_source_far_field(case)
    warned = [w for w in check.check(case) if w.startswith("far field")]
    if line_source is None:
        assert ("WARNING: the far field" in done.stdout) == reach.hides_drift(earth) == bool(warned), done.stdout
        if reach.hides_drift(earth):
            assert f"x sqrt(alpha t) = {reach.far_field_m:.1f} m" in done.stdout, done.stdout
    else:
        assert "WARNING: the far field" not in done.stdout, done.stdout  # the fixed rule does not apply
        assert done.stdout.count("WARNING: the line-source far field") == len(warned), (done.stdout, warned)
        radius = f"{check.far_field_radius(case.values):.3g} m from the axis"
        assert f"line source, {radius}" in done.stdout, done.stdout
        assert all(radius in w for w in warned), warned
        assert any("beyond 5 m" in w for w in warned) == ("beyond 5 m" in done.stdout), (done.stdout, warned)
        spacing = f"of the field's spacing ({line_source.nearest_m or 0:g} m)"
        assert any(spacing in w for w in warned) == (spacing in done.stdout), (done.stdout, warned)


@pytest.mark.parametrize("example, words", [
    (EXAMPLE, "a year's net about 4410 kWh of heat extracted from the ground"),  # heating dominated
    (OFFICE, "a year's net about 6409 kWh of heat rejected to the ground"),  # cooling dominated: no sign to misread
])
def test_show_words_the_net_ground_energy(example, words):
    shown = tool("show", example)
    assert shown.returncode == 0 and words in shown.stdout, shown.stdout


def test_a_prescribed_loop_case_is_set_shown_and_checked(tmp_path):
    """A response test: the parameter file, the loop's file and run_options.txt, no building files."""
    case = tmp_path / "trt"
    case.mkdir()
    shutil.copy(EXAMPLE / results.PARAMETER_FILE, case)
    (case / "run_options.txt").write_text("--loop heat-rate=rate.txt  # 3 kW for two days\n")
    (case / "rate.txt").write_text("3000\n" * 47 + "2500\n")
    done = tool("set", case, "nt=48")
    assert done.returncode == 0, done.stderr
    assert model.read_case(case).values["nt"] == 48
    shown = tool("show", case)
    assert shown.returncode == 0, shown.stderr
    assert "loop                 --loop heat-rate=rate.txt: prescribed, no heat pump and no building" in shown.stdout
    assert "its values for the run's 48 hours lie from 2500 to 3000" in shown.stdout
    assert "peak heating" not in shown.stdout
    assert tool("check", case).returncode == 0
    assert tool("set", case, "nt=49").returncode == 0
    assert "rate.txt holds 48 values, but the run's 49 hours need 49" in tool("show", case).stdout
    (case / "rate.txt").unlink()
    done = tool("set", case, "nt=48")
    assert done.returncode == 2 and "lacks rate.txt (its runs' --loop heat-rate=rate.txt reads them)" in done.stderr


def test_new_writes_the_design_options_unless_asked_for_the_programs(tmp_path, short_base):
    loads = tmp_path / "loads.csv"
    loads.write_text("load\n" + "-2000\n" * 8760)
    common = ["--loads", loads, "--from", short_base, "--dry-bulb", "21,24,22", "--humidity-ratio", "0.008"]
    assert tool("new", tmp_path / "design", "--years", "10", *common).returncode == 0
    written = (tmp_path / "design" / "run_options.txt").read_text()
    # ten years of hourly steps on the bundled grid (32 x 52 nodes): daily dumps, 3651 of
    # 37 + 53 x (9 x 32 + 11) = 15 884 bytes (58.0 MB) in place of 87 601
    assert parse(written, "run_options.txt").arguments() == [
        "--loop", "heat-pump-same-step", "--precision", "double", "--dumps", "every=24"]
    assert "3651 in place of 87601, 58 MB" in written
    assert tool("new", tmp_path / "plain", "--years", "10", "--program-defaults", *common).returncode == 0
    assert sorted(p.name for p in (tmp_path / "plain").iterdir()) == sorted(results.INPUT_FILES)


def test_set_renews_the_dumps_new_wrote_and_keeps_the_users(tmp_path, short_base):
    loads = tmp_path / "loads.csv"
    loads.write_text("load\n" + "-2000\n" * 8760)
    common = ["--loads", loads, "--from", short_base, "--dry-bulb", "21,24,22", "--humidity-ratio", "0.008"]
    assert tool("new", tmp_path / "y1", "--years", "1", *common).returncode == 0
    options = tmp_path / "y1" / "run_options.txt"
    assert "--dumps all " in options.read_text()
    done = tool("set", tmp_path / "y1", "nt=87600")  # ten years: daily dumps, as new makes of them
    assert done.returncode == 0, done.stderr
    ten_years = options.read_text()
    assert "--dumps every=24  # field dumps: 3651 in place of 87601, 58 MB\n" in ten_years, ten_years
    assert "renewed the dumps" in done.stderr
    done = tool("set", tmp_path / "y1", "n_cv_z=100")  # a finer grid: fewer dumps
    assert done.returncode == 0 and "--dumps every=730 " in options.read_text(), options.read_text()
    # a schedule the user wrote stays as it is
    options.write_text(ten_years.replace("--dumps every=24  # field dumps", "--dumps every=24  # mine"))
    mine = options.read_bytes()
    assert tool("set", tmp_path / "y1", "nt=8760").returncode == 0
    assert options.read_bytes() == mine


@pytest.mark.parametrize("steps, per_year, no_hour, nz, nr, want", [
    (8760, 8760, 1, 32, 44, ("all", 8761)),  # the bundled year: 118 MB, every step
    (87600, 8760, 1, 32, 44, ("every=24", 3651)),  # ten years: daily, 49 MB
    (87600, 8760, 1, 102, 202, ("every=730", 121)),  # a fine grid: 189 kB a dump, monthly
    (9125, 365, 24, 32, 44, ("all", 9126)),  # 25 years of daily steps: every step, 123 MB
    (8760, 8760, 1, 2002, 2002, ("every=8760", 2)),  # 36 MB a dump: the start and the end of the year
    (8760, 8760, 1, 3002, 3002, ("every=8760", 2)),  # beyond the bound even so: never fewer than those two
])
def test_dump_schedule_fits_the_run(steps, per_year, no_hour, nz, nr, want):
    assert new.dump_schedule(steps, per_year, no_hour, nz, nr) == want


@pytest.mark.parametrize("records", [{}, {"n_cv_z": 5, "n_cv_fluid": 7, "n_cv_earth": 3, "n_cv_grout": 0}])
def test_dump_size_is_the_programs(tmp_path, records):
    case = copy_case(EXAMPLE, tmp_path / "case", nt=3, **records)
    subprocess.run([str(binary())], cwd=case, check=True)
    nz, nr = results.node_counts(model.read_values(case))
    # the node counts are the program's: the last node numbers of its grid positions
    rows = (case / results.POSITIONS_FILE).read_text().splitlines()
    last = {axis: max(int(k) for r in rows if r.startswith(f"  {axis} =") for k in r.split("=")[1].split())
            for axis in "IJ"}
    assert (nz, nr) == (last["I"], last["J"])
    assert (case / results.CONTOUR_FILE).stat().st_size == 4 * new.dump_bytes(nz, nr)

"""What a design report is made of: the wall series, the monthly table, the
thermal-response-test analysis and the report page, on run folders the
program writes during the test."""

from __future__ import annotations

import base64
import csv
import datetime
import hashlib
import math
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from run_support import ROOT, TOOLS, make_run

from gshe import monthly, reference, results, trt  # noqa: E402
from gshe.case.design import case_pipe  # noqa: E402
from gshe.case.model import read_values  # noqa: E402

POST = TOOLS / "gshe_post.py"


def post(*args, cwd=None) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(POST), *map(str, args)], capture_output=True, text=True, cwd=cwd)


@pytest.fixture(scope="module")
def year_and_a_bit(tmp_path_factory) -> Path:
    """Hourly steps of the bundled case into the second year's February, with the wall series, its pipe cut to
    30 m: the fluid leaves the heat pump's range in the hottest hours of July to September (COP -1: unmet
    cooling beside cooling steps within range) and goes below freezing in winter."""
    return make_run(tmp_path_factory.mktemp("monthly") / "run", {2: "9600", 3: "30"},
                    options=("--wall-series", "--dumps", "none"))


def raw_column(path: Path, column: int = 0, skip: int = 0) -> np.ndarray:
    return np.array([float(line.split()[column]) for line in path.read_text().splitlines()[skip:]])


def test_monthly_table_is_that_of_the_raw_files(year_and_a_bit, tmp_path):
    run = year_and_a_bit
    exiting = raw_column(run / results.EXIT_FILE)
    cop = raw_column(run / results.COP_FILE)
    wall_heat = raw_column(run / results.ENERGY_FILE)
    entering = raw_column(run / results.WALL_FILE, 1, skip=2)  # after the two header records
    hourly_load = raw_column(run / results.LOAD_FILE)[:8760]
    n = len(exiting)
    # the calendar of a year without leap day, from the standard library
    month = np.array([(datetime.datetime(2001, 1, 1) + datetime.timedelta(hours=k % 8760)).month for k in range(n)])
    year = np.arange(n) // 8760 + 1
    load = hourly_load[np.arange(n) % 8760]

    rows = monthly.monthly_table(results.read_series(run))
    assert [(r.year, r.month) for r in rows] == [(1, m) for m in range(1, 13)] + [(2, 1), (2, 2)]
    for r in rows:
        s = (year == r.year) & (month == r.month)
        assert r.steps == s.sum()
        for name, values in (("exiting", exiting), ("entering", entering)):
            assert (getattr(r, f"{name}_min"), getattr(r, f"{name}_max")) == (values[s].min(), values[s].max())
            assert getattr(r, f"{name}_mean") == pytest.approx(values[s].mean(), rel=1e-12)
        heat = wall_heat[s]
        assert r.extracted_kwh == pytest.approx(heat[heat > 0].sum() / 1000, rel=1e-9, abs=1e-9)
        assert r.rejected_kwh == pytest.approx(-heat[heat < 0].sum() / 1000, rel=1e-9, abs=1e-9)
        heating, cooling = s & (load > 0), s & (load < 0) & (cop != -1)
        for got, picked in ((r.cop_heating, heating), (r.cop_cooling, cooling)):
            assert (math.isnan(got) and not picked.any()) or got == pytest.approx(cop[picked].mean(), rel=1e-12)
        unmet = s & (load < 0) & (cop == -1)
        assert (r.unmet_cooling_steps, r.unmet_cooling_kwh) == (unmet.sum(), pytest.approx(-load[unmet].sum() / 1000))
    # the fixture holds what the unmet-cooling and cooling-COP columns are about: months whose unmet steps
    # (left out of the cooling COP) lie beside cooling steps within range
    unmet = [r for r in rows if r.unmet_cooling_steps]
    assert unmet and all(math.isfinite(r.cop_cooling) for r in unmet)
    # the months add up to the years of the yearly summary
    for y in results.summarize(results.read_series(run)):
        assert sum(r.extracted_kwh for r in rows if r.year == y.year) == pytest.approx(y.ground_to_fluid_kwh)

    done = post("monthly", run, "--out", tmp_path / "m.csv")
    assert done.returncode == 0, done.stderr
    assert "(14 months)" in done.stderr
    with open(tmp_path / "m.csv", newline="") as f:
        table = list(csv.DictReader(f))
    assert list(table[0])[:4] == ["year", "month", "steps", "entering_min_C"] and len(table) == len(rows)
    for r, written in zip(rows, table):
        # the file's values: the extremes as the result files hold them, sums and means to 1e-4
        assert float(written["exiting_min_C"]) == r.exiting_min and int(written["unmet_cooling_steps"]) == \
            r.unmet_cooling_steps
        for key in ("exiting_mean_C", "cop_heating", "cop_cooling", "unmet_cooling_kwh", "extracted_kwh"):
            value = getattr(r, key.removesuffix("_C"))
            assert (written[key] == "" and math.isnan(value)) or float(written[key]) == pytest.approx(value, abs=5e-5)
            assert len(written[key].partition(".")[2]) <= 4, (key, written[key])


def test_csv_carries_the_wall_series_and_a_stale_one_is_refused(year_and_a_bit, tmp_path):
    done = post("csv", year_and_a_bit, "--out", "-")
    assert done.returncode == 0, done.stderr
    header, first = done.stdout.splitlines()[:2]
    names = header.split(",")
    radius = results.read_wall_series(year_and_a_bit / results.WALL_FILE).near_earth_radius
    for column in ("entering_fluid_temp_C", "mean_fluid_temp_C", "fluid_volume_mean_temp_C", "borehole_wall_temp_C",
                   "grout_temp_C", f"near_earth_r{radius:.3f}_C"):
        assert column in names
    wall = (year_and_a_bit / results.WALL_FILE).read_text().splitlines()[2].split()  # the first step
    for column, field in (("borehole_wall_temp_C", 5), ("grout_temp_C", 9), (f"near_earth_r{radius:.3f}_C", 10)):
        assert first.split(",")[names.index(column)] == repr(float(wall[field])), column

    # a shorter later run without the option leaves the longer file of the earlier one
    again = tmp_path / "again"
    shutil.copytree(year_and_a_bit, again)
    make_run(again, {2: "48"}, options=("--dumps", "none"))
    done = post("csv", again, "--out", "-")
    assert done.returncode == 1 and results.WALL_FILE in done.stderr and "earlier run" in done.stderr


def test_grout_and_near_earth_are_those_of_the_dumps(tmp_path):
    """The wall series' grout and near earth, held against the whole field the dumps write (two decimals)."""
    run = make_run(tmp_path / "run", {2: "48"}, options=("--wall-series", "--dumps", "every=12"))
    series = results.read_series(run)
    w, v = series.wall, results.read_run_inputs(run)
    records = read_values(run)
    # rows j (1-based) of the regions, and the grout's faces: uniform (exponr_grout 1) from the tube to the borehole
    n = {k: int(records[k]) for k in ("n_cv_fluid", "n_cv_wall", "n_cv_grout")}
    n_od = n["n_cv_fluid"] + 2 + n["n_cv_wall"]
    n_grout = n_od + n["n_cv_grout"]
    assert records["exponr_grout"] == 1 and records["exponz"] == 1 and n["n_cv_grout"] > 1
    r_od = records["fluid_thickness"] + records["wall_thickness"]
    faces = r_od + records["grout_thickness"] * np.arange(n["n_cv_grout"] + 1) / n["n_cv_grout"]
    annuli = faces[1:] ** 2 - faces[:-1] ** 2
    schedule = results.read_dump_schedule(run / results.CONTOUR_FILE, v, len(series.step))
    dumps = schedule.read(range(1, len(schedule.times)))
    assert [d.time for d in dumps] == [12, 24, 36, 48]
    rows = dumps[0].r
    assert np.allclose(rows[n_od - 1:n_grout - 1], (faces[1:] + faces[:-1]) / 2, atol=0.6e-4)  # nodes midway
    earth = np.arange(n_grout, v.nr)  # the earth's interior rows, 1-based: the far field's row nr is a boundary
    near = earth[np.argmin(np.abs(rows[earth - 1] - 0.5))]
    assert w.near_earth_radius == pytest.approx(rows[near - 1], abs=1e-4)
    for d in dumps:
        k = int(d.time) - 1  # hourly steps
        inner = d.temp[:, 1:-1]  # the interior nodes along the pipe, of equal cells (exponz 1)
        grout = np.sum(inner[n_od - 1:n_grout - 1].mean(axis=1) * annuli) / annuli.sum()
        # two-decimal dumps: each value within 0.005 K, and so their weighted means
        assert w.grout_mean[k] == pytest.approx(grout, abs=0.0051), d.time
        assert w.near_earth[k] == pytest.approx(inner[near - 1].mean(), abs=0.0051), d.time
    # heating draws heat through the grout: fluid, grout, wall and near earth lie in that order, below the ground
    k = int(np.flatnonzero(series.mode == 1)[-1])
    assert w.fluid_volume_mean[k] < w.grout_mean[k] < w.wall_mean[k] < w.near_earth[k] < v.temp_earth_initial


@pytest.fixture(scope="module")
def response_test(tmp_path_factory) -> Path:
    """72 hours of 3000 W into the bundled borehole (100 m, r_b 51.7 mm, earth 2 W/(m K), 1.98 MJ/(m3 K))."""
    rates = "".join("3000\n" for _ in range(72))
    return make_run(tmp_path_factory.mktemp("trt") / "run", {2: "72"},
                    options=("--loop", "heat-rate=rate.txt", "--dumps", "none", "--precision", "double"),
                    files={"rate.txt": rates}, inputs=(results.PARAMETER_FILE,))


def test_line_source_fit_of_a_synthetic_test_lies_on_the_radial_model_of_its_borehole(response_test):
    data, borehole = trt.read_test(response_test)
    a = trt.analyse(data, borehole)
    assert a.fit.start == trt.DEFAULT_START_HOURS and a.fit.end == 72
    # The bundled borehole as rings, from its records: fluid 27.32 mm across behind the program's film, tube
    # 3.04 mm (0.4 W/(m K), 950 x 2300 J/(m3 K)), grout 35 mm (1.5, 1800 x 1400), earth (2, 2200 x 900) out
    # to the far field 7.5 m beyond the borehole, held there.
    v = read_values(response_test)
    pipe = case_pipe(v)
    r_i, r_o, r_b = 0.01366, 0.01366 + 0.00304, 0.01366 + 0.00304 + 0.035
    section = reference.CrossSection(r_i, 999.1 * 4186.0, pipe.film.resistance, (
        reference.Annulus(r_o, 0.4, 950 * 2300.0, 20), reference.Annulus(r_b, 1.5, 1800 * 1400.0, 40),
        reference.Annulus(r_b + 7.5, 2.0, 2200 * 900.0, 300)))
    q = a.fit.heat_rate / 100.0
    hours = np.arange(1, 73)
    window = hours >= 10
    for step, fitted in ((60.0, a.reference.short), (3600.0, a.reference.run_steps)):
        fluid = reference.cross_section_response(section, q, step, 72)
        slope = np.polyfit(np.log(hours[window]), fluid[window], 1)[0]
        assert fitted.conductivity == pytest.approx(q / (4 * math.pi * slope), rel=1e-6), step
    # The method's bias here: the borehole's heat capacity puts k below the input's 2 W/(m K), more than the
    # line source alone would put it above (at most its bound), and the run's hourly implicit steps, which
    # lag the rise, lower it further. The capacity's share fades with a later start.
    short, hourly = a.reference.short.conductivity, a.reference.run_steps.conductivity
    assert hourly < short < 2.0 < 2.0 * a.fit.bias_bound
    later = [f.conductivity for f in a.sensitivity[:5]]  # the same end, later starts
    assert later == sorted(later)
    # The run's fit lies on the model's with the run's steps: k within 1 %, R_b within 0.006 m K/W (the
    # model's fluid is one temperature, the run's the mean of entering and exiting along a flowing pipe).
    assert a.fit.conductivity == pytest.approx(hourly, rel=0.01)
    assert a.fit.resistance == pytest.approx(a.reference.run_steps.resistance, abs=0.006)
    # beside the fit: the input's k and the pipe's R_b as show gives it, film, tube and grout
    assert borehole.known["conductivity"] == 2.0 and borehole.known["resistance"] == pytest.approx(pipe.r_b)
    assert pipe.r_b == pytest.approx(pipe.film.resistance + math.log(r_o / r_i) / (2 * math.pi * 0.4)
                                     + math.log(r_b / r_o) / (2 * math.pi * 1.5))

    done = post("trt", response_test, "--out", response_test / "fit")
    assert done.returncode == 0, done.stderr
    assert f"input: k 2 W/(m K) ({100 * (a.fit.conductivity / 2 - 1):+.1f} % from it), R_b {pipe.r_b:.4f}" in done.stdout
    assert f"with the run's 1 h implicit steps (which lag the rise) k {hourly:.3f}" in done.stdout
    assert "window sensitivity over all 9 windows" in done.stdout


def test_sandbox_test_gives_the_published_ground(tmp_path):
    done = post("trt", ROOT / "data" / "beier2011_sandbox", "--out", tmp_path)
    assert done.returncode == 0, done.stderr
    data, borehole = trt.read_test(ROOT / "data" / "beier2011_sandbox")
    a = trt.analyse(data, borehole)
    assert a.fit.conductivity == pytest.approx(2.88, rel=0.05)
    assert a.fit.resistance == pytest.approx(0.165, rel=0.06)
    assert a.reference is None  # a measured test: the borehole's layers are not known
    for name in (trt.FIGURE_FILE, trt.FIT_FILE):
        assert (tmp_path / name).stat().st_size > 0
    assert "k = 2.9" in done.stdout and "published: k 2.88 W/(m K)" in done.stdout and "R_b 0.165 m K/W" in done.stdout
    assert "by an amount these data do not give" in done.stdout


def measured_test(folder: Path, rows: list[str]) -> Path:
    folder.mkdir()
    (folder / trt.MEASURED_FILE).write_text("hours,heat_rate_W,entering_C,exiting_C\n" + "".join(r + "\n" for r in rows))
    return folder


BOREHOLE = ("--length", 50, "--radius", 0.06, "--undisturbed", 10, "--heat-capacity", 2e6)
GOOD_ROWS = [f"{h},1000,{20 + math.log(h)},{19 + math.log(h)}" for h in range(1, 60)]
SANDBOX = ROOT / "data" / "beier2011_sandbox" / trt.SANDBOX_FILE_NAME


def _cut_sandbox(where: str):
    def cut(folder: Path) -> None:
        folder.mkdir()
        data = SANDBOX.read_bytes()
        line = data.index(b"\n", data.index(b"\n186360") - 40000)  # a line end some way before the last row
        (folder / trt.SANDBOX_FILE_NAME).write_bytes(data[:line + 1] if where == "row" else data[:line + 9])
    return cut


# (what is wrong, how the data are made, the one line that says so)
BAD_DATA = [
    ("a cell that is no number", lambda f: measured_test(f, GOOD_ROWS[:4] + ["5,abc,21.6,20.6"] + GOOD_ROWS[5:]),
     "trt.csv, line 6: heat_rate_W 'abc' is not a number"),
    ("a row of three cells", lambda f: measured_test(f, GOOD_ROWS[:9] + ["10,1000,22.3"] + GOOD_ROWS[10:]),
     "trt.csv, line 11: 3 cells, but the header has 4 (the row is cut short"),
    ("a reading that is not a number", lambda f: measured_test(f, GOOD_ROWS[:2] + ["3,1000,nan,nan"] + GOOD_ROWS[3:]),
     "trt.csv, line 4: entering_C is 'nan': a measured value must be a finite number"),
    ("hours out of order", lambda f: measured_test(f, GOOD_ROWS[:3] + [GOOD_ROWS[5]] + GOOD_ROWS[3:5] + GOOD_ROWS[6:]),
     "trt.csv, line 6: hours 4 is not after the row before (6)"),
    ("the sandbox file cut between rows", _cut_sandbox("row"), "of data, but its header declares 2832: the file is cut short"),
    ("the sandbox file cut inside a row", _cut_sandbox("inside"), "cells, but a row holds 4 (time (s), entering fluid"),
]


@pytest.mark.parametrize("what, make, words", BAD_DATA, ids=[c[0] for c in BAD_DATA])
def test_malformed_test_data_are_refused_naming_file_and_line(tmp_path, what, make, words):
    make(tmp_path / "test")
    done = post("trt", tmp_path / "test", *BOREHOLE, "--out", tmp_path / "out")
    assert done.returncode == 1 and words in done.stderr, done.stderr
    assert len(done.stderr.strip().splitlines()) == 1 and "Traceback" not in done.stderr


def test_a_test_that_cannot_be_analysed_is_refused(response_test, tmp_path):
    measured = measured_test(tmp_path / "measured", GOOD_ROWS)
    heat_pump = tmp_path / "heat_pump"
    make_run(heat_pump, {2: "48"}, options=("--dumps", "none"))
    (tmp_path / "empty").mkdir()
    cases = [((measured,), "give --length, --radius, --undisturbed, --heat-capacity"),
             ((heat_pump,), "records no entering fluid temperature"),
             ((tmp_path / "empty",), "no response test here: the folder holds no measured test (trt.csv"),
             ((response_test, "--window", "70.5,71.8"), "holds 1 samples: at least 3"),
             ((response_test, "--window", "72,100"), "the window 72 to 100 h starts at or after the test's end at 72 h"),
             ((response_test, "--window", "5"), "argument --window: '5' is not two hours H1,H2 (gshe_post trt --help"),
             ((response_test, "--window", "30,20"), "'30,20': give 0 < H1 < H2 hours"),
             ((response_test, "--dpi", "100000"), "'100000': give 20 to 600 dots per inch")]
    for args, words in cases:
        done = post("trt", *args, "--out", tmp_path / "out")
        assert done.returncode == 2 and words in done.stderr, (args, done.stderr)
        assert len(done.stderr.strip().splitlines()) == 1, done.stderr  # one line, no usage
    done = post("trt", measured, *BOREHOLE, "--out", tmp_path / "out")
    assert done.returncode == 0, done.stderr
    # slope 1 K per ln t at 20 W/m: k = 20 / (4 pi)
    assert f"k = {20 / (4 * math.pi):.3f} W/(m K)" in done.stdout

    # a window beyond the test is fitted over the hours the test has, and says so
    done = post("trt", response_test, "--window", "10,1000", "--out", tmp_path / "beyond")
    assert done.returncode == 0, done.stderr
    assert "note: the window 10 to 1000 h asked for reaches beyond the test's end: it is fitted to 72 h" in done.stdout
    data, borehole = trt.read_test(response_test)
    default = trt.summary_lines(trt.analyse(data, borehole))
    assert done.stdout.splitlines()[2] == default[1]  # the same fit as 10 to 72 h
    # a short window says how many of its other windows it could fit, and never gives one fit as a range
    for window, words in (((69, 72), "window sensitivity over 5 of the 9 windows (the others hold fewer than 3 "
                                     "samples)"),
                          ((70, 72), "window sensitivity not known: none of the 8 other windows (later starts, "
                                     "earlier ends) holds 3 samples")):
        assert trt.summary_lines(trt.analyse(data, borehole, window))[-1].startswith(words)


class PageChecker:
    """Parses a page: tags balanced, every image an embedded PNG, nothing loaded from elsewhere."""

    VOID = {"meta", "img", "br", "link", "hr", "input"}

    def __init__(self, text: str):
        from html.parser import HTMLParser

        self.stack, self.images, self.faults, self.text = [], [], [], []
        checker = self

        class Parser(HTMLParser):
            def handle_starttag(self, tag, attrs):
                a = dict(attrs)
                for key in ("src", "href"):
                    if key in a and not a[key].startswith("data:"):
                        checker.faults.append(f"<{tag} {key}={a[key][:40]}> loads from elsewhere")
                if tag == "img":
                    checker.images.append(a.get("src", ""))
                if tag not in checker.VOID:
                    checker.stack.append(tag)

            def handle_endtag(self, tag):
                if not checker.stack or checker.stack.pop() != tag:
                    checker.faults.append(f"</{tag}> closes nothing open")

            def handle_data(self, data):
                checker.text.append(data)

        p = Parser()
        p.feed(text)
        p.close()
        if self.stack:
            self.faults.append(f"left open: {self.stack}")

    def pngs(self) -> list[tuple[int, int]]:
        """The width and height of every image, from its PNG header."""
        import struct

        sizes = []
        for src in self.images:
            head, _, data = src.partition(",")
            assert head == "data:image/png;base64", head
            png = base64.b64decode(data, validate=True)
            assert png[:8] == b"\x89PNG\r\n\x1a\n" and png[12:16] == b"IHDR"
            sizes.append(struct.unpack(">II", png[16:24]))
        return sizes


def page_text(path: Path) -> tuple["PageChecker", str]:
    page = PageChecker(path.read_text())
    assert page.faults == []
    return page, " ".join(" ".join(page.text).split())


def test_report_of_a_run_is_one_self_contained_page(year_and_a_bit, tmp_path):
    done = post("report", year_and_a_bit, "--out", tmp_path / "run.html")
    assert done.returncode == 0, done.stderr
    page, text = page_text(tmp_path / "run.html")
    sizes = page.pngs()
    # exiting temperature and COP, wall heat, monthly, yearly range, the wall series in place of the
    # probes; no field maps (no dumps)
    assert len(sizes) == 5 and all(w > 500 and h > 300 for w, h in sizes)
    v = read_values(year_and_a_bit)
    pipe = case_pipe(v)
    for words in ("Borehole and pipe", "Ground", "Building loads", "Case check", "Summary by year", "Year 2",
                  "heat extracted from the ground (kWh)", "Mean fluid, grout, borehole wall and near-earth temperatures",
                  # the heat pump at a stated operating point, not its curves' constant terms
                  "Heat pump (its curves at the rated operating point)",
                  "fluid entering at the undisturbed ground temperature 12 C", "cooling, indoor wet bulb 19 C",
                  f"borehole resistance R_b {pipe.r_b:.4f} m K/W", "length of the run 9600 steps, 1.1 years",
                  "arithmetic (--precision) single (the default)",
                  "no run_options.txt in the folder: the defaults above are assumed"):
        assert words in text, words
    # the fluid goes below freezing: without borehole.txt it is the records' fluid, taken as water
    exiting = raw_column(year_and_a_bit / results.EXIT_FILE)
    entering = raw_column(year_and_a_bit / results.WALL_FILE, 1, skip=2)
    low = int(np.argmin(entering))
    assert f"Lowest fluid temperatures of the run: exiting {exiting.min():.2f} C" in text
    assert f"entering {entering.min():.2f} C (year {low // 8760 + 1}, hour {low % 8760 + 1})" in text
    assert (f"freezing: the lowest entering fluid temperature {entering.min():.4g} C is below the freezing point "
            f"0.0 C of the records' fluid, taken as water") in text
    assert "No warnings." not in text


def test_report_of_a_response_test_holds_its_analysis(response_test, tmp_path):
    done = post("report", response_test, "--out", tmp_path / "trt.html")
    assert done.returncode == 0, done.stderr
    page, text = page_text(tmp_path / "trt.html")
    data, borehole = trt.read_test(response_test)
    for line in trt.summary_lines(trt.analyse(data, borehole)):
        assert " ".join(line.split()) in text
    # the entering and exiting temperatures, the wall heat, the probes, and the test's figure
    assert len(page.pngs()) == 4 and "Thermal response test" in text


def keep_bytes(paths):
    return {p: hashlib.sha256(p.read_bytes()).hexdigest() for p in paths}


def test_no_output_replaces_a_file_the_command_reads(year_and_a_bit, tmp_path):
    run = tmp_path / "run"
    shutil.copytree(year_and_a_bit, run)
    measured = measured_test(tmp_path / "measured", GOOD_ROWS)
    (run / "links").mkdir()
    (run / "links" / "exit_temp_cop.png").symlink_to(run / results.PARAMETER_FILE)
    before = keep_bytes([p for p in run.iterdir() if p.is_file()] + [measured / trt.MEASURED_FILE])
    cases = [("csv", run, "--out", run / results.EXIT_FILE), ("monthly", run, "--out", run / results.PARAMETER_FILE),
             ("report", run, "--out", run / results.COP_FILE),
             ("csv", run, "--out", run / ".." / "run" / results.WALL_FILE),  # another spelling of its path
             ("plot", run, "--out", run / "links"),  # a figure's name linked to an input
             ("trt", measured, "--out", measured / "plots", *BOREHOLE)]
    (measured / "plots").mkdir()
    (measured / "plots" / trt.FIT_FILE).symlink_to(measured / trt.MEASURED_FILE)
    for command, folder, _, target, *more in cases:
        done = post(command, folder, "--out", target, *more)
        assert done.returncode == 2, (command, target, done.stderr)
        assert done.stderr.count("\n") == 1 and "the output would replace a file this command reads" in done.stderr
    assert keep_bytes(before) == before
    # a measured test's analysis goes beside its data under names of its own
    done = post("trt", measured, "--out", measured, *BOREHOLE)
    assert done.returncode == 0, done.stderr
    assert keep_bytes([measured / trt.MEASURED_FILE]) == {measured / trt.MEASURED_FILE: before[measured / trt.MEASURED_FILE]}
    assert (measured / trt.FIT_FILE).read_text().startswith("start_h,end_h,samples,")


def test_a_cut_parameter_file_is_refused_by_every_command(response_test, tmp_path):
    run = tmp_path / "run"
    shutil.copytree(response_test, run)
    path = run / results.PARAMETER_FILE
    path.write_bytes(b"".join(path.read_bytes().splitlines(keepends=True)[:44]))
    for command in ("csv", "monthly", "plot", "trt", "report"):
        done = post(command, run, "--out", tmp_path / command)
        assert done.returncode == 1 and done.stderr.count("\n") == 1, (command, done.stderr)
        assert f"{path}: holds 44 values, fewer than the 96 records" in done.stderr, (command, done.stderr)


def test_a_folder_that_is_no_run_is_said_so(tmp_path):
    case = tmp_path / "case"
    shutil.copytree(ROOT / "examples" / "borehole_100m", case)
    for command in ("report", "csv", "plot"):
        done = post(command, case)
        assert done.returncode == 1 and "not a run folder: it holds a case's inputs (input_gshe.txt) but no results" \
            in done.stderr, done.stderr
    done = post("report", case, "--dpi", "100000")
    assert done.returncode == 2 and done.stderr.count("\n") == 1 and "give 20 to 600 dots per inch" in done.stderr


SIZE_LIMITS = (-3.0, 40.0)
COARSE = {7: "16", 8: "6", 9: "6", 10: "1", 11: "1", 12: "8"}  # the bundled case on 6 x 16 volumes: 0.1 s a year


def sweep(*args) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(TOOLS / "gshe_sweep.py"), *map(str, args)], capture_output=True,
                          text=True, timeout=300)


@pytest.fixture(scope="module")
def sized(tmp_path_factory) -> Path:
    """A sizing of the coarse bundled case's length over one year to 2 m: its heating season holds it at the
    lower limit."""
    from run_support import EXAMPLE, binary, set_records

    base = tmp_path_factory.mktemp("sizing") / "base"
    shutil.copytree(EXAMPLE, base)
    set_records(base / results.PARAMETER_FILE, COARSE)
    out = base.parent / "sized"
    done = sweep("size", base, out, "--years", 1, "--limits", ",".join(map(str, SIZE_LIMITS)), "--range", "40,200",
                 "--resolution", 2, "--jobs", 3, "--gshe", binary().resolve())
    assert done.returncode == 0, done.stdout + done.stderr
    return out


def test_report_of_a_sizing_gives_its_answer_in_words(sized, tmp_path):
    done = post("report", sized, "--out", tmp_path / "size.html")
    assert done.returncode == 0, done.stderr
    page, text = page_text(tmp_path / "size.html")
    assert len(page.pngs()) == 1 + 4  # the search; the answer's run of a year: exit and COP, wall heat, monthly, probes
    folder = next(line.split(":", 1)[1].strip() for line in (sized / "size_answer.txt").read_text().splitlines()
                  if line.startswith("answer folder:"))
    with open(sized / "results.csv", newline="") as f:
        rows = {r["name"]: r for r in csv.DictReader(f)}
    answer = rows[folder]
    length = float(answer["z_length"])
    # the nearest length that fails, 2 m shorter, is held by the lowest exiting temperature below its limit
    fails = next(r for r in rows.values() if float(r["z_length"]) == length - 2)
    assert fails["pass"] == "no" and float(fails["margin_low_K"]) < 0
    below = SIZE_LIMITS[0] - float(fails["exit_min_all"])
    hour = int(fails["exit_min_all_step"])
    box = text[text.index("Answer of the sizing"):text.index("The search: the lowest")]
    assert (f"Pipe length (borehole depth) [z_length]: {length:g} m ({length - 2:g} m fails: lowest exiting fluid "
            f"{float(fails['exit_min_all']):.3f} C in year 1, hour {hour}, {below:.3f} K below the lower limit -3 C)"
            in box), box
    assert "Exiting fluid held within -3 to 40 C over 1 year (8760 steps)" in box
    assert str(sized.parent) not in box and "/" not in box.replace("W/(m K)", "")  # no paths in the box
    assert f"The answer's run: {folder}" in text

    # an answer's run that is gone, an answer file cut short: the page and the command say so
    gone = tmp_path / "gone"
    shutil.copytree(sized, gone)
    shutil.rmtree(gone / folder)
    cut = tmp_path / "cut"
    shutil.copytree(sized, cut)
    answer_file = cut / "size_answer.txt"
    answer_file.write_text("".join(answer_file.read_text().splitlines(keepends=True)[:2]))
    for damaged, words in ((gone, f"the answer's run folder {gone / folder} is gone"),
                           (cut, f"{answer_file} is cut short: it lacks its last lines")):
        done = post("report", damaged)
        assert done.returncode == 1 and words in done.stderr, done.stderr
        _, text = page_text(damaged / "report.html")
        assert words in text


def test_report_of_a_study_puts_its_table_in_words(sized, tmp_path):
    study = tmp_path / "study"
    shutil.copytree(sized, study)
    for name in ("size_answer.txt", "results_size_z_length.png"):  # the same folders as a study
        (study / name).unlink()
    done = sweep("gather", study, "--x", "z_length", "--y", "exit_min_all", "--limits", "-3,40")
    assert done.returncode == 0, done.stderr
    done = post("report", study)
    assert done.returncode == 0, done.stderr
    page, text = page_text(study / "report.html")
    for words in ("What the runs show", "lowest exiting fluid temperature, all years (C)",
                  "margin above the lower limit (K)", "heat extracted from the ground (kWh)", "Case check of the runs",
                  "lowest exiting fluid temperature, all years against pipe length (borehole depth)"):
        assert words in text, words
    with open(study / "results.csv", newline="") as f:
        first = next(csv.DictReader(f))
    assert first["exit_min_all"] not in text and f"{float(first['exit_min_all']):.2f}" in text  # rounded
    assert len(page.pngs()) == 1

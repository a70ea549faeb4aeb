"""What a design report is made of: the wall series, the monthly table, the
thermal-response-test analysis and the report page, on run folders the
program writes during the test."""

from __future__ import annotations

import base64
import datetime
import math
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from run_support import ROOT, TOOLS, make_run

from gshe import monthly, results, trt  # noqa: E402
from gshe.case.model import read_values  # noqa: E402

POST = TOOLS / "gshe_post.py"


def post(*args, cwd=None) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(POST), *map(str, args)], capture_output=True, text=True, cwd=cwd)


@pytest.fixture(scope="module")
def year_and_a_bit(tmp_path_factory) -> Path:
    """Hourly steps of the bundled case into the second year's February, with the wall series."""
    return make_run(tmp_path_factory.mktemp("monthly") / "run", {2: "9600"}, options=("--wall-series", "--dumps", "none"))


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
    # the months add up to the years of the yearly summary
    for y in results.summarize(results.read_series(run)):
        assert sum(r.extracted_kwh for r in rows if r.year == y.year) == pytest.approx(y.ground_to_fluid_kwh)

    done = post("monthly", run, "--out", tmp_path / "m.csv")
    assert done.returncode == 0, done.stderr
    lines = (tmp_path / "m.csv").read_text().splitlines()
    assert lines[0].startswith("year,month,steps,entering_min_C,") and len(lines) == 1 + len(rows)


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


def test_line_source_recovers_the_ground_of_a_synthetic_test(response_test):
    data, borehole = trt.read_test(response_test)
    a = trt.analyse(data, borehole)
    assert a.fit.start == trt.DEFAULT_START_HOURS and a.fit.end == 72
    # The borehole's own heat capacity steepens the early rise and the hourly
    # implicit steps lag it by about half a step: both make k low, and less
    # so the later the window starts; the line source's own bound (k high by
    # at most exp(r_b^2 / 4 alpha t1), 2 % here) does not show.
    k = 2.0
    later = [f.conductivity for f in a.sensitivity[:5]]  # the same end, later starts
    assert later == sorted(later)
    assert 0.93 * k < a.fit.conductivity < k and 0.96 * k < later[-1] < k
    # R_b of a single pipe: the conduction of tube and grout, plus the fluid's
    # film by Dittus-Boelter; the fit's low k moves R_b too (the intercept's
    # ln term over 4 pi k is about 0.044 m K/W here: 6 % of it is 0.003)
    r_i, r_o, r_b = 0.01366, 0.01366 + 0.00304, borehole.radius
    conduction = math.log(r_o / r_i) / (2 * math.pi * 0.4) + math.log(r_b / r_o) / (2 * math.pi * 1.5)
    reynolds, prandtl = 999.1 * 0.8 * 2 * r_i / 0.001138, 4186.0 * 0.001138 / 0.589
    film = 1 / (math.pi * 0.589 * 0.023 * reynolds ** 0.8 * prandtl ** 0.4)  # 1 / (2 pi r_i h), h = Nu k / (2 r_i)
    assert a.fit.resistance == pytest.approx(conduction + film, abs=0.008)


def test_sandbox_test_gives_the_published_ground(tmp_path):
    done = post("trt", ROOT / "data" / "beier2011_sandbox", "--out", tmp_path)
    assert done.returncode == 0, done.stderr
    data, borehole = trt.read_test(ROOT / "data" / "beier2011_sandbox")
    a = trt.analyse(data, borehole)
    assert a.fit.conductivity == pytest.approx(2.88, rel=0.05)
    assert a.fit.resistance == pytest.approx(0.165, rel=0.06)
    assert (tmp_path / "trt.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert "k = 2.9" in done.stdout and "beside: k 2.88, R_b 0.165" in done.stdout


def test_a_test_that_cannot_be_analysed_is_refused(year_and_a_bit, response_test, tmp_path):
    measured = tmp_path / "measured"
    measured.mkdir()
    (measured / "trt.csv").write_text("hours,heat_rate_W,entering_C,exiting_C\n" +
                                      "".join(f"{h},1000,{20 + math.log(h)},{19 + math.log(h)}\n" for h in range(1, 60)))
    heat_pump = tmp_path / "heat_pump"
    make_run(heat_pump, {2: "48"}, options=("--dumps", "none"))
    cases = [((measured,), "give --length, --radius, --undisturbed, --heat-capacity"),
             ((heat_pump,), "records no entering fluid temperature"),
             ((response_test, "--window", "70.5,71.8"), "holds 1 samples: at least 3")]
    for args, words in cases:
        done = post("trt", *args, "--out", tmp_path / "out")
        assert done.returncode == 2 and words in done.stderr, (args, done.stderr)
    done = post("trt", measured, "--length", 50, "--radius", 0.06, "--undisturbed", 10, "--heat-capacity", 2e6,
                "--out", tmp_path / "out")
    assert done.returncode == 0, done.stderr
    # slope 1 K per ln t at 20 W/m: k = 20 / (4 pi)
    assert f"k = {20 / (4 * math.pi):.3f} W/(m K)" in done.stdout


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


def test_report_of_a_run_and_of_a_sizing_is_one_self_contained_page(year_and_a_bit, tmp_path):
    done = post("report", year_and_a_bit, "--out", tmp_path / "run.html")
    assert done.returncode == 0, done.stderr
    page = PageChecker((tmp_path / "run.html").read_text())
    assert page.faults == []
    sizes = page.pngs()
    # exiting temperature and COP, wall heat, monthly, yearly range, the wall series in place of the
    # probes; no field maps (no dumps)
    assert len(sizes) == 5 and all(w > 500 and h > 300 for w, h in sizes)
    text = " ".join(page.text)
    for words in ("Borehole and pipe", "Ground", "Heat pump", "Building loads", "Case check", "Summary by year",
                  "Year 2", "heat extracted from the ground (kWh)",
                  "Mean fluid, grout, borehole wall and near-earth temperatures"):
        assert words in text, words

    # a sizing folder: its answer, the figure of the search and the page of the answer's run
    sizing = tmp_path / "sizing"
    shutil.copytree(year_and_a_bit, sizing / "z_length_100")
    (sizing / "size_answer.txt").write_text("z_length = 100 m: the smallest value ...\nanswer: z_length = 100\n"
                                            "answer folder: z_length_100\n")
    from gshe.study.sizing import SIZE_FIGURE
    (sizing / SIZE_FIGURE.format("z_length")).write_bytes(base64.b64decode(page.images[0].partition(",")[2]))
    done = post("report", sizing)
    assert done.returncode == 0, done.stderr
    page = PageChecker((sizing / "report.html").read_text())
    assert page.faults == [] and len(page.pngs()) == 1 + 5
    text = " ".join(page.text)
    assert "answer: z_length = 100" in text and "The answer's run: z_length_100" in text
    assert "answer folder" not in text

"""The line-source analysis of a thermal response test: a synthetic run against the radial model of its
borehole, the sandbox test against its published values, the refusals of data and command lines, and the
report of a response-test run."""

from __future__ import annotations

import math
from pathlib import Path

import numpy as np
import pytest

from post_support import BOREHOLE, GOOD_ROWS, here, measured_test, page_text, post
from run_support import ROOT, make_run

from gshe import reference, results, trt  # noqa: E402
from gshe.case.design import case_pipe  # noqa: E402
from gshe.case.model import read_values  # noqa: E402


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
    done = here("trt", tmp_path / "test", *BOREHOLE, "--out", tmp_path / "out")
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
        done = here("trt", *args, "--out", tmp_path / "out")
        assert done.returncode == 2 and words in done.stderr, (args, done.stderr)
        assert len(done.stderr.strip().splitlines()) == 1, done.stderr  # one line, no usage
    done = here("trt", measured, *BOREHOLE, "--out", tmp_path / "out")
    assert done.returncode == 0, done.stderr
    # slope 1 K per ln t at 20 W/m: k = 20 / (4 pi)
    assert f"k = {20 / (4 * math.pi):.3f} W/(m K)" in done.stdout

    # a window beyond the test is fitted over the hours the test has, and says so
    done = here("trt", response_test, "--window", "10,1000", "--out", tmp_path / "beyond")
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


def test_report_of_a_response_test_holds_its_analysis(response_test, tmp_path):
    done = here("report", response_test, "--out", tmp_path / "trt.html")
    assert done.returncode == 0, done.stderr
    page, text = page_text(tmp_path / "trt.html")
    data, borehole = trt.read_test(response_test)
    for line in trt.summary_lines(trt.analyse(data, borehole)):
        assert " ".join(line.split()) in text
    # the entering and exiting temperatures, the wall heat, the probes, and the test's figure
    assert len(page.pngs()) == 4 and "Thermal response test" in text

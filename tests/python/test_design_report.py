"""What a design report is made of: the wall series, the monthly table and the
report pages of a run, a sizing and a study, on run folders the program writes
during the test; and that no command writes over what it reads."""

from __future__ import annotations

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

from post_support import BOREHOLE, GOOD_ROWS, here, measured_test, page_text, post
from run_support import ROOT, TOOLS, make_run

from gshe import monthly, results, trt  # noqa: E402
from gshe.case.design import case_pipe  # noqa: E402
from gshe.case.model import read_values  # noqa: E402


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
        done = here(command, folder, "--out", target, *more)
        assert done.returncode == 2, (command, target, done.stderr)
        assert done.stderr.count("\n") == 1 and "the output would replace a file this command reads" in done.stderr
    assert keep_bytes(before) == before
    # a measured test's analysis goes beside its data under names of its own
    done = here("trt", measured, "--out", measured, *BOREHOLE)
    assert done.returncode == 0, done.stderr
    assert keep_bytes([measured / trt.MEASURED_FILE]) == {measured / trt.MEASURED_FILE: before[measured / trt.MEASURED_FILE]}
    assert (measured / trt.FIT_FILE).read_text().startswith("start_h,end_h,samples,")


def test_a_cut_parameter_file_is_refused_by_every_command(year_and_a_bit, tmp_path):
    run = tmp_path / "run"
    shutil.copytree(year_and_a_bit, run)
    path = run / results.PARAMETER_FILE
    path.write_bytes(b"".join(path.read_bytes().splitlines(keepends=True)[:44]))
    for command in ("csv", "monthly", "plot", "trt", "report"):
        done = here(command, run, "--out", tmp_path / command)
        assert done.returncode == 1 and done.stderr.count("\n") == 1, (command, done.stderr)
        assert f"{path}: holds 44 values, fewer than the 96 records" in done.stderr, (command, done.stderr)


def test_a_folder_that_is_no_run_is_said_so(tmp_path):
    case = tmp_path / "case"
    shutil.copytree(ROOT / "examples" / "borehole_100m", case)
    for command in ("report", "csv", "plot"):
        done = here(command, case)
        assert done.returncode == 1 and "not a run folder: it holds a case's inputs (input_gshe.txt) but no results" \
            in done.stderr, done.stderr
    done = here("report", case, "--dpi", "100000")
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
        done = here("report", damaged)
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

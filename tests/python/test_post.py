"""The result-file readers and the post-processing tool, on run folders the
program writes during the test."""

from __future__ import annotations

import csv
import io
import math
import os
import re
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from run_support import TOOLS, binary, make_run, run_cut_short, set_records

from gshe import post, results  # noqa: E402

POST = TOOLS / "gshe_post.py"


@pytest.fixture(scope="module")
def short_run(tmp_path_factory) -> Path:
    """48 hourly steps of the bundled case: heating starts in step 8."""
    return make_run(tmp_path_factory.mktemp("post") / "short", {2: "48"})


@pytest.fixture(scope="module")
def long_run(tmp_path_factory) -> Path:
    """Daily steps over two years and 70 days; daily loads are sums of hours,
    so the hourly loads are scaled to keep them those of a building."""
    return make_run(tmp_path_factory.mktemp("post") / "long", {1: "86400.0", 2: "800"}, 1 / 24)


def plain_column(path: Path) -> list[float]:
    """The first blank-separated number of every record, read without the tool."""
    return [float(line.split()[0]) for line in path.read_text().splitlines()]


def test_series_read_back_what_the_program_wrote(short_run):
    series = results.read_series(short_run)
    assert list(series.step) == list(range(1, 49))
    assert series.time[-1] == 48.0
    for values, name in ((series.exit_temp, results.EXIT_FILE), (series.cop, results.COP_FILE),
                         (series.wall_heat, results.ENERGY_FILE)):
        assert list(values) == plain_column(short_run / name)
    # The mode follows the sign of the hour's load; the heat pump records COP
    # 30 exactly for the steps without load, a real COP for the others.
    loads = [float(line.split()[0]) for line in (short_run / results.LOAD_FILE).read_text().splitlines()[:48]]
    assert list(series.mode) == [1 if x > 0 else 2 if x < 0 else 0 for x in loads]
    assert 0 < sum(series.mode == 0) < 48 and sum(series.mode == 1) > 0
    idle = series.mode == 0
    assert all(series.cop[idle] == results.COP_NO_LOAD) and all((series.cop[~idle] > 1) & (series.cop[~idle] < 10))

    # The probe histories are the field at the probe nodes: check them against
    # the dumps, which the program writes with two decimals.
    probes = series.probes
    assert probes.temps.shape == (49, 9) and list(probes.time) == list(range(49))
    dumps = results.nearest_dumps(short_run / results.CONTOUR_FILE, series.inputs, [0, 20, 48], len(series.step))
    assert [d.time for d in dumps] == [0, 20, 48]
    for dump in dumps:
        assert dump.temp.shape == (series.inputs.nr, series.inputs.nz)
        i = [int(np.argmin(abs(dump.z - z))) for z in probes.axial]
        j = [int(np.argmin(abs(dump.r - r))) for r in probes.radial]
        at_probes = [dump.temp[jj, ii] for ii in i for jj in j]
        assert np.allclose(at_probes, probes.temps[int(dump.time)], atol=0.0051)
    # The initial field is the undisturbed ground; the grid runs from the
    # centreline to the far field, from the inlet to the outlet.
    assert np.all(dumps[0].temp == 12.0)
    assert dumps[0].r[0] == 0 and dumps[0].r[-1] == pytest.approx(series.inputs.radii["earth"], abs=1e-4)
    assert dumps[0].z[0] == 0 and dumps[0].z[-1] == pytest.approx(series.inputs.z_length, abs=1e-3)

    # The yearly summary against a hand sum of the files.
    year = results.summarize(series)
    assert len(year) == 1
    assert year[0].exit_min == min(plain_column(short_run / results.EXIT_FILE))
    cops = plain_column(short_run / results.COP_FILE)
    assert year[0].cop_heating == pytest.approx(np.mean([c for c, x in zip(cops, loads) if x > 0]))
    assert year[0].wall_energy_kwh == pytest.approx(sum(plain_column(short_run / results.ENERGY_FILE)) / 1000)


def test_years_and_steps_of_a_long_run(long_run):
    series = results.read_series(long_run)
    assert series.inputs.steps_per_year == 365
    years = results.summarize(series)
    assert [(y.year, y.steps) for y in years] == [(1, 365), (2, 365), (3, 70)]
    # Every day has its dump, each at the end of its step.
    schedule = results.read_dump_schedule(long_run / results.CONTOUR_FILE, series.inputs, len(series.step))
    assert list(schedule.steps) == list(range(801)) and list(schedule.times) == [24 * k for k in range(801)]
    dump = results.nearest_dumps(long_run / results.CONTOUR_FILE, series.inputs, [1e9, 35], len(series.step))
    assert [d.time for d in dump] == [19200, 24]


def test_csv_round_trips_the_values(short_run, tmp_path):
    target = tmp_path / "series.csv"
    done = subprocess.run([sys.executable, str(POST), "csv", str(short_run), "--out", str(target)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    series = results.read_series(short_run)
    with open(target, newline="") as f:
        rows = list(csv.reader(f))
    header, body = rows[0], rows[1:]
    assert header[:7] == ["step", "time_h", "load_W", "mode", "exiting_fluid_temp_C", "cop", "wall_heat_rate_W"]
    assert header[7] == "probe_z5.000_r0.000_C" and len(header) == 16
    assert len(body) == 48
    column = {name: [row[k] for row in body] for k, name in enumerate(header)}
    assert [float(x) for x in column["exiting_fluid_temp_C"]] == list(series.exit_temp)
    assert [float(x) for x in column["wall_heat_rate_W"]] == list(series.wall_heat)
    assert [float(x) for x in column["cop"]] == list(series.cop)
    assert column["mode"] == [results.MODES[m] for m in series.mode]
    probes = np.array([[float(x) for x in row[7:]] for row in body])
    assert np.array_equal(probes, series.probes.temps[1:])
    # The probe cells hold the very digits of the probe file.
    third = (short_run / results.LINE_PLOT_FILE).read_text().splitlines()[4 + 3].split()
    assert [float(x) for x in third] == [float(column["time_h"][2])] + list(probes[2])


def test_figures_are_written(short_run, long_run, tmp_path):
    for run, expected in ((short_run, 4), (long_run, 6)):  # the monthly figure needs two months
        out = tmp_path / run.name
        done = subprocess.run([sys.executable, str(POST), "plot", str(run), "--out", str(out), "--times", "0,24"],
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        pngs = sorted(out.glob("*.png"))
        assert len(pngs) == expected, (pngs, done.stderr)
        for png in pngs:
            assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and png.stat().st_size > 10_000
    assert (tmp_path / "long" / "yearly_exit_range.png").exists() and (tmp_path / "long" / "monthly.png").exists()


def _cut_tail(data: bytes) -> bytes:
    return data[:-5]


def _drop_last_record(data: bytes) -> bytes:
    return data[: data.rstrip(b"\r\n").rfind(b"\r\n") + 2]


def _lf_only(data: bytes) -> bytes:
    return data.replace(b"\r\n", b"\n", 1)


def _stray_character(data: bytes) -> bytes:
    # one digit of a temperature row in the middle of the file
    lines = data.split(b"\r\n")
    k = len(lines) // 2
    while len(lines[k]) < 100:
        k += 1
    lines[k] = lines[k][:40] + b"x" + lines[k][41:]
    return b"\r\n".join(lines)


def _short_row(data: bytes) -> bytes:
    lines = data.split(b"\r\n")
    lines[7] = lines[7][:-9]
    return b"\r\n".join(lines)


def _lines(path: Path) -> int:
    return path.read_bytes().count(b"\n")


@pytest.mark.parametrize(
    "name, damage, line, words",
    [
        # (file, damage, line named: a function of the damaged file or None, words of the message)
        (results.EXIT_FILE, _cut_tail, lambda p: _lines(p) + 1, "ends inside this record"),
        (results.COP_FILE, _lf_only, lambda p: 1, "LF without CR"),
        (results.ENERGY_FILE, _drop_last_record, None, "disagree on the number of steps"),
        (results.LINE_PLOT_FILE, _short_row, lambda p: 8, "not 104"),
        (results.CONTOUR_FILE, _drop_last_record, _lines, "ends inside a dump"),
        (results.CONTOUR_FILE, _stray_character, None, "is not an F9.2 field"),
        (results.CONTOUR_FILE, _short_row, lambda p: 8, "temperature row of"),
    ],
    ids=["cut-mid-record", "lf-line-end", "missing-step", "short-probe-record", "cut-dump", "stray-character",
         "short-dump-row"],
)
def test_malformed_files_are_refused_naming_file_and_line(short_run, tmp_path, name, damage, line, words):
    run = tmp_path / "run"
    shutil.copytree(short_run, run)
    target = run / name
    target.write_bytes(damage(target.read_bytes()))
    # --times 48 makes the tool read every dump of the file
    done = subprocess.run([sys.executable, str(POST), "plot", str(run), "--out", str(tmp_path / "plots"),
                           "--times", "48"], capture_output=True, text=True)
    assert done.returncode == 1
    message = done.stderr.strip()
    assert message.startswith("gshe_post: ") and words in message, message
    if name != results.ENERGY_FILE:
        assert str(target) in message
    if callable(line):
        assert f"line {line(target)}:" in message, message
    assert not list((tmp_path / "plots").glob("*.png"))


def test_incomplete_run_is_refused_unless_asked(short_run, tmp_path):
    """A run that did not end normally lacks the run-time record: the tool
    refuses it, or with --incomplete reads the steps it holds and says so."""
    run = tmp_path / "run"
    shutil.copytree(short_run, run)
    run_cut_short(run)  # the per-step files are whole, the dump file is cut
    for command in ("plot", "csv"):
        done = subprocess.run([sys.executable, str(POST), command, str(run), "--out", str(tmp_path / command)],
                              capture_output=True, text=True)
        assert done.returncode == 1, command
        assert done.stderr.startswith(f"gshe_post: {run / results.POSITIONS_FILE}: ") and \
            "did not end normally" in done.stderr, done.stderr
        assert not (tmp_path / command).exists()
    with pytest.raises(results.IncompleteRunError):
        results.read_series(run)
    done = subprocess.run([sys.executable, str(POST), "csv", str(run), "--out", "-", "--incomplete"],
                          capture_output=True, text=True)
    assert done.returncode == 0 and "did not end normally" in done.stderr, done.stderr
    assert done.stdout == subprocess.run([sys.executable, str(POST), "csv", str(short_run), "--out", "-"],
                                         capture_output=True, text=True).stdout


def test_stray_character_is_located(short_run, tmp_path):
    path = tmp_path / results.CONTOUR_FILE
    data = (short_run / results.CONTOUR_FILE).read_bytes()
    path.write_bytes(_stray_character(data))
    bad = next(k for k, text in enumerate(path.read_bytes().split(b"\r\n"), start=1) if b"x" in text)
    inputs = results.read_run_inputs(short_run)
    with pytest.raises(results.ResultFileError) as caught:
        for _ in results.scan_dumps(path, (inputs.nz, inputs.nr), lambda t: False):
            pass
    assert caught.value.line == bad


def test_input_reading_rule():
    cases = [  # (item, real, why)
        ("12", 12.0, "whole number"), ("1.25E1", 12.5, "exponent"), ("1.25D1", 12.5, "D exponent"),
        ("1.25+1", 12.5, "exponent without its letter"), ("3*2.5", 2.5, "repeat count"), (".5", 0.5, "no digit before"),
        ("-INF", -math.inf, "infinity"), ("abc", None, "not a number"), ("", None, "empty"), ("3*", None, "repeat alone"),
    ]
    for item, expected, why in cases:
        assert results.parse_real(item) == expected, why


def test_value_lines_follow_the_reading_rule(tmp_path):
    path = tmp_path / "f.txt"
    path.write_bytes(b"\r\n  \t\r\n  3600.0   dt: step\r\n\t48,rest\n7/8\nlast")
    lines = results.value_lines(path)
    assert [(v.number, v.item) for v in lines] == [(3, "3600.0"), (4, "48"), (5, "7"), (6, "last")]
    assert [v.ending for v in lines] == [b"\r\n", b"\n", b"\n", b""]


def test_too_wide_fields_read_as_gaps_and_the_rest_unchanged(short_run, tmp_path):
    """A field of asterisks sends the reader down its record-by-record path,
    which must read every other value exactly as the whole-file path does."""
    plain = results.read_series(short_run)
    run = tmp_path / "run"
    shutil.copytree(short_run, run)
    for name, column, width in ((results.COP_FILE, 1, 20), (results.LINE_PLOT_FILE, 14, 10)):
        lines = (run / name).read_bytes().split(b"\r\n")
        k = 10
        lines[k] = lines[k][:column] + b"*" * width + lines[k][column + width:]
        (run / name).write_bytes(b"\r\n".join(lines))
    wide = results.read_series(run)
    assert wide.counts.too_wide == 2
    assert math.isnan(wide.cop[10]) and np.array_equal(np.delete(wide.cop, 10), np.delete(plain.cop, 10))
    assert math.isnan(wide.probes.temps[6, 0])
    assert np.array_equal(np.delete(wide.probes.temps.ravel(), 54), np.delete(plain.probes.temps.ravel(), 54))
    assert np.array_equal(wide.probes.time, plain.probes.time)

    # Asterisks in a dump that no figure asked for: that dump is parsed too,
    # position row included, and the dump that was asked for is unchanged.
    contour = run / results.CONTOUR_FILE
    lines = contour.read_bytes().split(b"\r\n")
    lines[4] = lines[4][:9] + b"*" * 9 + lines[4][18:]  # first temperature of the time-0 dump's outer row
    contour.write_bytes(b"\r\n".join(lines))
    counts = results.Counts()
    wanted = results.nearest_dumps(contour, plain.inputs, [48], 48, counts)[0]
    expected = results.nearest_dumps(short_run / results.CONTOUR_FILE, plain.inputs, [48], 48)[0]
    assert counts.too_wide == 1
    assert np.array_equal(wanted.temp, expected.temp) and np.array_equal(wanted.z, expected.z)


# (file, second record, value read or None when refused, why)
RECORDS = [
    (results.EXIT_FILE, b" " + b"12.000111580".rjust(20), 12.00011158, "F20.9 as written"),
    (results.EXIT_FILE, b" " + b"NaN".rjust(20), math.nan, "NaN right-aligned in the field"),
    (results.EXIT_FILE, b" " + b"12.00011158 ".rjust(20), None, "eight decimals and a blank"),
    (results.EXIT_FILE, b" " + b".500000000".rjust(20), None, "no digit before the point"),
    (results.EXIT_FILE, b" " + b"-.500000000".rjust(20), None, "no digit before the point, negative"),
    (results.ENERGY_FILE, b"   0.0000000", 0.0, "fixed form, zero"),
    (results.ENERGY_FILE, b" -12.5000000", -12.5, "fixed form filling its eleven columns"),
    (results.ENERGY_FILE, b"  -1.2345000E+03", -1234.5, "exponent form, negative"),
    (results.ENERGY_FILE, b" -Infinity", -math.inf, "an infinity after the blank"),
    (results.ENERGY_FILE, b"  1.5", None, "one decimal"),
    (results.ENERGY_FILE, b"    0.0000000", None, "wider than the eleven columns"),
    (results.ENERGY_FILE, b"  1.2345000E+03", None, "exponent form in fourteen columns"),
    (results.ENERGY_FILE, b" nan", None, "not the program's spelling"),
]


@pytest.mark.parametrize("name, record, value, why", RECORDS, ids=[c[3] for c in RECORDS])
def test_per_step_records_are_read_only_in_the_program_layouts(tmp_path, name, record, value, why):
    first = b"         12.000000000" if name == results.EXIT_FILE else b"   0.5000000"
    path = tmp_path / name
    path.write_bytes(first + b"\r\n" + record + b"\r\n")
    if value is None:
        with pytest.raises(results.ResultFileError) as caught:
            results.read_step_values(path)
        assert caught.value.line == 2, why
    else:
        got = results.read_step_values(path)
        assert len(got) == 2 and (got[1] == value or math.isnan(value) and math.isnan(got[1])), why


def _dump_blocks(data: bytes, nr: int) -> list[bytes]:
    """The dumps of a dump file, each its records with their line ends."""
    lines = data.split(b"\r\n")[:-1]
    per_dump = 4 + nr
    return [b"".join(line + b"\r\n" for line in lines[k:k + per_dump]) for k in range(0, len(lines), per_dump)]


def _time_replaced(old: bytes, new: bytes):
    return lambda blocks: [b.replace(b" Time =    %s  hours" % old, b" Time =    %s  hours" % new, 1)
                           for b in blocks]


# Schedules other than every step: the file alone tells which steps have a dump.
# (name, steps of the dumps kept out of a run that dumped all 48)
SCHEDULES = [
    ("every-second-step-to-4h", [0, 2, 4]),
    ("chosen-hours", [0, 1, 5, 20, 47]),
    ("initial-field-only", [0]),
    ("none", []),
]


@pytest.mark.parametrize("steps", [c[1] for c in SCHEDULES], ids=[c[0] for c in SCHEDULES])
def test_the_dump_schedule_is_the_one_the_file_holds(short_run, tmp_path, steps):
    inputs = results.read_run_inputs(short_run)
    whole = short_run / results.CONTOUR_FILE
    blocks = _dump_blocks(whole.read_bytes(), inputs.nr)
    assert len(blocks) == 49
    path = tmp_path / results.CONTOUR_FILE
    path.write_bytes(b"".join(blocks[k] for k in steps))
    schedule = results.read_dump_schedule(path, inputs, 48)
    assert list(schedule.steps) == steps and list(schedule.times) == [float(k) for k in steps]
    assert schedule.lines == [3 + k * (4 + inputs.nr) for k in range(len(steps))]
    if not steps:
        with pytest.raises(results.ResultFileError, match="holds no dump"):
            schedule.nearest(0)
        return
    # the nearest dump to any time, the earlier of two as near; its values are those of the whole file's
    asked = [0, 3, 17.9, 1e6]
    nearest = [min(steps, key=lambda k: (abs(k - t), k)) for t in asked]
    got = results.nearest_dumps(path, inputs, asked, 48)
    full = results.nearest_dumps(whole, inputs, nearest, 48)
    assert [d.time for d in got] == nearest
    for a, b in zip(got, full):
        assert np.array_equal(a.temp, b.temp) and np.array_equal(a.r, b.r) and np.array_equal(a.z, b.z)
        assert a.line == schedule.lines[steps.index(int(a.time))]


def test_plot_draws_the_field_maps_the_schedule_allows(short_run, tmp_path):
    inputs = results.read_run_inputs(short_run)
    blocks = _dump_blocks((short_run / results.CONTOUR_FILE).read_bytes(), inputs.nr)
    for steps, maps, words in (([0, 2, 4], True, "no dump at 24 h; the field map shows the nearest, at 4 h"),
                               ([], False, "holds no field dump: no field maps")):
        run = tmp_path / f"run{len(steps)}"
        shutil.copytree(short_run, run)
        (run / results.CONTOUR_FILE).write_bytes(b"".join(blocks[k] for k in steps))
        done = subprocess.run([sys.executable, str(POST), "plot", str(run), "--times", "0,24"],
                              capture_output=True, text=True)
        assert done.returncode == 0 and words in done.stderr, done.stderr
        assert (run / "plots" / "field_maps.png").exists() == maps
        assert len(list((run / "plots").glob("*.png"))) == 3 + maps


# The program's own schedules (--dumps), 48 hourly steps: (schedule, steps dumped)
PROGRAM_SCHEDULES = [
    ("all", list(range(49))),
    ("every=5", list(range(0, 49, 5))),
    ("hours=3,7.5,20,100", [0, 3, 8, 20]),  # 7.5 h lies in step 8; 100 h is after the run
    ("none", []),
]


@pytest.mark.parametrize("schedule,steps", PROGRAM_SCHEDULES, ids=[c[0] for c in PROGRAM_SCHEDULES])
def test_every_schedule_of_the_program_is_read_back(short_run, tmp_path, schedule, steps):
    run = make_run(tmp_path / "run", {2: "48"}, options=("--dumps", schedule))
    series = results.read_series(run)
    schedule = results.read_dump_schedule(run / results.CONTOUR_FILE, series.inputs, len(series.step))
    assert list(schedule.steps) == steps
    for name in (results.EXIT_FILE, results.COP_FILE, results.ENERGY_FILE, results.LINE_PLOT_FILE):
        assert (run / name).read_bytes() == (short_run / name).read_bytes(), name
    done = subprocess.run([sys.executable, str(POST), "plot", str(run)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert (run / "plots" / "field_maps.png").exists() == bool(steps)
    assert ("holds no field dump: no field maps" in done.stderr) == (not steps), done.stderr
    assert (run / "plots" / "exit_temp_cop.png").exists() and (run / "plots" / "probes.png").exists()


def test_dump_times_are_read_within_the_rounding_of_the_written_time(tmp_path):
    """Steps of 3700 s end at times the program holds in single precision
    (48 steps end at 49.3333321 h, not 49.3333333 h): each still names its step."""
    run = make_run(tmp_path / "run", {1: "3700", 2: "48"})
    series = results.read_series(run)
    schedule = results.read_dump_schedule(run / results.CONTOUR_FILE, series.inputs, len(series.step))
    assert list(schedule.steps) == list(range(49))
    if os.environ.get("GSHE_PRECISION", "single") == "single":
        # the single-precision build rounds the times: the rounding is there to absorb
        assert max(abs(schedule.times - schedule.steps * (3700 / 3600))) > 1e-7


MARK = results.END_OF_RUN_MARK + b" the rest of the program's line\r\n"  # a line of the end-of-run mark


@pytest.mark.parametrize("cut, dumps", [
    # (where the end-of-run mark stands in the file's records: the dump, the record within it; the dumps read)
    ((0, 0), 0),  # the start of the file: nothing written yet
    ((5, 0), 5),  # between two dumps
    ((5, 3), None),  # after the time record of dump 6
    ((5, 9), None),  # among the temperature rows
], ids=["at-the-start", "between-dumps", "after-a-time-record", "among-the-rows"])
def test_the_dumps_end_at_the_end_of_run_mark(short_run, tmp_path, cut, dumps):
    """A killed run that wrote over an earlier dump file leaves the mark after
    its own records and the earlier bytes after it: the dumps end at the mark,
    and one it cuts is cut as at the end of a file."""
    inputs = results.read_run_inputs(short_run)
    blocks = _dump_blocks((short_run / results.CONTOUR_FILE).read_bytes(), inputs.nr)
    dump, record = cut
    head = b"".join(blocks[:dump]) + b"".join(blocks[dump].split(b"\r\n")[k] + b"\r\n" for k in range(record))
    path = tmp_path / results.CONTOUR_FILE
    # what follows the mark: the rest of a record of the earlier file, then whole ones
    path.write_bytes(head + MARK + b"".join(blocks)[len(head) + len(MARK):])
    if dumps is None:
        with pytest.raises(results.ResultFileError, match="ends inside a dump"):
            results.read_dump_schedule(path, inputs, 48)
        return
    schedule = results.read_dump_schedule(path, inputs, 48)
    assert list(schedule.steps) == list(range(dumps))


def test_a_killed_rerun_leaves_no_dump_of_the_earlier_run(tmp_path):
    """The program killed while it writes over a longer earlier run's dump
    file (of a warmer ground): the dumps read are this run's, the first ones
    of the same run in a fresh folder, and the folder is no complete run."""
    steps = 2000  # 27 MB of dumps, written 1 MiB at a time over 0.2 s or so
    fresh = make_run(tmp_path / "fresh", {2: str(steps), 33: "12.0"})
    run = make_run(tmp_path / "run", {2: str(steps + 500), 33: "14.0"})
    set_records(run / results.PARAMETER_FILE, {2: str(steps), 33: "12.0"})
    dump_file = run / results.CONTOUR_FILE
    program = subprocess.Popen([str(binary().resolve())], cwd=run)
    # Killed once the files are emptied (the exiting temperatures after the
    # dump file's mark) and the first dumps have gone over its start.
    while program.poll() is None:
        with open(dump_file, "rb") as f:
            if (run / results.EXIT_FILE).stat().st_size == 0 and f.read(1) == b" ":
                break
    program.kill()
    assert program.wait() == -signal.SIGKILL, "the run ended before it was killed"
    inputs = results.read_run_inputs(run)
    read = []
    try:
        for entry in results.scan_dumps(dump_file, (inputs.nz, inputs.nr)):
            read.append(entry.dump)
    except results.ResultFileError as e:  # the mark cut a dump
        assert "ends inside a dump" in e.message, e
    assert 0 < len(read) < steps
    same_run = results.scan_dumps(fresh / results.CONTOUR_FILE, (inputs.nz, inputs.nr))
    for mine, theirs in zip(read, same_run):
        assert mine.time == theirs.dump.time and np.array_equal(mine.temp, theirs.dump.temp)
    with pytest.raises(results.IncompleteRunError):
        results.check_complete(run)


def test_a_dump_off_the_schedule_is_refused(short_run, tmp_path):
    """Dumps follow time 0 and steps of the run, in order: a file of another
    run, or one with a dump out of place, is refused at that dump."""
    inputs = results.read_run_inputs(short_run)
    per_dump = 4 + inputs.nr
    cases = [  # (damage of the list of dumps, dump named (from 1), words, why)
        (_time_replaced(b"1.0000000", b"1.5000000"), 2, "dump 2 at 1.5 h is not the end of a step", "between steps"),
        (_time_replaced(b"1.0000000", b"1.0000100"), 2, "is not the end of a step", "36 ms after the step"),
        (_time_replaced(b"1.0000000", b"1.0000"), 2, "not a free-format real", "time not as written"),
        (lambda b: b[1:], 1, "the first dump is the initial field, at time 0", "no initial field"),
        (lambda b: b[:2] + [b[3], b[2]] + b[4:], 4, "dump 4 at 2 h does not follow dump 3 at 3 h", "out of order"),
        (lambda b: b[:2] + b[1:], 3, "dump 3 at 1 h does not follow dump 2 at 1 h", "repeated"),
        (_time_replaced(b"4.0000000", b"4.9000000E+01"), 5, "dump 5 at 49 h: step 49, beyond the run's 48 steps",
         "beyond the run"),
    ]
    data = (short_run / results.CONTOUR_FILE).read_bytes()
    path = tmp_path / results.CONTOUR_FILE
    for damage, dump, words, why in cases:
        blocks = damage(_dump_blocks(data, inputs.nr))
        path.write_bytes(b"".join(blocks))
        assert path.read_bytes() != data, why
        with pytest.raises(results.ResultFileError) as caught:
            results.read_dump_schedule(path, inputs, 48)
        assert caught.value.line == (dump - 1) * per_dump + 3 and words in caught.value.message, (why, str(caught.value))


ODD_RUNS = [
    # (records, why)
    ({2: "24", 7: "1500"}, "far field beyond 1000 m: the outer radii are asterisks in the dumps"),
    ({2: "24", 12: "1"}, "one earth volume: the two outer radial probes are one node"),
]


@pytest.mark.parametrize("records, why", ODD_RUNS, ids=["radii-too-wide", "coinciding-probes"])
def test_odd_but_possible_runs_are_drawn_and_written(tmp_path, records, why):
    run = make_run(tmp_path / "run", records)
    done = subprocess.run([sys.executable, str(POST), "plot", str(run)], capture_output=True, text=True)
    assert done.returncode == 0, (why, done.stderr)
    assert len(list((run / "plots").glob("*.png"))) == 4, why
    done = subprocess.run([sys.executable, str(POST), "csv", str(run)], capture_output=True, text=True)
    assert done.returncode == 0, (why, done.stderr)
    with open(run / "series.csv", newline="") as f:
        rows = list(csv.reader(f))
    assert len(rows) == 25 and len(set(rows[0])) == len(rows[0]) == 16, (why, rows[0])


def test_running_mean_spans_a_day_when_a_step_outlasts_its_hours(tmp_path, monkeypatch):
    # dt = 5400 s: each step uses one hour of building data but lasts 1.5 h, so a day is 16 steps
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from gshe import post

    run = make_run(tmp_path / "run", {1: "5400", 2: "100"})
    widths = []
    plain = post.running_mean
    monkeypatch.setattr(post, "running_mean", lambda values, width: widths.append(width) or plain(values, width))
    post.figure_wall_heat(plt, results.read_series(run), tmp_path / "wall.png", 40)
    assert widths == [16]


def test_command_line_values_are_refused_without_a_traceback(short_run, tmp_path):
    for option, words in (("--dpi=0", "give 1 or more"), ("--times=-1", "zero hours or more")):
        done = subprocess.run([sys.executable, str(POST), "plot", str(short_run), "--out", str(tmp_path), option],
                              capture_output=True, text=True)
        assert done.returncode == 2 and words in done.stderr and "Traceback" not in done.stderr, done.stderr


# Runs with a prescribed loop: the folder holds input_gshe.txt and the loop's
# file, no building files. (name, --loop model, the loop file's 48 hourly values)
LOOPS = [
    ("heat-rate", "heat-rate", ["3000"] * 48),
    ("inlet-temperature", "inlet-temperature", [f"{14 + 0.37 * k:.3f}" for k in range(48)]),
]


def make_loop_run(folder: Path, model: str, values: list[str], inputs=(results.PARAMETER_FILE,)) -> Path:
    """48 hourly steps of the bundled case with a prescribed loop (`heat-pump`: the plain run)."""
    if model == "heat-pump":
        return make_run(folder, {2: "48"}, inputs=inputs)
    return make_run(folder, {2: "48"}, options=("--loop", f"{model}=loop.txt"), inputs=inputs,
                    files={"loop.txt": "".join(f"{v}\n" for v in values)})


@pytest.fixture(scope="module")
def loop_runs(tmp_path_factory) -> dict[str, Path]:
    base = tmp_path_factory.mktemp("loops")
    return {name: make_loop_run(base / name, model, values) for name, model, values in LOOPS}


@pytest.mark.parametrize("name, model, values", LOOPS, ids=[c[0] for c in LOOPS])
def test_a_prescribed_loop_run_is_written_and_drawn_without_building_files(loop_runs, tmp_path, name, model, values):
    from gshe.study import gather

    run = loop_runs[name]
    assert not (run / results.LOAD_FILE).exists()
    target = tmp_path / "series.csv"
    done = subprocess.run([sys.executable, str(POST), "csv", str(run), "--out", str(target)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    with open(target, newline="") as f:
        rows = list(csv.reader(f))
    header, body = rows[0], rows[1:]
    assert header[:5] == ["step", "time_h", "entering_fluid_temp_C", "exiting_fluid_temp_C", "wall_heat_rate_W"]
    assert len(header) == 14 and all(h.startswith("probe_z") for h in header[5:])
    column = {h: [float(row[k]) for row in body] for k, h in enumerate(header)}
    assert column["step"] == list(range(1, 49)) and column["time_h"] == [float(k) for k in range(1, 49)]
    # every cell is the value of its raw file, read with a plain split
    for h, file in (("entering_fluid_temp_C", results.ENTERING_FILE), ("exiting_fluid_temp_C", results.EXIT_FILE),
                    ("wall_heat_rate_W", results.ENERGY_FILE)):
        assert column[h] == plain_column(run / file), h
    probe_records = (run / results.LINE_PLOT_FILE).read_text().splitlines()[5:]  # after the header and time 0
    assert [[float(x) for x in row[5:]] for row in body] == [[float(x) for x in r.split()[1:]] for r in probe_records]
    # the COP file that marks the run: 0 in every step
    assert set((run / results.COP_FILE).read_text().split()) == {"0.000000000"}
    if model == "inlet-temperature":  # the entering temperature is the file's, as a float
        assert column["entering_fluid_temp_C"] == pytest.approx([float(v) for v in values], abs=1e-6)
    else:  # a heater puts heat into the fluid: it leaves the pipe cooler than it entered
        assert all(e > x for e, x in zip(column["entering_fluid_temp_C"], column["exiting_fluid_temp_C"]))

    series = results.read_series(run)
    assert series.prescribed_loop and not series.mode.any() and series.inputs.loads is None
    # the study's gather reads it as well
    assert "error" not in gather.run_results(run)

    done = subprocess.run([sys.executable, str(POST), "plot", str(run), "--out", str(tmp_path / "plots")],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert sorted(p.name for p in (tmp_path / "plots").glob("*.png")) == \
        ["exit_temp_cop.png", "field_maps.png", "probes.png", "wall_heat_rate.png"]


# Two runs one after the other in one folder that holds the building files:
# the later run decides how the folder is read. (first, second, read as a prescribed loop)
SEQUENCES = [
    ("heat-pump", "heat-rate", True),
    ("heat-rate", "heat-pump", False),  # the loop run's entering file stays behind, stale
]


@pytest.mark.parametrize("first, second, prescribed", SEQUENCES, ids=[f"{a}-then-{b}" for a, b, _ in SEQUENCES])
def test_the_latest_run_of_a_folder_decides_how_it_is_read(short_run, tmp_path, first, second, prescribed):
    run = tmp_path / "run"
    for model in (first, second):
        make_loop_run(run, model, ["3000"] * 48, inputs=results.INPUT_FILES)
    assert (run / results.ENTERING_FILE).exists() and (run / results.LOAD_FILE).exists()
    done = subprocess.run([sys.executable, str(POST), "csv", str(run), "--out", "-"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    header = done.stdout.splitlines()[0].split(",")
    assert ("entering_fluid_temp_C" in header) == prescribed and ("cop" in header) != prescribed, header
    if not prescribed:
        assert done.stdout == subprocess.run([sys.executable, str(POST), "csv", str(short_run), "--out", "-"],
                                             capture_output=True, text=True).stdout


def _remove(path: Path) -> None:
    path.unlink()


def _drop_last(path: Path) -> None:
    path.write_bytes(_drop_last_record(path.read_bytes()))


# (run, file damaged, damage, words of the message)
MISSING = [
    ("heat-pump", results.LOAD_FILE, _remove, "missing: the run folder must hold the inputs of the run"),
    ("heat-rate", results.ENTERING_FILE, _remove, "missing (the run did not write it"),
    ("heat-rate", results.ENTERING_FILE, _drop_last, f"disagree on the number of steps ({results.EXIT_FILE} 48"),
]


@pytest.mark.parametrize("kind, name, damage, words", MISSING,
                         ids=["heat-pump-without-loads", "loop-without-entering", "loop-entering-short"])
def test_a_run_lacking_what_it_needs_is_refused(short_run, loop_runs, tmp_path, kind, name, damage, words):
    run = tmp_path / "run"
    shutil.copytree(short_run if kind == "heat-pump" else loop_runs[kind], run)
    damage(run / name)
    for command in ("csv", "plot"):
        done = subprocess.run([sys.executable, str(POST), command, str(run), "--out", str(tmp_path / command)],
                              capture_output=True, text=True)
        assert done.returncode == 1 and done.stderr.startswith("gshe_post: ") and words in done.stderr, done.stderr
        if damage is _remove:
            assert str(run / name) in done.stderr
        assert not (tmp_path / command).exists()


def test_a_same_step_heat_pump_run_reads_as_the_heat_pump_with_its_entering_temperatures(tmp_path):
    # the heat pump within its step reads the building files and records the entering temperatures
    run = make_run(tmp_path / "same", {2: "48"}, options=("--loop", "heat-pump-same-step"))
    series = results.read_series(run)
    assert series.loop == "heat-pump-same-step" and not series.prescribed_loop
    assert series.inputs.loads is not None and series.mode.any()
    assert list(series.entering_temp) == plain_column(run / results.ENTERING_FILE)


def _loop_model_file(run: Path, header: bytes | None, records: list[bytes]) -> None:
    """Writes loop_model.txt: `header` None takes the run header of positions.txt."""
    (run / results.LOOP_FILE).unlink(missing_ok=True)
    if header is None:
        header = (run / results.POSITIONS_FILE).read_bytes().split(b"\r\n", 1)[0]
    if records is not None:
        (run / results.LOOP_FILE).write_bytes(b"".join(r + b"\r\n" for r in [header, *records]))


# (loop_model.txt: header (None: the run's), further records (None: no file); how the folder reads)
LOOP_MODEL_FILES = [
    ("recorded", None, [b"inlet-temperature", b"loop.txt"], "inlet-temperature"),
    ("older-run", None, None, results.OLDER_PRESCRIBED_LOOP),  # no file at all: the COP records decide
    ("stale", b" Date: 19990101    Time of day: 000000.000", [b"heat-rate", b"loop.txt"], results.HEAT_PUMP),
    ("not-a-loop-kind", None, [b"heat-pump", b"loop.txt"], f"{results.LOOP_FILE}, line 2"),
    ("short", None, [b"heat-rate"], "holds 2 records, not 3"),
]


@pytest.mark.parametrize("header, records, read_as", [c[1:] for c in LOOP_MODEL_FILES],
                         ids=[c[0] for c in LOOP_MODEL_FILES])
def test_the_loop_model_file_names_the_loop_of_its_own_run(loop_runs, tmp_path, header, records, read_as):
    run = tmp_path / "run"
    shutil.copytree(loop_runs["heat-rate"], run)  # every COP record 0, no building files
    _loop_model_file(run, header, records)
    if read_as in (results.HEAT_PUMP, *results.LOOP_MODELS, results.OLDER_PRESCRIBED_LOOP):
        cop = results.read_step_values(run / results.COP_FILE)
        assert results.loop_model(run, cop) == read_as
    if read_as == results.HEAT_PUMP:  # a heat-pump run needs the building files this folder lacks
        with pytest.raises(results.ResultFileError, match="missing"):
            results.read_series(run)
    elif read_as in (*results.LOOP_MODELS, results.OLDER_PRESCRIBED_LOOP):
        series = results.read_series(run)
        assert series.loop == read_as and series.prescribed_loop and series.inputs.loads is None
    else:
        with pytest.raises(results.ResultFileError, match=re.escape(read_as)):
            results.read_series(run)


# A kind of loop in the table that reads no building files and records no entering temperatures
# (added here for the test): what the tools show follows the table's reads and records columns.
@pytest.mark.parametrize("reads, records, lead, title", [
    ("parameters,loop", "loop", ["step", "time_h", "exiting_fluid_temp_C", "wall_heat_rate_W"],
     "Fluid leaving the pipe: a prescribed loop, temperature-lift"),
    ("parameters,loop", "entering,loop", post.PRESCRIBED_LOOP_COLUMNS, "Fluid entering and leaving the pipe"),
])
def test_what_a_loop_kind_is_comes_from_the_loop_table(loop_runs, tmp_path, monkeypatch, reads, records, lead,
                                                       title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    monkeypatch.setitem(results.LOOP_MODELS, "temperature-lift",
                        {"name": "temperature-lift", "file": "yes", "reads": reads, "records": records,
                         "description": "a test kind"})
    run = tmp_path / "run"
    shutil.copytree(loop_runs["heat-rate"], run)
    _loop_model_file(run, None, [b"temperature-lift", b"loop.txt"])
    if "entering" not in records:
        (run / results.ENTERING_FILE).unlink()
    series = results.read_series(run)
    assert series.loop == "temperature-lift" and series.prescribed_loop
    text = io.StringIO()
    post.write_csv(series, text)
    rows = text.getvalue().splitlines()
    assert rows[0].split(",")[:len(lead)] == lead and len(rows[1].split(",")) == len(rows[0].split(","))
    drawn = []
    monkeypatch.setattr(post, "save_figure", lambda fig, path, dpi: drawn.append(fig))
    post.figure_exit_and_cop(plt, series, tmp_path / "f.png", 50)
    titles = [ax.get_title() for ax in drawn[0].axes]
    assert titles[0].startswith(title) and not any("COP (" in t or "demand" in t for t in titles), titles

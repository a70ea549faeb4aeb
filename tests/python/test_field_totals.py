"""A run of a field's mean borehole (--far-field line-source with field= or boreholes=): the tools
that total its energy say whose it is. The ground's heat of the result files is the modelled
borehole's and the field's is N times it; the building's loads are the loads file's."""

from __future__ import annotations

import csv
import io
import json
import subprocess

import pytest

from run_support import TOOLS, make_run

from gshe import monthly, report, results
from gshe.case.model import read_values
from gshe.post import write_csv
from gshe.run_options import RunOptionsError, far_field, parse, read_run_options
from gshe.study import gather
from gshe.study.folder import STATUS_FILE
from gshe.study.tasks import RUN_OPTIONS_KEY

FIELD = "line-source,depth=4,field=2x2,spacing=8"
SHORT = {2: "48", 7: "3.0"}  # 48 hourly steps, earth out to 3 m: the neighbours lie beyond the far field


def run_with(folder, far_field_value: str | None):
    """A 48-hour run of the bundled case, its options in run_options.txt as the wrapper leaves them."""
    options = ("--dumps", "none") + (("--far-field", far_field_value) if far_field_value else ())
    return make_run(folder, SHORT, options=options, files={"run_options.txt": " ".join(options) + "\n"})


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    base = tmp_path_factory.mktemp("field_totals")
    return {"field": run_with(base / "field", FIELD), "one": run_with(base / "one", None)}


def raw_ground_kwh(run) -> tuple[float, float]:
    """Heat extracted from and rejected to the ground over the run, kWh, from total_pipe_energy.txt by a plain
    split: hourly steps, W over an hour."""
    rates = [float(line.split()[0]) for line in (run / results.ENERGY_FILE).read_text().splitlines()]
    return sum(r for r in rates if r > 0) / 1000, -sum(r for r in rates if r < 0) / 1000


def test_monthly_gives_the_borehole_and_the_field(runs):
    extracted, rejected = raw_ground_kwh(runs["field"])
    # January's first two days: heating; the ground takes heat back in an hour or two of single precision's
    # round-off only (none in the double build)
    assert extracted > 1 and rejected >= 0
    rows = monthly.monthly_table(results.read_series(runs["field"]))
    out = io.StringIO()
    monthly.write_monthly_csv(rows, out)
    table = list(csv.DictReader(io.StringIO(out.getvalue())))
    assert len(table) == 1
    row = table[0]
    # the file's energies to 0.1 Wh (monthly.KWH_DECIMALS)
    assert float(row["extracted_kwh"]) == pytest.approx(extracted, abs=5e-5)
    assert float(row["field_extracted_kwh"]) == pytest.approx(4 * extracted, abs=5e-5)
    assert float(row["field_rejected_kwh"]) == pytest.approx(4 * rejected, abs=5e-5)
    words = [w for _, w, _ in monthly.columns(4)]
    assert "heat extracted from the ground, per borehole" in words and "heat extracted from the ground, field of 4" in words

    out = io.StringIO()
    monthly.write_monthly_csv(monthly.monthly_table(results.read_series(runs["one"])), out)
    assert "field_" not in out.getvalue().splitlines()[0]  # one borehole: the table of before


def test_series_csv_has_the_share_and_the_field(runs):
    series = results.read_series(runs["field"])
    out = io.StringIO()
    write_csv(series, out)
    body = list(csv.DictReader(io.StringIO(out.getvalue())))
    loads = [float(line.split()[0]) for line in (runs["field"] / results.LOAD_FILE).read_text().splitlines()[:48]]
    rates = [float(line.split()[0]) for line in (runs["field"] / results.ENERGY_FILE).read_text().splitlines()]
    # the building's: the loads file's, as the program holds it (single precision)
    assert [float(r["load_W"]) for r in body] == pytest.approx(loads, rel=1e-7)
    assert [float(r["borehole_load_W"]) for r in body] == pytest.approx([x / 4 for x in loads], rel=1e-7)
    assert [float(r["field_wall_heat_rate_W"]) for r in body] == pytest.approx([4 * q for q in rates], rel=1e-12)


def status_ok(folder) -> None:
    """The status of a study's successful run of the folder with its run options."""
    ran_with = read_run_options(folder).arguments()
    (folder / STATUS_FILE).write_text(json.dumps({"status": "ok", "exit_status": 0, RUN_OPTIONS_KEY: ran_with}))


def test_gather_labels_the_fields_totals(runs, tmp_path):
    extracted, rejected = raw_ground_kwh(runs["field"])
    for run in runs.values():
        status_ok(run)
    out = runs["field"].parent
    columns, table = gather.gather_rows(out, ["name"], [["field"], ["one"]], jobs=1)
    at = {c: k for k, c in enumerate(columns)}
    assert columns.index("boreholes") == columns.index("fluid_to_ground_kWh") + 1
    field, one = table
    assert field[at["boreholes"]] == "4" and field[at["loads_file_holds"]] == "field"
    assert one[at["boreholes"]] == "1" and one[at["loads_file_holds"]] == "borehole"
    assert float(field[at["ground_to_fluid_kWh"]]) == pytest.approx(extracted, rel=1e-9)
    assert float(field[at["field_ground_to_fluid_kWh"]]) == pytest.approx(4 * extracted, rel=1e-9)
    assert float(field[at["field_fluid_to_ground_kWh"]]) == pytest.approx(4 * rejected, rel=1e-9)
    assert float(field[at["field_wall_energy_kWh"]]) == pytest.approx(4 * (extracted - rejected), rel=1e-6)
    # the building's served load is the loads file's, whatever the field
    assert field[at["heating_kWh"]] == one[at["heating_kWh"]]
    # a study without a field keeps its columns
    columns, _ = gather.gather_rows(out, ["name"], [["one"]], jobs=1)
    assert not set(gather.FIELD_COLUMNS) & set(columns)


def test_report_says_whose_heat(runs):
    series = results.read_series(runs["field"])
    year = report.year_table(series)
    assert "heat extracted from the ground, per borehole (kWh)" in year
    assert "heat extracted from the ground, field of 4 (kWh)" in year
    inputs = report.input_tables(read_values(runs["field"]), series, runs["field"])
    assert "the whole field&#x27;s, each borehole carrying 1/4" in inputs and "4 boreholes" in inputs
    assert "per borehole" not in report.year_table(results.read_series(runs["one"]))


# The field of an option, as the tools' one parser reads it and as the summary's awk copy does.
BOREHOLES = "# a row of three\n0 0\n8 0   # east\n\n  \t\n16 0\r\n"
OPTIONS = [
    ("--dumps none", 1, 1, None),
    ("--far-field fixed", 1, 1, None),
    ("--far-field line-source,depth=4", 1, 1, None),
    ("--far-field line-source,depth=4,field=3x2,spacing=7x5", 6, 6, 5.0),
    ("--far-field line-source,depth=4,field=3x2,spacing=7,loads=borehole", 6, 1, 7.0),
    ("--far-field line-source,source=infinite,boreholes=field.txt", 3, 3, None),
    ("--far-field=line-source,depth=2,boreholes=field.txt,loads=field", 3, 3, None),
]


@pytest.mark.parametrize("text, boreholes, share, spacing", OPTIONS, ids=[o[0] for o in OPTIONS])
def test_the_awk_field_is_the_tools(tmp_path, text, boreholes, share, spacing):
    (tmp_path / "field.txt").write_text(BOREHOLES)
    field = far_field(parse(text, "run_options.txt"), tmp_path)
    rectangle = field.nearest_m if field.file is None else None  # the awk copy knows a rectangle's spacing alone
    assert (field.count, field.load_share, rectangle) == (boreholes, share, spacing)
    value = parse(text, "run_options.txt").value("--far-field") or ""
    program = 'BEGIN { far_field_option(value, f); print f["boreholes"], f["share"], f["spacing"] }'
    program = (TOOLS / "far_field_option.awk").read_text() + program  # as run_example.sh runs it
    done = subprocess.run(["awk", "-v", f"value={value}", program],
                          cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [str(boreholes), str(share)] + ([f"{spacing:g}"] if spacing else [])


def test_a_field_that_cannot_be_counted_is_refused(tmp_path):
    for text, said in (("--far-field line-source,depth=4,boreholes=none.txt", "cannot be read"),
                       ("--far-field line-source,depth=4,field=2.5x2,spacing=6", "COLUMNSxROWS"),
                       ("--far-field line-source,depth=4,field=2x2,spacing=6,loads=all", "loads=")):
        with pytest.raises(RunOptionsError, match=said):
            far_field(parse(text, "run_options.txt"), tmp_path)

"""The case builder's field: a borehole of a field with the far field of the
line-source kind, written into run_options.txt, shown with the field's
g-function (the program's --g-function, held to the published values),
checked, carried along by the runs, and every refusal one line with exit
status 2 and nothing written."""

from __future__ import annotations

import csv
import math
import os
import shutil
import subprocess
import sys
from decimal import Decimal
from pathlib import Path

import pytest

from run_support import EXAMPLE, ROOT, TOOLS, binary

from gshe import results  # noqa: E402
from gshe.case import check, field as bf, model  # noqa: E402
from gshe.cli import case as cli  # noqa: E402
from gshe.run_options import parse, read_run_options  # noqa: E402

REFERENCES = ROOT / "data" / "gfunctions" / "references.tsv"


def case_tool(*args, check_status=None):
    done = subprocess.run([sys.executable, str(TOOLS / "gshe_case.py"), *map(str, args)], capture_output=True,
                          text=True, timeout=120)
    if check_status is not None:
        assert done.returncode == check_status, done.stderr
    return done


@pytest.fixture
def case(tmp_path) -> Path:
    """The bundled case, its far field fixed at 7.5 m on 28 earth volumes."""
    folder = tmp_path / "case"
    shutil.copytree(EXAMPLE, folder)
    return folder


def positions_file(folder: Path, text: str) -> Path:
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / "positions.txt"
    path.write_text(text)
    return path


# --- the g-function ------------------------------------------------------------------------------------

def reference_groups() -> dict:
    """The g rows of the published table by field and depth."""
    with open(REFERENCES) as f:
        rows = [r for r in csv.reader(f, delimiter="\t") if r and not r[0].startswith("#")]
    header = rows[0]
    groups = {}
    for r in (dict(zip(header, r)) for r in rows[1:]):
        if r["kind"] == "g":
            groups.setdefault((r["field"], r["H_m"]), []).append(r)
    return groups


@pytest.mark.parametrize("precision", ["double", "single"])
def test_g_function_meets_the_published_values(case, precision):
    """Every published g of one borehole and of the 3 x 2 and 5 x 2 fields, through the path `show`
    takes: the program's --g-function in the case folder, on the case's records (H, D 4 m, r_b 0.075 m,
    alpha 1e-6 m2/s) and run options. In double precision within the reference's last digit and the
    listing's, plus the quadrature's 4e-9 (the first hours of the 3 x 2 curve, printed to 9 digits,
    lie up to 2.1e-9 off); in single precision the records are floats (r_b off by 4e-8)."""
    model.set_records(case, {"fluid_thickness": "0.02", "wall_thickness": "0.005", "grout_thickness": "0.05",
                             "kcond_earth": "2", "cp_earth": "1000", "den_earth": "2000"})
    groups = reference_groups()
    assert sum(map(len, groups.values())) == 85
    for (field, depth), rows in groups.items():
        model.set_records(case, {"z_length": depth})
        layout = "" if field.startswith("single") else f",field={field.split()[1]},spacing=7.5"
        options = parse(f"--far-field line-source,depth=4{layout}\n--precision {precision}\n", "test")
        listed = bf.g_function(case, options, [float(r["t_s"]) for r in rows], binary())
        assert len(listed) == len(rows)
        for r, g in zip(rows, listed):
            value = Decimal(r["value"])
            if precision == "double":
                digits = 0.5 * 10.0 ** value.as_tuple().exponent + 0.5 * 10.0 ** (Decimal(repr(g.field)).adjusted() - 9)
                tolerance = digits + 4e-9 * float(value)
            else:
                tolerance = 1e-8 * float(value)
            assert g.field == pytest.approx(float(value), abs=tolerance), (r["id"], field, r["t_s"])
            assert g.t_s == pytest.approx(float(r["t_s"]), rel=1e-9)
            if field.startswith("single"):
                assert g.alone == g.field
            else:
                assert g.alone <= g.field  # the neighbours reach the borehole after days


# --- a field written, shown and checked --------------------------------------------------------------

def test_a_field_is_written_shown_and_checked(case):
    before = model.read_values(case)
    case_tool("set", case, "--field", "4x4", "--spacing", "6", check_status=0)
    options = read_run_options(case)
    assert options.value("--far-field") == "line-source,depth=4,field=4x4,spacing=6"
    v = model.read_values(case)
    # a far field of 3 m (half the spacing is 3 m too), its volumes graded as the case's were: the
    # first one no thicker than before, with one volume fewer it would be
    radius = bf.far_field_radius(v)
    assert 2.999 < radius <= 3.0 and v["exponr_earth"] == before["exponr_earth"]

    def first(thickness, n):
        return thickness / n ** v["exponr_earth"]

    assert first(v["earth_thickness"], v["n_cv_earth"]) <= first(before["earth_thickness"], before["n_cv_earth"])
    assert first(v["earth_thickness"], v["n_cv_earth"] - 1) > first(before["earth_thickness"], before["n_cv_earth"])
    assert case_tool("check", case, check_status=0).stderr.endswith("nothing to warn of\n")

    shown = case_tool("show", case, "--gshe", binary(), check_status=0).stdout
    for words in ("layout               4 x 4 boreholes (16), 6 m apart",
                  "buried depth         4 m from the surface to the top of each borehole, 100 m deep",
                  "each of the 16 boreholes carries 1/16", "the field's 16 boreholes sharing them alike"):
        assert words in shown, shown
    # the program's values at 1, 10 and 25 years of 8760 h, as the program lists them asked directly
    listed = subprocess.run([str(binary()), "--g-function", "31536000,315360000,788400000", "--far-field",
                             options.value("--far-field")], cwd=case, capture_output=True, text=True).stdout
    for years, line in zip((1, 10, 25), listed.splitlines()[1:]):
        _, g, alone = (float(x) for x in line.split("\t"))
        assert g > alone
        rise = (g - alone) / (4 * math.pi)
        assert (f"{years:4d} year{' ' if years == 1 else 's'}           field {g:8.4f}   one borehole alone "
                f"{alone:7.4f}   the neighbours add {rise:.3f} K per W/m") in shown, shown


def test_show_says_when_the_g_function_is_not_known(case, tmp_path):
    case_tool("set", case, "--field", "2x1", "--spacing", "6", check_status=0)
    shown = case_tool("show", case, "--gshe", tmp_path / "no-gshe", check_status=0).stdout
    assert f"not known: no gshe program at {tmp_path / 'no-gshe'}" in shown, shown


def test_a_file_of_boreholes_travels_with_the_case(case, tmp_path):
    """The case holds its copy of the positions, which the runs read relative to their folder: the
    wrapper of `make run`, the study's plan and the program started in the case all find it."""
    source = positions_file(tmp_path / "elsewhere", "# three in a row, one off it\n0 0\n6 0\n12 0  # east\n\n3 7\n")
    case_tool("set", case, "nt=24", "--boreholes", source, "--buried-depth", "2", check_status=0)
    assert (case / bf.BOREHOLES_FILE).read_bytes() == source.read_bytes()
    source.unlink()  # the case stands on its own
    assert read_run_options(case).value("--far-field") == "line-source,depth=2,boreholes=boreholes.txt"
    shown = case_tool("show", case, "--gshe", binary(), check_status=0).stdout
    assert "layout               file boreholes.txt: 4 boreholes, nearest neighbour 6 m" in shown, shown

    env = dict(os.environ, GSHE_RUNS_DIR=str(tmp_path / "runs"))
    run = subprocess.run(["bash", str(TOOLS / "run_example.sh"), str(binary()), str(case)], capture_output=True,
                         text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stderr + run.stdout
    (folder,) = (tmp_path / "runs").iterdir()
    assert (folder / bf.BOREHOLES_FILE).read_bytes() == (case / bf.BOREHOLES_FILE).read_bytes()

    out = tmp_path / "study"
    planned = subprocess.run([sys.executable, str(TOOLS / "gshe_sweep.py"), "plan", str(case), str(out), "--grid",
                              "z_length=80"], capture_output=True, text=True, timeout=120)
    assert planned.returncode == 0, planned.stderr
    assert (out / "z_length-80" / bf.BOREHOLES_FILE).is_file()

    in_place = subprocess.run([str(binary()), *read_run_options(case).arguments()], cwd=case, capture_output=True,
                              text=True, timeout=120)
    assert in_place.returncode == 0, in_place.stderr
    # a case whose file went missing is no case
    (case / bf.BOREHOLES_FILE).unlink()
    assert "not a case: it lacks boreholes.txt" in case_tool("check", case, check_status=2).stderr


def test_set_keeps_what_it_is_not_given_and_none_returns_to_the_fixed_far_field(case, tmp_path):
    (case / "run_options.txt").write_text("# mine\n--precision double\n"
                                          "--far-field line-source,depth=3,field=3x2,spacing=8,loads=borehole  # x\n")
    model.set_records(case, {"earth_thickness": "2.5", "n_cv_earth": "18"})
    case_tool("set", case, "--spacing", "7x9", check_status=0)
    assert (case / "run_options.txt").read_text() == (
        "# mine\n--precision double\n--far-field line-source,depth=3,field=3x2,spacing=7x9,loads=borehole  # x\n")
    v = model.read_values(case)
    assert (v["earth_thickness"], v["n_cv_earth"]) == (2.5, 18)  # the radius stays unless given
    # the loads are one borehole's (loads=borehole): the ground side per metre is not shared
    assert check.derive(model.read_case(case)).load_share == 1

    source = positions_file(tmp_path / "elsewhere", "0 0\n10 0\n")
    case_tool("set", case, "--boreholes", source, check_status=0)
    assert "depth=3,boreholes=boreholes.txt,loads=borehole" in (case / "run_options.txt").read_text()
    case_tool("set", case, "--field", "none", check_status=0)
    assert (case / "run_options.txt").read_text() == "# mine\n--precision double\n"
    assert not (case / bf.BOREHOLES_FILE).exists()
    # the fixed far field on the earth the check wants: no far-field warning
    assert not [w for w in check.check(model.read_case(case)) if w.startswith("far field")]


# --- the check ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("far_field, positions, earth, warnings", [
    # 100 m deep: 3 m apart is 0.03 of the depth, 2.5 m less
    ("field=3x2,spacing=3", None, 1.0, []),
    ("field=3x2,spacing=2.5", None, 1.0, ["field spacing: the boreholes lie 2.5 m apart (spacing), less than 0.03"]),
    # a single row: its rows' spacing is no neighbour's
    ("field=5x1,spacing=6x1", None, 2.9, []),
    ("field=5x2,spacing=6x5", None, 2.9, ["beyond 0.5 of the field's spacing (5 m)"]),
    # a file: its nearest neighbour's distance
    (None, "0 0\n10 0\n3 4\n", 2.9, ["beyond 0.5 of the field's nearest neighbour's distance (5 m)"]),
    (None, "0 0\n10 0\n20 0\n", 2.9, []),
], ids=["at the share", "below the share", "one row", "near the rows", "file near", "file apart"])
def test_check_judges_the_spacing_by_the_nearest_neighbour(case, far_field, positions, earth, warnings):
    if positions is not None:
        (case / bf.BOREHOLES_FILE).write_text(positions)
        far_field = f"boreholes={bf.BOREHOLES_FILE}"
    model.set_records(case, {"earth_thickness": str(earth), "n_cv_earth": "20"})
    (case / "run_options.txt").write_text(f"--far-field line-source,depth=4,{far_field}\n")
    found = [w for w in check.check(model.read_case(case)) if w.startswith(("far field", "field spacing"))]
    assert len(found) == len(warnings) and all(w in f for w, f in zip(warnings, found)), found


def test_a_field_shares_the_buildings_loads(case):
    """The ground side per metre that show prints and the check judges is one borehole's: a field's
    loads file holds the field's loads (loads=borehole: one borehole's)."""
    alone = check.derive(model.read_case(case))
    for option, share in (("field=3x2,spacing=6", 6), ("field=3x2,spacing=6,loads=borehole", 1)):
        (case / "run_options.txt").write_text(f"--far-field line-source,depth=4,{option}\n")
        d = check.derive(model.read_case(case))
        assert d.load_share == share
        assert d.peak_rejection_w_per_m == pytest.approx(alone.peak_rejection_w_per_m / share)
        assert d.peak_extraction_w_per_m == pytest.approx(alone.peak_extraction_w_per_m / share)


# --- refusals ------------------------------------------------------------------------------------------

ONE = "0 0\n"
SAME = "0 0\n6 0\n# again\n6 0\n"
NOT_XY = "0 0\n6 0 1\n"


@pytest.mark.parametrize("args, file, words", [
    (["--field", "3"], None, "--field 3: give COLUMNSxROWS"),
    (["--field", "0x2", "--spacing", "6"], None, "--field 0x2: give COLUMNSxROWS"),
    (["--field", "200x60", "--spacing", "6"], None, "at most 10000 boreholes"),
    (["--field", "3x2", "--spacing", "0"], None, "--spacing 0: give B or BXxBY, metres above 0"),
    (["--field", "3x2", "--spacing", "6x-1"], None, "--spacing 6x-1: give B or BXxBY"),
    (["--field", "3x2"], None, "--field 3x2 needs --spacing"),
    (["--field", "1x1", "--spacing", "6"], None, "--spacing goes with a field of more than one borehole"),
    (["--spacing", "6"], None, "--spacing and --far-field-radius are a field's"),
    (["--far-field-radius", "2"], None, "--spacing and --far-field-radius are a field's"),
    (["--boreholes"], ONE, "1 borehole; a file gives a field of two or more"),
    (["--boreholes"], SAME, "lines 2 and 4: the same position (6, 0) twice"),
    (["--boreholes"], NOT_XY, "line 2: '6 0 1' is not 'x y' in metres"),
    (["--boreholes", "no-such-file.txt"], None, "no-such-file.txt: No such file or directory"),
    (["--field", "2x2", "--spacing", "6", "--boreholes"], SAME, "--boreholes FILE or --field CxR with --spacing"),
    (["--field", "3x2", "--spacing", "5", "--far-field-radius", "6"], None,
     "a neighbour of the field lies 5 m away, within the far-field radius of 6 m"),
    (["--field", "3x2", "--spacing", "5", "--far-field-radius", "0.05"], None,
     "the far field must lie at least a millimetre beyond the borehole wall"),
    (["--field", "none", "--spacing", "5"], None, "--field none (the fixed far field) goes without --spacing"),
    (["--buried-depth", "-1"], None, "--buried-depth '-1': give metres of 0 or more"),
    (["earth_thickness=5", "--field", "3x2", "--spacing", "7"], None,
     "earth_thickness: set by the field's far-field radius (--far-field-radius), not both"),
])
def test_refusals_are_one_line_and_write_nothing(case, tmp_path, capsys, args, file, words):
    if file is not None:
        args = args + [positions_file(tmp_path / "elsewhere", file)]
    before = {p.name: p.read_bytes() for p in case.iterdir()}
    with pytest.raises(SystemExit) as stopped:
        cli.main(["set", str(case), *map(str, args)])
    assert stopped.value.code == 2
    err = capsys.readouterr().err
    assert words in err and len(err.splitlines()) == 1, err
    assert {p.name: p.read_bytes() for p in case.iterdir()} == before


def test_a_radius_that_reaches_a_neighbour_is_refused_as_the_program_refuses_it(case, capsys):
    """A record moving the far field onto a neighbour: set refuses it and writes nothing, the check
    lists it among the refusals; a radius clear of the neighbours is set, its comment renewed."""
    case_tool("set", case, "--field", "4x4", "--spacing", "2", check_status=0)
    before = {p.name: p.read_bytes() for p in case.iterdir()}
    with pytest.raises(SystemExit) as stopped:
        cli.main(["set", str(case), "earth_thickness=5"])
    assert stopped.value.code == 2
    err = capsys.readouterr().err
    assert "earth_thickness: a neighbour of the field lies 2 m away, within the far-field radius of 5.052 m" in err
    assert len(err.splitlines()) == 1, err
    assert {p.name: p.read_bytes() for p in case.iterdir()} == before

    model.set_records(case, {"earth_thickness": "5"})  # as by hand
    refused = check.refusals(model.read_case(case))
    assert len(refused) == 1 and refused[0].startswith("refused layout: a neighbour of the field lies 2 m away, "
                                                       "within the far-field radius of 5.052 m"), refused
    assert check.check(model.read_case(case)) == refused

    cli.main(["set", str(case), "earth_thickness=0.8"])
    line = (case / results.PARAMETER_FILE).read_text().splitlines()[results.RECORD_NUMBER["earth_thickness"] - 1]
    assert line.startswith("0.8 ") and line.endswith("the line-source far field at 0.8517 m (gshe_case.py)"), line
    assert check.refusals(model.read_case(case)) == []


def test_a_new_case_refused_for_its_field_is_not_made(tmp_path, capsys):
    loads = tmp_path / "loads.csv"
    loads.write_text("load\n" + "-2000\n" * 8760)
    out = tmp_path / "new"
    with pytest.raises(SystemExit) as stopped:
        cli.main(["new", str(out), "--loads", str(loads), "--dry-bulb", "21,24,22", "--humidity-ratio", "0.008",
                  "--field", "3x2", "--spacing", "4", "--far-field-radius", "5"])
    assert stopped.value.code == 2
    assert "within the far-field radius" in capsys.readouterr().err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["loads.csv"]

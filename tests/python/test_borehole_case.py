"""The case builder's borehole and fluid options: U-tube cases built, shown and
checked, their equivalent pipe, and every refusal one line with exit status 2."""

from __future__ import annotations

import math
import shutil
import subprocess
import sys

import pytest

from run_support import EXAMPLE, TOOLS

from gshe import borehole as bh  # noqa: E402
from gshe.case import design as bd  # noqa: E402
from gshe.case.model import read_values  # noqa: E402
from gshe.pipe_film import PipeFlow, film  # noqa: E402

SINGLE_U = ["--borehole", "single-u", "--borehole-diameter", "0.15", "--pipe-diameter", "0.032", "--sdr", "11",
            "--shank-spacing", "0.07", "--grout-conductivity", "1.5", "--flow", "0.5"]


def case_tool(*args, check=None):
    done = subprocess.run([sys.executable, str(TOOLS / "gshe_case.py"), *map(str, args)], capture_output=True,
                          text=True)
    if check is not None:
        assert done.returncode == check, done.stderr
    return done


@pytest.fixture
def case(tmp_path):
    folder = tmp_path / "case"
    shutil.copytree(EXAMPLE, folder)
    return folder


@pytest.mark.parametrize("kind, legs", [("single-u", 2), ("double-u-parallel", 4), ("double-u-series", 4)])
def test_equivalent_keeps_areas_flow_and_r_b_star(case, kind, legs):
    args = SINGLE_U[2:] + ["--fluid", "propylene-glycol", "--mass-fraction", "0.25"]
    case_tool("set", case, "--borehole", kind, *args, check=0)
    v = read_values(case)
    r_pi, r_po = 0.016 - 0.032 / 11, 0.016
    assert math.pi * v["fluid_thickness"] ** 2 == pytest.approx(legs * math.pi * r_pi ** 2, rel=1e-6)
    r_od = v["fluid_thickness"] + v["wall_thickness"]
    assert r_od ** 2 - v["fluid_thickness"] ** 2 == pytest.approx(legs * (r_po ** 2 - r_pi ** 2), rel=1e-5)
    assert r_od + v["grout_thickness"] == pytest.approx(0.075, rel=1e-6)
    assert v["u_fluid"] * math.pi * v["fluid_thickness"] ** 2 == pytest.approx(0.5e-3, rel=1e-5)
    # the equivalent's own film (the program's), tube and grout add up to the U-tube's R_b*
    f = film(PipeFlow(v["fluid_thickness"], v["u_fluid"], v["den_fluid"], v["mu_fluid"], v["cp_fluid"],
                      v["kcond_fluid"], v["n_cv_fluid"], v["exponr_fluid"], v["y_plus"]))
    total = (f.resistance + math.log(r_od / v["fluid_thickness"]) / (2 * math.pi * v["kcond_tube"])
             + math.log(0.075 / r_od) / (2 * math.pi * v["kcond_grout"]))
    eq = bd.equivalent(bd.read_design(case), v)
    assert total == pytest.approx(eq.r_b_star, rel=1e-5)
    assert eq.r_b < eq.r_b_star
    shown = case_tool("show", case, check=0).stdout
    for words in ("freezing point -9.8 C", "R_b*", "Nusselt number", "pressure drop", "pump power"):
        assert words in shown
    # the shank spacing: two legs apart, or the diameter of the four legs' circle
    legs = "legs 70 mm apart centre to centre" if legs == 2 else "legs on a circle of 70 mm diameter"
    assert legs in shown, shown


def test_a_record_changed_by_hand_and_a_limit_near_freezing_are_warned(case):
    # without borehole.txt the records' fluid is taken as water, and a limit below its 0 C is warned
    warned = case_tool("check", case, "--limits=-2,35", check=1).stderr
    assert ("freezing: the lower limit -2 C is below the freezing point 0.0 C of the records' fluid, taken as "
            "water (no borehole.txt names an antifreeze)") in warned
    assert "warning" not in case_tool("check", case, "--limits=3,35", check=0).stderr
    case_tool("set", case, *SINGLE_U, check=0)
    assert "borehole design" not in case_tool("check", case).stderr
    case_tool("set", case, "u_fluid=0.9", check=0)
    warned = case_tool("check", case, "--limits=1,35").stderr
    assert "u_fluid no longer holds" in warned
    assert "freezing: the lower limit 1 C is within 3 K of the freezing point 0.0 C of water" in warned


def test_legs_turbulent_equivalent_laminar_is_warned(case):
    # double U in series: the equivalent's Reynolds number is half a leg's
    case_tool("set", case, *SINGLE_U, "--borehole", "double-u-series", "--flow", "0.1", check=0)
    eq = bd.equivalent(bd.read_design(case), read_values(case))
    assert eq.re_leg > 2300 >= eq.re_equivalent
    assert "the legs' flow is turbulent" in case_tool("check", case).stderr


def test_centred_pipe_keeps_its_grout(case):
    case_tool("set", case, "--borehole", "centred", "--borehole-diameter", "0.15", "--pipe-diameter", "0.0334",
              "--pipe-wall", "0.00304", "--grout-conductivity", "1.5", "--flow", "0.469", check=0)
    v = read_values(case)
    assert v["kcond_grout"] == 1.5 and v["fluid_thickness"] == pytest.approx(0.01366, rel=1e-6)


def test_fluid_alone_sets_the_fluid_records(case):
    case_tool("set", case, "--fluid", "ethylene-glycol", "--mass-fraction", "0.3", "--fluid-temperature", "0",
              check=0)
    v = read_values(case)
    assert v["den_fluid"] == pytest.approx(1044.97180981, rel=1e-6)  # the check value of EG 30 % at 0 C
    assert v["u_fluid"] == 0.8  # the pipe stays


@pytest.mark.parametrize("args, words", [
    (["--borehole", "coaxial"], "coaxial is refused: a coaxial pipe has two channels"),
    (["--borehole", "triple-u"], "give one of centred, single-u"),
    (["--borehole", "single-u", "--flow", "0.5"], "needs --borehole-diameter"),
    (SINGLE_U + ["--flow", "many"], "--flow 'many' is not a finite number"),
    (SINGLE_U + ["--pipe-wall", "0.003"], "--sdr or --pipe-wall, not both"),
    (SINGLE_U + ["--shank-spacing", "0.2"], "the legs do not fit"),
    (SINGLE_U + ["--shank-spacing", "0.02"], "overlap"),
    (SINGLE_U + ["--fluid", "propylene-glycol", "--mass-fraction", "25"], "a fraction, not percent"),
    (SINGLE_U + ["--fluid", "methanol", "--mass-fraction", "0.1", "--fluid-temperature", "-20"],
     "its freezing point"),
    (SINGLE_U + ["--borehole", "double-u-parallel", "--fluid", "propylene-glycol", "--mass-fraction", "0.4",
                 "--flow", "0.1"], "no grout conductivity"),
    (["--grout-conductivity", "2"], "need --borehole KIND"),
    ([], "give name=value, borehole and fluid options or field options"),
])
def test_refusals_are_one_line_and_change_nothing(case, args, words):
    before = {p.name: p.read_bytes() for p in case.iterdir()}
    done = case_tool("set", case, *args)
    assert done.returncode == 2 and words in done.stderr
    assert len(done.stderr.splitlines()) == 1, done.stderr
    assert {p.name: p.read_bytes() for p in case.iterdir()} == before


def test_planned_folders_keep_the_borehole_design(case, tmp_path):
    """plan and size build their folders alike: the design goes with the case."""
    case_tool("set", case, *SINGLE_U, check=0)
    out = tmp_path / "study"
    done = subprocess.run([sys.executable, str(TOOLS / "gshe_sweep.py"), "plan", str(case), str(out), "--grid",
                           "z_length=80", "nt=24"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    run = out / "z_length-80_nt-24"
    assert (run / bd.DESIGN_FILE).read_bytes() == (case / bd.DESIGN_FILE).read_bytes()
    # the grout was solved for the case's 100 m: the planned 80 m no longer holds it
    checked = case_tool("check", run)
    warned = checked.stdout + checked.stderr
    assert "borehole design: " in warned and "z_length" in warned, warned

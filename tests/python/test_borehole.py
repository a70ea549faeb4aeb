"""Borehole resistances of U-tubes by the multipole method against the published
and independently computed values of data/borehole_resistance, the film
correlation of the legs, and the geometries the method refuses."""

from __future__ import annotations

import csv
import math

import pytest

import run_support  # noqa: F401  (puts tools/ on the path)

from gshe import borehole as bh  # noqa: E402
from gshe.paths import ROOT  # noqa: E402

TABLE = ROOT / "data" / "borehole_resistance" / "reference_values.tsv"
ROWS = [r for r in csv.DictReader(TABLE.open(encoding="utf-8"), delimiter="\t") if r["configuration"] != "coaxial"]
# the 20 C water the GLP rows' film was computed with (their notes)
WATER_20C = {"rho": 998.2072, "cp": 4184.05, "k": 0.598012, "mu": 1.001596e-3}


def leg_resistance(row: dict) -> float:
    """R_fp of the row: given, or the legs' film (Gnielinski, water at 20 C) plus the pipe wall."""
    if row["R_fp_mK_W"]:
        return float(row["R_fp_mK_W"])
    w = WATER_20C
    r_in = float(row["r_p_in_m"])
    leg_flow = float(row["m_flow_kg_s"]) / bh.legs_in_parallel(row["configuration"])
    re = 2 * leg_flow / (math.pi * r_in * w["mu"])
    nu = bh.gnielinski_nusselt(re, w["mu"] * w["cp"] / w["k"])
    return 1 / (math.pi * nu * w["k"]) + bh.pipe_wall_resistance(r_in, float(row["r_p_out_m"]),
                                                                 float(row["k_pipe_W_mK"]))


def section(row: dict) -> bh.Section:
    pipes = tuple(complex(*map(float, p.split(","))) for p in row["pipe_xy_m"].split(";"))
    return bh.Section(float(row["r_b_m"]), pipes, float(row["r_p_out_m"]), float(row["k_grout_W_mK"]),
                      float(row["k_ground_W_mK"]), leg_resistance(row))


def other_values(row: dict) -> dict[str, tuple[float, float | None]]:
    out = {}
    for item in filter(None, row["other_values"].split(";")):
        name, value = item.split("=")
        value, _, tol = value.partition("±")
        if "," not in value:
            out[name] = (float(value), float(tol) if tol else None)
    return out


@pytest.mark.parametrize("row", ROWS, ids=[r["case_id"] for r in ROWS])
def test_resistances_match_the_reference_values(row):
    R = bh.resistance_matrix(section(row), int(row["J"]))
    tol = float(row["tol_abs_mK_W"] or 0)
    if row["R_b_mK_W"]:
        assert bh.local_resistance(R) == pytest.approx(float(row["R_b_mK_W"]), abs=tol)
    if row["R_a_mK_W"]:
        assert bh.internal_resistance(R) == pytest.approx(float(row["R_a_mK_W"]), abs=tol)
    for name, (value, own_tol) in other_values(row).items():
        if name in ("R11", "R12", "R22", "R13"):
            m, n = int(name[1]) - 1, int(name[2]) - 1
            assert R[m, n] == pytest.approx(value, abs=own_tol or tol), name
    if row["R_b_star_mK_W"]:
        star = bh.effective_resistance(R, row["configuration"], float(row["H_m"]), float(row["m_flow_kg_s"]),
                                       float(row["cp_J_kgK"]))
        assert star == pytest.approx(float(row["R_b_star_mK_W"]), abs=float(row["tol_R_b_star_mK_W"]))


def test_default_order_is_converged_for_touching_pipes():
    """The default order against a high one where convergence is slowest: legs touching each other."""
    row = next(r for r in ROWS if r["case_id"] == "JS-B")
    high = bh.local_resistance(bh.resistance_matrix(section(row), 12))
    assert bh.local_resistance(bh.resistance_matrix(section(row))) == pytest.approx(high, rel=3e-4)
    assert bh.local_resistance(bh.resistance_matrix(section(row), 1)) != pytest.approx(high, rel=3e-3)


def test_series_and_parallel_differ_and_long_boreholes_short_circuit_less():
    row = next(r for r in ROWS if r["case_id"] == "PG-2UP-J3-m0.2")
    R = bh.resistance_matrix(section(row), 3)
    rb = bh.local_resistance(R)
    stars = [bh.effective_resistance(R, "double-u-parallel", h, 0.2, 4000) for h in (50, 150, 300)]
    assert rb < stars[0] < stars[1] < stars[2]
    assert bh.effective_resistance(R, "double-u-series", 150, 0.2, 4000) != pytest.approx(stars[1], rel=1e-3)


@pytest.mark.parametrize("pipes, r_p, words", [
    ((0.06 + 0j, -0.06 + 0j), 0.02, "beyond the borehole"),
    ((0.015 + 0j, -0.015 + 0j), 0.02, "overlap"),
])
def test_impossible_layouts_are_refused(pipes, r_p, words):
    with pytest.raises(bh.BoreholeError, match=words):
        bh.resistance_matrix(bh.Section(0.075, pipes, r_p, 1.5, 2.5, 0.05))


@pytest.mark.parametrize("re, nu", [(1000, 3.66), (2300, 3.66), (10000, None)])
def test_leg_film_is_laminar_then_gnielinski(re, nu):
    if nu is not None:
        assert bh.gnielinski_nusselt(re, 7.0) == nu
    else:  # Dittus-Boelter, the older correlation, lies within 15 % at Re 1e4, Pr 7
        assert bh.gnielinski_nusselt(re, 7.0) == pytest.approx(0.023 * re ** 0.8 * 7.0 ** 0.4, rel=0.15)
    assert bh.gnielinski_nusselt(2650, 7.0) == pytest.approx(
        (bh.gnielinski_nusselt(2300, 7.0) + bh.gnielinski_nusselt(3000, 7.0)) / 2)


def test_program_film_of_laminar_flow_is_the_uniform_flux_solution():
    """On a fine fluid grid the program's parabolic profile and conduction give Nu = 48/11."""
    from gshe.pipe_film import PipeFlow, film
    fine = film(PipeFlow(0.0137, 0.05, 999.1, 0.001138, 4186.0, 0.589, 200, 1.0, 5.0))
    assert fine.laminar and fine.nusselt == pytest.approx(48 / 11, rel=1e-3)
    coarse = film(PipeFlow(0.0137, 0.8, 999.1, 0.001138, 4186.0, 0.589, 10, 0.5, 5.0))
    assert not coarse.laminar and 100 < coarse.nusselt < 300  # turbulent: the eddy conductivity's share

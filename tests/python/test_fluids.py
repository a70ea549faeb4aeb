"""Heat-carrier fluids against data/fluids/check_values.tsv, and the states the fits refuse."""

from __future__ import annotations

import csv

import pytest

import run_support  # noqa: F401  (puts tools/ on the path)

from gshe import fluids  # noqa: E402

ROWS = list(csv.DictReader((fluids.DATA / "check_values.tsv").open(encoding="utf-8"), delimiter="\t"))


def evaluate(row: dict) -> float:
    key, prop, x = row["fluid"], row["property"], float(row["x_mass_fraction"])
    if prop != "freezing_point":
        return fluids.property_at(key, prop, x, float(row["t_C"]))
    if row["method"] == "tf_literal_at_t":  # all terms at the stated temperature
        return fluids.polynomial(key, prop, 100 * x, float(row["t_C"]))
    # the recommended concentration-only form; the other programs' variants lie within
    # the rows' tolerance of it
    return fluids.freezing_point(key, x)


@pytest.mark.parametrize("row", ROWS, ids=[f"{r['fluid']}-{r['property']}-{r['x_mass_fraction']}-{r['t_C']}-"
                                           f"{r['source']}" for r in ROWS])
def test_check_values(row):
    value, tol = float(row["value"]), float(row["tol"])
    if row["tol_kind"] == "rel":
        assert evaluate(row) == pytest.approx(value, rel=tol)
    else:
        assert evaluate(row) == pytest.approx(value, abs=tol)


def test_a_fluid_at_its_state():
    pg = fluids.fluid("propylene-glycol", 0.25, 0.0)
    assert pg.freezing_point_c == pytest.approx(fluids.freezing_point("propylene_glycol", 0.25))
    assert -12 < pg.freezing_point_c < -8 and pg.viscosity > 3e-3
    water = fluids.fluid("water", 0.0, 10.5)  # between two rows of the table
    assert 999.65 < water.density < 999.70 and water.freezing_point_c == 0


@pytest.mark.parametrize("name, x, t, words", [
    ("propylene-glycol", 0.7, 5, "outside the fit's 0 < x <= 0.6"),
    ("propylene-glycol", 25, 5, "a fraction, not percent"),
    ("ethylene-glycol", 0.2, -20, "its freezing point"),
    ("methanol", 0.2, 45, "to 40 C"),
    ("water", 0, 41, "covers 0 to 40 C"),
    ("water", 0.1, 5, "takes no mass fraction"),
    ("brine", 0.2, 5, "give one of"),
])
def test_states_outside_the_fits_are_refused(name, x, t, words):
    with pytest.raises(fluids.FluidError, match=words):
        fluids.fluid(name, x, t)

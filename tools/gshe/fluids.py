"""Heat-carrier fluids of the ground loop: pure water from its tabulated
IAPWS values, and aqueous propylene glycol, ethylene glycol, methanol and
ethanol by mass fraction from Melinder's (2010) double-polynomial fits
(data/fluids/, whose PROVENANCE.md gives the sources and licence notices).

A state outside the fits' range (a mass fraction above 0.6, a temperature
below the solution's freezing point or above the fit's upper limit, water
outside 0-40 C) is refused, never extrapolated.
"""

from __future__ import annotations

import json
import math
from dataclasses import dataclass
from functools import lru_cache

from gshe.paths import ROOT

DATA = ROOT / "data" / "fluids"
WATER = "water"
# Names a user may give, each to the key of the fits (water: the table).
NAMES = {"water": WATER, "propylene-glycol": "propylene_glycol", "ethylene-glycol": "ethylene_glycol",
         "methanol": "methyl_alcohol", "ethanol": "ethyl_alcohol"}
DEFAULT_MEAN_TEMPERATURE_C = 5.0  # design mean fluid temperature at which the properties are taken
PROPERTIES = ("density", "specific_heat", "conductivity", "viscosity")


class FluidError(ValueError):
    """A fluid or state the fits do not cover."""


@dataclass(frozen=True)
class Fluid:
    name: str  # a key of NAMES
    mass_fraction: float  # of the additive, 0 for water
    t_c: float  # C, where the properties are taken
    density: float  # kg/m3
    specific_heat: float  # J/(kg K)
    conductivity: float  # W/(m K)
    viscosity: float  # Pa s
    freezing_point_c: float  # C, where ice starts to form

    def describe(self) -> str:
        what = "water" if self.name == WATER else f"{self.mass_fraction:.0%} {self.name.replace('-', ' ')} by mass"
        return f"{what} at {self.t_c:g} C"


@lru_cache(maxsize=None)
def _fits() -> dict:
    return json.loads((DATA / "melinder2010.json").read_text(encoding="utf-8"))["fluids"]


@lru_cache(maxsize=None)
def _water_table() -> list[tuple[float, ...]]:
    lines = (DATA / "water.tsv").read_text(encoding="utf-8").splitlines()
    header = lines[0].split("\t")
    cols = [header.index(c) for c in ("t_C", "density_kg_m3", "specific_heat_J_kgK", "conductivity_W_mK",
                                      "viscosity_Pa_s")]
    return [tuple(float(line.split("\t")[k]) for k in cols) for line in lines[1:] if line]


def polynomial(key: str, prop: str, x_percent: float, t_c: float) -> float:
    """The fit's sum c[i][j] (x - xm)^i (t - tm)^j, with x in mass percent and t in C."""
    fit = _fits()[key]
    dx, dt = x_percent - fit["xm"], t_c - fit["tm"]
    return sum(c * dx ** i * dt ** j for i, row in enumerate(fit["coefficients"][prop]) for j, c in enumerate(row))


def property_at(key: str, prop: str, x: float, t_c: float) -> float:
    """A property of the fits' in SI units (viscosity in Pa s) at mass fraction x, without a range check."""
    f = polynomial(key, prop, 100.0 * x, t_c)
    return math.exp(f) / 1000.0 if prop == "viscosity" else f  # the viscosity fit is ln(mu / mPa s)


def freezing_point(key: str, x: float) -> float:
    """C, of the solution of mass fraction x: the concentration terms alone (a freezing
    point depends on the concentration, not on the fluid's temperature)."""
    fit = _fits()[key]
    return sum(row[0] * (100.0 * x - fit["xm"]) ** i for i, row in enumerate(fit["coefficients"]["freezing_point"]))


def _water(t_c: float) -> tuple[float, float, float, float]:
    table = _water_table()
    lo, hi = table[0][0], table[-1][0]
    if not lo <= t_c <= hi:
        raise FluidError(f"water at {t_c:g} C: the table covers {lo:g} to {hi:g} C")
    k = min(int(t_c - lo), len(table) - 2)
    a, b = table[k], table[k + 1]
    w = (t_c - a[0]) / (b[0] - a[0])
    return tuple(p + w * (q - p) for p, q in zip(a[1:], b[1:]))


def fluid(name: str, mass_fraction: float = 0.0, t_c: float = DEFAULT_MEAN_TEMPERATURE_C) -> Fluid:
    """The fluid's properties at t_c; refuses a state outside the fits or the table."""
    if name not in NAMES:
        raise FluidError(f"fluid '{name}': give one of {', '.join(NAMES)}")
    if not (math.isfinite(mass_fraction) and math.isfinite(t_c)):
        raise FluidError(f"{name}: mass fraction {mass_fraction:g} at {t_c:g} C is not a finite state")
    key = NAMES[name]
    if key == WATER:
        if mass_fraction != 0:
            raise FluidError(f"water takes no mass fraction (given {mass_fraction:g})")
        rho, cp, k, mu = _water(t_c)
        return Fluid(name, 0.0, t_c, rho, cp, k, mu, 0.0)
    fit = _fits()[key]
    x_max = fit["validity"]["x_max_mass_fraction"]
    if not 0 < mass_fraction <= x_max:
        raise FluidError(f"{name}: mass fraction {mass_fraction:g} is outside the fit's 0 < x <= {x_max:g} "
                         f"(a fraction, not percent; water alone is the fluid 'water')")
    t_f, t_max = freezing_point(key, mass_fraction), fit["validity"]["t_max_C"]
    if not t_f <= t_c <= t_max:
        raise FluidError(f"{name} at mass fraction {mass_fraction:g}: {t_c:g} C is outside the fit's range "
                         f"{t_f:.2f} C (its freezing point) to {t_max:g} C")
    rho, cp, k, mu = (property_at(key, p, mass_fraction, t_c) for p in PROPERTIES)
    return Fluid(name, mass_fraction, t_c, rho, cp, k, mu, t_f)

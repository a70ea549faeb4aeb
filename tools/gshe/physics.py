"""The program's formulas, in its single-precision arithmetic: the heat pump's
performance curves, the indoor wet-bulb search and the smooth-pipe friction
factor search.
"""

from __future__ import annotations

import math
import struct

from gshe import tables


_SINGLE = struct.Struct("<f")


def f32(x):
    """x rounded to the nearest single-precision value (an infinity beyond its range)."""
    try:
        return _SINGLE.unpack(_SINGLE.pack(x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


REAL_MAX = 3.4028234663852886e38  # the largest single-precision value: the program reads every real as one
PI_F = f32(3.1415927)
BTUH_TO_W = 0.292875  # the program's capacity/power factor (W per Btu/h)
# The COP records that are markers, not COPs (`gshe --list-cop-markers`).
_COP_MARKERS = {row["key"]: float(row["value"]) for row in tables.load("cop_markers.tsv")}
COP_NO_LOAD = _COP_MARKERS["no_load"]  # COP recorded for a step without load
COP_OUT_OF_RANGE = _COP_MARKERS["out_of_range"]  # COP recorded when the entering fluid is too warm for cooling
COP_PRESCRIBED_LOOP = _COP_MARKERS["prescribed_loop"]  # in every step of a run with a prescribed loop (no heat pump)
COP_MIN_HEATING = 1.0  # the lowest heating COP the heat pump records: no heat taken from the loop
COP_RANGE = (0.01, 100.0)  # the COPs the heat pump takes from its curves; it stops the run at any other
MAX_TEMP_COOLING = f32(43.33)  # C, the warmest fluid entering the heat pump that it cools with


def loop_flow(u_fluid, fluid_thickness):
    """The loop flow, m3/s: mean velocity times the tube's inner cross-section."""
    u, r = f32(u_fluid), f32(fluid_thickness)
    return f32(f32(u * PI_F) * f32(r * r))


def reynolds_number(den_fluid, u_fluid, fluid_thickness, mu_fluid):
    """The pipe's Reynolds number on the inner diameter."""
    den, u, r, mu = (f32(x) for x in (den_fluid, u_fluid, fluid_thickness, mu_fluid))
    return f32(f32(f32(f32(den * u) * 2.0) * r) / mu)


# Positions (0-based) of each quantity's coefficients in chp(1..60).
F_AT = {"c_c": 0, "c_p": 9, "h_c": 18, "h_p": 27}
G_AT = {"c_c": 36, "h_c": 39, "c_p": 42, "h_p": 45}
H_AT = {"c_c": 48, "h_c": 51, "c_p": 54, "h_p": 57}


def quantity(chp, q, t, v, air, t_air):
    a, b, c = F_AT[q], G_AT[q], H_AT[q]
    t2, v2 = f32(t * t), f32(v * v)

    def quad(k0, x, x2):
        return f32(f32(f32(chp[k0] * x2) + f32(chp[k0 + 1] * x)) + chp[k0 + 2])

    p1, p2, p3 = quad(a, t, t2), quad(a + 3, t, t2), quad(a + 6, t, t2)
    x = f32(f32(f32(p1 * v2) + f32(p2 * v)) + p3)
    g = quad(b, air, f32(air * air))
    h = quad(c, t_air, f32(t_air * t_air))
    return f32(f32(g * x) * h)


def curve_keys(mode):
    """The capacity and power curves of a mode ("heating" or "cooling")."""
    return ("c_c", "c_p") if mode == "cooling" else ("h_c", "h_p")


def capacity_and_power(chp, mode, t, v, air, t_air):
    """The curves' capacity and power (Btu/h and W before the COP's factor)."""
    cap, pow_ = curve_keys(mode)
    return quantity(chp, cap, t, v, air, t_air), quantity(chp, pow_, t, v, air, t_air)


def cop_of(chp, mode, t, v, air, t_air):
    capacity, power = capacity_and_power(chp, mode, t, v, air, t_air)
    return f32(f32(capacity / power) * f32(BTUH_TO_W))


# The friction-factor search: from the first guess upward until the guess
# comes within the tolerance of the factor it implies through
# 1/sqrt(lam) = (2.44 ln(Re sqrt(lam/32)) + 2) / sqrt(8).
_LAM_START = f32(1e-05)
_LAM_STEP = f32(1e-05)
_LAM_TOLERANCE = f32(1e-05)
_LOG_SLOPE = f32(2.44)


def friction_search(re):
    """The program's marching search for the smooth-pipe friction factor (a
    Reynolds number above about 6; the program stops on the others)."""
    re = f32(re)
    lam_guess, tol, lam = _LAM_START, 1.0, 0.0
    while tol > _LAM_TOLERANCE:
        a = f32(f32(_LOG_SLOPE * f32(math.log(f32(re * f32(math.sqrt(f32(lam_guess / 32.0))))))) + 2.0)
        lam = f32(1.0 / f32(f32(a * a) / 8.0))
        tol = abs(f32(lam_guess - lam))
        lam_guess = f32(lam_guess + _LAM_STEP)
    return lam


def near_wall_layer(den_fluid, u_fluid, mu_fluid, y_plus, fluid_thickness):
    """(friction factor, friction velocity m/s, near-wall layer thickness m)
    of the pipe flow, as the program sets up its near-wall layer: the layer
    reaches y_plus wall units, nu / u_star each."""
    u = f32(u_fluid)
    lam = friction_search(reynolds_number(den_fluid, u_fluid, fluid_thickness, mu_fluid))
    u_star = f32(f32(math.sqrt(f32(lam / 8.0))) * u)
    nu = f32(f32(mu_fluid) / f32(den_fluid))
    return lam, u_star, f32(f32(f32(y_plus) * nu) / u_star)


# Psychrometrics in kJ/kg and kPa: saturation pressure, enthalpies, latent heat.
_PG_COEF, _PG_RATE = f32(0.6834), f32(0.0599)
_HF_SLOPE, _HF_ZERO = f32(4.1845), f32(0.1789)
_HFG_SLOPE, _HFG_ZERO = f32(-2.3757), 2501.0
_HG_SLOPE, _HG_ZERO = f32(1.8097), f32(2501.2)
_VAPOUR_RATIO, _P_AIR, _CP_AIR = f32(0.622), f32(101.3), f32(1.005)
_GUESS_STEP, _GUESS_TOLERANCE, _GUESS_LIMIT = f32(0.001), f32(0.01), 100.0  # K, K, C


def _saturation_pressure(t):
    try:
        rise = math.exp(f32(_PG_RATE * t))
    except OverflowError:  # far beyond boiling
        return math.inf
    return f32(_PG_COEF * f32(rise))


def _saturated_ratio(pg):
    return f32(f32(_VAPOUR_RATIO * pg) / f32(_P_AIR - pg))


def saturation_humidity_ratio(dry_bulb):
    """kg/kg at 101.3 kPa, with the saturation pressure of the wet-bulb search
    (infinite where that pressure reaches the air's)."""
    pg = _saturation_pressure(f32(dry_bulb))
    return _saturated_ratio(pg) if pg < _P_AIR else math.inf


_guesses: list[tuple[float, float, float]] = []  # (t_guess, hf2, omega2 x hfg2) of every guess, made once


def _guess_terms() -> list[tuple[float, float, float]]:
    if not _guesses:
        t = 0.0
        while not t > _GUESS_LIMIT:
            hf2 = f32(f32(_HF_SLOPE * t) + _HF_ZERO)
            hfg2 = f32(f32(_HFG_SLOPE * t) + _HFG_ZERO)
            _guesses.append((t, hf2, f32(_saturated_ratio(_saturation_pressure(t)) * hfg2)))
            t = f32(t + _GUESS_STEP)
    return _guesses


def wet_bulb(db, w):
    """The program's upward wet-bulb search: the first guess from 0 C up, in
    steps of 0.001 K, that comes within 0.01 K of the wet bulb its
    adiabatic-saturation balance gives; None when no guess up to 100 C does."""
    db, w = f32(db), f32(w)
    hg1 = f32(f32(_HG_SLOPE * db) + _HG_ZERO)
    sens = f32(_CP_AIR * db)
    for t, hf2, latent in _guess_terms():
        wb = f32(f32(f32(f32(f32(hg1 - hf2) * w) - latent) + sens) / _CP_AIR)
        if not abs(f32(t - wb)) > _GUESS_TOLERANCE:
            return wb
    return None


def step_cop(chp, load, temp_exit, v_dot, air_flow, dry_bulb, humidity_ratio):
    """The COP record of a heat-pump step: the heating COP (at least 1) or the
    cooling COP at the fluid leaving the pipe, COP_NO_LOAD without load,
    COP_OUT_OF_RANGE for cooling with fluid above MAX_TEMP_COOLING. The curves
    see the indoor dry bulb in heating and its wet bulb in cooling; chp holds
    the 60 coefficients, every argument as the program reads it."""
    chp = [f32(c) for c in chp]
    load, t, v, air = f32(load), f32(temp_exit), f32(v_dot), f32(air_flow)
    if load < 0:
        wb = wet_bulb(dry_bulb, humidity_ratio)
        if wb is None:
            raise ValueError(f"no wet bulb between 0 and {_GUESS_LIMIT:g} C for dry bulb {dry_bulb:g} C and "
                             f"humidity ratio {humidity_ratio:g}")
        return COP_OUT_OF_RANGE if t > MAX_TEMP_COOLING else cop_of(chp, "cooling", t, v, air, wb)
    if load > 0:
        return max(cop_of(chp, "heating", t, v, air, f32(dry_bulb)), COP_MIN_HEATING)
    return COP_NO_LOAD

"""The program's formulas, in its single-precision arithmetic: the heat pump's
performance curves, the indoor wet-bulb search and the smooth-pipe friction
factor search.
"""

from __future__ import annotations

import math
import struct


def saturation_humidity_ratio(dry_bulb: float) -> float:
    """kg/kg at 101.3 kPa, with the saturation pressure of the program's wet-bulb search (kPa)."""
    pg = 0.6834 * math.exp(0.0599 * dry_bulb)
    return 0.622 * pg / (101.3 - pg)


def f32(x):
    """x rounded to the nearest single-precision value."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


PI_F = f32(3.1415927)
BTUH_TO_W = 0.292875  # the program's capacity/power factor (W per Btu/h)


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


def cop_of(chp, mode, t, v, air, t_air):
    cap, pow_ = ("c_c", "c_p") if mode == "cooling" else ("h_c", "h_p")
    return f32(f32(quantity(chp, cap, t, v, air, t_air) / quantity(chp, pow_, t, v, air, t_air)) * f32(BTUH_TO_W))


def friction_search(re):
    """The program's marching search for the smooth-pipe friction factor."""
    lam_guess, tol, lam = 1e-5, 1.0, 0.0
    while tol > 1e-5:
        a = 2.44 * math.log(re * math.sqrt(lam_guess / 32.0)) + 2.0
        lam = 8.0 / (a * a)
        tol = abs(lam_guess - lam)
        lam_guess += 1e-5
    return lam


def wet_bulb(db, w):
    """The program's upward wet-bulb search (psychrometrics in kJ/kg, kPa)."""
    t_guess, tol, wb = 0.0, 1.0, 0.0
    hg1 = 1.8097 * db + 2501.2
    while tol > 0.01:
        pg2 = 0.6834 * math.exp(0.0599 * t_guess)
        hf2 = 4.1845 * t_guess + 0.1789
        hfg2 = -2.3757 * t_guess + 2501.0
        omega2 = 0.622 * pg2 / (101.3 - pg2)
        wb = ((hg1 - hf2) * w - omega2 * hfg2 + 1.005 * db) / 1.005
        tol = abs(t_guess - wb)
        t_guess += 0.001
    return wb

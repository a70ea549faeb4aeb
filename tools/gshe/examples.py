"""Writes the bundled example cases examples/borehole_100m/ and examples/office_cooling_10y/.

    python3 tools/make_example.py [NAME] [OUTDIR]

NAME is borehole_100m (the default: one year of a small house) or
office_cooling_10y (ten years of a cooling-dominated office on a longer pipe,
with a far field that lets the ground's long-term drift show; see
office_building_data); OUTDIR defaults to examples/NAME.

Four files: input_gshe.txt (96 records: pipe, grout, earth, water, grid, flow,
then the 60 heat-pump coefficients, the air flow, y_plus and y_cv),
input_building_heat_loads.txt, insidehumidity.txt and insidedrybulb.txt
(8760 hourly values each). Standard library only; fully deterministic (fixed
seed, fixed formatting), so running it again rewrites the same bytes.

Heat pump. The 60 coefficients describe each of cooling capacity, cooling
power, heating capacity and heating power as F(T, V) x G(Q) x H(t):
  F(T, V) = (a1 T^2 + a2 T + a3) V^2 + (a4 T^2 + a5 T + a6) V + (a7 T^2 + a8 T + a9)
  G(Q)    = b1 Q^2 + b2 Q + b3          H(t) = c1 t^2 + c2 t + c3
T: entering fluid temperature (degrees C), V: loop flow (m3/s), Q: indoor air
flow (m3/s), t: indoor wet bulb (cooling) or dry bulb (heating), degrees C.
Capacities are in Btu/h and powers in W, so that
cop = capacity / power x 0.292875.
The curves are least-squares fits to a small table of catalogue-like points
that this script constructs itself (below). The table is typical of published
water-to-air heat-pump data of a 3-ton (about 10.5 kW) unit; it is not copied
from any manufacturer's file. After fitting, the coefficients are rounded to
single precision as the program reads them and the table is re-evaluated in
single-precision arithmetic in the program's order (F, then G x X x H;
cop = c_c / c_p x 0.292875): the script stops with an error if a point is
missed by more than the fit tolerance.

Building. One year of hourly data from a simple outdoor-temperature and
degree-hour model (see hourly_building_data):
  outdoor temperature = annual sinusoid (mean 11 C, amplitude 10 K, coldest
  on 21 January) + daily sinusoid (amplitude 4.5 K, warmest at 15:00)
  + weather noise (a first-order autoregressive series, 3 K, about 3 days);
  heating load = UA x (heating balance point - outdoor): balance point 14 C by
  day; at night (22:00-07:00) the thermostat is set back and the building's
  mass carries it, so heating runs only below 2 C outdoors;
  cooling load = UA x (outdoor - 17 C) + solar/internal gains (a daytime bump
  scaled by the season), only by day (07:00-22:00);
  zero load in the deadband between the two balance points, at night except
  in cold weather, and when the need is below the smallest part load (the
  unit cycles off); finally each mode is scaled so that its peak hour is the
  design peak (6.5 kW heating, 6.0 kW cooling).
  Indoor dry bulb: 21 C (day) / 20 C (night) while heating, 24 C while cooling,
  floating between 21 C and 24 C with the outdoor temperature when idle.
  Indoor humidity ratio: seasonal sinusoid 0.006 (winter) to 0.011 (summer)
  plus small noise.
"""

from __future__ import annotations

import math
import os
import random
from pathlib import Path

from gshe import tables as gshe_tables
from gshe import inputs
from gshe.inputs import fmt_real
from gshe.physics import BTUH_TO_W, F_AT, G_AT, H_AT, PI_F, cop_of, f32, friction_search, quantity, wet_bulb
from gshe.safe_files import write_replacing


SEED = 20240611
HOURS = 8760


CASE = [
    # (value, integer?, name, description and unit)
    (3600.0, False, "dt", "time step, s"),
    (8760, True, "nt", "number of time steps (one year of hours)"),
    (100.0, False, "z_length", "length of the pipe, m"),
    (0.01366, False, "fluid_thickness", "inner radius of the tube, m (1\" SDR-11 HDPE)"),
    (0.00304, False, "wall_thickness", "tube wall thickness, m"),
    (0.0350, False, "grout_thickness", "grout between tube and borehole wall, m"),
    (7.5, False, "earth_thickness", "earth out to the far-field boundary, m"),
    (30, True, "n_cv_z", "control volumes along the pipe"),
    (10, True, "n_cv_fluid", "control volumes across the fluid (5 in the near-wall layer)"),
    (4, True, "n_cv_wall", "control volumes across the tube wall"),
    (8, True, "n_cv_grout", "control volumes across the grout"),
    (28, True, "n_cv_earth", "control volumes across the earth"),
    (1.0, False, "exponz", "axial grid exponent (uniform)"),
    (0.5, False, "exponr_fluid", "fluid-core grid exponent (<1: finer towards the wall)"),
    (1.0, False, "exponr_wall", "tube-wall grid exponent (uniform)"),
    (1.0, False, "exponr_grout", "grout grid exponent (uniform)"),
    (2.5, False, "exponr_earth", "earth grid exponent (>1: finer near the borehole)"),
    (0.589, False, "kcond_fluid", "conductivity of water at 15 C, W/(m K)"),
    (4186.0, False, "cp_fluid", "specific heat of water, J/(kg K)"),
    (999.1, False, "den_fluid", "density of water, kg/m3"),
    (1.138e-3, False, "mu_fluid", "dynamic viscosity of water, kg/(m s)"),
    (0.40, False, "kcond_tube", "conductivity of HDPE, W/(m K)"),
    (2300.0, False, "cp_tube", "specific heat of HDPE, J/(kg K)"),
    (950.0, False, "den_tube", "density of HDPE, kg/m3"),
    (1.50, False, "kcond_grout", "conductivity of enhanced bentonite grout, W/(m K)"),
    (1400.0, False, "cp_grout", "specific heat of the grout, J/(kg K)"),
    (1800.0, False, "den_grout", "density of the grout, kg/m3"),
    (2.0, False, "kcond_earth", "conductivity of the soil, W/(m K)"),
    (900.0, False, "cp_earth", "specific heat of the soil, J/(kg K)"),
    (2200.0, False, "den_earth", "density of the soil, kg/m3"),
    (0.80, False, "u_fluid", "mean fluid velocity, m/s"),
    (12.0, False, "temp_fluid_in", "entering fluid temperature until the heat pump first renews it, C"),
    (12.0, False, "temp_earth_initial", "undisturbed ground temperature, C"),
]

# The office: the same pipe, grout, soil, water and heat pump over ten years on
# a longer pipe (130 m: about 72 W/m rejected at the peak cooling hour). Ten
# years' thermal penetration sqrt(alpha t) is 17.9 m, so the far field is at
# 40 m (more than 2 x 17.9 m) on 46 earth volumes crowded towards the borehole
# (exponent 3: the first 0.41 mm thick), fine enough next to the borehole that
# conducting across their cylindrical faces as across flat layers adds less
# than 2 % to the borehole's resistance (the case check's earth-grid criterion).
OFFICE_CHANGES = {
    "nt": (87600, "number of time steps (ten years of hours)"),
    "z_length": (130.0, None),
    "earth_thickness": (40.0, None),
    "n_cv_earth": (46, None),
    "exponr_earth": (3.0, None),
}


def office_case():
    out = []
    for value, integer, name, desc in CASE:
        if name in OFFICE_CHANGES:
            value, new_desc = OFFICE_CHANGES[name]
            desc = new_desc or desc
        out.append((value, integer, name, desc))
    return out


AIR_FLOW_RATED = 0.566  # m3/s, 1200 cfm: 400 cfm per ton of a 3-ton unit
Y_PLUS = 5.0  # edge of the viscous sublayer
Y_CV = 5  # the near-wall layer always has 5 control volumes

WB_RATED = 19.0  # C, indoor wet bulb of the rated cooling points
DB_RATED = 21.0  # C, indoor dry bulb of the rated heating points


def case_value(name):
    for value, _, n, _ in CASE:
        if n == name:
            return value
    raise KeyError(name)


def design_flow():
    """Loop flow variable of the run, m3/s, formed as the program forms it."""
    u = f32(case_value("u_fluid"))
    r = f32(case_value("fluid_thickness"))
    return f32(f32(u * PI_F) * f32(r * r))


COOL_EFT = [5.0, 10.0, 15.0, 20.0, 25.0, 30.0, 35.0, 40.0]
HEAT_EFT = [0.0, 5.0, 10.0, 15.0, 20.0, 25.0, 30.0]
FLOW_RATIOS = [0.75, 1.0, 1.25]


def cool_base_btuh(t):
    """Cooling capacity at design flow, Btu/h, at entering fluid t (C)."""
    return 36000.0 * (1.155 - 0.1 * math.exp(0.035 * (t - 10.0)))


def cool_cop(t):
    return 1.0 / (1.0 / 9.0 + t / 180.0)


def heat_base_btuh(t):
    """Heating capacity at design flow, Btu/h, at entering fluid t (C)."""
    return 36000.0 * (0.62 + 0.0165 * t - 0.00012 * t * t)


def heat_cop(t):
    return 1.0 / (1.0 / 3.0 - t / 225.0)


# x is the relative change of the loop flow from the design flow.
def cool_capacity_btuh(t, x):
    return cool_base_btuh(t) * (1.0 + 0.03 * x - 0.02 * x * x)


def cool_power_w(t, x):
    return cool_base_btuh(t) * BTUH_TO_W / cool_cop(t) * (1.0 - 0.035 * x + 0.02 * x * x)


def heat_capacity_btuh(t, x):
    return heat_base_btuh(t) * (1.0 + 0.04 * x - 0.03 * x * x)


def heat_power_w(t, x):
    return heat_base_btuh(t) * BTUH_TO_W / heat_cop(t) * (1.0 + 0.01 * x)


def catalogue_table(eft, capacity, power):
    """Rows (T, V, capacity Btu/h, power W) at the three loop flows."""
    v0 = design_flow()
    rows = []
    for ratio in FLOW_RATIOS:
        x = ratio - 1.0
        for t in eft:
            rows.append((t, v0 * ratio, round(capacity(t, x), -2), round(power(t, x), -1)))
    return rows


# Air-flow corrections at 80..120 % of the rated air flow, and indoor-air
# corrections around the rated wet bulb (cooling) and dry bulb (heating):
# factors relative to rated, in the style of catalogue correction tables.
AIR_RATIOS = [0.8, 0.9, 1.0, 1.1, 1.2]
AIR_FACTORS = {
    "c_c": [0.960, 0.981, 1.000, 1.016, 1.029],
    "h_c": [0.975, 0.988, 1.000, 1.010, 1.018],
    "c_p": [0.972, 0.986, 1.000, 1.013, 1.025],
    "h_p": [1.030, 1.014, 1.000, 0.988, 0.978],
}
WB_POINTS = [15.0, 17.0, 19.0, 21.0, 23.0]
DB_POINTS = [15.0, 18.0, 21.0, 24.0, 27.0]
AIR_TEMP_FACTORS = {
    "c_c": [0.900, 0.951, 1.000, 1.047, 1.092],
    "c_p": [0.980, 0.990, 1.000, 1.010, 1.021],
    "h_c": [1.026, 1.013, 1.000, 0.988, 0.977],
    "h_p": [0.930, 0.965, 1.000, 1.036, 1.073],
}


FIT_TOLERANCE = 0.015  # largest relative miss of a catalogue point


def solve_linear(a, b):
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        for r in range(c + 1, n):
            f = m[r][c] / m[c][c]
            for k in range(c, n + 1):
                m[r][k] -= f * m[c][k]
    x = [0.0] * n
    for r in range(n - 1, -1, -1):
        x[r] = (m[r][n] - sum(m[r][k] * x[k] for k in range(r + 1, n))) / m[r][r]
    return x


def least_squares(basis_rows, values):
    n = len(basis_rows[0])
    ata = [[sum(row[i] * row[j] for row in basis_rows) for j in range(n)] for i in range(n)]
    atb = [sum(row[i] * v for row, v in zip(basis_rows, values)) for i in range(n)]
    return solve_linear(ata, atb)


T_SCALE = 10.0  # C


def fit_f(rows, column):
    """a1..a9 of F(T, V) for column 2 (capacity) or 3 (power) of the table."""
    v0 = design_flow()
    basis, values = [], []
    for row in rows:
        t, s = row[0] / T_SCALE, row[1] / v0
        basis.append([t * t * s * s, t * s * s, s * s, t * t * s, t * s, s, t * t, t, 1.0])
        values.append(row[column])
    c = least_squares(basis, values)
    ts, vs = T_SCALE, v0
    scale = [ts * ts * vs * vs, ts * vs * vs, vs * vs, ts * ts * vs, ts * vs, vs, ts * ts, ts, 1.0]
    return [ci / si for ci, si in zip(c, scale)]


def fit_quadratic(xs, ys, x_scale):
    c = least_squares([[(x / x_scale) ** 2, x / x_scale, 1.0] for x in xs], ys)
    return [c[0] / x_scale**2, c[1] / x_scale, c[2]]


class ExampleError(Exception):
    """Curves that miss the constructed table: no case is written."""


def build_heat_pump(say):
    """The 60 coefficients (single-precision values); say(line) gets the check of the fit."""
    cool = catalogue_table(COOL_EFT, cool_capacity_btuh, cool_power_w)
    heat = catalogue_table(HEAT_EFT, heat_capacity_btuh, heat_power_w)
    chp = [0.0] * 60
    for q, rows, col in (("c_c", cool, 2), ("c_p", cool, 3), ("h_c", heat, 2), ("h_p", heat, 3)):
        chp[F_AT[q] : F_AT[q] + 9] = fit_f(rows, col)
    air = [r * AIR_FLOW_RATED for r in AIR_RATIOS]
    for q, factors in AIR_FACTORS.items():
        chp[G_AT[q] : G_AT[q] + 3] = fit_quadratic(air, factors, AIR_FLOW_RATED)
    for q, factors in AIR_TEMP_FACTORS.items():
        points = WB_POINTS if q.startswith("c") else DB_POINTS
        chp[H_AT[q] : H_AT[q] + 3] = fit_quadratic(points, factors, 20.0)
    chp = [f32(c) for c in chp]

    # Re-evaluate every table point as the program does.
    air_f = f32(AIR_FLOW_RATED)
    worst = 0.0
    say("check of the curves against the constructed table (largest relative miss):")
    for label, rows, cap, pow_, t_air in (
        ("cooling", cool, "c_c", "c_p", WB_RATED),
        ("heating", heat, "h_c", "h_p", DB_RATED),
    ):
        miss_c = miss_p = miss_cop = 0.0
        for t, v, c_tab, p_tab in rows:
            tf, vf = f32(t), f32(v)
            c = quantity(chp, cap, tf, vf, air_f, f32(t_air))
            p = quantity(chp, pow_, tf, vf, air_f, f32(t_air))
            cop = f32(f32(c / p) * f32(BTUH_TO_W))
            miss_c = max(miss_c, abs(c / c_tab - 1.0))
            miss_p = max(miss_p, abs(p / p_tab - 1.0))
            miss_cop = max(miss_cop, abs(cop / (c_tab / p_tab * BTUH_TO_W) - 1.0))
        say("  %s: capacity %.4f, power %.4f, COP %.4f (%d points)" % (label, miss_c, miss_p, miss_cop, len(rows)))
        worst = max(worst, miss_c, miss_p, miss_cop)
    for q, factors in AIR_FACTORS.items():
        k = G_AT[q]
        for ratio, want in zip(AIR_RATIOS, factors):
            x = f32(ratio * AIR_FLOW_RATED)
            got = f32(f32(f32(chp[k] * f32(x * x)) + f32(chp[k + 1] * x)) + chp[k + 2])
            worst = max(worst, abs(got / want - 1.0))
    for q, factors in AIR_TEMP_FACTORS.items():
        k = H_AT[q]
        points = WB_POINTS if q.startswith("c") else DB_POINTS
        for x, want in zip(points, factors):
            got = f32(f32(f32(chp[k] * f32(x * x)) + f32(chp[k + 1] * x)) + chp[k + 2])
            worst = max(worst, abs(got / want - 1.0))
    if worst > FIT_TOLERANCE:
        raise ExampleError("the curves miss the table by %.4f (tolerance %.3f)" % (worst, FIT_TOLERANCE))

    v0 = design_flow()
    say("COP at design loop flow %.4e m3/s, air flow %.3f m3/s (cooling: wet bulb %.0f C; heating: dry bulb %.0f C):"
          % (v0, AIR_FLOW_RATED, WB_RATED, DB_RATED))
    say("  entering fluid, C:  " + "".join("%8.0f" % t for t in (0, 10, 20, 30, 40)))
    for mode, t_air in (("cooling", WB_RATED), ("heating", DB_RATED)):
        cops = [cop_of(chp, mode, f32(t), v0, air_f, f32(t_air)) for t in (0.0, 10.0, 20.0, 30.0, 40.0)]
        say("  %-8s COP:       " % mode + "".join("%8.2f" % c for c in cops))
    say("  (cooling at 0 C and heating at 40 C lie outside the table: extrapolated)")
    return chp


T_MEAN, T_ANNUAL, T_DAILY = 11.0, 10.0, 4.5  # C, K, K
COLDEST_DAY = 20  # day of the year (0 = 1 January)
NOISE_SD, NOISE_HOURS = 3.0, 72.0  # K, correlation time in hours
UA = 250.0  # W/K, heat-loss coefficient of the house
T_BAL_HEAT_DAY, T_BAL_HEAT_NIGHT, T_BAL_COOL = 14.0, 2.0, 17.0  # C
SOLAR_PEAK = 2500.0  # W, solar and internal gains at noon in midsummer
MIN_PART_LOAD = 400.0  # W, below this the unit cycles off (counted as zero)
PEAK_HEAT, PEAK_COOL = 6500.0, 6000.0  # W, design peak hours
W_MEAN, W_SWING, W_NOISE = 0.0085, 0.0025, 0.0002  # kg/kg


def is_night(hour_of_day):
    return hour_of_day >= 22 or hour_of_day < 7


def season_of(day):
    """1 in deep winter, -1 in high summer."""
    return math.cos(2.0 * math.pi * (day - COLDEST_DAY) / 365.0)


def outdoor_temperatures(rng):
    """The hourly outdoor temperature of the year, C (one draw of rng an hour)."""
    phi = math.exp(-1.0 / NOISE_HOURS)
    noise = 0.0
    outdoor = []
    for h in range(HOURS):
        day, hod = h // 24, h % 24
        noise = phi * noise + math.sqrt(1.0 - phi * phi) * rng.gauss(0.0, NOISE_SD)
        outdoor.append(T_MEAN - T_ANNUAL * season_of(day) - T_DAILY * math.cos(2.0 * math.pi * (hod - 15) / 24.0)
                       + noise)
    return outdoor


def humidity_ratio(rng, h):
    """The indoor humidity ratio of hour h, kg/kg: seasonal, with a little noise (one draw of rng)."""
    w = W_MEAN - W_SWING * season_of(h // 24) + rng.gauss(0.0, W_NOISE)
    return round(min(0.0115, max(0.0055, w)), 5)


def scaled_to_peaks(needs, peak_heat, peak_cool):
    """Hourly loads, W: needs below the smallest part load are zero (the unit
    cycles off), then each mode is scaled so that its peak hour is the design peak."""
    raw = [x if abs(x) >= MIN_PART_LOAD else 0.0 for x in needs]
    heat_scale = peak_heat / max(raw)
    cool_scale = peak_cool / -min(raw)
    return [round(x * (heat_scale if x > 0 else cool_scale), 1) for x in raw]


def hourly_building_data():
    rng = random.Random(SEED)
    outdoor = outdoor_temperatures(rng)
    raw = []
    for h in range(HOURS):
        day, hod = h // 24, h % 24
        season = season_of(day)
        t_out = outdoor[h]
        night = is_night(hod)
        t_bal = T_BAL_HEAT_NIGHT if night else T_BAL_HEAT_DAY
        if t_out < t_bal:
            load = UA * (t_bal - t_out)
        elif t_out > T_BAL_COOL and not night:
            sun = max(0.0, math.sin(math.pi * (hod - 6) / 14.0)) * 0.5 * (1.0 - season)
            load = -(UA * (t_out - T_BAL_COOL) + SOLAR_PEAK * sun)
        else:
            load = 0.0
        raw.append(load)
    load = scaled_to_peaks(raw, PEAK_HEAT, PEAK_COOL)

    drybulb, humidity = [], []
    for h in range(HOURS):
        day, hod = h // 24, h % 24
        if load[h] > 0:
            db = 20.0 if is_night(hod) else 21.0
        elif load[h] < 0:
            db = 24.0
        else:
            db = min(24.0, max(21.0, 21.0 + (outdoor[h] - T_BAL_HEAT_DAY) / (T_BAL_COOL - T_BAL_HEAT_DAY) * 3.0))
        drybulb.append(round(db, 2))
        humidity.append(humidity_ratio(rng, h))
    return load, humidity, drybulb, outdoor


# The office: a cooling-dominated building over ten years.
# Occupied on weekdays (1 January is a Monday) from 07:00 to 19:00: the need is
# UA x (outdoor - 20 C) plus internal gains (people, lighting, equipment) and
# solar gains growing towards midsummer; a positive need is cooled, a negative
# one heated. Unoccupied hours are idle, except heating below 0 C outdoors (the
# building kept from cooling out). Each mode is scaled to its design peak.
OFFICE_UA = 600.0  # W/K
OFFICE_INTERNAL = 8000.0  # W, occupied hours
OFFICE_SOLAR = 4000.0  # W at noon in midsummer
OFFICE_T_INSIDE = 20.0  # C, the balance of the heat-loss term
OFFICE_T_NIGHT = 0.0  # C, outdoor temperature below which the unoccupied building is heated
OFFICE_PEAK_HEAT, OFFICE_PEAK_COOL = 5000.0, 8000.0  # W
OFFICE_SEED = 20240612


def occupied(h):
    day, hod = h // 24, h % 24
    return day % 7 < 5 and 7 <= hod < 19


def office_building_data():
    rng = random.Random(OFFICE_SEED)
    outdoor = outdoor_temperatures(rng)
    raw = []
    for h in range(HOURS):
        hod, t_out = h % 24, outdoor[h]
        if occupied(h):
            sun = max(0.0, math.sin(math.pi * (hod - 6) / 14.0)) * (0.6 - 0.4 * season_of(h // 24))
            load = -(OFFICE_UA * (t_out - OFFICE_T_INSIDE) + OFFICE_INTERNAL + OFFICE_SOLAR * sun)
        elif t_out < OFFICE_T_NIGHT:
            load = OFFICE_UA * (OFFICE_T_NIGHT - t_out)
        else:
            load = 0.0
        raw.append(load)
    load = scaled_to_peaks(raw, OFFICE_PEAK_HEAT, OFFICE_PEAK_COOL)
    drybulb, humidity = [], []
    for h in range(HOURS):
        if load[h] > 0:
            db = 21.0
        elif load[h] < 0:
            db = 24.0
        else:
            db = min(24.0, max(19.0, 19.0 + (outdoor[h] - 5.0) / 15.0 * 5.0))
        drybulb.append(round(db, 2))
        humidity.append(humidity_ratio(rng, h))
    return load, humidity, drybulb, outdoor


def report_case(load, humidity, drybulb, chp, say):
    """say(line) gets what the program will compute of the case: flow, loads, indoor state, design COPs."""
    rho, mu, u, r = (case_value(n) for n in ("den_fluid", "mu_fluid", "u_fluid", "fluid_thickness"))
    re = rho * u * 2.0 * r / mu
    lam = friction_search(re)
    u_star = math.sqrt(lam / 8.0) * u
    rf_y = Y_PLUS * (mu / rho) / u_star
    v0 = design_flow()
    m_cp = rho * v0 * case_value("cp_fluid")
    say("flow: Re %.0f, friction factor %.5f, u* %.4f m/s, near-wall layer rf_y %.3e m, "
          "flow %.3f L/s (%.1f US gpm), m cp %.0f W/K" % (re, lam, u_star, rf_y, v0 * 1e3, v0 * 15850.3, m_cp))
    heat = [x for x in load if x > 0]
    cool = [x for x in load if x < 0]
    say("loads: heating %d h, %.0f kWh, peak %.0f W; cooling %d h, %.0f kWh, peak %.0f W; zero %d h"
          % (len(heat), sum(heat) / 1e3, max(heat), len(cool), -sum(cool) / 1e3, -min(cool),
             HOURS - len(heat) - len(cool)))
    states = {(drybulb[h], humidity[h]) for h in range(HOURS) if load[h] < 0}
    wbs = [wet_bulb(db, w) for db, w in sorted(states)]
    say("indoor: humidity ratio %.4f..%.4f, dry bulb %.1f..%.1f C, wet bulb in cooling hours %.1f..%.1f C"
          % (min(humidity), max(humidity), min(drybulb), max(drybulb), min(wbs), max(wbs)))
    air_f = f32(AIR_FLOW_RATED)
    for mode, t, t_air in (("cooling", 25.0, WB_RATED), ("heating", 5.0, DB_RATED)):
        say("  design %s COP at %.0f C entering fluid: %.2f" % (mode, t, cop_of(chp, mode, f32(t), v0, air_f, f32(t_air))))


COEFF_LABELS = {
    0: ("cooling capacity F", "Btu/h"),
    9: ("cooling power F", "W"),
    18: ("heating capacity F", "Btu/h"),
    27: ("heating power F", "W"),
}
TERMS_F = ["a1 (T^2 V^2)", "a2 (T V^2)", "a3 (V^2)", "a4 (T^2 V)", "a5 (T V)", "a6 (V)", "a7 (T^2)", "a8 (T)", "a9 (1)"]
TERMS_Q = ["(x^2)", "(x)", "(1)"]


def coefficient_label(n):
    for start, (what, unit) in COEFF_LABELS.items():
        if start <= n < start + 9:
            return "%s %s, %s; T in C, V in m3/s" % (what, TERMS_F[n - start], unit)
    for table, kind, var in ((G_AT, "air-flow correction G", "Q in m3/s"), (H_AT, "air-temperature correction H", None)):
        for q, start in table.items():
            if start <= n < start + 3:
                name = {"c_c": "cooling capacity", "c_p": "cooling power", "h_c": "heating capacity",
                        "h_p": "heating power"}[q]
                if var is None:
                    var = "t = indoor wet bulb in C" if q.startswith("c") else "t = indoor dry bulb in C"
                    coef = "c%d %s" % (n - start + 1, TERMS_Q[n - start].replace("x", "t"))
                else:
                    coef = "b%d %s" % (n - start + 1, TERMS_Q[n - start].replace("x", "Q"))
                return "%s of %s, %s; %s" % (kind, name, coef, var)
    raise ValueError(n)


def write_lines(path, lines):
    """A new file renamed over `path`: a link there (to another case's file) is replaced, not written through."""
    write_replacing(Path(path), "".join(line + "\n" for line in lines).encode("utf-8"))


def write_case(outdir, chp, load, humidity, drybulb, case=CASE):
    """Writes the four input files; each record's name and kind are the program's (tools/tables/records.tsv)."""
    os.makedirs(outdir, exist_ok=True)
    values = [(value, integer, name, desc) for value, integer, name, desc in case]
    values += [(c, False, "chp(%d)" % (n + 1), coefficient_label(n)) for n, c in enumerate(chp)]
    values += [(AIR_FLOW_RATED, False, "air_flow", "indoor air flow through the heat pump, m3/s (1200 cfm)"),
               (Y_PLUS, False, "y_plus", "dimensionless wall distance of the near-wall layer"),
               (Y_CV, True, "y_cv", "control volumes of the near-wall layer (always 5)")]
    records = gshe_tables.load("records.tsv")
    if len(values) != len(records):
        raise ValueError(f"{len(values)} values for the program's {len(records)} records")
    lines = []
    for (value, integer, name, desc), record in zip(values, records):
        if name != record["name"] or integer != (record["kind"] == "integer"):
            raise ValueError(f"record {record['record']} is {record['name']} ({record['kind']}) in the program, "
                             f"not {name}")
        text = "%d" % value if integer else fmt_real(value)
        lines.append("%-16s %s: %s" % (text, name, desc))
    write_lines(os.path.join(outdir, inputs.PARAMETER_FILE), lines)
    write_lines(os.path.join(outdir, inputs.LOAD_FILE), ["%.1f" % x for x in load])
    write_lines(os.path.join(outdir, inputs.HUMIDITY_FILE), ["%.5f" % x for x in humidity])
    write_lines(os.path.join(outdir, inputs.DRY_BULB_FILE), ["%.2f" % x for x in drybulb])


EXAMPLES = ("borehole_100m", "office_cooling_10y")

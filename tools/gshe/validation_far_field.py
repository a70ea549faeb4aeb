"""The checks of the validation report on the far field of the line-source
kind (--far-field line-source): one borehole against fixed far fields and
against the finite line source plus its borehole resistance, the published
3 x 2 field's g-function, and the ground surface's share of it.

Every case is the borehole of the published field (data/gfunctions: H 150 m,
buried 4 m, r_b 0.075 m, ground of diffusivity 1e-6 m2/s) as the concentric
pipe, under a constant heat rate through --loop heat-rate: hourly steps for
the first weeks, daily steps for the years (the program's step is a record),
in double precision.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

from gshe import reference as ref
from gshe.far_field import LINE_SOURCE, FarFieldOption, Rectangle, number_text
from gshe.validation import (BASE_RECORDS, DAY, HOUR, Check, Row, Runner, _label, _plt, _save, borehole_of,
                             diffusivity, fmt)

YEAR = 365 * DAY

# The published field (data/gfunctions/PROVENANCE.md, S4) and its borehole.
COLUMNS, ROWS, SPACING = 3, 2, 7.5  # m
LENGTH, DEPTH, RB = 150.0, 4.0, 0.075  # m
RATE = 40.0  # W/m into the ground
RING = 2.8  # m: the far-field radius aimed at, a few metres and within half the spacing
LARGE = 300.0  # m: a fixed far field the heat of 25 years does not reach (the line source's rise there: 1e-13 K)
EXPONENT = 2.5  # of the earth grid: the examples' grading
SURFACE_OPTION = FarFieldOption(LINE_SOURCE, number_text(DEPTH)).text()
FIELD_OPTION = FarFieldOption(LINE_SOURCE, number_text(DEPTH)).with_layout(Rectangle.of(COLUMNS, ROWS, SPACING,
                                                                                         SPACING)).text()
INFINITE_OPTION = FarFieldOption(LINE_SOURCE, source="infinite").text()


@dataclass(frozen=True)
class Plan:
    """The runs' years, steps and earth grids. The fixed far fields' earth
    grids hold the line-source grid's volumes and continue them (one power
    law, (j / n)^2.5), so that the grids differ beyond the ring alone."""

    years: int  # the single borehole's runs
    field_years: int  # the field's (to the published point at 29.9 years)
    hours: int  # the hourly runs
    volumes: int  # earth volumes of the line-source grid (the coarser of two grids; the finer has twice as many)
    fixed: int  # of the fixed far field at 2 sqrt(alpha t)
    large: int  # of the fixed far field at LARGE
    span: float  # m, the line-source grid's earth: its far field at RB + span
    span_fixed: float
    span_large: float

    @property
    def ring(self) -> float:
        return RB + self.span


def plan(short: bool) -> Plan:
    years, field_years, hours, volumes = (3, 3, 240, 10) if short else (25, 30, 720, 24)
    alpha = diffusivity(BASE_RECORDS)
    span_fixed = 2 * math.sqrt(alpha * years * YEAR) - RB
    # the fixed grid's volume count whose first `volumes` volumes end nearest RING
    fixed = min(range(volumes + 1, 50 * volumes),
                key=lambda n: abs(span_fixed * (volumes / n) ** EXPONENT + RB - RING))
    span = span_fixed * (volumes / fixed) ** EXPONENT
    large = next(n for n in range(fixed, 500 * volumes) if span * (n / volumes) ** EXPONENT >= LARGE - RB)
    return Plan(years, field_years, hours, volumes, fixed, large, span, span_fixed,
                span * (large / volumes) ** EXPONENT)


def records(span: float, volumes: int, fine: int, dt: float, steps: int) -> dict:
    """The field's borehole (HDPE tube 13.7 / 16.7 mm, grout of 1.5 W/(m K) to
    r_b 0.075 m, water at 1.5 m/s) in earth of 2.5 W/(m K) and 2.5e6 J/(m3 K)
    out to RB + span on `volumes` x fine earth volumes; the axial grid and the
    solids' radial grid `fine` times the standard one (the fluid's grid stays:
    its film is measured on it)."""
    return dict(BASE_RECORDS, z_length=LENGTH, n_cv_z=10 * fine, fluid_thickness=0.0137, wall_thickness=0.003,
                n_cv_wall=3 * fine, grout_thickness=RB - 0.0167, n_cv_grout=8 * fine, n_cv_fluid=12,
                exponr_fluid=0.5, earth_thickness=span, n_cv_earth=volumes * fine, exponr_earth=EXPONENT,
                u_fluid=1.5, dt=dt, nt=steps)


def line_source_runs(runner: Runner, p: Plan) -> dict:
    """Every run of the checks below, side by side: name -> (finer grid, coarser grid)."""
    q_total = RATE * LENGTH

    def case(span, volumes, dt, steps, option=None):
        out = {}
        for fine in (2, 1):
            rec = records(span, volumes, fine, dt, steps)
            # in double precision whatever the build: single precision's round-off in the earth over years
            # would blur the differences of millikelvins these checks compare
            out[fine] = dict(records=rec, loop="heat-rate", series=[q_total] * (steps * int(dt // HOUR)),
                             options=["--precision", "double"] + (["--far-field", option] if option else []))
        return out

    cases = {
        "hours": case(p.span, p.volumes, HOUR, p.hours, SURFACE_OPTION),
        "days": case(p.span, p.volumes, DAY, 365 * p.years, SURFACE_OPTION),
        "infinite": case(p.span, p.volumes, DAY, 365 * p.years, INFINITE_OPTION),
        "fixed": case(p.span_fixed, p.fixed, DAY, 365 * p.years),
        "large": case(p.span_large, p.large, DAY, 365 * p.years),
        "field hours": case(p.span, p.volumes, HOUR, p.hours, FIELD_OPTION),
        "field days": case(p.span, p.volumes, DAY, 365 * p.field_years, FIELD_OPTION),
    }
    flat = {(name, fine): kw for name, both in cases.items() for fine, kw in both.items()}
    done = runner.run_all(flat)
    return {name: (done[(name, 2)], done[(name, 1)]) for name in cases}


def ils(d, t: float) -> np.ndarray:
    """The infinite line source per q' / (2 pi k): E1(d^2 / (4 alpha t)) / 2."""
    alpha = diffusivity(BASE_RECORDS)
    return np.array([0.5 * ref.exp1(v * v / (4 * alpha * t)) for v in np.atleast_1d(d)])


def fls(d, t: float, real: bool = True, image: bool = True) -> np.ndarray:
    return ref.finite_line_source(d, LENGTH, DEPTH, diffusivity(BASE_RECORDS), t, real, image)


def excess(r: float, t: float, neighbours: dict[float, float] | None = None, image: bool = True) -> float:
    """Per q' / (2 pi k): the finite line source's rise less the infinite line
    source's, the borehole's own at the distance r (the wall: RB) and, for
    each neighbour at b, at b (r = RB) or on the mean over the ring of radius r."""
    out = float(fls(r, t, image=image)[0] - ils(r, t)[0])
    for b, weight in (neighbours or {}).items():
        if r == RB:
            out += weight * float(fls(b, t, image=image)[0] - ils(b, t)[0])
        else:
            out += weight * (ref.ring_mean(lambda d: fls(d, t, image=image), r, b)
                             - ref.ring_mean(lambda d: ils(d, t), r, b))
    return out


def ramp_lag(ring: float) -> float:
    """s: how far the wall of an annulus from RB (no flux) to the ring lags a
    ring temperature that rises at a steady rate, by radial conduction:
    (R^2 - r_b^2) / (4 alpha) - r_b^2 ln(R / r_b) / (2 alpha)."""
    alpha = diffusivity(BASE_RECORDS)
    return (ring * ring - RB * RB) / (4 * alpha) - RB * RB * math.log(ring / RB) / (2 * alpha)


def carried_inward(ring: float, t: float, neighbours=None, image: bool = True) -> float:
    """Per q' / (2 pi k): the finite line source's excess at the ring as the
    grid carries it to the wall, by radial conduction alone: excess(R, t) less
    the ramp's lag times its slope."""
    return excess(ring, t, neighbours, image) - ramp_lag(ring) * slope(lambda x: excess(ring, x, neighbours, image), t)


def within_ring(ring: float, t: float, neighbours: dict[float, float] | None = None) -> float:
    """Per q' / (2 pi k): the estimated effect of the heat that crosses the
    horizontal planes of the borehole's ends within the far-field ring, which
    the grid (radial conduction, adiabatic ends inside the ring) leaves out:
    the finite line source's excess over the infinite one at the wall less
    the ring's excess as the grid carries it inward."""
    return excess(RB, t, neighbours) - carried_inward(ring, t, neighbours)


def slope(f, t: float) -> float:
    return (f(1.01 * t) - f(0.99 * t)) / (0.02 * t)


def at_time(run, t: float) -> float:
    """The run's mean fluid temperature at t s: the step ending there, or linear
    in ln t between the two steps around it."""
    dt = run.records["dt"]
    ends = dt * np.arange(1, len(run.exiting) + 1)
    return float(np.interp(math.log(t), np.log(ends), run.mean_fluid))


def interpolation_error(f, t: float, dt: float) -> float:
    """How far the interpolation of at_time misses a reference f at t."""
    a = math.floor(t / dt + 1e-9) * dt
    if abs(a - t) < 1e-6 * dt:
        return 0.0
    b = a + dt
    w = (math.log(t) - math.log(a)) / (math.log(b) - math.log(a))
    return abs((1 - w) * f(a) + w * f(b) - f(t))


@dataclass
class FluidBand:
    """The terms of the band of a mean fluid temperature against a line source plus q R_b."""

    terms: dict

    @property
    def total(self) -> float:
        return float(sum(self.terms.values()))


def fluid_band(bh, reference, t: float, dt: float, fine: float, coarse: float, ring: float,
               neighbours=None) -> FluidBand:
    """reference(t): the rise of the mean fluid temperature the line source gives (K)."""
    q, k, alpha = RATE, BASE_RECORDS["kcond_earth"], diffusivity(BASE_RECORDS)
    ics = ref.cylinder_source(q, k, alpha, RB, t)
    _, lumped_node = ref.cylinder_with_capacity(q, k, alpha, RB, bh.capacity, bh.r_b, t)
    per_unit = q / (2 * math.pi * k)
    return FluidBand({
        # the borehole's heat capacity: the cylinder source with the fluid, tube and grout lumped behind R_b
        "capacity": abs(ics + q * bh.r_b - lumped_node),
        # the line source at the wall is not the cylinder's response, most before 5 r_b^2 / alpha
        "line": abs(ref.line_source(q, k, alpha, RB, t) - ics),
        "time": 0.5 * dt * abs(slope(reference, t)),  # implicit steps lag by half a step
        "grid": abs(fine - coarse),
        "ring": per_unit * abs(within_ring(ring, t, neighbours)),
        "end mean": q * bh.r_b * (bh.axial - 1),  # the end-mean factor's own size, for an uneven wall
        "interpolation": interpolation_error(reference, t, dt),
    })


BAND_NAMES = {
    "capacity": "the borehole's heat capacity (the cylinder source with fluid, tube and grout lumped behind R_b)",
    "line": "the line source at the wall against the cylinder source (the borehole's size)",
    "time": "the implicit step's lag of half a step (dt / 2 x the reference's slope)",
    "grid": "the grid (against the grid twice as coarse)",
    "ring": "the heat through the planes of the ends within the ring, which the grid leaves out (the finite line "
            "source's excess over the infinite one at the wall less the ring's as the grid carries it inward)",
    "end mean": "the end-mean factor (NTU / 2) coth(NTU / 2) - 1 of q R_b (an uneven wall)",
    "interpolation": "the daily run read between two steps (linear in ln t)",
}


def band_table(times: list[str], bands: list[FluidBand]) -> str:
    lines = ["| source of error | " + " | ".join(times) + " |", "|---|" + "---:|" * len(times)]
    for key, name in BAND_NAMES.items():
        lines.append(f"| {name} | " + " | ".join(f"{b.terms[key]:.3g} K" for b in bands) + " |")
    lines.append("| **band** | " + " | ".join(f"**{b.total:.3g} K**" for b in bands) + " |")
    return "\n".join(lines)


def when(t: float) -> str:
    return f"{t / DAY:.4g} d" if t < YEAR else f"{t / YEAR:.3g} y"


def check_fixed(runs: dict, p: Plan) -> Check:
    """The line-source far field at the ring against fixed far fields on the same ground (source=infinite)."""
    c = Check("far_field_fixed", "The far field of the line-source kind against fixed far fields")
    q, k, alpha = RATE, BASE_RECORDS["kcond_earth"], diffusivity(BASE_RECORDS)
    ls, ls_coarse = runs["infinite"]
    reach, large = RB + p.span_fixed, RB + p.span_large
    days = np.arange(1, 365 * p.years + 1)
    diff = {}
    for name in ("fixed", "large"):
        fine, coarse = runs[name]
        diff[name] = (ls.mean_fluid - fine.mean_fluid, ls_coarse.mean_fluid - coarse.mean_fluid)
    years = [1, 5, 10, 25] if p.years >= 25 else list(range(1, p.years + 1))
    for y in years:
        s = 365 * y - 1
        t = (s + 1) * DAY
        held = ref.line_source(q, k, alpha, reach, t)  # the rise the fixed far field holds back
        d, dc = diff["fixed"][0][s], diff["fixed"][1][s]
        c.rows.append(Row(f"{y} y: line source at {p.ring:.2f} m - fixed at {reach:.1f} m (between 0 and the rise "
                          f"held back, {fmt(held)} K)", float(d), 0.5 * held, 0.5 * held + abs(d - dc), "K"))
    for y in years:
        s = 365 * y - 1
        t = (s + 1) * DAY
        held = ref.line_source(q, k, alpha, large, t)
        d, dc = diff["large"][0][s], diff["large"][1][s]
        c.rows.append(Row(f"{y} y: line source at {p.ring:.2f} m - fixed at {large:.0f} m", float(d), 0.0,
                          held + abs(d - dc) + 1e-6, "K"))
    worst = {name: float(np.abs(v[0]).max()) for name, v in diff.items()}
    c.data = dict(days=days, diff=diff, reach=reach, large=large, ring=p.ring,
                  held=[ref.line_source(q, k, alpha, reach, d * DAY) for d in days[::30]], held_days=days[::30],
                  rise={"line source": ls.mean_fluid - ls.records["temp_earth_initial"],
                        "fixed": runs["fixed"][0].mean_fluid - ls.records["temp_earth_initial"],
                        "large": runs["large"][0].mean_fluid - ls.records["temp_earth_initial"]})
    c.text.append(
        f"The published field's borehole (150 m, r_b 0.075 m; ground of 2.5 W/(m K), diffusivity 1e-6 m2/s) alone "
        f"takes {RATE:.0f} W/m through `--loop heat-rate` for {p.years} years in daily steps, three ways on one "
        f"ground without surface or ends: `--far-field {INFINITE_OPTION}` at {p.ring:.2f} m "
        f"({p.volumes * 2} earth volumes), the far field held at the undisturbed temperature at 2 sqrt(alpha t) = "
        f"{reach:.1f} m ({p.fixed * 2} volumes) and at {large:.0f} m ({p.large * 2} volumes). The fixed grids "
        f"continue the line-source grid (one power law, exponent 2.5): the three share their volumes out to the "
        f"ring. Agreement over the run: the line-source far field lies within {worst['fixed']:.3f} K of the "
        f"fixed one at {reach:.1f} m and within {worst['large'] * 1000:.2f} mK of the one at {large:.0f} m.")
    c.text.append(
        "The fixed far field holds its boundary at the undisturbed temperature where the infinite ground has "
        "risen by the line source's q / (4 pi k) E1(R^2 / (4 alpha t)); the difference of the two solutions "
        "solves the heat equation with no source and that rise at the boundary, so it stays between 0 and the "
        "rise (the maximum principle; the discrete equations keep it). The row's reference is the middle of that "
        "range and its band half of it, widened by the grid: the same difference on the grids twice as coarse "
        "(all three runs) changes by more than the finer grids' error for an order of 1 or more. Against the far "
        "field at 300 m, whose boundary the heat has not reached, the band is that grid term (and 1e-6 K for the "
        "result files' digits).")
    return c


def check_fls(runs: dict, bh, p: Plan) -> Check:
    """The single borehole's mean fluid temperature against the finite line source plus q R_b."""
    c = Check("far_field_fls", "One borehole with the line-source far field against the finite line source")
    q, k = RATE, BASE_RECORDS["kcond_earth"]
    per_unit = q / (2 * math.pi * k)
    hours, days = runs["hours"], runs["days"]
    t0 = hours[0].records["temp_earth_initial"]

    def reference(t):
        return per_unit * float(fls(RB, t)[0]) + q * bh.r_b * bh.axial

    short_days = [1, 3, 10, 30] if p.hours >= 720 else [1, 3, 10]
    long_days = [100, 365, 3 * 365, 10 * 365, 25 * 365] if p.years >= 25 else [100, 365, 365 * p.years]
    bands, labels, series = [], [], []
    for d in short_days + long_days:
        t = d * DAY
        fine, coarse = hours if d in short_days else days
        dt = fine.records["dt"]
        got, other = at_time(fine, t) - t0, at_time(coarse, t) - t0
        band = fluid_band(bh, reference, t, dt, got, other, p.ring)
        bands.append(band)
        labels.append(when(t))
        c.rows.append(Row(f"{when(t)}: mean fluid - (FLS + q R_b)", got, reference(t), band.total, "K"))
        series.append(dict(t=t, got=got, ref=reference(t), band=band.total))
    curve_t = np.geomspace(HOUR, p.years * YEAR, 60)
    c.data = dict(series=series, curve_t=curve_t, ref=[reference(t) for t in curve_t],
                  ils=[per_unit * float(ils(RB, t)[0]) + q * bh.r_b * bh.axial for t in curve_t],
                  hours=hours[0], days=days[0], t0=t0)
    c.text.append(
        f"The same borehole with `--far-field {SURFACE_OPTION}` at {p.ring:.2f} m (the finite line source of its "
        f"own wall heat, buried {DEPTH:g} m, with its mirror image above the surface), {RATE:.0f} W/m through "
        f"`--loop heat-rate`: hourly steps for {p.hours // 24} days and daily steps for {p.years} years. The "
        f"reference: the mean fluid temperature (entering + exiting) / 2 = T0 + q' (g_FLS(t) / (2 pi k) + R_b "
        f"(NTU / 2) coth(NTU / 2)), g_FLS the finite line source at the wall (Claesson and Javed 2011; "
        f"`tools/gshe/reference.py`, which meets the published values of `data/gfunctions`), R_b = R_film + R_tube "
        f"+ R_grout = {bh.r_film:.4f} + {bh.r_tube:.4f} + {bh.r_grout:.4f} = {bh.r_b:.4f} m K/W, R_film = 1 / (pi "
        f"Nu k_f) from the program's own Nusselt number on this fluid grid (Re {bh.re:.0f}, Nu {bh.nu:.1f}, "
        f"measured as in the Nusselt check), tube and grout ln(r_out / r_in) / (2 pi k); NTU = L / (m cp R_b) = "
        f"{bh.ntu:.3f} (m cp = {bh.capacity_rate:.0f} W/K).")
    c.text.append(
        "The band at each time is the sum of the terms below. The line source has neither the borehole's size "
        f"nor its heat capacity ({bh.capacity:.0f} J/(m K) of fluid, tube and grout): before about 5 r_b^2 / "
        f"alpha = {5 * RB * RB / diffusivity(BASE_RECORDS) / HOUR:.1f} h it is not the cylinder's response, and "
        "the capacity delays the fluid for the first days; both terms fade, and from a few days on the grid, "
        "the steps and the ends' heat within the ring are what is left.")
    c.tables.append(band_table(labels, bands))
    return c


def published_field_rows(last: float) -> list[tuple[str, float, float]]:
    """(id, t s, g) of the published 3 x 2 curve (source S4) from a day to `last` s."""
    path = ref_path()
    out = []
    for line in path.read_text().splitlines():
        if not line or line.startswith("#") or line.startswith("id\t"):
            continue
        cells = line.split("\t")
        if cells[1] == "S4" and cells[4] == f"rect {COLUMNS}x{ROWS} B={SPACING:g}":
            t = float(cells[11])
            if DAY * (1 - 1e-6) <= t <= last:
                out.append((cells[0], t, float(cells[12])))
    return out


def ref_path():
    from gshe.validation import ROOT

    return ROOT / "data" / "gfunctions" / "references.tsv"


def check_field(runs: dict, bh, p: Plan) -> Check:
    """The mean borehole of the 3 x 2 field against the published g-function plus q R_b."""
    c = Check("field_gfunction", f"A {COLUMNS} x {ROWS} field against its published g-function")
    q, k, alpha = RATE, BASE_RECORDS["kcond_earth"], diffusivity(BASE_RECORDS)
    per_unit = q / (2 * math.pi * k)
    hours, days = runs["field hours"], runs["field days"]
    t0 = hours[0].records["temp_earth_initial"]
    x, y = ref.rectangular_field(COLUMNS, ROWS, SPACING)
    neighbours = ref.field_neighbours(x, y)

    def computed(t):  # the reference as the finite line source gives it between the published times
        return per_unit * ref.field_g_function(x, y, LENGTH, DEPTH, RB, alpha, t) + q * bh.r_b * bh.axial

    rows = published_field_rows(365 * p.field_years * DAY)
    series, shown = [], []
    for ident, t, g in rows:
        fine, coarse = hours if t <= p.hours * HOUR else days
        got, other = at_time(fine, t) - t0, at_time(coarse, t) - t0
        reference = per_unit * g + q * bh.r_b * bh.axial
        band = fluid_band(bh, computed, t, fine.records["dt"], got, other, p.ring, neighbours)
        series.append(dict(id=ident, t=t, g=g, got=got, ref=reference, band=band))
    # the table shows one row at about each decade of time; every published time is checked
    picks = sorted({min(range(len(series)), key=lambda i: abs(math.log(series[i]["t"] / d))) for d in
                    (DAY, 3 * DAY, 10 * DAY, 30 * DAY, 100 * DAY, YEAR, 3 * YEAR, 10 * YEAR, 30 * YEAR)})
    for i in picks:
        s = series[i]
        c.rows.append(Row(f"{when(s['t'])} ({s['id']}, g {s['g']:.4f}): mean fluid - (g + q R_b)", s["got"],
                          s["ref"], s["band"].total, "K"))
        shown.append(s)
    inside = [abs(s["got"] - s["ref"]) <= s["band"].total for s in series]
    ratio = max(abs(s["got"] - s["ref"]) / s["band"].total for s in series)
    c.extra_pass.append((f"all {len(series)} published times from 1 day to {when(series[-1]['t'])} inside their "
                         f"bands (largest |difference| / band {ratio:.2f})", all(inside)))
    single = [per_unit * float(fls(RB, s["t"])[0]) + q * bh.r_b * bh.axial for s in series]
    c.data = dict(series=series, single=single, per_unit=per_unit, steady=q * bh.r_b * bh.axial, t0=t0,
                  hours=hours[0], days=days[0])
    c.text.append(
        f"The published field (Cimmino and Bernier 2014, the uniform-heat-rate curve of `data/gfunctions`, S4): "
        f"{COLUMNS} x {ROWS} boreholes {SPACING:g} m apart, {LENGTH:.0f} m long, buried {DEPTH:g} m, r_b {RB} m, "
        f"alpha 1e-6 m2/s. The program models the field's mean borehole with `--far-field {FIELD_OPTION}` at "
        f"{p.ring:.2f} m (the ring mean of its own and its neighbours' line sources, each borehole with the "
        f"modelled one's heat rate per metre), {RATE:.0f} W/m through `--loop heat-rate`: hourly steps for "
        f"{p.hours // 24} days, daily steps for {p.field_years} years. Reference: T0 + q' (g(t) / (2 pi k) + R_b "
        f"(NTU / 2) coth(NTU / 2)) with g the published value at each of its times and R_b = {bh.r_b:.4f} m K/W as "
        f"in the single borehole's check (film {bh.r_film:.4f}, tube {bh.r_tube:.4f}, grout {bh.r_grout:.4f}). "
        f"The daily run is read between its steps at the published times (linear in ln t).")
    c.text.append(
        "The band: the terms of the single borehole's check, with the neighbours' share of the heat through the "
        "ends' planes within the ring (on the mean over the ring) and the interpolation's error taken on the "
        "finite line source's g between the published times. The g-function is a line source with no heat "
        "capacity: before 5 r_b^2 / alpha (7.8 h) it is not the cylinder's response, and for the first days the "
        "fluid and the grout store heat it leaves out; the table shows how these terms fade. Inside the ring the "
        "grid conducts radially and takes the neighbours' rise from the ring: the angular mean of a field that "
        "obeys the heat equation without sources inside the ring obeys the radial equation with the ring's mean "
        "as its boundary, so only the ends' planes are missed.")
    c.tables.append(band_table([when(s["t"]) for s in shown], [s["band"] for s in shown]))
    return c


def check_surface(runs: dict, p: Plan) -> Check:
    """The ground surface and the borehole's ends: depth=D against source=infinite."""
    c = Check("surface", "The ground surface's effect: the finite line source with its mirror against the infinite")
    q, k = RATE, BASE_RECORDS["kcond_earth"]
    per_unit = q / (2 * math.pi * k)
    (surface, surface_coarse), (infinite, infinite_coarse) = runs["days"], runs["infinite"]
    diff = surface.mean_fluid - infinite.mean_fluid
    diff_coarse = surface_coarse.mean_fluid - infinite_coarse.mean_fluid
    lag = ramp_lag(p.ring)

    def carried(t):
        return per_unit * carried_inward(p.ring, t)

    years = [1, 2, 5, 10, 15, 20, 25] if p.years >= 25 else list(range(1, p.years + 1))
    table = ["| time | program: depth 4 m - no surface | finite line source at the ring, carried to the wall | "
             "finite line source at the wall (with the mirror) | without the mirror (the ends alone) | left out "
             "within the ring |", "|---|---:|---:|---:|---:|---:|"]
    for y in years:
        s = 365 * y - 1
        t = (s + 1) * DAY
        expected = carried(t)
        # the ramp's lag is the first term of the delay: the next one, lag^2 / 2 times the excess's curvature
        curvature = (carried(1.1 * t) - 2 * expected + carried(t / 1.1)) / ((0.1 * t) ** 2)
        band = (abs(diff[s] - diff_coarse[s]) + 0.5 * DAY * abs(slope(carried, t)) + 0.5 * lag * lag * abs(curvature)
                + 1e-6)
        c.rows.append(Row(f"{y} y: mean fluid, depth {DEPTH:g} m - no surface, against the line source's surface "
                          f"effect at the ring carried to the wall", float(diff[s]), expected, band, "K"))
        wall = per_unit * excess(RB, t)
        table.append(f"| {y} y | {diff[s]:.4f} K | {expected:.4f} K | {wall:.4f} K | "
                     f"{per_unit * excess(RB, t, image=False):.4f} K | {wall - expected:.4f} K "
                     f"({100 * (wall - expected) / wall:.0f} %) |")
    c.tables.append("\n".join(table))
    curve_days = np.unique(np.geomspace(10, 365 * p.years, 80).astype(int))
    c.data = dict(days=np.arange(1, len(diff) + 1), diff=diff, curve_days=curve_days,
                  mirror=[per_unit * excess(RB, d * DAY) for d in curve_days],
                  ends=[per_unit * excess(RB, d * DAY, image=False) for d in curve_days],
                  carried=[carried(d * DAY) for d in curve_days])
    c.text.append(
        f"The single borehole's daily runs of the two checks above, `--far-field {SURFACE_OPTION}` against "
        f"`--far-field {INFINITE_OPTION}` at {p.ring:.2f} m, {RATE:.0f} W/m: the mean fluid temperature with the "
        f"ground surface held at the undisturbed temperature {DEPTH:g} m above the borehole and with its ends, "
        f"less that of the infinite line. The reference is the finite line source with its mirror image less "
        f"the infinite one, per q' / (2 pi k): at the ring, where the far field takes it, and carried to the wall "
        f"as the grid carries it, by radial conduction, which lags a ring temperature rising at a steady rate by "
        f"(R^2 - r_b^2) / (4 alpha) - r_b^2 ln(R / r_b) / (2 alpha) = {lag / DAY:.1f} days. The band: the grid "
        f"(the same difference on the grids twice as coarse), half a day's step of the reference's slope, the "
        f"next term of the lag (lag^2 / 2 times the reference's curvature) and 1e-6 K for the files' digits.")
    c.notes.append(
        "The finite line source at the wall lies lower still: within the ring the ends' planes also carry heat "
        "away, which the grid (adiabatic ends) does not. That part is the last column, and the term of the "
        "single borehole's and the field's bands that the heat through the ends' planes within the ring "
        "makes; it is largest where the surface's effect has not reached beyond the ring, and fades as the "
        "heat spreads beyond it.")
    return c


def check_line_source(runner: Runner, short: bool) -> list[Check]:
    """The four checks of the line-source far field, from one set of runs made side by side."""
    p = plan(short)
    runs = line_source_runs(runner, p)
    main = runs["hours"][0]
    bh = borehole_of(runner, main.records, main, RATE * LENGTH)
    return [check_fixed(runs, p), check_fls(runs, bh, p), check_field(runs, bh, p), check_surface(runs, p)]


def program_curves(d: dict, start: float = 0.0):
    """(days, rise K, colour, label) of the hourly run and of the daily run beyond it."""
    hourly, daily = d["hours"], d["days"]
    out = []
    for run, begin, color, label in ((hourly, start, "tab:red", "program, hourly steps"),
                                     (daily, hourly.records["dt"] * len(hourly.exiting), "tab:orange",
                                      "program, daily steps")):
        t = run.records["dt"] * np.arange(1, len(run.exiting) + 1)
        keep = t >= begin
        out.append((t[keep] / DAY, run.mean_fluid[keep] - d["t0"], color, label))
    return out


def difference_panel(ax, times, differences, bands, label: str, title: str) -> None:
    """The program's differences from a reference over time (s), inside the band shaded."""
    days = np.array(times) / DAY
    ax.fill_between(days, -np.array(bands), bands, color="tab:red", alpha=0.12, label="band")
    ax.semilogx(days, differences, "o-", color="tab:red", ms=3.5, label=label)
    ax.axhline(0, color="k", lw=0.6)
    _label(ax, "time, days", "difference, K", title, "upper right", "both")


def figure_fixed(c: Check, out) -> str:
    plt = _plt()
    d = c.data
    fig, (ax, bx) = plt.subplots(1, 2, figsize=(11, 4.2))
    years = d["days"] / 365
    fixed, fixed_coarse = d["diff"]["fixed"]
    large, large_coarse = d["diff"]["large"]
    held_years = np.array(d["held_days"]) / 365
    ax.fill_between(held_years, 0, d["held"], color="tab:blue", alpha=0.15,
                    label="0 .. the rise held back at the fixed far field")
    ax.plot(years, fixed, color="tab:blue", label="finer grids")
    ax.plot(years, fixed_coarse, "--", color="tab:blue", lw=0.8, label="grids twice as coarse")
    ax.axhline(0, color="k", lw=0.6)
    _label(ax, "time, years", "mean fluid temperature difference, K",
           f"line source at {d['ring']:.2f} m - fixed at {d['reach']:.1f} m = 2 sqrt(alpha t)", "upper left", "major")
    bx.plot(years, 1000 * large, color="k", label="finer grids")
    bx.plot(years, 1000 * large_coarse, "--", color="k", lw=0.8, label="grids twice as coarse")
    bx.axhline(0, color="k", lw=0.6)
    _label(bx, "time, years", "mean fluid temperature difference, mK",
           f"line source at {d['ring']:.2f} m - fixed at {d['large']:.0f} m", "upper right", "major")
    return _save(fig, out, "far_field_fixed.png")


def figure_fls(c: Check, out) -> str:
    plt = _plt()
    d = c.data
    fig, (ax, bx) = plt.subplots(1, 2, figsize=(11, 4.2))
    for t, rise, color, label in program_curves(d):
        ax.semilogx(t, rise, color=color, lw=1.2, label=label)
    ax.semilogx(d["curve_t"] / DAY, d["ref"], "--", color="k", label="finite line source + q R_b")
    ax.semilogx(d["curve_t"] / DAY, d["ils"], ":", color="0.5", label="infinite line source + q R_b")
    _label(ax, "time, days", "mean fluid temperature rise, K", f"one borehole, {RATE:.0f} W/m", "upper left", "both")
    s = d["series"]
    difference_panel(bx, [v["t"] for v in s], [v["got"] - v["ref"] for v in s], [v["band"] for v in s],
                     "program - (finite line source + q R_b)", "differences and the band")
    return _save(fig, out, "far_field_fls.png")


def figure_field(c: Check, out) -> str:
    plt = _plt()
    d = c.data
    fig, (ax, bx) = plt.subplots(1, 2, figsize=(11, 4.2))
    s = d["series"]
    t = np.array([v["t"] for v in s]) / DAY
    for tt, rise, color, label in program_curves(d, start=0.5 * DAY):
        ax.semilogx(tt, (rise - d["steady"]) / d["per_unit"], color=color, lw=1.2, label=label)
    ax.semilogx(t, [v["g"] for v in s], "o", ms=4, mfc="none", color="k", label="published g (3 x 2)")
    ax.semilogx(t, (np.array(d["single"]) - d["steady"]) / d["per_unit"], ":", color="0.4",
                label="one borehole (finite line source)")
    _label(ax, "time, days", "g = (T_f - T0 - q R_b coth) 2 pi k / q", "the field's mean borehole", "upper left",
           "both")
    difference_panel(bx, [v["t"] for v in s], [v["got"] - v["ref"] for v in s], [v["band"].total for v in s],
                     "program - (g + q R_b)", "at every published time")
    return _save(fig, out, "field_gfunction.png")


def figure_surface(c: Check, out) -> str:
    plt = _plt()
    d = c.data
    fig, ax = plt.subplots(figsize=(7.5, 4.4))
    years = d["days"] / 365
    keep = d["days"] >= 10
    ax.semilogx(years[keep], d["diff"][keep], color="tab:red", lw=2, label="program: depth 4 m - no surface")
    cy = d["curve_days"] / 365
    ax.semilogx(cy, d["carried"], "--", color="k", label="finite line source at the ring, carried to the wall")
    ax.semilogx(cy, d["mirror"], "-.", color="tab:blue", label="finite line source at the wall (with the mirror)")
    ax.semilogx(cy, d["ends"], ":", color="0.4", label="finite line source at the wall, ends alone (no mirror)")
    ax.axhline(0, color="k", lw=0.6)
    _label(ax, "time, years", "mean fluid temperature difference, K",
           f"the ground surface and the ends, {RATE:.0f} W/m: finite less infinite line source", "lower left", "both")
    return _save(fig, out, "surface.png")


# the figure that draws each check
FIGURES = {"far_field_fixed": figure_fixed, "far_field_fls": figure_fls, "field_gfunction": figure_field,
           "surface": figure_surface}

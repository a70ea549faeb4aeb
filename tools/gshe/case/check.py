"""What follows from a case (flow, grid, loads, thermal penetration) and the
case check's warnings.
"""

from __future__ import annotations

import functools
import math
from dataclasses import dataclass
from pathlib import Path

from gshe import names, results
from gshe.case.field import borehole_radius, case_field, earth_volumes, far_field_radius
from gshe.case.model import Case, HOURS, RECORD
from gshe.examples import DB_RATED, WB_RATED
from gshe.far_field import FarFieldOption
from gshe.paths import TOOLS
from gshe.run_options import RUN_OPTIONS_FILE, RunOptionsError, far_field
from gshe.physics import (BTUH_TO_W, COP_MIN_HEATING, COP_RANGE, F_AT, G_AT, H_AT, REAL_MAX, capacity_and_power,
                          curve_keys, f32, loop_flow, near_wall_layer, reynolds_number, saturation_humidity_ratio,
                          wet_bulb)


def _criteria() -> dict[str, float]:
    """The thresholds of the case check, shared with tools/run_example.sh (tools/case_criteria.tsv)."""
    path = TOOLS / "case_criteria.tsv"
    rows = [line.split("\t") for line in path.read_text(encoding="utf-8").splitlines()[1:] if line]
    return {row[0]: float(row[1]) for row in rows}


CRITERIA = _criteria()
SECONDS_PER_YEAR = HOURS * 3600.0
INT_RANGE = (-2**31, 2**31 - 1)  # the whole numbers the program reads
SATURATION_MARGIN = 0.05  # how far above saturation the program still takes an hour's humidity ratio
MAX_NODES = (2**31 - 1) // 4  # nz x nr of the largest grid the program sets up


@dataclass
class Derived:
    reynolds: float
    flow_m3s: float  # loop flow, m3/s
    mcp_w_per_k: float  # loop heat-capacity rate, W/K
    friction: float  # smooth-pipe friction factor of the near-wall search
    u_star: float  # friction velocity, m/s
    wall_layer_m: float  # near-wall layer thickness, m
    nz: int
    nr: int
    steps: int  # steps of the run
    run_s: float  # length of the run, s
    steps_per_year: int
    no_hour: int
    alpha: float  # earth diffusivity, m2/s
    penetration_m: float  # sqrt(alpha t_run), m
    far_field_c: float  # the criterion's factor for this run length
    borehole_radius_m: float
    peak_heating_w: float  # largest hourly heating load, W
    peak_cooling_w: float  # largest hourly cooling load (as a positive number), W
    # ground side at the peak heating and cooling hours, W per metre of the modelled borehole's pipe (its share of
    # a field's loads; NaN: no COP there)
    peak_extraction_w_per_m: float
    peak_rejection_w_per_m: float
    net_ground_kwh: float  # a year's heat taken from the ground (negative: put in), estimated with the curves
    load_share: int = 1  # boreholes that share the building's loads (a line-source field's count), each alike


def _capacity_and_power(case: Case, hour: int, heating: bool) -> tuple[float, float]:
    """The heat pump's capacity and power (the curves' values) at the undisturbed ground
    temperature for that hour's indoor state."""
    v = case.values
    chp = [f32(v[f"chp({n})"]) for n in range(1, 61)]
    flow = loop_flow(v["u_fluid"], v["fluid_thickness"])
    t, air = f32(v["temp_earth_initial"]), f32(v["air_flow"])
    if heating:
        return capacity_and_power(chp, "heating", t, flow, air, f32(case.dry_bulb[hour]))
    db, w = case.dry_bulb[hour], case.humidity[hour]
    # an indoor state beyond saturation has no wet bulb (the check says so): the rated one stands in
    wb = _wet_bulb(db, w) if 0 <= w <= saturation_humidity_ratio(db) else None
    return capacity_and_power(chp, "cooling", t, flow, air, f32(WB_RATED) if wb is None else wb)


@dataclass(frozen=True)
class Performance:
    """The heat pump's curves at one operating point."""

    mode: str  # "cooling" or "heating"
    indoor_c: float  # C, the indoor state: wet bulb in cooling, dry bulb in heating
    capacity_w: float  # W, the building's heat (cooling or heating) the curves give
    power_w: float  # W, electric
    cop: float  # capacity / power, as the program takes it (NaN where the curves give no power)


def rated_performance(v: dict) -> list[Performance]:
    """Cooling and heating at the rated operating point the tools use: the fluid entering the heat pump at
    the undisturbed ground temperature, the loop's flow, the records' indoor air flow and the rated indoor
    state of the case builder's curves (a wet bulb of WB_RATED in cooling, a dry bulb of DB_RATED in heating)."""
    chp = [f32(v[f"chp({n})"]) for n in range(1, 61)]
    flow = loop_flow(v["u_fluid"], v["fluid_thickness"])
    t, air = f32(v["temp_earth_initial"]), f32(v["air_flow"])
    out = []
    for mode, indoor in (("cooling", WB_RATED), ("heating", DB_RATED)):
        capacity, power = capacity_and_power(chp, mode, t, flow, air, f32(indoor))
        cop = f32(f32(capacity / power) * f32(BTUH_TO_W)) if power else math.nan
        out.append(Performance(mode, indoor, capacity * BTUH_TO_W, power, cop))
    return out


def _cop(case: Case, hour: int, heating: bool) -> float:
    """The heat pump's COP at the undisturbed ground temperature for that hour's indoor state
    (NaN where the curves give no COP: the check warns of it)."""
    capacity, power = _capacity_and_power(case, hour, heating)
    if power == 0 or not (math.isfinite(capacity) and math.isfinite(power)):
        return math.nan
    cop = f32(f32(capacity / power) * f32(BTUH_TO_W))
    return max(cop, COP_MIN_HEATING) if heating else cop


def heat_pump_stops(case: Case) -> list[str]:
    """Where the program's heat pump stops: a capacity, power or COP that is zero, negative,
    not finite or out of range at the undisturbed ground temperature, in the first hour of each mode."""
    out = []
    for heating, mode in ((True, "heating"), (False, "cooling")) if case.building else ():
        capacity_key, power_key = curve_keys(mode)
        hours = [h for h in range(HOURS) if (case.loads[h] > 0 if heating else case.loads[h] < 0)]
        if not hours:
            continue
        h = hours[0]
        capacity, power = _capacity_and_power(case, h, heating)
        at = (f"at the undisturbed ground temperature {case.values['temp_earth_initial']:g} C in hour {h + 1}, the "
              f"first {mode} hour")
        bad = [(key, value) for key, value in ((capacity_key, capacity), (power_key, power))
               if not (0 < value <= REAL_MAX)]
        if bad:
            for key, value in bad:
                curves = (f"chp({F_AT[key] + 1})..chp({F_AT[key] + 9}), chp({G_AT[key] + 1})..chp({G_AT[key] + 3}) "
                          f"and chp({H_AT[key] + 1})..chp({H_AT[key] + 3})")
                out.append(f"heat pump: its {mode} {'capacity' if key == capacity_key else 'power'} {key} is "
                           f"{value:g} {at}: it must be positive and finite, and the program stops at that step; "
                           f"change its curves {curves}")
            continue
        cop = f32(f32(capacity / power) * f32(BTUH_TO_W))
        if not COP_RANGE[0] <= cop <= COP_RANGE[1]:
            out.append(f"heat pump: its {mode} COP is {cop:g} {at} ({capacity_key} {capacity:g}, {power_key} "
                       f"{power:g}): the program takes {COP_RANGE[0]:g} to {COP_RANGE[1]:g} and stops at that step; "
                       f"change the curves of {capacity_key} and {power_key}")
    return out


_wet_bulb = functools.lru_cache(maxsize=None)(wet_bulb)  # the search is slow in Python; states repeat


def refusals(case: Case) -> list[str]:
    """The records whose values the program refuses, read from the allowed column of its record table."""
    v = case.values
    out = []
    for r in results.RECORDS:
        value, allowed = v[r["name"]], r["allowed"]
        # as the program reads it: a real in single precision, a whole number in 32 bits
        if r["kind"] == "integer":
            if not INT_RANGE[0] <= value <= INT_RANGE[1]:
                out.append(f"refused value: record {r['record']} ({r['name']}) is {value}, beyond the whole numbers "
                           f"{INT_RANGE[0]} to {INT_RANGE[1]} the program reads: it stops before the first step; "
                           f"change {r['name']}")
                continue
        else:
            value = f32(value)
        bad = False
        if allowed.startswith("> 0"):
            bad = not (math.isfinite(value) and value > 0) and not (
                allowed == "> 0 when n_cv_grout > 0" and v["n_cv_grout"] <= 0)
        elif allowed.startswith(">= "):
            bad = not (math.isfinite(value) and value >= float(allowed[3:]))
        elif allowed == "finite":
            bad = not math.isfinite(value)
        elif " to " in allowed:
            low, high = (float(x) for x in allowed.split(" to "))
            bad = not (math.isfinite(value) and low <= value <= high)
        elif allowed.startswith("3600 <= dt"):
            bad = not (math.isfinite(value) and 3600 <= value < 8761 * 3600)
        if bad:
            # the program's own reason for a value beyond single precision (or not a number)
            why = "a finite number is needed" if not math.isfinite(value) else f"the program allows {allowed}"
            out.append(f"refused value: record {r['record']} ({r['name']}) is {value:g}, but {why}: it stops before "
                       f"the first step; change {r['name']}")
    if out:
        return out
    re = reynolds_number(v["den_fluid"], v["u_fluid"], v["fluid_thickness"], v["mu_fluid"])
    if not re <= REAL_MAX:
        out.append(f"refused value: record {RECORD['u_fluid']['record']} (u_fluid): the Reynolds number it gives, "
                   f"{re:g}, is not finite in the program's arithmetic; change u_fluid, den_fluid or mu_fluid")
    elif 2300 < re < 1e9:  # the near-wall layer the program's grid needs (the search runs above the laminar range)
        layer = near_wall_layer(v["den_fluid"], v["u_fluid"], v["mu_fluid"], v["y_plus"], v["fluid_thickness"])[2]
        if not (math.isfinite(layer) and 0 < layer < f32(v["fluid_thickness"])):
            out.append(f"refused value: record {RECORD['y_plus']['record']} (y_plus) {v['y_plus']:g} gives a "
                       f"near-wall layer of {layer:g} m, not thinner than fluid_thickness {v['fluid_thickness']:g} m: "
                       f"the program stops before the first step; lower y_plus or raise u_fluid")
    nz, nr = results.node_counts(v)
    if nz * nr > MAX_NODES:
        out.append(f"refused grid: {nz * nr} nodes, more than the {MAX_NODES} the program sets up: it stops before "
                   f"the first step; lower the n_cv_ records")
    if case.building:
        out += hourly_refusals(case.loads, case.humidity, case.dry_bulb,
                               lambda name, h: f"{case.folder / name}, record {h + 1}", saturation=False)
    try:
        far_field(case.options, case.folder)
    except RunOptionsError as e:
        out.append(f"refused option: {case.folder / RUN_OPTIONS_FILE}: {e}; the program stops before the first step")
        return out
    field = line_source_far_field(case)
    near = neighbour_refusal(field, v) if field is not None else None
    if near:
        out.append(f"refused layout: {near}; the program stops before the first step")
    return out


def neighbour_refusal(field: FarFieldOption, v: dict) -> str | None:
    """The refusal of a field whose nearest neighbour lies on or within the far-field radius of the
    records `v` (the grid would have to hold it), None when it lies beyond."""
    nearest, radius = field.nearest_m, far_field_radius(v)
    if nearest is None or nearest > radius:
        return None
    return (f"a neighbour of the field lies {nearest:g} m away, within the far-field radius of {radius:.4g} m "
            f"(earth_thickness {v['earth_thickness']:g} m), which the program refuses (the grid would have to hold "
            f"it): set earth_thickness below {nearest - borehole_radius(v):.4g} m (gshe_case.py set CASE "
            f"--far-field-radius {nearest / 2:.3g})")


def hourly_refusals(loads: list, humidity: list, dry_bulb: list, where, saturation: bool = True) -> list[str]:
    """The first hourly value of each building file that the program refuses; where(file, hour) names its place.
    Without `saturation` humidity ratios above saturation are left out (the check's humidity warning tells them)."""
    out = []
    for name, values, low in ((results.LOAD_FILE, loads, -math.inf), (results.HUMIDITY_FILE, humidity, 0.0),
                              (results.DRY_BULB_FILE, dry_bulb, -math.inf)):
        for h, x in enumerate(values):
            if not (low <= f32(x) <= REAL_MAX and math.isfinite(f32(x))):
                need = "a finite number of at least 0" if low == 0 else "a finite single-precision number"
                out.append(f"refused value: {where(name, h)}: {x:g} in hour {h + 1}; the program reads {need} "
                           f"(up to {REAL_MAX:.7g}) and stops")
                break
    for h, (w, db) in enumerate(zip(humidity, dry_bulb) if saturation else ()):
        if above_saturation_limit(w, db):
            out.append(f"refused value: {where(results.HUMIDITY_FILE, h)}: humidity ratio {w:g} kg/kg in hour {h + 1} "
                       f"lies more than {SATURATION_MARGIN:.0%} above saturation at its dry bulb of {db:g} C "
                       f"({saturation_humidity_ratio(db):.4f} kg/kg): the program stops")
            break
    return out


def above_saturation_limit(w: float, dry_bulb: float) -> bool:
    """Whether the program stops at an hour of this humidity ratio (kg/kg) and dry bulb (C)."""
    return w > saturation_humidity_ratio(dry_bulb) * (1 + SATURATION_MARGIN)


@dataclass
class Penetration:
    """How far the heat of a run reaches into the earth, against the far-field criterion."""

    steps: int  # steps of the run
    run_s: float  # length of the run, s
    alpha: float  # earth diffusivity, m2/s
    penetration_m: float  # sqrt(alpha t_run), m
    far_field_c: float  # the criterion's factor for this run length

    @property
    def far_field_m(self) -> float:
        """The nearest far field, m, that lets the run's drift show: c x sqrt(alpha t_run)."""
        return self.far_field_c * self.penetration_m

    def hides_drift(self, earth_thickness: float) -> bool:
        """Whether a far field at earth_thickness (m) is nearer than that."""
        return earth_thickness < self.far_field_m


def thermal_penetration(v: dict) -> Penetration:
    """The run's thermal penetration from the records alone (no building data needed)."""
    steps = max(v["nt"], 1)
    run_s = steps * v["dt"]
    alpha = v["kcond_earth"] / (v["den_earth"] * v["cp_earth"])
    c = CRITERIA["far_field_c_one_year"] if run_s <= SECONDS_PER_YEAR else CRITERIA["far_field_c_years"]
    return Penetration(steps, run_s, alpha, math.sqrt(alpha * run_s), c)


@dataclass
class EarthGrid:
    """How well the earth grid resolves the ground next to the borehole."""

    first_m: float  # thickness of the first earth volume, m
    spurious: float  # resistance the grid adds to the ground's, m K/W
    borehole: float  # the borehole's conduction resistance (tube wall and grout), m K/W

    @property
    def share(self) -> float:
        return self.spurious / self.borehole


def earth_grid(v: dict, n_cv_earth: int | None = None) -> EarthGrid:
    """The earth grid's spurious resistance (with n_cv_earth volumes in place of the case's, if given).

    Between two nodes the program conducts across a cylindrical face of radius r_f as across a flat
    layer, 2 pi r_f k / (r_j - r_j-1) per metre, where steady radial conduction has 2 pi k / ln(r_j /
    r_j-1). Summed from the borehole wall through every earth face to the far field, the difference
    is the resistance the grid adds: about (d / r)^2 / 8 / (2 pi k) a face where a volume of d meets
    the next one (more where the next one is larger), so it lives in the volumes next to the borehole."""
    n = v["n_cv_earth"] if n_cv_earth is None else n_cv_earth
    rb = v["fluid_thickness"] + v["wall_thickness"] + v["grout_thickness"]
    span, p, k = v["earth_thickness"], v["exponr_earth"], v["kcond_earth"]
    faces = [rb + span * (j / n) ** p for j in range(n + 1)]
    nodes = [rb] + [0.5 * (a + b) for a, b in zip(faces, faces[1:])] + [faces[-1]]
    layers = sum((outer - inner) / face for inner, outer, face in zip(nodes, nodes[1:], faces))
    spurious = (layers - math.log(faces[-1] / rb)) / (2.0 * math.pi * k)
    r_id = v["fluid_thickness"]
    r_od = r_id + v["wall_thickness"]
    if v["n_cv_grout"] > 0:
        borehole = (math.log(r_od / r_id) / v["kcond_tube"] + math.log(rb / r_od) / v["kcond_grout"]) / (2 * math.pi)
    else:  # the grout thickness belongs to the wall
        borehole = math.log(rb / r_id) / v["kcond_tube"] / (2 * math.pi)
    return EarthGrid(faces[1] - faces[0], spurious, borehole)


def run_options(folder: Path) -> list[str]:
    """The program options the case carries in run_options.txt ('#' starts a comment), as the wrapper passes them."""
    path = Path(folder) / "run_options.txt"
    if not path.is_file():
        return []
    return " ".join(line.split("#")[0] for line in path.read_text(encoding="utf-8").splitlines()).split()


def runs_in_double(folder: Path) -> bool:
    """Whether the case's run options ask for --precision double."""
    options = run_options(folder)
    return "--precision=double" in options or any(
        a == "--precision" and b == "double" for a, b in zip(options, options[1:]))


def derive(case: Case) -> Derived:
    v = case.values
    re = v["den_fluid"] * v["u_fluid"] * 2.0 * v["fluid_thickness"] / v["mu_fluid"]
    flow = v["u_fluid"] * math.pi * v["fluid_thickness"] ** 2
    if re > 2300 and re < 1e9:
        friction, u_star, layer = near_wall_layer(v["den_fluid"], v["u_fluid"], v["mu_fluid"], v["y_plus"],
                                                  v["fluid_thickness"])
    else:  # laminar: no near-wall layer of its own; the search runs only above the laminar range
        friction = 64.0 / re if re > 0 else math.nan
        u_star = math.sqrt(friction / 8.0) * v["u_fluid"] if re > 0 else math.nan
        layer = v["y_plus"] * v["mu_fluid"] / v["den_fluid"] / u_star if re > 0 else math.nan
    no_hour = max(1, int(v["dt"] // 3600))
    reach = thermal_penetration(v)
    # a prescribed loop serves no building: no heating or cooling hour
    heating = [h for h in range(HOURS) if case.building and case.loads[h] > 0]
    cooling = [h for h in range(HOURS) if case.building and case.loads[h] < 0]
    peak_h = max(heating, key=lambda h: case.loads[h]) if heating else None
    peak_c = min(cooling, key=lambda h: case.loads[h]) if cooling else None
    # a field's boreholes share the loads, each the same: the ground side per metre is one borehole's
    field = line_source_far_field(case)
    share = field.load_share if field is not None else 1
    length = v["z_length"] * share
    extraction = rejection = 0.0
    if peak_h is not None:
        extraction = case.loads[peak_h] * (1.0 - 1.0 / _cop(case, peak_h, True)) / length
    if peak_c is not None:
        cop = _cop(case, peak_c, False)
        rejection = -case.loads[peak_c] * (1.0 + 1.0 / cop if cop > 0 else 2.0) / length
    # the year's ground energy at the COP of the peak hours: a rough figure for the line-source estimate
    cop_h = _cop(case, peak_h, True) if peak_h is not None else 1.0
    cop_c = _cop(case, peak_c, False) if peak_c is not None else 1.0
    net = sum(case.loads[h] for h in heating) * (1.0 - 1.0 / cop_h)
    net += sum(case.loads[h] for h in cooling) * (1.0 + 1.0 / cop_c if cop_c > 0 else 2.0)
    return Derived(re, flow, v["den_fluid"] * flow * v["cp_fluid"], friction, u_star, layer,
                   *results.node_counts(v),
                   reach.steps, reach.run_s, HOURS // no_hour, no_hour, reach.alpha, reach.penetration_m,
                   reach.far_field_c,
                   v["fluid_thickness"] + v["wall_thickness"] + v["grout_thickness"],
                   case.loads[peak_h] if peak_h is not None else 0.0,
                   -case.loads[peak_c] if peak_c is not None else 0.0, extraction, rejection, net / 1000.0, share)


def line_source_far_field(case: Case) -> FarFieldOption | None:
    """The case's far field of the line-source kind and its field, None for the fixed one."""
    return case_field(case.folder, case.options)


@dataclass
class LineSourceReach:
    """Where a far field of the line-source kind lies against its criterion: the grid carries no heat
    through the end faces within it, which the line source does, and its ring must pass clear of the
    neighbours, whose heat the grid's earth does not hold."""

    radius_m: float  # the far field, m from the axis
    largest_m: float  # the farthest the far field serves, m
    nearest_m: float | None  # the nearest neighbour's distance, m (None: no neighbours)
    share: float  # the largest radius as a share of nearest_m

    @property
    def beyond_largest(self) -> bool:
        return self.radius_m > self.largest_m

    @property
    def near_neighbours(self) -> bool:
        return self.nearest_m is not None and self.radius_m > self.share * self.nearest_m


def line_source_reach(v: dict, field: FarFieldOption) -> LineSourceReach:
    return LineSourceReach(far_field_radius(v), CRITERIA["line_source_far_field_m"], field.nearest_m,
                           CRITERIA["line_source_spacing_share"])


def line_source_warnings(v: dict, field: FarFieldOption) -> list[str]:
    out = []
    reach = line_source_reach(v, field)
    radius, largest, share, nearest = reach.radius_m, reach.largest_m, reach.share, reach.nearest_m
    if reach.beyond_largest:
        out.append(f"far field: with --far-field line-source the far field lies {radius:.3g} m from the axis, beyond "
                   f"{largest:g} m: the grid carries no heat through the end faces within it, which the line source "
                   f"does; set earth_thickness to 1-3 m (gshe_case.py set CASE --far-field-radius 3)")
    spacing = "spacing" if field.file is None else "nearest neighbour's distance"
    if reach.near_neighbours:
        out.append(f"far field: with --far-field line-source the far field lies {radius:.3g} m from the axis, beyond "
                   f"{share:g} of the field's {spacing} ({nearest:g} m): the ring passes near the neighbours, "
                   f"whose heat the grid's earth does not hold; set earth_thickness below "
                   f"{share * nearest - (radius - v['earth_thickness']):.3g} m (gshe_case.py set CASE "
                   f"--far-field-radius {share * nearest:.3g})")
    least = CRITERIA["spacing_depth_share"]
    if nearest is not None and nearest < least * v["z_length"]:
        out.append(f"field spacing: the boreholes lie {nearest:g} m apart ({spacing}), less than {least:g} of their "
                   f"depth z_length {v['z_length']:g} m ({least * v['z_length']:.3g} m): the model takes straight, "
                   f"parallel boreholes, every one carrying the same heat rate uniformly along its depth, and the "
                   f"nearer the boreholes stand for their depth the more a real field departs from both (boreholes "
                   f"drift off vertical as they are drilled, the field's edges and the boreholes' ends carry more "
                   f"heat than its middle); the interference is large too; widen the spacing to "
                   f"{math.ceil(least * v['z_length'] * 10) / 10:g} m or more, or design for fewer, deeper "
                   f"boreholes further apart")
    return out


def check(case: Case) -> list[str]:
    """Warnings, each: what, why it matters, what to change."""
    refused = refusals(case)
    if refused:  # nothing else can be judged of a case that does not run
        return refused
    v, d = case.values, derive(case)
    out = heat_pump_stops(case)
    reach = thermal_penetration(v)
    need = reach.far_field_m
    line_source = line_source_far_field(case)
    if line_source is not None:
        out += line_source_warnings(v, line_source)
    elif reach.hides_drift(v["earth_thickness"]):
        what = "the drift after the first year" if d.run_s > SECONDS_PER_YEAR else "the change since the first day"
        more = earth_volumes(v, math.ceil(need))
        out.append(f"far field: earth_thickness {v['earth_thickness']:g} m is closer than {d.far_field_c:g} x "
                   f"sqrt(alpha t) = {need:.1f} m for this run of {names.run_length(d.run_s / 3600)} (alpha "
                   f"{d.alpha:.3g} m2/s): "
                   f"the far field is held at the undisturbed temperature, so the model loses more than 10 % of "
                   f"{what} that the line source gives; set earth_thickness={math.ceil(need)} (and n_cv_earth="
                   f"{more} to keep the earth volume next to the borehole as it is)")
    grid = earth_grid(v)
    share = CRITERIA["earth_grid_rb_share"]
    if grid.share > share:
        enough = next((n for n in range(v["n_cv_earth"] + 1, 100 * v["n_cv_earth"] + 1)
                       if earth_grid(v, n).share <= share), None)
        more = f"set n_cv_earth={enough}" if enough else "refine the earth grid"
        out.append(f"earth grid: the earth volumes next to the borehole are too coarse for it (the first "
                   f"{grid.first_m * 1000:.1f} mm thick at a borehole radius of {d.borehole_radius_m * 1000:.1f} mm, "
                   f"n_cv_earth {v['n_cv_earth']}, exponr_earth {v['exponr_earth']:g}): conducting across their "
                   f"cylindrical faces as across flat layers adds {grid.spurious:.4f} m K/W to the ground's "
                   f"resistance, {grid.share:.1%} of the borehole's {grid.borehole:.3f} m K/W (more than "
                   f"{share:.0%}), which makes the fluid's extremes too severe and a sized pipe too long; "
                   f"{more} (exponr_earth as it is)")
    double = runs_in_double(case.folder)
    years = d.run_s / SECONDS_PER_YEAR
    if not double and years > 1 and v["earth_thickness"] >= CRITERIA["single_long_run_earth_m"]:
        out.append(f"single precision over years: a run of {names.run_length(d.run_s / 3600)} with the far field at "
                   f"{v['earth_thickness']:g} m in single precision loses heat in the large, slowly warming "
                   f"earth volumes, whose hourly warming falls below what a single-precision temperature holds "
                   f"(the office example's pipe from {CRITERIA['single_long_run_earth_m']:g} m on: 1-2.5 % of "
                   f"the loop's heat at 15-20 m over 3-10 years, 16 % at 40 m over ten years, where the yearly "
                   f"mean exiting temperatures stay within 0.011 K and the drift after year 1 comes out 2 % "
                   f"small), so the heat the ground stores and gives the far field do not add up; put "
                   f"--precision double in the case's run_options.txt, which closes the balance")
    if not double and v["n_cv_fluid"] >= CRITERIA["fine_fluid_cv"]:
        out.append(f"fine fluid grid: n_cv_fluid {v['n_cv_fluid']} in single precision: round-off acts as a heat "
                   f"source on fine fluid grids (zero-load runs of the bundled case: under 1 W up to 11 volumes, "
                   f"1.6-2.6 W at 12-14, 8 W at 15 and 21-33 W at 20-40; from 30 on it moves the field beyond "
                   f"what a step allows and the program stops the run in its first step); run it with the "
                   f"option --precision double, which removes it (below 1e-6 W), or use "
                   f"n_cv_fluid of 11 or fewer")
    if v["dt"] % 3600 != 0:
        out.append(f"time step: dt {v['dt']:g} s is not a whole number of hours: each step uses {d.no_hour} hour(s) "
                   f"of building data but lasts {v['dt'] / 3600:g} h, so the building year drifts against the run "
                   f"(a year of data covers {d.steps_per_year * v['dt'] / 3600:g} h); set dt to a multiple of 3600")
    elif HOURS % d.no_hour:
        out.append(f"time step: {d.no_hour} h steps do not divide the year: the last {HOURS % d.no_hour} hours of "
                   f"the building data are never used and each further year starts that much early; use a "
                   f"divisor of 8760 h (1, 2, 3, 4, 5, 6, 8, 12, 24, ...)")
    over = [(h, w, case.dry_bulb[h]) for h, w in enumerate(case.humidity or ())
            if w > saturation_humidity_ratio(case.dry_bulb[h])]
    if over:
        h, w, db = max(over, key=lambda x: x[1])
        hint = ("values such as these are a relative humidity in percent or g/kg, not kg/kg: make the file with "
                "gshe_case.py new --relative-humidity, or divide g/kg by 1000" if w >= 1 else
                "check the unit (kg water per kg dry air) and the source")
        stops = any(above_saturation_limit(x, t) for _, x, t in over)
        out.append(f"humidity: {len(over)} hours of {results.HUMIDITY_FILE} hold humidity ratios above saturation "
                   f"at their dry bulb (largest {w:g} kg/kg in hour {h + 1}, dry bulb {db:g} C, saturation "
                   f"{saturation_humidity_ratio(db):.4f}); {hint}" + (
                       f"; the program stops at the first hour more than {SATURATION_MARGIN:.0%} above saturation"
                       if stops else ""))
    limit = CRITERIA["peak_ground_w_per_m"]
    over = [f"heat {what} is about {rate:.0f} W per metre of pipe" for what, rate in
            (("rejection at the peak cooling hour", d.peak_rejection_w_per_m),
             ("extraction at the peak heating hour", d.peak_extraction_w_per_m)) if rate > limit]
    if over:
        peak = max(d.peak_rejection_w_per_m, d.peak_extraction_w_per_m)
        deeper = f"set z_length={math.ceil(peak / limit * v['z_length'])} or more"
        more = ("or give the field more boreholes (gshe_case.py set CASE --field CxR)"
                if line_source is not None and line_source.count > 1 else
                "or split the load over a field of boreholes (gshe_case.py set CASE --field CxR --spacing B)")
        out.append(f"load per metre: {' and '.join(over)}, beyond the {limit:g} W/m that one borehole carries: the "
                   f"loop will run far from the ground temperature; {deeper} (deeper boreholes), {more}")
    lo, hi = CRITERIA["re_laminar_max"], CRITERIA["re_turbulent_min"]
    if lo < d.reynolds < hi:
        u = hi / d.reynolds * v["u_fluid"]
        out.append(f"flow: Reynolds number {d.reynolds:.0f} lies in the transition range ({lo:g}-{hi:g}); the model "
                   f"takes fully turbulent flow above {lo:g}, which real flow reaches only near {hi:g}, so the wall "
                   f"heat transfer is overstated; set u_fluid={u:.3g} or more (Reynolds number {hi:g})")
    return out

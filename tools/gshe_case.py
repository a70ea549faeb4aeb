#!/usr/bin/python3
"""Cases from a user's own data, and what a case implies.

  gshe_case.py new   OUT --loads FILE [--column NAME|N] [--unit W|kW|Btu/h] [--sign ...]
                     [--scale X] [--years N] [--from BASE_CASE] [--drop-feb29]
                     (--indoor FILE | --dry-bulb HEATING,COOLING,IDLE
                      (--humidity-ratio W | --relative-humidity RH))
  gshe_case.py set   CASE name=value ...
  gshe_case.py show  CASE
  gshe_case.py check CASE

A case is a folder holding the program's four input files. `new` writes one
from an hourly CSV of building loads and the indoor state; `set` changes
records of input_gshe.txt by their names in the program's record table
(tools/tables/records.tsv, `gshe --list-records`); `show` lists the records
with their units and what follows from them; `check` warns about cases that
run but whose answer cannot be trusted (exit status 1 with warnings).
"""

from __future__ import annotations

import argparse
import csv
import functools
import math
import os
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import NoReturn

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gshe_results as results  # noqa: E402
from make_example import WB_RATED, f32, fmt_real, friction_search, quantity, wet_bulb  # noqa: E402

PROG = "gshe_case"
EXAMPLE = Path(__file__).resolve().parent.parent / "examples" / "borehole_100m"
HOURS = results.HOURS_PER_YEAR
LEAP_HOURS = HOURS + 24
FEB29 = slice(59 * 24, 60 * 24)  # 0-based hours of 29 February in a leap year
UNITS = {"W": 1.0, "kW": 1000.0, "Btu/h": 0.29307107}  # W per unit
RECORD = {r["name"]: r for r in results.RECORDS}


class CaseError(Exception):
    """An input that cannot become a case, or a case that cannot be read; nothing has been written."""


def fail(message: str, status: int = 2) -> NoReturn:
    print(f"{PROG}: {message}", file=sys.stderr)
    sys.exit(status)


# ---------------------------------------------------------------------------
# Reading and changing a case


@dataclass
class Case:
    folder: Path
    values: dict  # record name -> number (int for integer records)
    loads: list  # hourly building loads, W (heating positive)
    humidity: list  # hourly indoor humidity ratios, kg/kg
    dry_bulb: list  # hourly indoor dry bulbs, C


def _hourly(path: Path) -> list[float]:
    lines = results.value_lines(path, HOURS)
    if len(lines) < HOURS:
        raise CaseError(f"{path}: holds {len(lines)} hourly values, fewer than {HOURS}")
    out = []
    for line in lines:
        v = results.parse_real(line.item)
        if v is None or not math.isfinite(v):
            raise CaseError(f"{path}, line {line.number}: '{line.item}' is not a finite number")
        out.append(v)
    return out


def read_case(folder: Path) -> Case:
    folder = Path(folder)
    missing = [n for n in results.INPUT_FILES if not (folder / n).is_file()]
    if missing:
        raise CaseError(f"{folder}: not a case: it lacks {', '.join(missing)}")
    return Case(folder, read_values(folder), _hourly(folder / results.LOAD_FILE),
                _hourly(folder / results.HUMIDITY_FILE), _hourly(folder / results.DRY_BULB_FILE))


def read_values(folder: Path) -> dict:
    """The records of the folder's input_gshe.txt by name (int for integer records), the
    building files left unread (a run with a prescribed loop has none)."""
    path = Path(folder) / results.PARAMETER_FILE
    lines = results.value_lines(path, len(results.RECORDS))
    if len(lines) < len(results.RECORDS):
        raise CaseError(f"{path}: holds {len(lines)} values, fewer than the {len(results.RECORDS)} records")
    values = {}
    for record, line in zip(results.RECORDS, lines):
        name = record["name"]
        if record["kind"] == "integer":
            v = results.parse_integer(line.item)
        else:
            v = results.parse_real(line.item)
        if v is None:
            raise CaseError(f"{path}, line {line.number}: {name} '{line.item}' is not "
                            f"{'an integer' if record['kind'] == 'integer' else 'a real'}")
        values[name] = v
    return values


def _item_breaks(text: str) -> bool:
    return any(c in text for c in " \t,/\r\n") or text == ""


def check_value(name: str, text: str) -> None:
    """Refuses a value that the program would not read as one item of the record's kind."""
    record = RECORD.get(name)
    if record is None:
        raise CaseError(f"'{name}' is not a record of {results.PARAMETER_FILE} (`gshe --list-records` names them)")
    if _item_breaks(text):
        raise CaseError(f"{name}='{text}': a value without blanks, tabs, commas or slashes")
    parse = results.parse_integer if record["kind"] == "integer" else results.parse_real
    if parse(text) is None:
        raise CaseError(f"{name}='{text}' is not {'an integer' if record['kind'] == 'integer' else 'a real'}")


def set_records(folder: Path, changes: dict[str, str], comments: dict[str, str] | None = None) -> None:
    """Replaces the items of the named records; each line's name, comment and line end stay,
    except for the records given a new comment (the line is then the value, blanks and the comment)."""
    from gshe_sweep import replaced, split_lines
    path = Path(folder) / results.PARAMETER_FILE
    for name, text in changes.items():
        check_value(name, text)
    lines = results.value_lines(path, len(results.RECORDS))
    raw = split_lines(path.read_bytes())
    for name, text in changes.items():
        k = results.RECORD_NUMBER[name] - 1
        if k >= len(lines):
            raise CaseError(f"{path}: holds {len(lines)} values, so record {k + 1} ({name}) cannot be set")
        line = lines[k]
        if comments and name in comments:
            raw[line.number - 1] = (line.text[:line.start] + text.encode("ascii")).ljust(16) + b" " + \
                comments[name].encode("ascii") + line.ending
        else:
            raw[line.number - 1] = replaced(line, text.encode("ascii"))
    path.write_bytes(b"".join(raw))


# ---------------------------------------------------------------------------
# What follows from a case

def _criteria() -> dict[str, float]:
    """The thresholds of the case check, shared with tools/run_example.sh (tools/case_criteria.tsv)."""
    path = Path(__file__).resolve().parent / "case_criteria.tsv"
    rows = [line.split("\t") for line in path.read_text(encoding="utf-8").splitlines()[1:] if line]
    return {row[0]: float(row[1]) for row in rows}


CRITERIA = _criteria()
SECONDS_PER_YEAR = HOURS * 3600.0


def saturation_humidity_ratio(dry_bulb: float) -> float:
    """kg/kg at 101.3 kPa, with the saturation pressure of the program's wet-bulb search (kPa)."""
    pg = 0.6834 * math.exp(0.0599 * dry_bulb)
    return 0.622 * pg / (101.3 - pg)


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
    peak_extraction_w_per_m: float  # ground side at the peak heating hour, W per metre of pipe
    peak_rejection_w_per_m: float  # ground side at the peak cooling hour, W per metre of pipe
    net_ground_kwh: float  # a year's heat taken from the ground (negative: put in), estimated with the curves


def _cop(case: Case, hour: int, heating: bool) -> float:
    """The heat pump's COP at the undisturbed ground temperature for that hour's indoor state."""
    v = case.values
    chp = [f32(v[f"chp({n})"]) for n in range(1, 61)]
    flow = f32(f32(f32(v["u_fluid"]) * f32(3.1415927)) * f32(v["fluid_thickness"] ** 2))
    t, air = f32(v["temp_earth_initial"]), f32(v["air_flow"])
    if heating:
        db = f32(case.dry_bulb[hour])
        cop = quantity(chp, "h_c", t, flow, air, db) / quantity(chp, "h_p", t, flow, air, db) * 0.292875
        return max(cop, 1.0)
    db, w = case.dry_bulb[hour], case.humidity[hour]
    # an indoor state beyond saturation has no wet bulb (the check says so): the rated one stands in
    wb = f32(_wet_bulb(db, w) if 0 <= w <= saturation_humidity_ratio(db) else WB_RATED)
    return quantity(chp, "c_c", t, flow, air, wb) / quantity(chp, "c_p", t, flow, air, wb) * 0.292875


_wet_bulb = functools.lru_cache(maxsize=None)(wet_bulb)  # the search is slow in Python; states repeat


def refusals(case: Case) -> list[str]:
    """The records whose values the program refuses, read from the allowed column of its record table."""
    v = case.values
    out = []
    for r in results.RECORDS:
        value, allowed = v[r["name"]], r["allowed"]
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
            out.append(f"refused value: record {r['record']} ({r['name']}) is {value:g}, but the program allows "
                       f"{allowed}: it stops before the first step; change {r['name']}")
    return out


@dataclass
class Penetration:
    """How far the heat of a run reaches into the earth, against the far-field criterion."""

    steps: int  # steps of the run
    run_s: float  # length of the run, s
    alpha: float  # earth diffusivity, m2/s
    penetration_m: float  # sqrt(alpha t_run), m
    far_field_c: float  # the criterion's factor for this run length


def thermal_penetration(v: dict) -> Penetration:
    """The run's thermal penetration from the records alone (no building data needed)."""
    steps = max(v["nt"], 1)
    run_s = steps * v["dt"]
    alpha = v["kcond_earth"] / (v["den_earth"] * v["cp_earth"])
    c = CRITERIA["far_field_c_one_year"] if run_s <= SECONDS_PER_YEAR else CRITERIA["far_field_c_years"]
    return Penetration(steps, run_s, alpha, math.sqrt(alpha * run_s), c)


def derive(case: Case) -> Derived:
    v = case.values
    re = v["den_fluid"] * v["u_fluid"] * 2.0 * v["fluid_thickness"] / v["mu_fluid"]
    flow = v["u_fluid"] * math.pi * v["fluid_thickness"] ** 2
    if re > 2300 and re < 1e9:
        friction = friction_search(re)
        u_star = math.sqrt(friction / 8.0) * v["u_fluid"]
        layer = v["y_plus"] * v["mu_fluid"] / v["den_fluid"] / u_star
    else:  # laminar: no near-wall layer of its own; the search runs only above the laminar range
        friction = 64.0 / re if re > 0 else math.nan
        u_star = math.sqrt(friction / 8.0) * v["u_fluid"] if re > 0 else math.nan
        layer = v["y_plus"] * v["mu_fluid"] / v["den_fluid"] / u_star if re > 0 else math.nan
    no_hour = max(1, int(v["dt"] // 3600))
    reach = thermal_penetration(v)
    heating = [h for h in range(HOURS) if case.loads[h] > 0]
    cooling = [h for h in range(HOURS) if case.loads[h] < 0]
    peak_h = max(heating, key=lambda h: case.loads[h]) if heating else None
    peak_c = min(cooling, key=lambda h: case.loads[h]) if cooling else None
    length = v["z_length"]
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
                   v["n_cv_z"] + 2, v["n_cv_fluid"] + v["n_cv_wall"] + v["n_cv_grout"] + v["n_cv_earth"] + 2,
                   reach.steps, reach.run_s, HOURS // no_hour, no_hour, reach.alpha, reach.penetration_m,
                   reach.far_field_c,
                   v["fluid_thickness"] + v["wall_thickness"] + v["grout_thickness"],
                   case.loads[peak_h] if peak_h is not None else 0.0,
                   -case.loads[peak_c] if peak_c is not None else 0.0, extraction, rejection, net / 1000.0)


# ---------------------------------------------------------------------------
# The check


def check(case: Case) -> list[str]:
    """Warnings, each: what, why it matters, what to change."""
    refused = refusals(case)
    if refused:  # nothing else can be judged of a case that does not run
        return refused
    v, d = case.values, derive(case)
    out = []
    need = d.far_field_c * d.penetration_m
    if v["earth_thickness"] < need:
        years = d.run_s / SECONDS_PER_YEAR
        what = "the drift after the first year" if d.run_s > SECONDS_PER_YEAR else "the change over the run"
        cells = v["n_cv_earth"]
        p = v["exponr_earth"]
        more = math.ceil(cells * (need / v["earth_thickness"]) ** (1.0 / p)) if p > 0 else cells
        out.append(f"far field: earth_thickness {v['earth_thickness']:g} m is closer than {d.far_field_c:g} x "
                   f"sqrt(alpha t) = {need:.1f} m for this run of {years:.3g} years (alpha {d.alpha:.3g} m2/s): "
                   f"the far field is held at the undisturbed temperature, so the model loses more than 10 % of "
                   f"{what} that the line source gives; set earth_thickness={math.ceil(need)} (and n_cv_earth="
                   f"{more} to keep the earth volume next to the borehole as it is)")
    if v["n_cv_fluid"] >= CRITERIA["fine_fluid_cv"]:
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
    over = [(h, w, case.dry_bulb[h]) for h, w in enumerate(case.humidity)
            if w > saturation_humidity_ratio(case.dry_bulb[h])]
    if over:
        h, w, db = max(over, key=lambda x: x[1])
        hint = ("values such as these are a relative humidity in percent or g/kg, not kg/kg: make the file with "
                "gshe_case.py new --relative-humidity, or divide g/kg by 1000" if w >= 1 else
                "check the unit (kg water per kg dry air) and the source")
        out.append(f"humidity: {len(over)} hours of {results.HUMIDITY_FILE} hold humidity ratios above saturation "
                   f"at their dry bulb (largest {w:g} kg/kg in hour {h + 1}, dry bulb {db:g} C, saturation "
                   f"{saturation_humidity_ratio(db):.4f}); {hint}")
    limit = CRITERIA["peak_ground_w_per_m"]
    over = [f"heat {what} is about {rate:.0f} W per metre of pipe" for what, rate in
            (("rejection at the peak cooling hour", d.peak_rejection_w_per_m),
             ("extraction at the peak heating hour", d.peak_extraction_w_per_m)) if rate > limit]
    if over:
        peak = max(d.peak_rejection_w_per_m, d.peak_extraction_w_per_m)
        out.append(f"load per metre: {' and '.join(over)}, beyond the {limit:g} W/m that one borehole carries: the "
                   f"loop will run far from the ground temperature; set z_length={math.ceil(peak / limit * v['z_length'])} "
                   f"or more, or split the load over several boreholes (--scale in gshe_case.py new)")
    lo, hi = CRITERIA["re_laminar_max"], CRITERIA["re_turbulent_min"]
    if lo < d.reynolds < hi:
        u = hi / d.reynolds * v["u_fluid"]
        out.append(f"flow: Reynolds number {d.reynolds:.0f} lies in the transition range ({lo:g}-{hi:g}); the model "
                   f"takes fully turbulent flow above {lo:g}, which real flow reaches only near {hi:g}, so the wall "
                   f"heat transfer is overstated; set u_fluid={u:.3g} or more (Reynolds number {hi:g})")
    return out


# ---------------------------------------------------------------------------
# Commands: show, check, set


def command_show(args) -> int:
    case = read_case(Path(args.case))
    refused = refusals(case)
    v, d = case.values, (None if refused else derive(case))
    print(f"{case.folder}")
    for r in results.RECORDS:
        value = v[r["name"]]
        text = str(value) if isinstance(value, int) else f"{value:.7g}"
        print(f"  {int(r['record']):3d}  {r['name']:<20s} {text:>16s}  {r['unit']}")
    if refused:
        print_warnings(refused)
        return 1
    print("what follows from them:")
    regime = ("laminar" if d.reynolds <= CRITERIA["re_laminar_max"] else "transition"
              if d.reynolds < CRITERIA["re_turbulent_min"] else "turbulent")
    print(f"  flow                 Reynolds number {d.reynolds:.0f} ({regime}); {d.flow_m3s * 1e3:.3f} L/s "
          f"({d.flow_m3s * 15850.3:.1f} US gpm); heat-capacity rate {d.mcp_w_per_k:.0f} W/K")
    print(f"  near-wall layer      friction factor {d.friction:.4f}, friction velocity {d.u_star:.4f} m/s, "
          f"{d.wall_layer_m * 1e3:.3f} mm thick at y_plus {v['y_plus']:g} ({d.wall_layer_m / v['fluid_thickness']:.1%} "
          f"of the radius), {5} volumes")
    print(f"  grid                 {d.nz} x {d.nr} nodes ({d.nz * d.nr} in all); borehole radius "
          f"{d.borehole_radius_m:.4f} m, far field at {d.borehole_radius_m + v['earth_thickness']:.3f} m")
    years = d.run_s / SECONDS_PER_YEAR
    print(f"  run                  {d.steps} steps of {v['dt']:g} s: {d.run_s / 3600:.0f} h, "
          f"{years:.3g} year{'' if years == 1 else 's'} of 8760 h ({d.steps_per_year} steps per building year)")
    print(f"  loads                peak heating {d.peak_heating_w:.0f} W ({d.peak_heating_w / v['z_length']:.1f} W/m), "
          f"peak cooling {d.peak_cooling_w:.0f} W ({d.peak_cooling_w / v['z_length']:.1f} W/m) of pipe; ground side "
          f"at the undisturbed temperature: {d.peak_extraction_w_per_m:.1f} W/m extracted, "
          f"{d.peak_rejection_w_per_m:.1f} W/m rejected; a year's net about {d.net_ground_kwh:.0f} kWh "
          f"{'from' if d.net_ground_kwh >= 0 else 'into'} the ground")
    print(f"  thermal penetration  sqrt(alpha t) = {d.penetration_m:.2f} m over the run (alpha {d.alpha:.3g} m2/s); "
          f"the check wants the far field beyond {d.far_field_c:g} x that = {d.far_field_c * d.penetration_m:.1f} m "
          f"(earth_thickness {v['earth_thickness']:g} m)")
    return 0


def print_warnings(warnings: list[str], prefix: str = "") -> None:
    for w in warnings:
        print(f"{prefix}warning: {w}", file=sys.stderr)


def command_check(args) -> int:
    warnings = check(read_case(Path(args.case)))
    print_warnings(warnings)
    if not warnings:
        print(f"{PROG}: {args.case}: nothing to warn of", file=sys.stderr)
    return 1 if warnings else 0


def parse_assignment(text: str) -> tuple[str, str]:
    name, sep, value = text.partition("=")
    if not sep:
        raise CaseError(f"'{text}' is not name=value")
    return name.strip(), value.strip()


def command_set(args) -> int:
    changes = dict(parse_assignment(a) for a in args.assignments)
    read_case(Path(args.case))  # refuse a folder that is not a case before changing anything
    set_records(Path(args.case), changes)
    print(f"{PROG}: set {', '.join(f'{n}={t}' for n, t in changes.items())} in {Path(args.case) / results.PARAMETER_FILE}",
          file=sys.stderr)
    return 0


# ---------------------------------------------------------------------------
# new: a case from an hourly CSV

HOUR_NAMES = {"hour", "hours", "h", "hour_of_year", "time", "index"}
DRY_BULB_NAMES = {"dry_bulb", "drybulb", "db", "t_db", "tdb", "dry_bulb_temperature", "indoor_dry_bulb"}
RATIO_NAMES = {"humidity_ratio", "w", "omega", "indoor_humidity_ratio"}
RH_NAMES = {"relative_humidity", "rh", "indoor_relative_humidity"}


def _normal(name: str) -> str:
    """A header cell without its unit in brackets, lower case, blanks and dashes as underscores."""
    for open_, close in ("()", "[]"):
        if open_ in name:
            name = name[:name.index(open_)]
    return "_".join(name.strip().lower().replace("-", " ").split())


def _number(text: str) -> float | None:
    try:
        value = float(text)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


@dataclass
class Table:
    path: Path
    header: list | None  # the header cells, or None without a header
    rows: list  # (line number, cells)

    def describe(self) -> str:
        if self.header is None:
            return f"{len(self.rows[0][1])} columns without a header"
        return "columns " + ", ".join(f"{k + 1} '{c}'" for k, c in enumerate(self.header))

    def find(self, selector: str | None, names: set, what: str) -> int | None:
        """0-based index of the column chosen by name or 1-based number, else of the only header name in names."""
        width = len(self.rows[0][1])
        if selector is not None:
            if selector.isdigit():
                k = int(selector) - 1
                if not 0 <= k < width:
                    raise CaseError(f"{self.path}: no column {selector} for the {what} ({self.describe()})")
                return k
            if self.header is not None:
                for k, c in enumerate(self.header):
                    if c.strip() == selector or _normal(c) == _normal(selector):
                        return k
            raise CaseError(f"{self.path}: no column '{selector}' for the {what} ({self.describe()})")
        if self.header is not None:
            found = [k for k, c in enumerate(self.header) if _normal(c) in names]
            if len(found) == 1:
                return found[0]
        return None

    def column(self, k: int, what: str) -> list[float]:
        out = []
        for line, cells in self.rows:
            value = _number(cells[k].strip())
            if value is None:
                raise CaseError(f"{self.path}, line {line}: the {what} '{cells[k].strip()}' (column {k + 1}) is not "
                                f"a finite number")
            out.append(value)
        return out

    def is_hour_column(self, k: int) -> bool:
        """Named as one, or (without such a name in the header) counting 0 or 1, 2, 3, ..."""
        if self.header is not None and any(_normal(c) in HOUR_NAMES for c in self.header):
            return _normal(self.header[k]) in HOUR_NAMES
        values = [_number(cells[k].strip()) for _, cells in self.rows[:48]]
        return (None not in values and all(x == int(x) for x in values)
                and all(b - a == 1 for a, b in zip(values, values[1:])) and values[0] in (0, 1))


def read_table(path: Path, drop_feb29: bool) -> Table:
    """An hourly CSV: comma, semicolon or tab separated, with or without a header, 8760 rows (8784 with 29 February)."""
    try:
        text = Path(path).read_text(encoding="utf-8-sig")
    except UnicodeDecodeError as e:
        raise CaseError(f"{path}: not UTF-8 text ({e.reason} at byte {e.start})") from None
    except OSError as e:
        raise CaseError(f"{path}: {e.strerror}") from None
    try:
        dialect = csv.Sniffer().sniff(text[:4096], delimiters=",;\t")
        delimiter = dialect.delimiter
    except csv.Error:
        delimiter = ","
    reader = csv.reader(text.splitlines(), delimiter=delimiter)
    rows = [(reader.line_num, cells) for cells in reader if any(c.strip() for c in cells)]
    if not rows:
        raise CaseError(f"{path}: empty")
    header = None
    if any(_number(c.strip()) is None for c in rows[0][1]):
        header = [c.strip() for c in rows[0][1]]
        rows = rows[1:]
    if not rows:
        raise CaseError(f"{path}: a header and no rows")
    width = len(header) if header is not None else len(rows[0][1])
    for line, cells in rows:
        if len(cells) != width:
            raise CaseError(f"{path}, line {line}: {len(cells)} cells, but {'the header names' if header else 'the first row has'} "
                            f"{width}: a ragged row")
    if len(rows) == LEAP_HOURS:
        if not drop_feb29:
            raise CaseError(f"{path}: {LEAP_HOURS} rows: a leap year (the program takes {HOURS} hours); give "
                            f"--drop-feb29 to leave out 29 February (lines {rows[FEB29.start][0]}-{rows[FEB29.stop - 1][0]})")
        rows = rows[:FEB29.start] + rows[FEB29.stop:]
    elif len(rows) != HOURS:
        where = f"line {rows[HOURS][0]} is row {HOURS + 1}" if len(rows) > HOURS else f"the last row is line {rows[-1][0]}"
        raise CaseError(f"{path}: {len(rows)} rows of hours, not {HOURS} ({where})")
    return Table(Path(path), header, rows)


def load_column(table: Table, selector: str | None) -> list[float]:
    k = table.find(selector, set(), "load")
    if k is None:
        width = len(table.rows[0][1])
        candidates = [c for c in range(width) if not table.is_hour_column(c)]
        if len(candidates) != 1:
            raise CaseError(f"{table.path}: which column holds the load? give --column NAME or N ({table.describe()})")
        k = candidates[0]
    return table.column(k, "load")


def indoor_columns(table: Table, args) -> tuple[list[float], list[float] | None, list[float] | None]:
    """Dry bulbs, and humidity ratios or relative humidities, from the indoor file."""
    db = table.find(args.indoor_dry_bulb, DRY_BULB_NAMES, "dry bulb")
    if args.indoor_humidity_ratio is not None or args.indoor_relative_humidity is not None:
        ratio = table.find(args.indoor_humidity_ratio, set(), "humidity ratio") \
            if args.indoor_humidity_ratio is not None else None
        rh = table.find(args.indoor_relative_humidity, set(), "relative humidity") \
            if args.indoor_relative_humidity is not None else None
    else:
        ratio, rh = table.find(None, RATIO_NAMES, ""), table.find(None, RH_NAMES, "")
        if ratio is not None and rh is not None:
            raise CaseError(f"{table.path}: both a humidity ratio and a relative humidity column: choose one with "
                            "--indoor-humidity-ratio or --indoor-relative-humidity")
    if db is None or (ratio is None and rh is None):
        raise CaseError(f"{table.path}: name the columns of the indoor state: --indoor-dry-bulb NAME|N and "
                        f"--indoor-humidity-ratio NAME|N or --indoor-relative-humidity NAME|N ({table.describe()})")
    return (table.column(db, "dry bulb"), table.column(ratio, "humidity ratio") if ratio is not None else None,
            table.column(rh, "relative humidity") if rh is not None else None)


def humidity_from_rh(rh: list[float], dry_bulb: list[float], where: str) -> list[float]:
    for h, x in enumerate(rh):
        if not 0 <= x <= 100:
            raise CaseError(f"{where}: relative humidity {x:g} % in hour {h + 1} is outside 0-100 %")
    if max(rh) <= 1:
        raise CaseError(f"{where}: relative humidities of at most 1: give percent (50 for 50 %)")
    out = []
    for x, db in zip(rh, dry_bulb):
        pv = x / 100.0 * 0.6834 * math.exp(0.0599 * db)  # the saturation pressure of the program's wet-bulb search
        out.append(0.622 * pv / (101.3 - pv))
    return out


def parse_setpoints(text: str) -> tuple[float, float, float]:
    parts = text.split(",")
    values = [_number(p.strip()) for p in parts]
    if len(parts) != 3 or None in values:
        raise argparse.ArgumentTypeError(f"'{text}': give three temperatures, C: HEATING,COOLING,IDLE")
    return tuple(values)


def parse_positive_real(text: str) -> float:
    value = _number(text)
    if value is None or value <= 0:
        raise argparse.ArgumentTypeError(f"'{text}': give a number above 0")
    return value


def parameter_lines(base: Path) -> list[bytes]:
    """The base case's parameter file, each record named and commented: a bare value gets its name and unit."""
    from gshe_sweep import split_lines
    path = base / results.PARAMETER_FILE
    raw = split_lines(path.read_bytes())
    for record, line in zip(results.RECORDS, results.value_lines(path, len(results.RECORDS))):
        if line.text[line.end:].strip(b" \t,/") == b"":
            unit = f", {record['unit']}" if record["unit"] else ""
            comment = f"{record['name']}{unit}".encode("ascii")
            raw[line.number - 1] = line.text[:line.end].ljust(16) + b" " + comment + line.ending
    return raw


def command_new(args) -> int:
    out = Path(args.out)
    if out.exists() and (not out.is_dir() or any(out.iterdir())):
        raise CaseError(f"{out}: exists and is not an empty folder")
    base = Path(args.base)
    base_case = read_case(base)
    table = read_table(Path(args.loads), args.drop_feb29)
    factor = UNITS[args.unit] * args.scale * (-1.0 if args.sign == "cooling-positive" else 1.0)
    loads = [x * factor for x in load_column(table, args.column)]
    if args.indoor is not None:
        indoor = read_table(Path(args.indoor), args.drop_feb29)
        dry_bulb, ratio, rh = indoor_columns(indoor, args)
        humidity = ratio if ratio is not None else humidity_from_rh(rh, dry_bulb, str(indoor.path))
    else:
        heating, cooling, idle = args.dry_bulb
        dry_bulb = [heating if x > 0 else cooling if x < 0 else idle for x in loads]
        if args.humidity_ratio is not None:
            humidity = [args.humidity_ratio] * HOURS
        else:
            humidity = humidity_from_rh([args.relative_humidity] * HOURS, dry_bulb, "--relative-humidity")
    params = parameter_lines(base)
    out.mkdir(parents=True, exist_ok=True)
    (out / results.PARAMETER_FILE).write_bytes(b"".join(params))
    for name, values in ((results.LOAD_FILE, loads), (results.HUMIDITY_FILE, humidity),
                         (results.DRY_BULB_FILE, dry_bulb)):
        (out / name).write_text("".join(fmt_real(x) + "\n" for x in values), encoding="ascii")
    if args.years is not None:
        d = derive(base_case)
        span = "one year" if args.years == 1 else f"{args.years} years"
        set_records(out, {"nt": str(args.years * d.steps_per_year)},
                    {"nt": f"nt: number of time steps ({span} of building data)"})
    case = read_case(out)
    heat = sum(x for x in case.loads if x > 0) / 1000.0
    cool = -sum(x for x in case.loads if x < 0) / 1000.0
    years = derive(case).run_s / SECONDS_PER_YEAR
    print(f"{PROG}: wrote {out} from {base}: heating {heat:.0f} kWh, cooling {cool:.0f} kWh a year, "
          f"{years:.3g} year{'' if years == 1 else 's'}", file=sys.stderr)
    print_warnings(check(case))
    return 0


# ---------------------------------------------------------------------------

def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog=PROG, description="Cases from hourly data; a case's records, what follows from them, "
                                           "and warnings. Exit status: 0, 1 (check: warnings), 2 (an error).")
    sub = parser.add_subparsers(dest="command", required=True)
    n = sub.add_parser("new", help="a case from an hourly CSV of building loads and the indoor state")
    n.add_argument("out", help="new (or empty) folder for the case")
    n.add_argument("--loads", required=True, help="CSV of 8760 hourly loads, with or without a header")
    n.add_argument("--column", help="the load column: header name or number from 1 (default: the only column "
                                    "besides an hour column)")
    n.add_argument("--unit", choices=sorted(UNITS), default="W", help="unit of the loads (default W)")
    n.add_argument("--sign", choices=("heating-positive", "cooling-positive"), default="heating-positive",
                   help="which loads are positive in the file (default heating-positive, as the program)")
    n.add_argument("--scale", type=float, default=1.0, help="factor on every load (default 1)")
    n.add_argument("--years", type=positive_int, help="run length in building years (default: the base case's)")
    n.add_argument("--from", dest="base", default=str(EXAMPLE), help="case whose other records are taken "
                                                                      "(default the bundled example)")
    n.add_argument("--drop-feb29", action="store_true", help="take 8784 rows by leaving out 29 February")
    n.add_argument("--indoor", help="CSV of the hourly indoor state: dry bulb and humidity ratio or relative "
                                    "humidity columns")
    n.add_argument("--indoor-dry-bulb", metavar="NAME|N", help="its dry-bulb column, C")
    n.add_argument("--indoor-humidity-ratio", metavar="NAME|N", help="its humidity-ratio column, kg/kg")
    n.add_argument("--indoor-relative-humidity", metavar="NAME|N", help="its relative-humidity column, percent")
    n.add_argument("--dry-bulb", type=parse_setpoints, metavar="HEATING,COOLING,IDLE",
                   help="indoor set points, C, chosen by the sign of the hour's load")
    humidity = n.add_mutually_exclusive_group()
    humidity.add_argument("--humidity-ratio", type=parse_positive_real, metavar="W", help="kg/kg, every hour")
    humidity.add_argument("--relative-humidity", type=parse_positive_real, metavar="RH",
                          help="percent, every hour (turned into humidity ratios at the hour's dry bulb)")
    s = sub.add_parser("set", help="change records of input_gshe.txt by name")
    s.add_argument("case")
    s.add_argument("assignments", nargs="+", metavar="name=value")
    for name, text in (("show", "the records with units, and what follows from them"),
                       ("check", "warnings about the case (exit status 1 with warnings)")):
        sub.add_parser(name, help=text).add_argument("case")
    args = parser.parse_args(argv)
    if args.command == "new":
        if args.indoor is None and args.dry_bulb is None:
            parser.error("new: give the indoor state: --indoor FILE, or --dry-bulb HEATING,COOLING,IDLE with "
                         "--humidity-ratio or --relative-humidity")
        if args.indoor is not None and (args.dry_bulb is not None or args.humidity_ratio is not None
                                        or args.relative_humidity is not None):
            parser.error("new: --indoor or set points (--dry-bulb, --humidity-ratio, --relative-humidity), not both")
        if args.dry_bulb is not None and args.humidity_ratio is None and args.relative_humidity is None:
            parser.error("new: --dry-bulb needs --humidity-ratio W or --relative-humidity RH")
        if not math.isfinite(args.scale):
            parser.error("new: --scale must be a finite number")
    commands = {"new": command_new, "set": command_set, "show": command_show, "check": command_check}
    try:
        return commands[args.command](args)
    except CaseError as e:
        fail(str(e))
    except OSError as e:
        fail(f"{e.filename or ''}: {e.strerror}" if e.strerror else str(e))


def positive_int(text: str) -> int:
    from gshe_cli import positive
    return positive(text)


if __name__ == "__main__":
    sys.exit(main())

"""Cases from a user's own data, and what a case implies.

  gshe_case.py new   OUT --loads FILE [--column NAME|N] [--unit W|kW|Btu/h] [--sign ...]
                     [--scale X] [--years N] [--from BASE_CASE] [--drop-feb29] [--program-defaults]
                     (--indoor FILE | --dry-bulb HEATING,COOLING,IDLE
                      (--humidity-ratio W | --relative-humidity RH))
                     [BOREHOLE AND FLUID] [FIELD]
  gshe_case.py set   CASE [name=value ...] [BOREHOLE AND FLUID] [FIELD]
  gshe_case.py show  CASE [--gshe PATH]
  gshe_case.py check CASE [--limits LO,HI]

  BOREHOLE AND FLUID: [--borehole centred|single-u|double-u-parallel|double-u-series]
                     [--borehole-diameter M] [--pipe-diameter M] [--pipe-wall M | --sdr N]
                     [--shank-spacing M] [--pipe-conductivity K] [--grout-conductivity K]
                     [--ground-conductivity K] [--flow L/S] [--fluid NAME] [--mass-fraction X]
                     [--fluid-temperature C] [--pump-efficiency F]
  FIELD:             [--field CxR|none] [--spacing B[xB2]] [--boreholes FILE] [--buried-depth D]
                     [--far-field-radius R]

A case is a folder holding the program's four input files (and, if it has
options of its own, run_options.txt). `new` writes one from an hourly CSV of
building loads and the indoor state, with the run options of a design run; `set` changes
records of input_gshe.txt by their names in the program's record table
(tools/tables/records.tsv, `gshe --list-records`); `show` lists the records
with their units and what follows from them; `check` warns about cases that
run but whose answer cannot be trusted (exit status 1 with warnings).

The borehole and fluid options describe the real borehole (a single or double
U-tube, or a centred pipe) and its fluid; the case records them in
borehole.txt and gets their equivalent single pipe in input_gshe.txt. The
field options make the case one borehole of a field, the far field driven by
the line source of the borehole and its neighbours: the case's run_options.txt
gets the program's --far-field line-source,... (the one place of the field),
and its earth the far-field radius.
"""

from __future__ import annotations

import argparse
import math
import sys
from pathlib import Path
from typing import NoReturn

from gshe import borehole as bh
from gshe import results
from gshe.shown import shown_text
from gshe.inputs import LOOP_MODELS
from gshe.case.check import (CRITERIA, INT_RANGE, SECONDS_PER_YEAR, check, derive, hourly_refusals,
                             line_source_far_field, neighbour_refusal, refusals, thermal_penetration)
from gshe.case import design as bd
from gshe.case import field as bf
from gshe.case.model import RECORD, CaseError, HOURS, UNITS, check_value, read_case, set_records
from gshe.case.new import (_number, design_options, humidity_from_rh, indoor_columns, load_column, parameter_lines,
                           read_table, renew_dumps, write_case)
from gshe.paths import EXAMPLE
from gshe.far_field import FAR_FIELD
from gshe.run_options import RUN_OPTIONS_FILE, read_run_options
from gshe.study.layout import RADIUS_RECORDS
from gshe.cli.args import positive


PROG = "gshe_case"


def fail(message: str, status: int = 2) -> NoReturn:
    print(f"{PROG}: {shown_text(message)}", file=sys.stderr)
    sys.exit(status)


def command_show(args) -> int:
    case = read_case(Path(args.case))
    refused = refusals(case)
    v, d = case.values, (None if refused else derive(case))
    print(shown_text(str(case.folder)))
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
    if case.building:
        n, metres = d.load_share, v["z_length"] * d.load_share
        whose = "" if n == 1 else f", the field's {n} boreholes sharing them alike"
        print(f"  loads                peak heating {d.peak_heating_w:.0f} W ({d.peak_heating_w / metres:.1f} "
              f"W/m), peak cooling {d.peak_cooling_w:.0f} W ({d.peak_cooling_w / metres:.1f} W/m) of pipe{whose}; "
              f"ground side at the undisturbed temperature: {per_metre(d.peak_extraction_w_per_m, 'extracted')}, "
              f"{per_metre(d.peak_rejection_w_per_m, 'rejected')}; {net_ground_text(d.net_ground_kwh)}"
              + ("" if n == 1 or not math.isfinite(d.net_ground_kwh) else f" ({abs(d.net_ground_kwh) / n:.0f} kWh a "
                                                                         f"borehole)"))
    else:
        print(f"  loop                 {loop_text(case, d.steps * d.no_hour)}")
    field = line_source_far_field(case)
    if field is None:
        print(f"  thermal penetration  sqrt(alpha t) = {d.penetration_m:.2f} m over the run (alpha {d.alpha:.3g} m2/s); "
              f"the check wants the far field beyond {d.far_field_c:g} x that = "
              f"{thermal_penetration(v).far_field_m:.1f} m (earth_thickness {v['earth_thickness']:g} m)")
    else:
        print(f"  thermal penetration  sqrt(alpha t) = {d.penetration_m:.2f} m over the run (alpha {d.alpha:.3g} m2/s); "
              f"the far field of the line-source kind follows the ground's drift itself")
    print_field(case, field, bf.gshe_program(args.gshe))
    print_borehole(case)
    return 0


def print_field(case, field, program: Path) -> None:
    """The field of the case's run options, its buried depth, far field and g-function (from the program)."""
    v = case.values
    if field is None:
        print("  field                none: one borehole, its far field held at the undisturbed temperature "
              "(gshe_case.py set CASE --field CxR --spacing B makes it one of a field)")
        return
    print(f"field ({RUN_OPTIONS_FILE}: {FAR_FIELD} {case.options.value(FAR_FIELD)}):")
    print(f"  layout               {bf.layout_words(field)}")
    if field.infinite:
        print("  ground               infinite line sources (source=infinite): no ground surface, no ends")
    else:
        print(f"  buried depth         {field.depth_m:g} m from the surface to the top of each borehole, "
              f"{v['z_length']:g} m deep (z_length)")
    print(f"  far field            the line source of the borehole"
          + ("" if field.count == 1 else " and its neighbours") + f", the mean over a ring of "
          f"{bf.far_field_radius(v):.4g} m (earth_thickness {v['earth_thickness']:g} m, {v['n_cv_earth']} volumes)")
    if case.building and field.count > 1:
        print("  loads                " + (f"the building's, the field's: each of the {field.count} boreholes carries "
                                          f"1/{field.count} of them" if field.load_share > 1 else
                                          "one borehole's (loads=borehole)"))
    if field.infinite:
        return
    alpha = v["kcond_earth"] / (v["den_earth"] * v["cp_earth"])
    print(f"  g-function           the mean wall temperature's rise per q'/(2 pi k) under a constant heat rate q' per "
          f"metre, every borehole alike ({program.name} --g-function: z_length {v['z_length']:g} m, buried "
          f"{field.depth_m:g} m, r_b {bf.borehole_radius(v):.4g} m, alpha {alpha:.3g} m2/s, k {v['kcond_earth']:g} "
          f"W/(m K)):")
    try:
        values = bf.g_function(case.folder, case.options, [y * bf.YEAR_S for y in bf.SHOWN_YEARS], program)
    except CaseError as e:
        print(f"                       not known: {shown_text(str(e))}")
        return
    for years, g in zip(bf.SHOWN_YEARS, values):
        rise = (g.field - g.alone) / (2 * math.pi * v["kcond_earth"])
        print(f"  {years:4d} year{' ' if years == 1 else 's'}           field {g.field:8.4f}   one borehole alone "
              f"{g.alone:7.4f}" + ("" if field.count == 1 else f"   the neighbours add {rise:.3f} K per W/m"))


def print_borehole(case) -> None:
    """The pipe's resistances as the program sees them, and the real borehole and fluid of borehole.txt."""
    v = case.values
    pipe = bd.case_pipe(v)
    print(f"  film (the program's) Nusselt number {pipe.film.nusselt:.1f} at Reynolds number {pipe.film.reynolds:.0f} "
          f"({'laminar' if pipe.film.laminar else 'turbulent'} profile): {pipe.film.resistance:.4f} m K/W; tube "
          f"{pipe.tube:.4f}, grout {pipe.grout:.4f}: R_b of the pipe {pipe.r_b:.4f} m K/W")
    print(f"  pressure drop        {pipe.pressure_drop / 1000:.2f} kPa over z_length (Darcy-Weisbach, friction factor "
          f"{pipe.friction:.4f})")
    design = bd.read_design(case.folder)
    if design is None:
        print(f"  borehole and fluid   none recorded ({bd.DESIGN_FILE}): the records are the program's centred pipe")
        return
    fl = bd.design_fluid(design)
    print(f"borehole and fluid ({bd.DESIGN_FILE}):")
    print(f"  fluid                {fl.describe()}: density {fl.density:.1f} kg/m3, cp {fl.specific_heat:.0f} J/(kg K), "
          f"conductivity {fl.conductivity:.4f} W/(m K), viscosity {fl.viscosity * 1e3:.3f} mPa s; freezing point "
          f"{fl.freezing_point_c:.1f} C")
    if design.kind is None:
        return
    eq = bd.equivalent(design, v)
    d = design
    print(f"  borehole             {d.kind}, {d.borehole_diameter * 1e3:.0f} mm; pipes {d.pipe_diameter * 1e3:.1f} x "
          f"{d.pipe_wall * 1e3:.2f} mm ({d.pipe_conductivity:g} W/(m K))"
          + legs_text(d)
          + f"; grout {d.grout_conductivity:g}, ground {d.ground_conductivity or v['kcond_earth']:g} W/(m K); "
          f"{d.flow_l_s:g} L/s over a depth of {v['z_length']:g} m (z_length)")
    if eq.leg_nusselt is not None:
        print(f"  legs                 Reynolds number {eq.re_leg:.0f}; film Nusselt number {eq.leg_nusselt:.1f} "
              f"(Gnielinski): {eq.leg_film:.4f} m K/W, with the pipe wall R_fp {eq.r_fp:.4f} m K/W")
        print(f"  borehole resistance  R_b {eq.r_b:.4f}, R_a {eq.r_a:.4f}{' per leg' if eq.legs == 4 else ''}, "
              f"R_b* {eq.r_b_star:.4f} m K/W over {v['z_length']:g} m (multipole order {bh.DEFAULT_ORDER}, uniform "
              f"wall temperature)")
    print(f"  equivalent pipe      Reynolds number {eq.re_equivalent:.0f}"
          + (" (another regime than the legs': check warns)" if eq.regimes_differ else "")
          + f"; film {eq.equivalent_film:.4f} m K/W (Nusselt number {eq.equivalent_nusselt:.1f}), tube "
          f"{eq.equivalent_tube:.4f}, grout {eq.equivalent_grout:.4f} at kcond_grout {eq.records['kcond_grout']:.4g}")
    print(f"  loop                 pressure drop {eq.pressure_drop / 1000:.2f} kPa over the legs (Darcy-Weisbach; the "
          f"U-bend not counted); pump power {eq.pump_power:.1f} W at an efficiency of {d.pump_efficiency:g}")


def net_ground_text(kwh: float) -> str:
    """A year's net ground energy (positive: taken from the ground) in words, without a sign to misread."""
    if not math.isfinite(kwh):  # curves that give no COP (the check says so)
        return "a year's net ground energy unknown (the heat pump's curves give no COP)"
    if round(kwh) == 0:
        return "a year's net ground energy about 0 kWh (balanced)"
    way = "extracted from" if kwh > 0 else "rejected to"
    return f"a year's net about {abs(kwh):.0f} kWh of heat {way} the ground"


def loop_text(case, hours: int) -> str:
    """A prescribed loop: its kind and what its file holds for the run's hours."""
    kind, name = case.options.loop, case.options.loop_file
    what = LOOP_MODELS[kind]["description"]
    text = f"--loop {kind}={name}: prescribed, no heat pump and no building ({what})"
    values = [results.parse_real(line.item) for line in results.value_lines(case.folder / name, hours)]
    if len(values) < hours:
        return text + f"; {name} holds {len(values)} values, but the run's {hours} hours need {hours}"
    finite = [x for x in values if x is not None and math.isfinite(x)]
    if len(finite) < len(values):
        return text + f"; {name} holds a value that is not a finite number among the run's {hours} hours"
    return text + f"; its values for the run's {hours} hours lie from {min(finite):g} to {max(finite):g}"


def print_warnings(warnings: list[str], prefix: str = "") -> None:
    for w in warnings:
        print(shown_text(f"{prefix}warning: {w}"), file=sys.stderr)


def command_check(args) -> int:
    limits = None
    if args.limits is not None:
        parts = [_number(p.strip()) for p in args.limits.split(",")]
        if len(parts) != 2 or None in parts or not parts[0] < parts[1]:
            raise CaseError(f"--limits '{args.limits}': give LO,HI in C, LO below HI")
        limits = tuple(parts)
    case = read_case(Path(args.case))
    warnings = check(case) + bd.design_warnings(case.folder, case.values, limits)
    print_warnings(warnings)
    if not warnings:
        print(f"{PROG}: {shown_text(args.case)}: nothing to warn of", file=sys.stderr)
    return 1 if warnings else 0


def parse_assignment(text: str) -> tuple[str, str]:
    name, sep, value = text.partition("=")
    if not sep:
        raise CaseError(f"'{text}' is not name=value")
    return name.strip(), value.strip()


def legs_text(d) -> str:
    """Where the legs sit: a U-tube's two a shank spacing apart, a double U-tube's four on a circle of that diameter."""
    if d.kind == "centred":
        return ""
    if d.kind.startswith("double-u"):
        return f", legs on a circle of {d.shank_spacing * 1e3:.0f} mm diameter through their centres"
    return f", legs {d.shank_spacing * 1e3:.0f} mm apart centre to centre"


def command_set(args) -> int:
    changes = dict(parse_assignment(a) for a in args.assignments)
    folder = Path(args.case)
    case = read_case(folder)  # refuse a folder that is not a case before changing anything
    options = design_options_given(args)
    field_options = field_options_given(args)
    if not changes and not options and not field_options.given():
        raise CaseError("set: give name=value, borehole and fluid options or field options")
    designed = planned_design(folder, case.values, changes, options) if options else None
    planned = None
    if field_options.given():
        values = changed_values(case.values, changes, designed[1] if designed else {})
        planned = planned_field(line_source_far_field(case), values, field_options)
        both = sorted(set(planned.records) & set(changes))
        if both:
            raise CaseError(f"{', '.join(both)}: set by the field's far-field radius (--far-field-radius), not both")
    written, comments = dict(changes), None
    field = line_source_far_field(case) if planned is None else None
    moved = sorted(set(changes) & set(RADIUS_RECORDS))
    if field is not None and moved:
        # the far-field radius moves with these records: refused where the program refuses the field
        values = changed_values(case.values, changes, designed[1] if designed else {})
        refused = neighbour_refusal(field, values)
        if refused:
            raise CaseError(f"{', '.join(moved)}: {refused}")
        comments = {"earth_thickness": f"earth_thickness, m: the line-source far field at "
                                       f"{bf.far_field_radius(values):.4g} m (gshe_case.py)"}
        earth = results.RECORD_NUMBER["earth_thickness"]
        written.setdefault("earth_thickness", results.value_lines(folder / results.PARAMETER_FILE, earth)[-1].item)
    before = dump_grid(case)
    set_records(folder, written, comments)
    if changes:
        print(f"{PROG}: set {', '.join(f'{n}={t}' for n, t in changes.items())} in "
              f"{shown_text(str(folder / results.PARAMETER_FILE))}",
              file=sys.stderr)
    if designed:
        write_design_records(folder, *designed)
    if planned is not None:
        write_field(folder, planned)
    renewed = renew_dumps(folder, before, dump_grid(read_case(folder)))
    if renewed is not None:
        print(f"{PROG}: renewed the dumps new wrote in {shown_text(str(folder / RUN_OPTIONS_FILE))}: {renewed}",
              file=sys.stderr)
    if planned is not None:  # what the check says of the field as it now stands
        print_warnings([w for w in check(read_case(folder)) if w.startswith(FIELD_WARNINGS)])
    return 0


FIELD_WARNINGS = ("far field", "field spacing")  # the check's warnings about a case's field and far field


def field_options_given(args) -> bf.FieldOptions:
    return bf.FieldOptions(args.field, args.spacing, args.boreholes, args.buried_depth, args.far_field_radius)


def changed_values(values: dict, changes: dict, records: dict) -> dict:
    """The records with name=value changes (text) and a design's records (numbers) applied."""
    out = dict(values)
    out.update({n: float(t) if RECORD[n]["kind"] == "real" else int(t) for n, t in changes.items()})
    out.update(records)
    return out


def planned_field(current, values: dict, given: bf.FieldOptions) -> bf.FieldPlan:
    """The field options' plan for a case of these records; the fixed far field, if asked for, on the
    earth the check wants for the run (to the metre above)."""
    return bf.plan_field(current, values, given, math.ceil(thermal_penetration(values).far_field_m))


def write_field(folder: Path, planned: bf.FieldPlan) -> None:
    bf.apply_field(folder, planned, set_records)
    print(f"{PROG}: {shown_text(str(folder))}: {planned.describe()}", file=sys.stderr)


def dump_grid(case) -> tuple[int, int, int, int, int]:
    """What a new case's dump schedule follows: steps, steps per year, hours a step, nodes."""
    d = derive(case)
    return max(d.steps, 1), d.steps_per_year, d.no_hour, d.nz, d.nr


DESIGN_FIELDS = {f: f for f in bd.OPTION} | {"sdr": "sdr"}


def design_options_given(args) -> dict:
    """The borehole and fluid options given (field name -> text)."""
    given = {name: getattr(args, "flow" if name == "flow_l_s" else name) for name in DESIGN_FIELDS}
    return {k: v for k, v in given.items() if v is not None}


def planned_design(folder: Path | None, values: dict, changes: dict, options: dict):
    """The design, its records and equivalent, for the case's records with the name=value
    changes applied; refuses before anything is written."""
    for name, text in changes.items():
        check_value(name, text)
    values = changed_values(values, changes, {})
    old = bd.read_design(folder) if folder is not None else None
    design = bd.parse_changes(options, old)
    records, eq = bd.design_records(design, values)
    return design, records, eq


def write_design_records(folder: Path, design, records: dict, eq) -> None:
    what = (f"equivalent pipe of the {design.kind} borehole in {bd.DESIGN_FILE}" if eq is not None
            else f"of {bd.design_fluid(design).describe()} ({bd.DESIGN_FILE})")
    texts = {n: f"{x:.7g}" for n, x in records.items()}
    comments = {n: f"{n}{', ' + RECORD[n]['unit'] if RECORD[n]['unit'] else ''}: {what}" for n in records}
    set_records(folder, texts, comments)
    bd.write_design(folder, design)
    print(f"{PROG}: {shown_text(str(folder))}: {', '.join(f'{n}={t}' for n, t in texts.items())} ({what})",
          file=sys.stderr)


def parse_setpoints(text: str) -> tuple[float, float, float]:
    parts = text.split(",")
    values = [_number(p.strip()) for p in parts]
    if len(parts) != 3 or None in values:
        raise argparse.ArgumentTypeError(f"'{text}': give three temperatures, C: HEATING,COOLING,IDLE")
    return tuple(values)


def per_metre(rate: float, way: str) -> str:
    """A peak ground-side rate as `show` gives it; a note where the heat pump's curves give no COP."""
    if math.isfinite(rate):
        return f"{rate:.1f} W/m {way}"
    return f"W/m {way} not known (the heat pump's curves give no COP at that hour: see `check`)"


def finite_real(text: str) -> float:
    value = _number(text)
    if value is None:
        raise argparse.ArgumentTypeError(f"'{text}' is not a finite number")
    return value


def parse_positive_real(text: str) -> float:
    value = _number(text)
    if value is None or value <= 0:
        raise argparse.ArgumentTypeError(f"'{text}': give a number above 0")
    return value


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
        humidity = ratio if ratio is not None else humidity_from_rh(rh, dry_bulb, str(indoor.path),
                                                                    [line for line, _ in indoor.rows])
    else:
        heating, cooling, idle = args.dry_bulb
        dry_bulb = [heating if x > 0 else cooling if x < 0 else idle for x in loads]
        if args.humidity_ratio is not None:
            humidity = [args.humidity_ratio] * HOURS
        else:
            humidity = humidity_from_rh([args.relative_humidity] * HOURS, dry_bulb, "--relative-humidity")
    # Every value as the program will read it, before anything is written.
    sources = {results.LOAD_FILE: (table, "the load"), results.DRY_BULB_FILE: (indoor, "the dry bulb")
               if args.indoor is not None else (None, "--dry-bulb"),
               results.HUMIDITY_FILE: (indoor, "the humidity") if args.indoor is not None else
               (None, "--humidity-ratio" if args.humidity_ratio is not None else "--relative-humidity")}

    def where(name: str, h: int) -> str:
        source, what = sources[name]
        return f"{source.path}, line {source.rows[h][0]}: {what}" if source is not None else what

    refused = hourly_refusals(loads, humidity, dry_bulb, where)
    if refused:
        raise CaseError(refused[0].removeprefix("refused value: ") + f"; {out} is not written")
    span_steps = args.years * derive(base_case).steps_per_year if args.years is not None else None
    if span_steps is not None and span_steps > INT_RANGE[1]:
        raise CaseError(f"--years {args.years}: {span_steps} steps, more than the {INT_RANGE[1]} the program counts")
    span = "one year" if args.years == 1 else f"{args.years} years"
    borehole = design_options_given(args)
    designed = planned_design(None, base_case.values, {}, borehole) if borehole else None
    values = changed_values(base_case.values, {} if span_steps is None else {"nt": str(span_steps)},
                            designed[1] if designed else {})
    field_options = field_options_given(args)
    planned = planned_field(None, values, field_options) if field_options.given() else None
    options = None
    if not args.program_defaults:
        d = derive(base_case)
        steps = span_steps if span_steps is not None else d.steps
        grid = changed_values(values, planned.records if planned else {}, {})
        options = design_options(max(steps, 1), d.steps_per_year, d.no_hour, *results.node_counts(grid))
    write_case(out, parameter_lines(base),
               {results.LOAD_FILE: loads, results.HUMIDITY_FILE: humidity, results.DRY_BULB_FILE: dry_bulb},
               None if span_steps is None else str(span_steps), f"nt: number of time steps ({span} of building data)",
               options)
    if designed is not None:
        write_design_records(out, *designed)
    if planned is not None and planned.option is not None:
        write_field(out, planned)
    case = read_case(out)
    heat = sum(x for x in case.loads if x > 0) / 1000.0
    cool = -sum(x for x in case.loads if x < 0) / 1000.0
    years = derive(case).run_s / SECONDS_PER_YEAR
    chosen = " ".join(read_run_options(out).arguments()) or "none (the program's defaults)"
    print(f"{PROG}: wrote {shown_text(str(out))} from {shown_text(str(base))}: heating {heat:.0f} kWh, "
          f"cooling {cool:.0f} kWh a year, "
          f"{years:.3g} year{'' if years == 1 else 's'}; run options {chosen}", file=sys.stderr)
    print_warnings(check(case))
    return 0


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
    n.add_argument("--scale", type=finite_real, default=1.0, help="factor on every load (default 1)")
    n.add_argument("--years", type=positive_int, help="run length in building years (default: the base case's)")
    n.add_argument("--from", dest="base", default=str(EXAMPLE), help="case whose other records are taken "
                                                                      "(default the bundled example)")
    n.add_argument("--drop-feb29", action="store_true", help="take 8784 rows by leaving out 29 February")
    n.add_argument("--program-defaults", action="store_true",
                   help="write no run_options.txt: the runs take the program's defaults, the model as specified "
                        "(default: the heat pump within its step, double precision, field dumps for the run's "
                        "length)")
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
    add_design_options(n)
    add_field_options(n)
    s = sub.add_parser("set", help="change records of input_gshe.txt by name, or the borehole and fluid")
    s.add_argument("case")
    s.add_argument("assignments", nargs="*", metavar="name=value")
    add_design_options(s)
    add_field_options(s)
    w = sub.add_parser("show", help="the records with units, and what follows from them")
    w.add_argument("case")
    w.add_argument("--gshe", help="the gshe program that computes a field's g-function (default: env GSHE, else "
                                  "build/gshe of this repository)")
    c = sub.add_parser("check", help="warnings about the case (exit status 1 with warnings)")
    c.add_argument("case")
    c.add_argument("--limits", metavar="LO,HI", help="the run's or the sizing's limits of the exiting fluid, C "
                                                     "(the lower one is held against the fluid's freezing point)")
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


def add_design_options(p) -> None:
    g = p.add_argument_group("borehole and fluid (recorded in borehole.txt; input_gshe.txt gets the equivalent "
                             "single pipe; set keeps the values not given)")
    g.add_argument("--borehole", dest="kind", metavar="KIND", help=f"{', '.join(bd.KINDS)} (a coaxial pipe is refused)")
    for name, metavar, text in (
            ("--borehole-diameter", "M", "borehole diameter, m"),
            ("--pipe-diameter", "M", "outer diameter of the pipe (of each leg), m"),
            ("--pipe-wall", "M", "pipe wall thickness, m"),
            ("--sdr", "N", "or the wall as outer diameter over wall (11 for SDR-11)"),
            ("--shank-spacing", "M", "centre-to-centre distance of a U-tube's two legs, m (a double U-tube's "
                                     "four legs on a circle of that diameter, each U-tube's legs opposite)"),
            ("--pipe-conductivity", "K", f"W/(m K) (default {bd.DEFAULT_PIPE_CONDUCTIVITY:g}, HDPE)"),
            ("--grout-conductivity", "K", "of the real grout, W/(m K)"),
            ("--ground-conductivity", "K", "W/(m K) (default: the case's kcond_earth, which it sets when given)"),
            ("--flow", "L/S", "volume flow per borehole, L/s"),
            ("--fluid", "NAME", f"{', '.join(bd.fluids.NAMES)} (default water)"),
            ("--mass-fraction", "X", "of the glycol or alcohol, 0 < X <= 0.6 (0.25 for 25 %% by mass)"),
            ("--fluid-temperature", "C", f"design mean fluid temperature for the properties (default "
                                         f"{bd.fluids.DEFAULT_MEAN_TEMPERATURE_C:g} C)"),
            ("--pump-efficiency", "F", f"of the circulation pump for its power in show (default "
                                       f"{bd.DEFAULT_PUMP_EFFICIENCY:g})")):
        g.add_argument(name, metavar=metavar, help=text)


def add_field_options(p) -> None:
    g = p.add_argument_group("field (the far field of the line-source kind: the borehole is one of a field; "
                             "recorded as --far-field in run_options.txt; set keeps what is not given)")
    g.add_argument("--field", metavar="CxR|none", help="C columns by R rows of boreholes (1x1: one borehole with the "
                                                       "line-source far field); none: the fixed far field again, on "
                                                       "the earth the check wants for the run")
    g.add_argument("--spacing", metavar="B[xB2]", help="m between neighbours (BXxBY: along a row x between rows)")
    g.add_argument("--boreholes", metavar="FILE", help=f"a file of 'x y' (m) a borehole, copied into the case as "
                                                       f"{bf.BOREHOLES_FILE}")
    g.add_argument("--buried-depth", metavar="D", help=f"m from the surface to the top of the boreholes (default "
                                                       f"{bf.DEFAULT_BURIED_DEPTH_M:g} for a new field)")
    g.add_argument("--far-field-radius", metavar="R", help=f"m from the axis to the far field: earth_thickness and "
                                                           f"n_cv_earth (the first earth volume kept; default "
                                                           f"{bf.DEFAULT_RADIUS_M:g}, at most half the spacing, for "
                                                           f"a new field)")


def positive_int(text: str) -> int:
    return positive(text)

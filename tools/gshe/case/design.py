"""A case's real borehole and fluid, and the equivalent single pipe the program
runs in their place.

The design lives in the case folder's borehole.txt (the program does not read
it); the records of input_gshe.txt hold its equivalent. The equivalent keeps:
the fluid's and the tube's cross-sections (the legs' areas added up), so the
heat capacities of fluid, tube and grout and the fluid's transit time through
the borehole hold; the loop flow (the velocity is the flow over the
equivalent's area); the borehole radius; the legs' walls side by side (the
tube's conductivity is the pipe's times the number of legs, so its resistance
is that of the legs' walls in parallel). The grout conductivity is solved so
that the equivalent's film (the program's own, at the equivalent's Reynolds
number) + tube + grout resistance equals the U-tube's effective borehole
resistance R_b* at the case's depth z_length.

It cannot keep the heat the legs exchange with one another along the depth
other than through R_b* (its transient share), the outlet at the top (the
program's fluid leaves at the bottom: the temperature profile along the depth
differs), nor the legs' own film when the equivalent's flow is in the other
regime (check warns).
"""

from __future__ import annotations

import math
from dataclasses import asdict, dataclass, fields, replace
from pathlib import Path

from gshe import borehole as bh
from gshe import fluids
from gshe.case.model import CaseError
from gshe.physics import friction_search
from gshe.pipe_film import LAMINAR_LIMIT, PipeFlow, film
from gshe.safe_files import write_replacing

DESIGN_FILE = "borehole.txt"
KINDS = ("centred", "single-u", "double-u-parallel", "double-u-series")
COAXIAL_REASON = ("a coaxial pipe has two channels, the inner pipe and the annulus, whose flows run in opposite "
                  "directions and exchange heat across the inner pipe; the program has one channel from the top to "
                  "the bottom and cannot hold the returning flow nor the annulus's film, so no single pipe stands "
                  "for it soundly")
DEFAULT_PIPE_CONDUCTIVITY = 0.4  # W/(m K), HDPE
DEFAULT_PUMP_EFFICIENCY = 0.5  # of the circulation pump, wire to water
FREEZE_MARGIN_K = 3.0  # how far above the fluid's freezing point a lower temperature limit must stay


@dataclass(frozen=True)
class Design:
    kind: str | None = None  # one of KINDS; None: the case's own pipe, only the fluid designed
    borehole_diameter: float | None = None  # m
    pipe_diameter: float | None = None  # m, outer
    pipe_wall: float | None = None  # m
    shank_spacing: float | None = None  # m, centre to centre of a U-tube's two legs
    pipe_conductivity: float = DEFAULT_PIPE_CONDUCTIVITY  # W/(m K)
    grout_conductivity: float | None = None  # W/(m K)
    ground_conductivity: float | None = None  # W/(m K); None: the case's kcond_earth
    flow_l_s: float | None = None  # L/s per borehole
    fluid: str = "water"
    mass_fraction: float = 0.0
    fluid_temperature: float = fluids.DEFAULT_MEAN_TEMPERATURE_C  # C, design mean fluid temperature
    pump_efficiency: float = DEFAULT_PUMP_EFFICIENCY


OPTION = {f.name: "--" + f.name.replace("_", "-").replace("-l-s", "") for f in fields(Design)}
OPTION["kind"] = "--borehole"


def read_design(folder: Path) -> Design | None:
    path = Path(folder) / DESIGN_FILE
    if not path.is_file():
        return None
    values = {}
    types = {f.name: f.type for f in fields(Design)}
    for number, line in enumerate(path.read_text(encoding="ascii", errors="replace").splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        name, sep, text = (part.strip() for part in line.partition("="))
        if not sep or name not in types:
            raise CaseError(f"{path}, line {number}: '{line}' is not one of name = value with the names of "
                            f"{', '.join(types)}")
        if text == "none":
            values[name] = None
        elif name in ("kind", "fluid"):
            values[name] = text
        else:
            try:
                values[name] = float(text)
            except ValueError:
                raise CaseError(f"{path}, line {number}: {name} '{text}' is not a number") from None
    return Design(**values)


def write_design(folder: Path, design: Design) -> None:
    lines = ["# The real borehole and fluid of this case (gshe_case.py new/set --borehole ...); input_gshe.txt",
             "# holds the equivalent single pipe the program runs. Lengths m, conductivities W/(m K), flow L/s,",
             "# temperature C."]
    lines += [f"{k} = {'none' if v is None else v}" for k, v in asdict(design).items()]
    write_replacing(Path(folder) / DESIGN_FILE, ("\n".join(lines) + "\n").encode("ascii"))


@dataclass(frozen=True)
class Equivalent:
    design: Design
    fluid: fluids.Fluid
    records: dict  # record name -> value of the equivalent single pipe
    legs: int  # pipes in the borehole (1 for the centred pipe)
    re_leg: float  # Reynolds number in a leg
    re_equivalent: float
    leg_nusselt: float | None  # the legs' film, Gnielinski (None: centred pipe, the program's film)
    leg_film: float | None  # m K/W, one leg's film
    r_fp: float | None  # m K/W, fluid to outer pipe wall of a leg
    r_b: float  # m K/W, local borehole resistance
    r_a: float | None  # m K/W, internal resistance (per leg for a double U-tube)
    r_b_star: float | None  # m K/W, effective over the depth
    equivalent_film: float  # m K/W, the program's film of the equivalent
    equivalent_nusselt: float
    equivalent_tube: float  # m K/W
    equivalent_grout: float  # m K/W
    pressure_drop: float  # Pa, over the legs in the borehole (Darcy-Weisbach, no U-bend)
    pump_power: float  # W, at the design's pump efficiency

    @property
    def regimes_differ(self) -> bool:
        return (self.re_leg <= LAMINAR_LIMIT) != (self.re_equivalent <= LAMINAR_LIMIT)


def _need(design: Design, *names: str) -> None:
    missing = [OPTION[n] for n in names if getattr(design, n) is None]
    if missing:
        raise CaseError(f"--borehole {design.kind} needs {', '.join(missing)}")


def _friction(re: float) -> float:
    """Darcy factor: 64/Re in laminar flow, the program's smooth-pipe search above."""
    return 64.0 / re if re <= LAMINAR_LIMIT else friction_search(re)


def design_fluid(design: Design) -> fluids.Fluid:
    try:
        return fluids.fluid(design.fluid, design.mass_fraction, design.fluid_temperature)
    except fluids.FluidError as e:
        raise CaseError(f"{OPTION['fluid']}: {e}") from None


def equivalent(design: Design, values: dict) -> Equivalent:
    """The equivalent single pipe of the design (a kind of borehole given) for the case's
    records `values` (its depth z_length, fluid grid and y_plus); refuses a design it cannot
    stand for."""
    fl = design_fluid(design)
    _need(design, "borehole_diameter", "pipe_diameter", "pipe_wall", "grout_conductivity", "flow_l_s",
          *(("shank_spacing",) if design.kind != "centred" else ()))
    for name in ("borehole_diameter", "pipe_diameter", "pipe_wall", "pipe_conductivity", "grout_conductivity",
                 "flow_l_s", "pump_efficiency", "ground_conductivity", "shank_spacing"):
        x = getattr(design, name)
        if x is not None and not (math.isfinite(x) and x > 0):
            raise CaseError(f"{OPTION[name]} {x:g}: give a number above 0")
    if design.pump_efficiency > 1:
        raise CaseError(f"--pump-efficiency {design.pump_efficiency:g}: give a fraction up to 1")
    r_b, r_po = design.borehole_diameter / 2, design.pipe_diameter / 2
    r_pi = r_po - design.pipe_wall
    if r_pi <= 0:
        raise CaseError(f"--pipe-wall {design.pipe_wall:g} m: at least the pipe's outer radius {r_po:g} m")
    depth, flow = values["z_length"], design.flow_l_s / 1000.0
    k_ground = design.ground_conductivity or values["kcond_earth"]
    wall = bh.pipe_wall_resistance(r_pi, r_po, design.pipe_conductivity)
    pr = fl.viscosity * fl.specific_heat / fl.conductivity
    if design.kind == "centred":
        legs, path, leg_flow = 1, depth, flow
        if r_po >= r_b:
            raise CaseError(f"--pipe-diameter {design.pipe_diameter:g} m: not inside the borehole of "
                            f"{design.borehole_diameter:g} m")
    else:
        legs = 2 if design.kind == "single-u" else 4
        leg_flow = flow / bh.legs_in_parallel(design.kind)
        path = depth * (4 if design.kind == "double-u-series" else 2)
    u_leg = leg_flow / (math.pi * r_pi * r_pi)
    re_leg = fl.density * u_leg * 2 * r_pi / fl.viscosity
    r_id, r_od = math.sqrt(legs) * r_pi, math.sqrt(legs) * r_po
    u_eq = flow / (math.pi * r_id * r_id)
    flow_model = PipeFlow(r_id, u_eq, fl.density, fl.viscosity, fl.specific_heat, fl.conductivity,
                          int(values["n_cv_fluid"]), values["exponr_fluid"], values["y_plus"])
    re_eq = flow_model.den_fluid * u_eq * 2 * r_id / fl.viscosity
    if re_eq < 10:
        raise CaseError(f"--flow {design.flow_l_s:g} L/s: Reynolds number {re_eq:.1f} in the equivalent pipe, "
                        f"too small for the program's friction search")
    eq_film = film(flow_model)
    # the legs' walls conduct side by side: the equivalent tube, of their summed area, gets
    # their summed conductance (the tube's heat capacity is its area's, as the legs')
    k_tube = legs * design.pipe_conductivity
    tube = math.log(r_od / r_id) / (2 * math.pi * k_tube)
    friction = _friction(re_leg)
    dp = friction * path / (2 * r_pi) * fl.density * u_leg * u_leg / 2
    if design.kind == "centred":
        grout = math.log(r_b / r_po) / (2 * math.pi * design.grout_conductivity)
        k_grout, r_bh, r_a, r_star, nu_leg, leg_film, r_fp = (design.grout_conductivity,
                                                              eq_film.resistance + tube + grout,
                                                              None, None, None, None, None)
    else:
        nu_leg = bh.gnielinski_nusselt(re_leg, pr)
        leg_film = 1 / (math.pi * nu_leg * fl.conductivity)
        r_fp = leg_film + wall
        try:
            section = bh.Section(r_b, bh.symmetric_legs(design.kind, design.shank_spacing), r_po,
                                 design.grout_conductivity, k_ground, r_fp)
            R = bh.resistance_matrix(section)
        except bh.BoreholeError as e:
            raise CaseError(f"the legs do not fit (--borehole-diameter {design.borehole_diameter:g}, "
                            f"--pipe-diameter {design.pipe_diameter:g}, --shank-spacing {design.shank_spacing:g} m): "
                            f"{e}") from None
        r_bh, r_a = bh.local_resistance(R), bh.internal_resistance(R)
        r_star = bh.effective_resistance(R, design.kind, depth, fl.density * flow, fl.specific_heat)
        grout = r_star - eq_film.resistance - tube
        if grout <= 0:
            raise CaseError(f"the equivalent pipe's film ({eq_film.resistance:.4f} m K/W, "
                            f"{'laminar' if eq_film.laminar else 'turbulent'} at Reynolds number {re_eq:.0f}) and "
                            f"tube ({tube:.4f}) exceed the U-tube's R_b* {r_star:.4f} m K/W: no grout conductivity "
                            f"makes them equal; raise --flow")
        k_grout = math.log(r_b / r_od) / (2 * math.pi * grout)
    records = {"fluid_thickness": r_id, "wall_thickness": r_od - r_id, "grout_thickness": r_b - r_od,
               "kcond_fluid": fl.conductivity, "cp_fluid": fl.specific_heat, "den_fluid": fl.density,
               "mu_fluid": fl.viscosity, "kcond_tube": k_tube, "kcond_grout": k_grout,
               "u_fluid": u_eq}
    if design.ground_conductivity is not None:
        records["kcond_earth"] = design.ground_conductivity
    return Equivalent(design, fl, records, legs, re_leg, re_eq, nu_leg, leg_film, r_fp, r_bh, r_a, r_star,
                      eq_film.resistance, eq_film.nusselt, tube, grout, dp, dp * flow / design.pump_efficiency)


def fluid_records(fl: fluids.Fluid) -> dict:
    return {"kcond_fluid": fl.conductivity, "cp_fluid": fl.specific_heat, "den_fluid": fl.density,
            "mu_fluid": fl.viscosity}


def design_records(design: Design, values: dict) -> tuple[dict, Equivalent | None]:
    """The records a design sets (the fluid's alone without a kind of borehole), and its equivalent."""
    if design.kind is None:
        return fluid_records(design_fluid(design)), None
    eq = equivalent(design, values)
    return eq.records, eq


def parse_changes(options: dict, old: Design | None) -> Design:
    """The design with the options given (name -> text, None where not given) changed,
    the others kept from `old` (or the defaults); --sdr sets the wall from the outer diameter."""
    changes = {}
    for name, text in options.items():
        if text is None or name == "sdr":
            continue
        if name in ("kind", "fluid"):
            changes[name] = text
            continue
        try:
            value = float(text)
        except ValueError:
            value = math.nan
        if not math.isfinite(value):
            raise CaseError(f"{OPTION[name]} '{text}' is not a finite number")
        changes[name] = value
    kind = changes.get("kind")
    if kind == "coaxial":
        raise CaseError(f"--borehole coaxial is refused: {COAXIAL_REASON}")
    if kind is not None and kind not in KINDS:
        raise CaseError(f"--borehole '{kind}': give one of {', '.join(KINDS)} (a coaxial pipe is refused)")
    if changes.get("fluid") == "water" and "mass_fraction" not in changes:
        changes["mass_fraction"] = 0.0
    design = replace(old or Design(), **changes)
    if options.get("sdr") is not None:
        if "pipe_wall" in changes:
            raise CaseError("--sdr or --pipe-wall, not both")
        try:
            sdr = float(options["sdr"])
        except ValueError:
            sdr = math.nan
        if not (math.isfinite(sdr) and sdr > 2):
            raise CaseError(f"--sdr '{options['sdr']}': give the outer diameter over the wall, above 2 (11 for SDR-11)")
        if design.pipe_diameter is None:
            raise CaseError("--sdr needs --pipe-diameter")
        design = replace(design, pipe_wall=design.pipe_diameter / sdr)
    if design.kind is None and any(n in changes for n in ("borehole_diameter", "pipe_diameter", "pipe_wall",
                                                          "shank_spacing", "grout_conductivity", "flow_l_s")):
        raise CaseError("the borehole's geometry and flow need --borehole KIND")
    return design


def stale_records(eq_records: dict, values: dict) -> list[str]:
    """The records that no longer hold the design's (changed by hand since)."""
    return [name for name, x in eq_records.items() if not math.isclose(values[name], x, rel_tol=2e-6)]


WATER_FREEZING_C = 0.0


@dataclass(frozen=True)
class Freezing:
    """The fluid of a case or run folder as far as freezing goes."""

    fluid: str  # in words
    point: float  # C, where ice starts to form
    recorded: bool  # whether borehole.txt names the fluid; without it the records' fluid is taken as water


def folder_freezing(folder: Path) -> Freezing:
    """The freezing point of the folder's fluid: that of the fluid its borehole.txt names (the case
    builder's record), or, without that file, water's 0 C: the records describe a fluid by its properties
    alone, and the ones the tools write are water's. Raises CaseError for a borehole.txt that cannot be read."""
    design = read_design(folder)
    if design is None:
        return Freezing("the records' fluid, taken as water (no borehole.txt names an antifreeze)",
                        WATER_FREEZING_C, False)
    fl = design_fluid(design)
    return Freezing(fl.describe().split(" at ")[0], fl.freezing_point_c, True)


def freezing_words(what: str, t: float, f: Freezing) -> str | None:
    """The freezing warning for a temperature (C) of the fluid, None when it stays 3 K or more above the
    freezing point."""
    if t >= f.point + FREEZE_MARGIN_K:
        return None
    where = "below" if t < f.point else f"within {FREEZE_MARGIN_K:g} K of"
    return (f"freezing: {what} {t:.4g} C is {where} the freezing point {f.point:.1f} C of {f.fluid}: ice may form "
            f"at the pipe wall before the mixed fluid reaches it; raise the limit, lengthen the loop or choose an "
            f"antifreeze (gshe_case.py set CASE --fluid propylene-glycol --mass-fraction X)")


def design_warnings(folder: Path, values: dict, limits: tuple[float, float] | None) -> list[str]:
    """The case check's warnings about the borehole design: records changed since, legs and
    equivalent in different flow regimes, a lower temperature limit near the freezing point (of water
    when no borehole.txt names the fluid)."""
    design = read_design(folder)
    if design is None:
        low = freezing_words("the lower limit", limits[0], folder_freezing(folder)) if limits else None
        return [low] if low else []
    out = []
    try:
        records, eq = design_records(design, values)
    except CaseError as e:
        return [f"borehole design: {DESIGN_FILE} no longer makes a case: {e}"]
    stale = stale_records(records, values)
    if stale:
        verb = "holds" if len(stale) == 1 else "hold"
        out.append(f"borehole design: {', '.join(stale)} no longer {verb} what {DESIGN_FILE} makes of its "
                   f"{design.kind or 'fluid'} (changed by hand since, or z_length changed R_b*); rebuild them with "
                   f"gshe_case.py set CASE --borehole {design.kind} (the design's other values are kept)"
                   if design.kind else f"borehole design: {', '.join(stale)} no longer {verb} the fluid of "
                   f"{DESIGN_FILE}; rebuild them with gshe_case.py set CASE --fluid {design.fluid}")
    if eq is not None and eq.regimes_differ:
        leg, equiv = (("laminar", "turbulent") if eq.re_leg <= LAMINAR_LIMIT else ("turbulent", "laminar"))
        out.append(f"borehole design: the legs' flow is {leg} (Reynolds number {eq.re_leg:.0f}) but the equivalent "
                   f"pipe's is {equiv} ({eq.re_equivalent:.0f}, the model's switch at {LAMINAR_LIMIT:g}): R_b* is "
                   f"kept by the grout conductivity, but the film's share of it, and how it follows the flow, are "
                   f"another regime's; raise --flow until both are turbulent")
    lows = [("the design mean fluid temperature", design.fluid_temperature)]
    if limits is not None:
        lows.append(("the lower limit", limits[0]))
    freezing = folder_freezing(folder)
    out += [w for w in (freezing_words(what, t, freezing) for what, t in lows) if w]
    return out


@dataclass(frozen=True)
class CasePipe:
    """The case's own centred pipe as the program sees it."""
    film: object  # pipe_film.Film
    tube: float  # m K/W
    grout: float  # m K/W
    r_b: float  # m K/W
    friction: float  # Darcy factor at the pipe's Reynolds number
    pressure_drop: float  # Pa over z_length


def case_pipe(v: dict) -> CasePipe:
    r_id = v["fluid_thickness"]
    r_od = r_id + v["wall_thickness"]
    r_b = r_od + v["grout_thickness"]
    f = film(PipeFlow(r_id, v["u_fluid"], v["den_fluid"], v["mu_fluid"], v["cp_fluid"], v["kcond_fluid"],
                      int(v["n_cv_fluid"]), v["exponr_fluid"], v["y_plus"]))
    if v["n_cv_grout"] > 0:
        tube = math.log(r_od / r_id) / (2 * math.pi * v["kcond_tube"])
        grout = math.log(r_b / r_od) / (2 * math.pi * v["kcond_grout"])
    else:  # without grout volumes the grout's thickness is tube
        tube, grout = math.log(r_b / r_id) / (2 * math.pi * v["kcond_tube"]), 0.0
    lam = _friction(f.reynolds)
    dp = lam * v["z_length"] / (2 * r_id) * v["den_fluid"] * v["u_fluid"] ** 2 / 2
    return CasePipe(f, tube, grout, f.resistance + tube + grout, lam, dp)

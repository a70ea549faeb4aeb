"""The line-source analysis of a thermal response test.

A constant heat rate Q enters a borehole of length L and radius r_b in
ground of conductivity k, volumetric heat capacity rho c (diffusivity
alpha = k / rho c) and undisturbed temperature T0. Once t >> r_b^2 / alpha
the mean fluid temperature follows the infinite line source,

    T_f(t) = q / (4 pi k) [ln(4 alpha t / r_b^2) - gamma] + q R_b + T0,   q = Q / L,

a straight line in ln t: its slope m gives k = q / (4 pi m), and its value
at one hour, with T0 and rho c, gives the borehole resistance R_b (fluid
to borehole wall). The fit is made over a window of hours; the window's
start must lie well past r_b^2 / alpha (the usual criterion, 5 r_b^2 /
alpha, is applied by default together with the first 10 hours).

The method's bias. The slope of the exact line source at time t is q / (4 pi
k) exp(-r_b^2 / (4 alpha t)), so the line source alone makes a fit that
starts at t1 overestimate k by at most the factor exp(r_b^2 / (4 alpha t1))
(5 % at t1 = 5 r_b^2 / alpha). The borehole's own heat capacity (fluid,
tube, grout) works the other way, and more: it holds back the early rise, so
the slope over the window is too steep and k comes out low. For a program
run, whose borehole the inputs describe, the analysis says by how much: it
fits a one-dimensional radial model of the same borehole
(reference.cross_section_response, with the input's k) over the same window,
with short steps (the capacity alone) and with the run's own implicit steps,
which lag the rise by about half a step and lower k further.
"""

from __future__ import annotations

import math
import re
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

from gshe import reference, results
from gshe.reference import Annulus, CrossSection
from gshe.validation import SANDBOX, SANDBOX_FILE

SANDBOX_FILE_NAME = SANDBOX_FILE.name  # the sandbox test's file in a folder of its own

EULER_GAMMA = 0.5772156649015329
DEFAULT_START_HOURS = 10.0  # the first hours of a test are never fitted: the borehole's own heat capacity
START_CRITERION = 5.0  # the window starts at t >= START_CRITERION r_b^2 / alpha


class TrtError(Exception):
    """A test that cannot be analysed: the message says why."""


@dataclass
class TestData:
    """A thermal response test: measured or a program run."""

    source: str  # what the data are, in words
    hours: np.ndarray  # time since the heating started, h, increasing
    heat_rate: np.ndarray  # W put into the fluid
    entering: np.ndarray  # C
    exiting: np.ndarray  # C
    step_s: float | None = None  # s, the implicit time step of a program run; None: measured (continuous)


@dataclass
class Borehole:
    """What the analysis needs besides the data."""

    length: float  # m
    radius: float  # m, borehole radius
    undisturbed: float  # C, the ground's temperature before the test
    heat_capacity: float  # J/(m3 K), volumetric heat capacity of the ground
    known: dict = field(default_factory=dict)  # published or input values to set beside the fit: conductivity,
    # resistance, and their source in words
    cross_section: CrossSection | None = None  # the borehole's rings, when known (a program run): the reference


@dataclass
class Fit:
    start: float  # h, the window
    end: float  # h
    points: int
    slope: float  # K per unit of ln t
    intercept: float  # C, the line's value at t = 1 h
    heat_rate: float  # W, the mean over the window
    conductivity: float  # W/(m K)
    resistance: float  # m K/W, the borehole resistance R_b
    bias_bound: float  # the factor exp(r_b^2 / (4 alpha start)) by which the line source alone may overestimate k


@dataclass
class Reference:
    """The same fit of a one-dimensional radial model of the borehole: what the method gives where k is known."""

    conductivity: float  # W/(m K), the model's (the input's)
    short_step_s: float  # s, the short steps: the borehole's heat capacity alone
    short: Fit
    run_step_s: float | None  # s, the run's own implicit steps (None: a measured test)
    run_steps: Fit | None
    hours: np.ndarray  # h, 1, 2, ... to the window's end
    curve: np.ndarray  # C, the model's mean fluid temperature at those hours, with the steps of `expected`

    @property
    def expected(self) -> Fit:
        """The fit the method should give on the data: with the run's steps when they are known."""
        return self.run_steps if self.run_steps is not None else self.short


@dataclass
class Analysis:
    data: TestData
    borehole: Borehole
    fit: Fit
    sensitivity: list[Fit]  # the fit, then those of the other windows that hold enough samples
    windows_tried: int  # how many windows the sensitivity tried, the fit's included
    default_window: bool  # whether the window is the default one
    notes: list[str] = field(default_factory=list)  # what was done to the window asked for
    reference: Reference | None = None


SENSITIVITY_SHARES = (0.125, 0.25, 0.375, 0.5)  # later starts and earlier ends, as shares of the window
MIN_SAMPLES = 3


def mean_fluid(data: TestData) -> np.ndarray:
    return 0.5 * (data.entering + data.exiting)


def line_fit(hours: np.ndarray, fluid: np.ndarray, heat: float, borehole: Borehole, start: float,
             end: float) -> Fit:
    """The line-source fit of the mean fluid temperatures `fluid` at `hours` (already within the window)."""
    slope, intercept = np.polyfit(np.log(hours), fluid, 1)
    q = heat / borehole.length
    if slope <= 0 or q <= 0:
        raise TrtError(f"the mean fluid temperature does not rise with ln t in {start:g} to {end:g} h "
                       f"(slope {slope:.4g} K, heat rate {heat:.4g} W): no heating test to analyse")
    k = q / (4 * math.pi * slope)
    alpha = k / borehole.heat_capacity
    r2 = borehole.radius ** 2
    # intercept at t = 1 h = 3600 s
    rb = (intercept - borehole.undisturbed) / q - (math.log(4 * alpha * 3600.0 / r2) - EULER_GAMMA) / (4 * math.pi * k)
    return Fit(float(start), float(end), len(hours), float(slope), float(intercept), heat, k, rb,
               math.exp(r2 / (4 * alpha * start * 3600.0)))


def fit_window(data: TestData, borehole: Borehole, start: float, end: float) -> Fit:
    """The line-source fit over the samples with start <= t <= end hours."""
    s = (data.hours >= start) & (data.hours <= end) & (data.hours > 0)
    if s.sum() < MIN_SAMPLES:
        raise TrtError(f"the window {start:g} to {end:g} h holds {int(s.sum())} samples: at least {MIN_SAMPLES} "
                       f"are needed")
    return line_fit(data.hours[s], mean_fluid(data)[s], float(np.mean(data.heat_rate[s])), borehole, start, end)


def default_start(data: TestData, borehole: Borehole) -> float:
    """The first hour the fit may use: past DEFAULT_START_HOURS and START_CRITERION r_b^2 / alpha, with
    alpha from a first fit over the second half of the test."""
    end = float(data.hours[-1])
    first = fit_window(data, borehole, 0.5 * end, end)
    alpha = first.conductivity / borehole.heat_capacity
    return max(DEFAULT_START_HOURS, START_CRITERION * borehole.radius ** 2 / alpha / 3600.0)


def window_within_test(data: TestData, window: tuple[float, float]) -> tuple[tuple[float, float], list[str]]:
    """The window asked for within the test's hours, and a note of what was cut off (the fit can only use the
    hours the test has: a window reaching beyond them is the shorter one, and is said so)."""
    a, b = window
    first, last = float(data.hours[data.hours > 0][0]), float(data.hours[-1])
    if a >= last:
        raise TrtError(f"the window {a:g} to {b:g} h starts at or after the test's end at {last:g} h")
    notes = []
    if b > last:
        notes.append(f"the window {a:g} to {b:g} h asked for reaches beyond the test's end: it is fitted to "
                     f"{last:g} h, the last sample")
        b = last
    if a < first:
        notes.append(f"the window {a:g} to {b:g} h asked for starts before the first sample: it is fitted from "
                     f"{first:g} h")
        a = first
    return (a, b), notes


def analyse(data: TestData, borehole: Borehole, window: tuple[float, float] | None = None) -> Analysis:
    end_of_test = float(data.hours[-1])
    default = window is None
    notes: list[str] = []
    if default:
        start = default_start(data, borehole)
        if start >= 0.8 * end_of_test:
            raise TrtError(f"the test lasts {end_of_test:g} h, too short for a fit from {start:.1f} h "
                           f"(past {START_CRITERION:g} r_b^2 / alpha and {DEFAULT_START_HOURS:g} h)")
        window = (start, end_of_test)
    else:
        window, notes = window_within_test(data, window)
    fit = fit_window(data, borehole, *window)
    # The window's sensitivity: later starts up to half of the window, earlier ends down to half of it.
    a, b = window
    others = [(a + f * (b - a), b) for f in SENSITIVITY_SHARES] + [(a, b - f * (b - a)) for f in SENSITIVITY_SHARES]
    fitted = []
    for s, e in others:
        try:
            fitted.append(fit_window(data, borehole, s, e))
        except TrtError:
            pass
    analysis = Analysis(data, borehole, fit, [fit] + fitted, 1 + len(others), default, notes)
    analysis.reference = reference_fit(analysis)
    return analysis


REFERENCE_SHORT_STEP_S = 60.0  # s: steps short enough that the model's own lag is negligible (0.02 % of k here)


def reference_fit(a: Analysis) -> Reference | None:
    """The fit over the same window of the radial model of the borehole, fed the fit's mean heat rate, with
    short steps and with the run's own: the method's bias where k is known. None when the borehole's rings
    are not known (a measured test)."""
    b, f = a.borehole, a.fit
    section = b.cross_section
    if section is None:
        return None
    hours = int(math.ceil(f.end))
    q = f.heat_rate / b.length
    t = np.arange(1, hours + 1, dtype=float)
    s = (t >= f.start) & (t <= f.end)
    if s.sum() < MIN_SAMPLES:
        return None

    def fitted(step: float) -> tuple[Fit, np.ndarray]:
        fluid = b.undisturbed + reference.cross_section_response(section, q, step, hours)
        return line_fit(t[s], fluid[s], f.heat_rate, b, f.start, f.end), fluid

    step = a.data.step_s
    short, curve = fitted(REFERENCE_SHORT_STEP_S)
    run_steps = None
    if step is not None:
        run_steps, curve = fitted(step)
    return Reference(section.rings[-1].conductivity, REFERENCE_SHORT_STEP_S, short, step, run_steps, t, curve)


# ---- the data: a program run or a measured test

def sandbox_folder(folder: Path) -> bool:
    return (Path(folder) / SANDBOX_FILE_NAME).is_file()


def checked_rows(path: Path, rows, names: tuple[str, ...]) -> np.ndarray:
    """The numbers of a measured test's rows, (line number, cells): every row as many cells as `names`, each a
    finite number, the first (hours) increasing; a fault is refused naming the file and its line."""
    table = []
    for number, cells in rows:
        if len(cells) != len(names):
            cut = " (the row is cut short: a file cut inside it?)" if len(cells) < len(names) else ""
            raise results.ResultFileError(path, number, f"{len(cells)} cells, but a row holds {len(names)} "
                                                        f"({', '.join(names)}){cut}")
        values = []
        for name, cell in zip(names, cells):
            try:
                v = float(cell)
            except ValueError:
                raise results.ResultFileError(path, number, f"{name} '{cell.strip()}' is not a number") from None
            if not math.isfinite(v):
                raise results.ResultFileError(path, number, f"{name} is '{cell.strip()}': a measured value must be "
                                                            f"a finite number (leave out a row without a reading)")
            values.append(v)
        if values[0] < 0 or (table and values[0] <= table[-1][0]):
            after = f"not after the row before ({table[-1][0]:g})" if table else "below 0"
            raise results.ResultFileError(path, number, f"{names[0]} {values[0]:g} is {after}: the samples must "
                                                        f"be in the order of time")
        table.append(values)
    if len(table) < MIN_SAMPLES:
        raise results.ResultFileError(path, None, f"holds {len(table)} rows of data: a test needs at least "
                                                  f"{MIN_SAMPLES}")
    return np.array(table, dtype=float)


SANDBOX_COLUMNS = ("time (s)", "entering fluid (C)", "exiting fluid (C)", "heat rate (share of 1056 W)")
_SANDBOX_SIZE = re.compile(r"double data\((\d+), *4\)\Z")
SANDBOX_RATE_W = 1056.0  # W, the heater's power, which the fourth column gives a share of


def read_sandbox_table(path: Path) -> np.ndarray:
    """The sandbox test's file as it is published: two header lines (the second `double data(N, 4)`),
    then N rows of time (s), entering and exiting fluid (C) and the heat rate's share, tab-separated;
    checked row by row (checked_rows), and its N rows all there."""
    lines = Path(path).read_text(encoding="latin-1").splitlines()
    size = _SANDBOX_SIZE.match(lines[1].strip()) if len(lines) > 1 else None
    if size is None:
        raise results.ResultFileError(path, 2, "not the header 'double data(N, 4)' of the sandbox test's file")
    rows = [(n, line.split("\t")) for n, line in enumerate(lines[2:], start=3) if line.strip()]
    table = checked_rows(Path(path), rows, SANDBOX_COLUMNS)
    declared = int(size.group(1))
    if len(table) != declared:
        raise results.ResultFileError(path, None, f"holds {len(table)} rows of data, but its header declares "
                                                  f"{declared}: the file is cut short" if len(table) < declared else
                                      f"holds {len(table)} rows of data, more than the {declared} its header "
                                      f"declares")
    return table


def read_sandbox_test(folder: Path) -> tuple[TestData, Borehole]:
    """The sandbox test of Beier, Smith and Spitler (2011) and the borehole's published values."""
    table = read_sandbox_table(Path(folder) / SANDBOX_FILE_NAME)
    data = TestData("measured: the sandbox test of Beier, Smith and Spitler (2011)", table[:, 0] / 3600.0,
                    SANDBOX_RATE_W * table[:, 3], table[:, 1], table[:, 2])
    s = SANDBOX
    return data, Borehole(s["depth"], s["rb"], s["t0"], s["rho_sand"] * s["cp_sand"],
                          {"conductivity": s["k_sand"], "resistance": s["rb_effective"],
                           "source": "the sand's measured mean and the borehole's effective R_b (Beier, Smith and Spitler 2011)",
                           "kind": "published"})


CSV_COLUMNS = ("hours", "heat_rate_W", "entering_C", "exiting_C")
MEASURED_FILE = "trt.csv"  # a measured test's data; the analysis writes its fits as FIT_FILE, another name
FIT_FILE = "trt_fit.csv"
FIGURE_FILE = "trt.png"


def read_csv_test(path: Path) -> TestData:
    """A measured test as CSV with the header hours,heat_rate_W,entering_C,exiting_C (other columns are
    left alone)."""
    import csv

    with open(path, newline="", encoding="utf-8", errors="replace") as f:
        reader = csv.reader(f)
        header = next(reader, None)
        if header is None or any(n not in header for n in CSV_COLUMNS):
            raise results.ResultFileError(path, 1, f"needs the header columns {', '.join(CSV_COLUMNS)}")
        at = [header.index(n) for n in CSV_COLUMNS]
        rows = []
        for cells in reader:
            if not any(c.strip() for c in cells):
                continue
            if len(cells) != len(header):
                cut = " (the row is cut short: a file cut inside it?)" if len(cells) < len(header) else ""
                raise results.ResultFileError(path, reader.line_num, f"{len(cells)} cells, but the header has "
                                                                     f"{len(header)}{cut}")
            rows.append((reader.line_num, [cells[k] for k in at]))
    table = checked_rows(Path(path), rows, CSV_COLUMNS)
    return TestData(f"measured: {path.name}", *table.T)


def run_cross_section(values: dict) -> tuple[CrossSection, float]:
    """The borehole of a run's records as rings around the fluid, with the program's film (gshe_case.py
    show's), and its R_b: film, tube and grout."""
    from gshe.case.design import case_pipe

    v = values
    pipe = case_pipe(v)
    r_id = v["fluid_thickness"]
    r_od = r_id + v["wall_thickness"]
    rb = r_od + v["grout_thickness"]
    tube_c, grout_c = v["den_tube"] * v["cp_tube"], v["den_grout"] * v["cp_grout"]
    if v["n_cv_grout"] > 0:
        rings = [Annulus(r_od, v["kcond_tube"], tube_c, 20), Annulus(rb, v["kcond_grout"], grout_c, 40)]
    else:  # the grout thickness belongs to the tube
        rings = [Annulus(rb, v["kcond_tube"], tube_c, 40)]
    rings.append(Annulus(rb + v["earth_thickness"], v["kcond_earth"], v["den_earth"] * v["cp_earth"], 300))
    return CrossSection(r_id, v["den_fluid"] * v["cp_fluid"], pipe.film.resistance, tuple(rings)), pipe.r_b


def read_run_test(run_dir: Path) -> tuple[TestData, Borehole]:
    """A program run with a prescribed heat rate (or any run that records its entering temperatures):
    the heat rate into the ground is the one the fluid gives the tube wall (total_pipe_energy.txt, whose
    sign is the other way round)."""
    from gshe.case.model import CaseError, read_values

    series = results.read_series(run_dir)
    if series.entering is None:
        raise TrtError(f"{run_dir}: the run records no entering fluid temperature (run gshe with "
                       f"--loop heat-rate=FILE, or with --wall-series)")
    try:
        v = read_values(run_dir)
    except CaseError as e:
        raise results.ResultFileError(Path(run_dir) / results.PARAMETER_FILE, None, str(e)) from None
    heat = -series.wall_heat
    for name, values in (("exiting", series.exit_temp), ("entering", series.entering), ("wall heat", heat)):
        bad = np.flatnonzero(~np.isfinite(values))
        if len(bad):
            raise TrtError(f"{run_dir}: step {int(bad[0]) + 1}'s {name} value was too wide for its field "
                           f"(asterisks): the test cannot be fitted")
    section, r_b = run_cross_section(v)
    data = TestData(f"a program run ({series.loop})", series.time.astype(float), heat, series.entering,
                    series.exit_temp, series.inputs.dt)
    known = {"conductivity": v["kcond_earth"], "resistance": r_b, "kind": "input",
             "source": "k of the run's input, R_b of its pipe as gshe_case.py show gives it (film, tube, grout)"}
    radius = v["fluid_thickness"] + v["wall_thickness"] + v["grout_thickness"]
    return data, Borehole(series.inputs.z_length, radius, v["temp_earth_initial"], v["den_earth"] * v["cp_earth"],
                          known, section)


def read_test(folder: Path) -> tuple[TestData, Borehole | None]:
    """The test in a folder: the sandbox test, a file trt.csv of a measured test (its borehole given
    by the caller), or a program run; a folder holding none of them is refused saying what it lacks."""
    folder = Path(folder)
    if sandbox_folder(folder):
        return read_sandbox_test(folder)
    if (folder / MEASURED_FILE).is_file():
        return read_csv_test(folder / MEASURED_FILE), None
    if not (folder / results.POSITIONS_FILE).is_file():
        raise TrtError(f"{folder}: no response test here: the folder holds no measured test ({MEASURED_FILE}, "
                       f"columns {','.join(CSV_COLUMNS)}), no sandbox test ({SANDBOX_FILE_NAME}) and no program "
                       f"run ({results.POSITIONS_FILE} and the other result files)")
    return read_run_test(folder)


def percent(value: float, of: float) -> str:
    return f"{100 * (value / of - 1):+.1f} %"


def sensitivity_words(a: Analysis) -> str:
    """How the fit moves with its window, saying how many windows were fitted."""
    others = a.windows_tried - 1
    fitted = len(a.sensitivity) - 1
    if fitted == 0:
        return (f"window sensitivity not known: none of the {others} other windows (later starts, earlier ends) "
                f"holds {MIN_SAMPLES} samples")
    ks = [g.conductivity for g in a.sensitivity]
    rs = [g.resistance for g in a.sensitivity]
    held = (f"all {a.windows_tried} windows" if fitted == others else
            f"{fitted + 1} of the {a.windows_tried} windows (the others hold fewer than {MIN_SAMPLES} samples)")
    return (f"window sensitivity over {held}, this one, later starts and earlier ends: k {min(ks):.3f} to "
            f"{max(ks):.3f} W/(m K), R_b {min(rs):.4f} to {max(rs):.4f} m K/W")


def summary_lines(a: Analysis) -> list[str]:
    """The analysis in words, as the command prints it and the report shows it."""
    d, f, b = a.data, a.fit, a.borehole
    lines = [f"{d.source}: window {f.start:.1f} to {f.end:.1f} h ({f.points} samples"
             f"{', the default' if a.default_window else ''}), mean heat rate {f.heat_rate:.1f} W over "
             f"{b.length:g} m ({f.heat_rate / b.length:.1f} W/m)"]
    lines += [f"note: {n}" for n in a.notes]
    lines.append(f"ground conductivity k = {f.conductivity:.3f} W/(m K), borehole resistance R_b = "
                 f"{f.resistance:.4f} m K/W (with T0 {b.undisturbed:g} C, rho c {b.heat_capacity:.4g} J/(m3 K), "
                 f"r_b {b.radius:g} m)")
    known = b.known
    if known.get("conductivity") is not None:
        given = [f"k {known['conductivity']:g} W/(m K) ({percent(f.conductivity, known['conductivity'])} from it)"]
        if known.get("resistance") is not None:
            given.append(f"R_b {known['resistance']:.4g} m K/W ({f.resistance - known['resistance']:+.4f})")
        lines.append(f"{known.get('kind', 'given')}: {', '.join(given)}: {known.get('source', '')}")
    bound = f"the line source alone would put k at most {100 * (f.bias_bound - 1):.1f} % high from this start"
    r = a.reference
    if r is None:
        lines.append(f"the method's bias: {bound}; the borehole's own heat capacity (fluid, tube, grout) holds the "
                     f"early rise back and puts k low, by an amount these data do not give (the borehole's layers "
                     f"are not known here)")
    else:
        short = r.short
        words = (f"the method's bias on this borehole, from a radial model of it with k {r.conductivity:g} W/(m K) "
                 f"fitted over the same window: with {r.short_step_s:g} s steps (the borehole's heat capacity "
                 f"alone) k {short.conductivity:.3f} ({percent(short.conductivity, r.conductivity)}), R_b "
                 f"{short.resistance:.4f} m K/W")
        if r.run_steps is not None:
            hourly = r.run_steps
            words += (f"; with the run's {r.run_step_s / 3600:g} h implicit steps (which lag the rise) k "
                      f"{hourly.conductivity:.3f} ({percent(hourly.conductivity, r.conductivity)}), R_b "
                      f"{hourly.resistance:.4f} m K/W")
        lines.append(f"{words}; {bound}")
        e = r.expected
        steps = "with the run's steps" if r.run_steps is not None else f"with {r.short_step_s:g} s steps"
        lines.append(f"the fit against the model's {steps}: k {percent(f.conductivity, e.conductivity)}, R_b "
                     f"{f.resistance - e.resistance:+.4f} m K/W")
    lines.append(sensitivity_words(a))
    return lines


def fit_rows(a: Analysis) -> list[list]:
    """Each window's fit, the fit's first, as the rows of FIT_FILE (FIT_HEADER)."""
    return [[g.start, g.end, g.points, g.slope, g.intercept, g.heat_rate, g.conductivity, g.resistance,
             g.bias_bound] for g in a.sensitivity]


FIT_HEADER = ["start_h", "end_h", "samples", "slope_K", "intercept_C", "heat_rate_W", "conductivity_W_mK",
              "resistance_mK_W", "bias_bound"]


def figure_trt(plt, a: Analysis, path: Path, dpi: int) -> None:
    """The figure of a TRT report: the fluid temperatures against time on a logarithmic axis with the
    fitted line over its window (and the radial model of the borehole where it is known); below, the
    conductivity and R_b of the other windows. Legends stand beside the axes."""
    from gshe.safe_files import save_figure

    d, f, b = a.data, a.fit, a.borehole
    s = d.hours > 0
    fig = plt.figure(figsize=(11, 9.4), constrained_layout=True)
    top_grid, lower_grid = fig.add_gridspec(2, 1, height_ratios=(3, 2.6))
    top = fig.add_subplot(top_grid)
    middle, bottom = lower_grid.subgridspec(2, 1, hspace=0.0).subplots(sharex=True)
    top.semilogx(d.hours[s], d.entering[s], color="#d1495b", lw=1, label="fluid entering the borehole")
    top.semilogx(d.hours[s], d.exiting[s], color="#2e86ab", lw=1, label="fluid leaving the borehole")
    top.semilogx(d.hours[s], mean_fluid(d)[s], color="black", lw=1.6, label="mean fluid temperature")
    t = np.geomspace(0.5 * f.start, float(d.hours[-1]), 100)
    top.semilogx(t, f.slope * np.log(t) + f.intercept, "--", color="#3b8b5a", lw=1.6,
                 label=f"line source fitted:\n{f.slope:.3f} K per unit of ln t")
    r = a.reference
    if r is not None:
        steps = r.run_step_s if r.run_steps is not None else r.short_step_s
        top.semilogx(r.hours, r.curve, ":", color="#7a5195", lw=1.8,
                     label=f"radial model of the borehole,\nk {r.conductivity:g} W/(m K), steps of {steps / 3600:g} h")
    top.axvspan(f.start, f.end, color="#3b8b5a", alpha=0.1, label=f"fitted window\n{f.start:.1f} to {f.end:.1f} h")
    top.axhline(b.undisturbed, color="#555555", lw=0.9, ls="-.", label=f"undisturbed ground {b.undisturbed:g} C")
    top.set_xlabel("time since the heating started (h, logarithmic axis)")
    top.set_ylabel("fluid temperature (C)")
    known = b.known
    words = (f"k = {f.conductivity:.3f} W/(m K), R_b = {f.resistance:.4f} m K/W, mean heat rate "
             f"{f.heat_rate:.0f} W over {b.length:g} m")
    kind = known.get("kind", "given")
    if known.get("conductivity") is not None:
        words += f"\n{kind}: k = {known['conductivity']:g} W/(m K)"
        if known.get("resistance") is not None:
            words += f", R_b = {known['resistance']:.4g} m K/W"
    top.set_title(f"Thermal response test ({d.source})\n{words}", fontsize=9.5)
    top.grid(alpha=0.3, which="both")
    top.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8.5, borderaxespad=0)
    windows = a.sensitivity
    labels = [f"{g.start:.0f}-{g.end:.0f}" for g in windows]
    xs = np.arange(len(windows))
    fitted = len(windows) - 1
    title = (f"Sensitivity of the fit to its window: {len(windows)} of {a.windows_tried} windows fitted"
             if fitted else f"Sensitivity not known: none of the {a.windows_tried - 1} other windows holds "
                            f"{MIN_SAMPLES} samples")
    # k and R_b on panels of their own: on one pair of axes their given values could fall on one line
    for ax, key, colour, marker, unit, words in (
            (middle, "conductivity", "#2e86ab", "o-", "W/(m K)", "ground conductivity k"),
            (bottom, "resistance", "#e07b39", "s-", "m K/W", "borehole resistance R_b")):
        ax.plot(xs, [getattr(g, key) for g in windows], marker, color=colour, label=f"{words}, fitted")
        if known.get(key) is not None:
            ax.axhline(known[key], color="#333333", ls=":", lw=1.4, label=f"{kind} {words.split()[-1]} "
                                                                         f"{known[key]:.4g} {unit}")
        if r is not None:
            ax.axhline(getattr(r.expected, key), color="#7a5195", ls="--", lw=1.2,
                       label=f"radial model's fit, {words.split()[-1]} {getattr(r.expected, key):.4g} {unit}")
        ax.set_ylabel(f"{words.split()[-1]} ({unit})")
        ax.grid(alpha=0.3)
        ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8.5, borderaxespad=0)
    middle.set_title(title, fontsize=9.5)
    bottom.set_xticks(xs, labels, fontsize=8)
    bottom.set_xlim(-0.5, max(len(windows) - 0.5, 0.5))
    bottom.set_xlabel("fitted window (h): the first is the one above; then later starts, then earlier ends")
    save_figure(fig, path, dpi)
    plt.close(fig)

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

The slope of the exact line source at time t is q / (4 pi k)
exp(-r_b^2 / (4 alpha t)), so a fit that starts at t1 overestimates k by at
most the factor exp(r_b^2 / (4 alpha t1)) (5 % at t1 = 5 r_b^2 / alpha); the
heat capacity of the fluid and grout delays the early rise and adds to it.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

from gshe import results

EULER_GAMMA = 0.5772156649015329
DEFAULT_START_HOURS = 10.0  # the first hours of a test are never fitted: the borehole's own heat capacity
START_CRITERION = 5.0  # the window starts at t >= START_CRITERION r_b^2 / alpha


class TrtError(Exception):
    """A test that cannot be analysed: the message says why."""


@dataclass
class TestData:
    """A thermal response test: measured or a program run."""

    source: str  # what the data are, in words
    hours: np.ndarray  # time since the heating started, h
    heat_rate: np.ndarray  # W put into the fluid
    entering: np.ndarray  # C
    exiting: np.ndarray  # C


@dataclass
class Borehole:
    """What the analysis needs besides the data."""

    length: float  # m
    radius: float  # m, borehole radius
    undisturbed: float  # C, the ground's temperature before the test
    heat_capacity: float  # J/(m3 K), volumetric heat capacity of the ground
    known: dict = field(default_factory=dict)  # published or input values to set beside the fit: conductivity, R_b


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
    bias_bound: float  # the factor exp(r_b^2 / (4 alpha start)) by which k may be overestimated


@dataclass
class Analysis:
    data: TestData
    borehole: Borehole
    fit: Fit
    sensitivity: list[Fit]  # fits over other windows
    default_window: bool  # whether the window is the default one


def mean_fluid(data: TestData) -> np.ndarray:
    return 0.5 * (data.entering + data.exiting)


def fit_window(data: TestData, borehole: Borehole, start: float, end: float) -> Fit:
    """The line-source fit over the samples with start <= t <= end hours."""
    s = (data.hours >= start) & (data.hours <= end) & (data.hours > 0)
    s &= np.isfinite(data.entering) & np.isfinite(data.exiting) & np.isfinite(data.heat_rate)
    if s.sum() < 3:
        raise TrtError(f"the window {start:g} to {end:g} h holds {int(s.sum())} samples: at least 3 are needed")
    slope, intercept = np.polyfit(np.log(data.hours[s]), mean_fluid(data)[s], 1)
    heat = float(np.mean(data.heat_rate[s]))
    q = heat / borehole.length
    if slope <= 0 or q <= 0:
        raise TrtError(f"the mean fluid temperature does not rise with ln t in {start:g} to {end:g} h "
                       f"(slope {slope:.4g} K, heat rate {heat:.4g} W): no heating test to analyse")
    k = q / (4 * math.pi * slope)
    alpha = k / borehole.heat_capacity
    r2 = borehole.radius ** 2
    # intercept at t = 1 h = 3600 s
    rb = (intercept - borehole.undisturbed) / q - (math.log(4 * alpha * 3600.0 / r2) - EULER_GAMMA) / (4 * math.pi * k)
    return Fit(float(start), float(end), int(s.sum()), float(slope), float(intercept), heat, k, rb,
               math.exp(r2 / (4 * alpha * start * 3600.0)))


def default_start(data: TestData, borehole: Borehole) -> float:
    """The first hour the fit may use: past DEFAULT_START_HOURS and START_CRITERION r_b^2 / alpha, with
    alpha from a first fit over the second half of the test."""
    end = float(data.hours[-1])
    first = fit_window(data, borehole, 0.5 * end, end)
    alpha = first.conductivity / borehole.heat_capacity
    return max(DEFAULT_START_HOURS, START_CRITERION * borehole.radius ** 2 / alpha / 3600.0)


def analyse(data: TestData, borehole: Borehole, window: tuple[float, float] | None = None) -> Analysis:
    end_of_test = float(data.hours[-1])
    default = window is None
    if default:
        start = default_start(data, borehole)
        if start >= 0.8 * end_of_test:
            raise TrtError(f"the test lasts {end_of_test:g} h, too short for a fit from {start:.1f} h "
                           f"(past {START_CRITERION:g} r_b^2 / alpha and {DEFAULT_START_HOURS:g} h)")
        window = (start, end_of_test)
    fit = fit_window(data, borehole, *window)
    # The window's sensitivity: later starts up to half of the window, earlier ends down to half of it.
    a, b = window
    starts = [a + f * (b - a) for f in (0.0, 0.125, 0.25, 0.375, 0.5)]
    ends = [b - f * (b - a) for f in (0.125, 0.25, 0.375, 0.5)]
    others = []
    for s, e in [(s, b) for s in starts[1:]] + [(a, e) for e in ends]:
        try:
            others.append(fit_window(data, borehole, s, e))
        except TrtError:
            pass
    return Analysis(data, borehole, fit, [fit] + others, default)


# ---- the data: a program run or a measured test

def sandbox_folder(folder: Path) -> bool:
    from gshe.validation import SANDBOX_FILE

    return (Path(folder) / SANDBOX_FILE.name).is_file()


def read_sandbox_test(folder: Path) -> tuple[TestData, Borehole]:
    """The sandbox test of Beier, Smith and Spitler (2011) and the borehole's published values."""
    from gshe.validation import SANDBOX, SANDBOX_FILE

    rows = [line.split("\t") for line in (Path(folder) / SANDBOX_FILE.name).read_text().splitlines()[2:]
            if line.strip()]
    table = np.array(rows, dtype=float)
    data = TestData("measured: the sandbox test of Beier, Smith and Spitler (2011)", table[:, 0] / 3600.0,
                    1056.0 * table[:, 3], table[:, 1], table[:, 2])
    s = SANDBOX
    return data, Borehole(s["depth"], s["rb"], s["t0"], s["rho_sand"] * s["cp_sand"],
                          {"conductivity": s["k_sand"], "resistance": s["rb_effective"],
                           "source": "published: the sand's measured mean and the borehole's effective R_b"})


def read_csv_test(path: Path) -> TestData:
    """A measured test as CSV with the header hours,heat_rate_W,entering_C,exiting_C."""
    import csv

    with open(path, newline="") as f:
        reader = csv.DictReader(f)
        need = ("hours", "heat_rate_W", "entering_C", "exiting_C")
        if reader.fieldnames is None or any(n not in reader.fieldnames for n in need):
            raise TrtError(f"{path}: needs the columns {', '.join(need)}")
        rows = [[float(r[n]) for n in need] for r in reader]
    table = np.array(rows, dtype=float).reshape(-1, 4)
    return TestData(f"measured: {path.name}", *table.T)


def read_run_test(run_dir: Path) -> tuple[TestData, Borehole]:
    """A program run with a prescribed heat rate (or any run that records its entering temperatures):
    the heat rate into the ground is the one the fluid gives the tube wall (total_pipe_energy.txt, whose
    sign is the other way round)."""
    series = results.read_series(run_dir)
    if series.entering is None:
        raise TrtError(f"{run_dir}: the run records no entering fluid temperature (run gshe with "
                       f"--loop heat-rate=FILE, or with --wall-series)")
    from gshe.inputs import value_lines, parse_real, RECORD_NUMBER

    lines = value_lines(Path(run_dir) / results.PARAMETER_FILE, 33)

    def record(name: str) -> float:
        return float(parse_real(lines[RECORD_NUMBER[name] - 1].item))

    radii = series.inputs.radii
    radius = radii.get("grout", radii["wall"])
    rhoc = record("den_earth") * record("cp_earth")
    heat = -series.wall_heat
    data = TestData(f"a program run ({series.loop})", series.time.astype(float), heat, series.entering,
                    series.exit_temp)
    known = {"conductivity": record("kcond_earth"), "source": "the run's input"}
    return data, Borehole(series.inputs.z_length, radius, record("temp_earth_initial"), rhoc, known)


def read_test(folder: Path) -> tuple[TestData, Borehole | None]:
    """The test in a folder: the sandbox test, a file trt.csv of a measured test (its borehole given
    by the caller), or a program run."""
    folder = Path(folder)
    if sandbox_folder(folder):
        return read_sandbox_test(folder)
    if (folder / "trt.csv").is_file():
        return read_csv_test(folder / "trt.csv"), None
    return read_run_test(folder)


def table_rows(a: Analysis) -> list[list[str]]:
    """The fit and its window's sensitivity as rows of text: window, samples, k, R_b, bias bound."""
    rows = []
    for f in a.sensitivity:
        rows.append([f"{f.start:.1f} to {f.end:.1f}", str(f.points), f"{f.conductivity:.3f}",
                     f"{f.resistance:.4f}", f"{100 * (f.bias_bound - 1):.1f}"])
    return rows


TABLE_HEADER = ["window (h)", "samples", "ground conductivity (W/(m K))", "borehole resistance R_b (m K/W)",
                "line-source bound on k's overestimate (%)"]


def figure_trt(plt, a: Analysis, path: Path, dpi: int) -> None:
    """The figure of a TRT report: the fluid temperatures against time on a logarithmic axis with the
    fitted line over its window; below, the conductivity and R_b of the other windows."""
    from gshe.safe_files import save_figure

    d, f, b = a.data, a.fit, a.borehole
    s = d.hours > 0
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(10, 7.6), constrained_layout=True, height_ratios=(3, 2))
    top.semilogx(d.hours[s], d.entering[s], color="#d1495b", lw=1, label="fluid entering the borehole")
    top.semilogx(d.hours[s], d.exiting[s], color="#2e86ab", lw=1, label="fluid leaving the borehole")
    top.semilogx(d.hours[s], mean_fluid(d)[s], color="black", lw=1.6, label="mean fluid temperature")
    t = np.geomspace(0.5 * f.start, float(d.hours[-1]), 100)
    top.semilogx(t, f.slope * np.log(t) + f.intercept, "--", color="#3b8b5a", lw=1.6,
                 label=f"line source fitted: {f.slope:.3f} K per ln t")
    top.axvspan(f.start, f.end, color="#3b8b5a", alpha=0.1, label=f"fitted window {f.start:.1f} to {f.end:.1f} h")
    top.axhline(b.undisturbed, color="#7a5195", lw=0.9, ls=":", label=f"undisturbed ground {b.undisturbed:g} C")
    top.set_xlabel("time since the heating started (h, logarithmic)")
    top.set_ylabel("fluid temperature (C)")
    known = b.known
    words = (f"k = {f.conductivity:.3f} W/(m K), R_b = {f.resistance:.4f} m K/W, mean heat rate "
             f"{f.heat_rate:.0f} W over {b.length:g} m")
    if known.get("conductivity") is not None:
        words += f"\nbeside: k = {known['conductivity']:g} W/(m K)"
        if known.get("resistance") is not None:
            words += f", R_b = {known['resistance']:g} m K/W"
        words += f" ({known.get('source', '')})"
    top.set_title(f"Thermal response test ({d.source})\n{words}", fontsize=9.5)
    top.grid(alpha=0.3, which="both")
    top.legend(loc="upper left", fontsize=8.5)
    windows = [g for g in a.sensitivity]
    labels = [f"{g.start:.0f}-{g.end:.0f}" for g in windows]
    xs = np.arange(len(windows))
    bottom.plot(xs, [g.conductivity for g in windows], "o-", color="#2e86ab", label="ground conductivity k")
    bottom.set_ylabel("k (W/(m K))", color="#2e86ab")
    if known.get("conductivity") is not None:
        bottom.axhline(known["conductivity"], color="#2e86ab", ls=":", lw=1, label="k beside")
    right = bottom.twinx()
    right.plot(xs, [g.resistance for g in windows], "s--", color="#e07b39", label="borehole resistance R_b")
    right.set_ylabel("R_b (m K/W)", color="#e07b39")
    if known.get("resistance") is not None:
        right.axhline(known["resistance"], color="#e07b39", ls=":", lw=1, label="R_b beside")
    bottom.set_xticks(xs, labels, fontsize=8)
    bottom.set_xlabel("fitted window (h): the first is the one above; then later starts, then earlier ends")
    bottom.set_title("Sensitivity of the fit to its window", fontsize=9.5)
    bottom.grid(alpha=0.3)
    lines = bottom.get_legend_handles_labels()
    more = right.get_legend_handles_labels()
    bottom.legend(lines[0] + more[0], lines[1] + more[1], fontsize=8, loc="best")
    save_figure(fig, path, dpi)
    plt.close(fig)

"""The checks of the validation report: the built program against analytic
solutions and the sandbox experiment, its figures and the report itself.
"""

from __future__ import annotations

import concurrent.futures
import math
import os
import shutil
import subprocess
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

from gshe import reference as ref, results
from gshe import paths
from gshe.safe_files import save_figure, write_replacing


ROOT = paths.ROOT
SANDBOX_DIR = ROOT / "data" / "beier2011_sandbox"
SANDBOX_FILE = SANDBOX_DIR / "Beier_Smith_Spitler_2011_SandBox.txt"

HOUR = 3600.0
DAY = 24 * HOUR
LOOP_FILE = "loop.txt"
UNIT_ROUNDOFF = {"single": 2.0 ** -24, "double": 2.0 ** -53}  # u of the program's real
DUMP_ROUNDING = 0.005  # K, half the last digit of a dump's temperature (F9.2)


class RunFailed(Exception):
    """A run of the program that did not end with exit status 0."""


# Water at about 20 C and a plain borehole: the records every case starts from.
BASE_RECORDS = {
    "dt": 3600.0, "nt": 1, "z_length": 50.0, "fluid_thickness": 0.0137, "wall_thickness": 0.003,
    "grout_thickness": 0.0463, "earth_thickness": 5.0, "n_cv_z": 5, "n_cv_fluid": 24, "n_cv_wall": 3,
    "n_cv_grout": 8, "n_cv_earth": 40, "exponz": 1.0, "exponr_fluid": 0.5, "exponr_wall": 1.0,
    "exponr_grout": 1.0, "exponr_earth": 2.0, "kcond_fluid": 0.6, "cp_fluid": 4180.0, "den_fluid": 998.0,
    "mu_fluid": 0.001, "kcond_tube": 0.4, "cp_tube": 2300.0, "den_tube": 950.0, "kcond_grout": 1.5,
    "cp_grout": 1100.0, "den_grout": 1800.0, "kcond_earth": 2.5, "cp_earth": 1000.0, "den_earth": 2500.0,
    "u_fluid": 0.5, "temp_fluid_in": 10.0, "temp_earth_initial": 10.0, "air_flow": 0.0, "y_plus": 5.0,
    "y_cv": 5,
}


def parameter_text(records: dict) -> str:
    """input_gshe.txt for the records given (the heat-pump curves 0: no heat pump runs)."""
    lines = []
    for name in results.PARAMETER_NAMES:
        value = records.get(name, 0)
        lines.append(f"{value!r}    {name}" if isinstance(value, float) else f"{value}    {name}")
    return "\n".join(lines) + "\n"


@dataclass
class Run:
    """The results of one run of the program."""

    folder: Path
    records: dict
    exiting: np.ndarray  # C, per step
    entering: np.ndarray | None  # C, per step (prescribed loops)
    wall: np.ndarray  # W, heat from the tube wall into the fluid, per step
    balance: np.ndarray | None  # W, per step: stored, fluid, far field, other, imbalance, sum of ap (W/K)
    walls: results.WallSeries | None = None  # wall_series.txt (--wall-series)

    @property
    def mean_fluid(self) -> np.ndarray:
        return 0.5 * (self.entering + self.exiting)


class Runner:
    """Runs cases of the program in numbered folders of a scratch directory."""

    def __init__(self, binary: Path, precision: str, scratch: Path):
        self.binary = Path(binary).resolve()
        self.precision = precision
        self.scratch = scratch
        self.count = 0
        self.seconds = 0.0
        self._lock = threading.Lock()

    @property
    def u(self) -> float:
        return UNIT_ROUNDOFF[self.precision]

    def run(self, records: dict, loop: str | None = None, series=None, balance: bool = False,
            dump_hours=None, options=(), wall: bool = False) -> Run:
        """One run of the case `records` (over BASE_RECORDS); `options` are
        further program options (the far field), `wall` asks for --wall-series."""
        with self._lock:
            self.count += 1
            folder = self.scratch / f"run-{self.precision}-{self.count:03d}"
        folder.mkdir(parents=True)
        full = dict(BASE_RECORDS)
        full.update(records)
        (folder / results.PARAMETER_FILE).write_text(parameter_text(full))
        args = [str(self.binary)]
        if loop is not None:
            (folder / LOOP_FILE).write_text("".join(f"{float(v)!r}\n" for v in series))
            args += ["--loop", f"{loop}={LOOP_FILE}"]
        if balance:
            args.append("--energy-balance")
        if wall:
            args.append("--wall-series")
        args += list(options)
        # the field dumps of the steps ending at these hours only (and time 0); all of them otherwise
        args += ["--dumps", "hours=" + ",".join(f"{h:g}" for h in dump_hours) if dump_hours else "none"]
        start = time.monotonic()
        done = subprocess.run(args, cwd=folder, capture_output=True, text=True)
        with self._lock:
            self.seconds += time.monotonic() - start
        if done.returncode != 0:
            raise RunFailed(f"{folder}: gshe exited with {done.returncode}: {done.stderr.strip()}")
        entering = folder / results.ENTERING_FILE
        return Run(folder, full, results.read_step_values(folder / results.EXIT_FILE),
                   results.read_step_values(entering) if entering.exists() else None,
                   results.read_step_values(folder / results.ENERGY_FILE),
                   results.read_balance(folder / results.BALANCE_FILE) if balance else None,
                   results.read_wall_series(folder / results.WALL_FILE) if wall else None)

    def run_all(self, cases: dict) -> dict:
        """Runs side by side: cases maps a name to the keyword arguments of run()."""
        with concurrent.futures.ThreadPoolExecutor(max(1, min(len(cases), os.cpu_count() or 1, 8))) as pool:
            futures = {name: pool.submit(lambda kw: self.run(**kw), kw) for name, kw in cases.items()}
            return {name: f.result() for name, f in futures.items()}


def dump_at(run: Run, step: int) -> results.Dump:
    """The field dump written after `step` (0: the initial field)."""
    nz, nr = results.node_counts(run.records)
    hours = step * run.records["dt"] / HOUR
    for entry in results.scan_dumps(run.folder / results.CONTOUR_FILE, (nz, nr),
                                    wanted=lambda t: abs(t - hours) <= 1e-3 * max(1.0, hours)):
        if entry.dump is not None:
            return entry.dump
    raise RunFailed(f"{run.folder}: no dump after step {step}")


def dumps_at(run: Run, steps) -> dict[int, results.Dump]:
    """The dumps after the given steps, read in one pass."""
    nz, nr = results.node_counts(run.records)
    dt_hours = run.records["dt"] / HOUR
    wanted_hours = {round(s * dt_hours, 6): s for s in steps}
    found = {}
    for entry in results.scan_dumps(run.folder / results.CONTOUR_FILE, (nz, nr),
                                    wanted=lambda t: round(t, 6) in wanted_hours):
        if entry.dump is not None:
            found[wanted_hours[round(entry.time, 6)]] = entry.dump
    missing = [s for s in steps if s not in found]
    if missing:
        raise RunFailed(f"{run.folder}: no dumps after steps {missing}")
    return found


def region_radii(records: dict) -> dict[str, float]:
    ri = records["fluid_thickness"]
    ro = ri + records["wall_thickness"]
    rb = ro + records["grout_thickness"]
    return {"ri": ri, "ro": ro, "rb": rb, "R": rb + records["earth_thickness"]}


def wall_temperature(run: Run, dump: results.Dump) -> float:
    """The borehole-wall temperature, averaged along the pipe: the first earth
    node of every interior axial node (equal volumes along the pipe), from a
    dump. The node lies half the first earth volume beyond the wall
    (wall_node_offset)."""
    rec = run.records
    if rec["exponz"] != 1.0:
        raise ValueError("wall_temperature averages equal axial volumes")
    j_earth = rec["n_cv_fluid"] + rec["n_cv_wall"] + rec["n_cv_grout"] + 2  # first earth node, 1-based
    return float(np.mean(dump.temp[j_earth - 1, 1:-1]))


def wall_node_offset(rec: dict) -> float:
    """m: how far the first earth node lies beyond the borehole wall, half the
    first earth volume of the stretched grid, (R - r_b) (1 / n)^exponent / 2."""
    rad = region_radii(rec)
    return 0.5 * (rad["R"] - rad["rb"]) * (1.0 / rec["n_cv_earth"]) ** rec["exponr_earth"]


@dataclass
class Row:
    """One comparison: the program's value against a reference within a band."""

    label: str
    model: float
    reference: float
    band: float
    unit: str
    counts: bool = True  # False: shown (inside or outside its band) but the check passes on other terms

    @property
    def error(self) -> float:
        return self.model - self.reference

    @property
    def passed(self) -> bool:
        return abs(self.error) <= self.band


@dataclass
class Check:
    """One check of the report: its rows, what it shows, its figure."""

    key: str
    title: str
    rows: list[Row] = field(default_factory=list)
    text: list[str] = field(default_factory=list)  # markdown paragraphs: the case, the reference, the band
    tables: list[str] = field(default_factory=list)  # further markdown tables
    notes: list[str] = field(default_factory=list)  # markdown paragraphs after the tables
    figure: str | None = None
    extra_pass: list[tuple[str, bool]] = field(default_factory=list)  # conditions that are not value rows
    data: dict = field(default_factory=dict)  # what the figure draws

    @property
    def passed(self) -> bool:
        return all(r.passed for r in self.rows if r.counts) and all(ok for _, ok in self.extra_pass)


def steady_decay(runner: Runner, records: dict, lengths: tuple[float, float], dz: float,
                 temps: tuple[float, float] = (40.0, 10.0)) -> tuple[float, float]:
    """The fully developed decay of the mixing-cup excess along the pipe and
    the loop's heat-capacity rate, from two steady runs of the pipe lengths
    given with axial volumes of dz: the entering fluid held at temps[0], the
    far field at temps[1]. In the developed part each axial volume multiplies
    the excess by 1 / (1 + lambda dz) (upwind along the flow, implicit), so
    lambda follows from the ratio of the two exits without the entrance and
    without the axial discretisation. Steps of 100 h reach the steady state.
    Returns (lambda per m, capacity rate W/K)."""
    t_in, t_far = temps
    exits = []
    capacity = None
    for length in lengths:
        rec = dict(records, z_length=float(length), n_cv_z=int(round(length / dz)), dt=100 * HOUR, nt=4,
                   temp_earth_initial=float(t_far), temp_fluid_in=float(t_in))
        run = runner.run(rec, "inlet-temperature", [t_in] * (4 * 100))
        exits.append((run.exiting[-1] - t_far) / (t_in - t_far))
        # at the steady state the wall takes what the fluid loses on its way
        capacity = -run.wall[-1] / (t_in - run.exiting[-1])
        shutil.rmtree(run.folder)
    cell = (exits[1] / exits[0]) ** (dz / (lengths[1] - lengths[0]))
    return (1 / cell - 1) / dz, capacity


def held_wall_records(re: float, records: dict | None = None) -> dict:
    """A pipe whose tube wall is held at the far-field temperature: a thin,
    highly conducting wall and earth without heat capacity; the flow at the
    Reynolds number re (on the inner diameter)."""
    base = dict(BASE_RECORDS)
    base.update(records or {})
    d = 2 * base["fluid_thickness"]
    u = re * base["mu_fluid"] / (base["den_fluid"] * d)
    return dict(base, u_fluid=u, wall_thickness=1e-4, kcond_tube=1e4, cp_tube=1.0, den_tube=1.0, n_cv_wall=2,
                grout_thickness=0.0, n_cv_grout=0, earth_thickness=1e-3, kcond_earth=1e4, cp_earth=1.0,
                den_earth=1.0, n_cv_earth=2)


def film_nusselt(runner: Runner, re: float, records: dict, lengths=(10.0, 20.0), dz=0.1) -> float:
    """The program's Nusselt number of the fluid film at Reynolds number re,
    on the fluid grid of records, with the wall held (two-length method)."""
    rec = held_wall_records(re, records)
    lam, capacity = steady_decay(runner, rec, lengths, dz)
    # d theta / dz = -lambda theta = -(h 2 pi r_i / C) theta, Nu = h 2 r_i / k
    return lam * capacity / (math.pi * rec["kcond_fluid"])


def read_sandbox():
    """The measured series: time (s), entering and leaving fluid (C), heat rate (W)."""
    from gshe.trt import SANDBOX_RATE_W, read_sandbox_table

    data = read_sandbox_table(SANDBOX_FILE)
    return data[:, 0], data[:, 1], data[:, 2], SANDBOX_RATE_W * data[:, 3]


def hourly_means(t: np.ndarray, v: np.ndarray, hours: int) -> np.ndarray:
    """The mean of v over each hour [k-1, k] h, k = 1..hours, by the trapezoidal
    rule on the samples with the hour boundaries interpolated."""
    means = []
    for k in range(1, hours + 1):
        a, b = (k - 1) * HOUR, k * HOUR
        inside = (t > a) & (t < b)
        ts = np.concatenate(([a], t[inside], [b]))
        vs = np.concatenate(([np.interp(a, t, v)], v[inside], [np.interp(b, t, v)]))
        means.append(np.trapz(vs, ts) / (b - a))
    return np.array(means)


# The sandbox of Beier, Smith and Spitler (2011) as the open models give it
# (data/beier2011_sandbox/EXPERIMENT.md): one U-tube, two legs of inner radius
# 13.7 mm and outer 16.7 mm in a borehole of 63 mm, 18.3 m deep, 0.197 kg/s.
SANDBOX = {
    "depth": 18.3, "rb": 0.063, "ri": 0.0137, "ro": 0.0167, "k_tube": 0.39, "rc_tube": 1.8e6,
    "rb_effective": 0.165, "mass_flow": 0.197, "k_grout": 0.73, "rho_grout": 1900.0, "cp_grout": 2000.0,
    "k_sand": 2.88, "rho_sand": 2000.0, "cp_sand": 1275.0, "t0": 22.09, "legs": 2,
}
SANDBOX_HALF_SHANK = 0.0265  # m, centre to centre / 2
SANDBOX_MEAN_FLUID_C = 32.0
# water at the test's mean fluid temperature, about 32 C
SANDBOX_WATER = {"kcond_fluid": 0.62, "cp_fluid": 4178.0, "den_fluid": 995.0, "mu_fluid": 0.000765}


def sandbox_records(k_grout: float, k_tube: float, fine: int = 1) -> dict:
    """The single pipe equivalent to the U-tube: the fluid, tube and grout
    areas of the two legs kept (radii sqrt(2) times a leg's), so every region
    holds the heat capacity it has in the borehole and the fluid passes in the
    time it takes through both legs; the conductivities of tube and grout as
    given (chosen by sandbox_equivalence)."""
    s = SANDBOX
    scale = math.sqrt(s["legs"])
    ri, ro = scale * s["ri"], scale * s["ro"]
    rec = dict(BASE_RECORDS)
    rec.update(SANDBOX_WATER)
    area = math.pi * ri * ri
    rec.update({
        "z_length": s["depth"], "fluid_thickness": ri, "wall_thickness": ro - ri, "grout_thickness": s["rb"] - ro,
        "earth_thickness": 3.0, "n_cv_z": 10 * fine, "n_cv_fluid": 5 + 43 * fine, "exponr_fluid": 0.3,
        "n_cv_wall": 4 * fine, "n_cv_grout": 10 * fine, "n_cv_earth": 60 * fine, "exponr_earth": 2.5,
        "kcond_tube": k_tube, "den_tube": 950.0, "cp_tube": s["rc_tube"] / 950.0, "kcond_grout": k_grout,
        "den_grout": s["rho_grout"], "cp_grout": s["cp_grout"], "kcond_earth": s["k_sand"],
        "den_earth": s["rho_sand"], "cp_earth": s["cp_sand"],
        "u_fluid": s["mass_flow"] / (SANDBOX_WATER["den_fluid"] * area),
        "temp_fluid_in": s["t0"], "temp_earth_initial": s["t0"],
    })
    return rec


@dataclass
class Equivalence:
    name: str
    k_tube: float  # W/(m K)
    k_grout: float  # W/(m K)
    r_film: float  # m K/W
    r_tube: float  # m K/W
    r_grout: float  # m K/W
    nusselt: float


def sandbox_design():
    """The sandbox's U-tube as the case builder takes a borehole (gshe_case.py --borehole single-u):
    its published geometry and conductivities, water at the test's mean temperature."""
    from gshe.case.design import Design
    s = SANDBOX
    return Design(kind="single-u", borehole_diameter=2 * s["rb"], pipe_diameter=2 * s["ro"], pipe_wall=s["ro"] - s["ri"],
                  shank_spacing=2 * SANDBOX_HALF_SHANK, pipe_conductivity=s["k_tube"], grout_conductivity=s["k_grout"],
                  ground_conductivity=s["k_sand"], flow_l_s=1000 * s["mass_flow"] / SANDBOX_WATER["den_fluid"],
                  fluid="water", fluid_temperature=SANDBOX_MEAN_FLUID_C)


def sandbox_equivalence(runner: Runner, legs_in_parallel: bool, film: float) -> Equivalence:
    """The grout conductivity that makes the single pipe's fluid-to-borehole-wall
    resistance the published 0.165 m K/W: R_b = R_film + R_tube + R_grout with
    R_film = 1 / (pi Nu k_fluid) (Nu the program's own, measured on the case's
    fluid grid), R_tube = ln(ro / ri) / (2 pi k_tube), R_grout = ln(rb / ro) /
    (2 pi k_grout), solved for k_grout. legs_in_parallel: the tube conducts as
    the two legs side by side (twice the leg's conductivity over the same
    radius ratio); otherwise as one leg."""
    rec = sandbox_records(1.0, 1.0)
    ri, ro, rb = rec["fluid_thickness"], rec["fluid_thickness"] + rec["wall_thickness"], SANDBOX["rb"]
    k_tube = SANDBOX["k_tube"] * (SANDBOX["legs"] if legs_in_parallel else 1)
    r_film = 1 / (math.pi * film * rec["kcond_fluid"])
    r_tube = math.log(ro / ri) / (2 * math.pi * k_tube)
    r_grout = SANDBOX["rb_effective"] - r_film - r_tube
    k_grout = math.log(rb / ro) / (2 * math.pi * r_grout)
    name = "tube as two legs in parallel" if legs_in_parallel else "tube as one leg"
    return Equivalence(name, k_tube, k_grout, r_film, r_tube, r_grout, film)


def check_sandbox(runner: Runner, short: bool) -> Check:
    c = Check("sandbox", "The sandbox thermal response test (Beier, Smith and Spitler 2011)")
    t, t_in, t_out, q = read_sandbox()
    steps = int(t[-1] // HOUR)  # whole hours of data: 51 of the 51.8
    rate = hourly_means(t, q, steps)
    hours = np.arange(1, steps + 1)
    measured = np.interp(hours * HOUR, t, 0.5 * (t_in + t_out))
    measured_out = np.interp(hours * HOUR, t, t_out)

    base = sandbox_records(1.0, 1.0)
    re = base["den_fluid"] * base["u_fluid"] * 2 * base["fluid_thickness"] / base["mu_fluid"]
    nu = film_nusselt(runner, re, base)
    fine_base = sandbox_records(1.0, 1.0, fine=2)
    nu_fine = film_nusselt(runner, re, fine_base)

    def case(eq: Equivalence, fine: int = 1, **changes) -> dict:
        return {**sandbox_records(eq.k_grout, eq.k_tube, fine), "nt": steps, **changes}

    eq = sandbox_equivalence(runner, True, nu)
    eq_one_leg = sandbox_equivalence(runner, False, nu)
    main = runner.run(case(eq), "heat-rate", rate)
    model = main.mean_fluid
    one_leg = runner.run(case(eq_one_leg), "heat-rate", rate).mean_fluid
    # two-hour steps: at even hours the error of hourly steps is about their difference (first order)
    two_hours = runner.run(case(eq, dt=2 * HOUR, nt=steps // 2), "heat-rate", rate[:2 * (steps // 2)]).mean_fluid
    time_error = np.interp(hours, hours[1::2][:len(two_hours)], np.abs(two_hours - model[1::2][:len(two_hours)]))
    # the grid refined twice in every direction, its grout set again for its own film
    eq_fine = sandbox_equivalence(runner, True, nu_fine)
    fine = runner.run(case(eq_fine, fine=2), "heat-rate", rate).mean_fluid
    # the sand as the other open model gives it (OpenGeoSys: 2.78 W/(m K), 3.2e6 J/(m3 K))
    sand_k = runner.run(case(eq, kcond_earth=2.78), "heat-rate", rate).mean_fluid
    sand_rc = runner.run(case(eq, cp_earth=3.2e6 / SANDBOX["rho_sand"]), "heat-rate", rate).mean_fluid
    # the box, which a single pipe in an unbounded earth cannot be: its walls held 1 m from the axis
    near = runner.run(case(eq, earth_thickness=1.0 - SANDBOX["rb"], n_cv_earth=40, exponr_earth=2.0), "heat-rate",
                      rate).mean_fluid
    contributions = {
        "single-pipe equivalence (tube as two legs or as one)": np.abs(one_leg - model),
        "hourly steps (against two-hour steps; odd hours between the even ones, the first hour as the second)":
            time_error,
        "grid (against one twice as fine)": np.abs(fine - model),
        "sand conductivity 2.88 or 2.78 W/(m K)": np.abs(sand_k - model),
        "sand heat capacity 2.55e6 or 3.2e6 J/(m3 K)": np.abs(sand_rc - model),
    }
    band = sum(contributions.values())
    error = model - measured
    rms = float(np.sqrt(np.mean(error ** 2)))
    worst = int(np.argmax(np.abs(error)))
    c.rows += [
        Row("RMSE of the mean fluid temperature over the test", rms, 0.0, float(np.sqrt(np.mean(band ** 2))), "K"),
        Row(f"largest error (hour {hours[worst]})", float(error[worst]), 0.0, float(band[worst]), "K"),
        Row(f"end error (hour {hours[-1]})", float(error[-1]), 0.0, float(band[-1]), "K"),
    ]
    # the same U-tube rebuilt by the case builder from its geometry: its multipole R_b* and its
    # equivalent (fluid from the water table, tube as the legs side by side, grout solved)
    from gshe.case.design import equivalent
    built = equivalent(sandbox_design(), sandbox_records(1.0, 1.0))
    rebuilt = runner.run({**case(eq), **built.records}, "heat-rate", rate).mean_fluid
    built_error = rebuilt - measured
    built_rms = float(np.sqrt(np.mean(built_error ** 2)))
    c.rows.append(Row("RMSE with the equivalent the case builder makes from the geometry (shown, not judged)",
                      built_rms, 0.0, float(np.sqrt(np.mean(band ** 2))), "K", counts=False))
    c.text.append(
        f"Rebuilt through the case builder (`gshe_case.py set CASE --borehole single-u --borehole-diameter 0.126 "
        f"--pipe-diameter 0.0334 --pipe-wall 0.003 --shank-spacing 0.053 --pipe-conductivity 0.39 "
        f"--grout-conductivity 0.73 --ground-conductivity 2.88 --flow {sandbox_design().flow_l_s:.4f} "
        f"--fluid-temperature 32`): the multipole method (order 6) gives R_b = {built.r_b:.4f}, R_a = "
        f"{built.r_a:.4f} and R_b* = {built.r_b_star:.4f} m K/W for the published grout of 0.73 W/(m K), against "
        f"the 0.165 the open models take (the borehole's aluminium casing, which the multipole geometry does not "
        f"have, is one reason the measured resistance is lower); the legs' Reynolds number is {built.re_leg:.0f}, "
        f"the equivalent's {built.re_equivalent:.0f}, its grout {built.records['kcond_grout']:.3f} W/(m K). The "
        f"mean fluid temperature then has an RMSE of {built_rms:.3f} K over the test (end error "
        f"{built_error[-1]:+.3f} K), against {rms:.3f} K with the published R_b*.")
    # the measured inflow imposed instead: the exiting temperature against the measured one. The implicit
    # step takes its boundary values at the end of the step, so step k enters at the value measured at k h.
    inflow = np.interp(hours * HOUR, t, t_in)
    prescribed = runner.run(case(eq), "inlet-temperature", inflow)
    out_error = prescribed.exiting - measured_out
    delivered = rate / (main.entering - main.exiting)
    c.data = dict(hours=hours, measured=measured, model=model, band=band, t=t, t_in=t_in, t_out=t_out,
                  model_in=main.entering, model_out=main.exiting, prescribed_out=prescribed.exiting,
                  contributions=contributions)
    c.text.append(
        f"The measured heat rate (1056 W times column 4 of the data, averaged over each hour) goes to the "
        f"fluid through `--loop heat-rate` in {steps} hourly steps (the data end at {t[-1] / HOUR:.2f} h); the "
        f"program's mean fluid temperature (entering + exiting) / 2 after step k is compared with the measured "
        f"one at k hours. The loop's capacity rate in the program is {np.median(delivered):.1f} W/K (the "
        f"velocity profile as the grid samples it), the test's 0.197 kg/s x 4178 J/(kg K) = 823.1 W/K.")
    c.text.append(
        "The single pipe equivalent to the U-tube: its fluid, tube and grout annuli have the areas of the two "
        "legs' (inner radius sqrt(2) x 13.7 mm, outer sqrt(2) x 16.7 mm, borehole 63 mm), so each region holds "
        "the heat capacity it has in the borehole and the fluid takes as long through the pipe as through both "
        "legs. The effective borehole resistance, fluid to borehole wall, that the open models use (0.165 m K/W, "
        "Modelica Buildings' SandBox_Configuration) matters most, so the grout's "
        "conductivity is chosen to give it: R_b = 1 / (pi Nu k_f) + ln(r_o / r_i) / (2 pi k_t) + ln(r_b / r_o) / "
        "(2 pi k_g), solved for k_g, with Nu the program's own Nusselt number for this pipe, flow and fluid grid "
        f"(Re {re:.0f}, measured as in the Nusselt check: {nu:.2f}; {nu_fine:.2f} on the grid twice as fine). "
        f"The tube conducts as the two legs side by side (k_t = 2 x 0.39 W/(m K)): R_film = {eq.r_film:.4f}, "
        f"R_tube = {eq.r_tube:.4f}, R_grout = {eq.r_grout:.4f} m K/W, k_g = {eq.k_grout:.3f} W/(m K) "
        f"(the real grout, 0.73, sits in a U-tube geometry the single pipe does not have). Taking the tube as one "
        f"leg instead gives k_t = 0.39, R_tube = {eq_one_leg.r_tube:.4f}, k_g = {eq_one_leg.k_grout:.3f}: the same "
        f"R_b split otherwise, whose effect enters the band. Sand 2.88 W/(m K), 2000 kg/m3, 1275 J/(kg K), initial "
        f"22.09 C, the far field 3 m from the axis. The 2 mm aluminium casing of the borehole and the walls of "
        f"the box are not modelled: the box's size is not in the data's description, and a far field held at 22.09 "
        f"C 1 m from "
        f"the axis changes the end temperature by {near[-1] - model[-1]:+.3f} K.")
    c.text.append(
        "The band at each hour is the sum of the magnitudes of these estimated errors (a worst case, not a "
        "root-sum-square); the measurement's own uncertainty is not in it, since the paper's figures for it "
        "are not at hand here:")
    lines = ["| source | at 1 h | at 10 h | at the end |", "|---|---:|---:|---:|"]
    for name, v in contributions.items():
        lines.append(f"| {name} | {v[0]:.3f} K | {v[min(9, steps - 1)]:.3f} K | {v[-1]:.3f} K |")
    lines.append(f"| **band** | {band[0]:.3f} K | {band[min(9, steps - 1)]:.3f} K | {band[-1]:.3f} K |")
    c.tables.append("\n".join(lines))
    out_rms = float(np.sqrt(np.mean(out_error ** 2)))
    c.tables.append(
        "| model (source) | imposes | mean fluid temperature: RMSE, largest, end | exiting temperature |\n"
        "|---|---|---|---|\n"
        f"| gshe, `--loop heat-rate` (this report) | the heat rate | {rms:.3f} K, {abs(error[worst]):.3f} K, "
        f"{error[-1]:+.3f} K | |\n"
        f"| gshe, `--loop inlet-temperature` (this report) | the measured entering temperature (at the end "
        f"of each hourly step) | | RMSE "
        f"{out_rms:.3f} K, largest {np.abs(out_error).max():.3f} K, end {out_error[-1]:+.3f} K "
        f"(largest {100 * np.abs(out_error).max() / measured_out[np.argmax(np.abs(out_error))]:.2f} % of the "
        f"measured value in C) |\n"
        "| OpenGeoSys benchmark `3D_Beier_sandbox` (ufz/ogs, `web/content/docs/benchmarks/heat-transport-bhe/"
        "3D_Beier_sandbox/index.md`) | the measured entering temperature | | \"largest relative error 0.17 % on "
        "the wall temperature and 0.014 % on the outflow temperature\" (what the percentages are taken of is "
        "not said there; sand 2.78 W/(m K), 3.2e6 J/(m3 K), grout 0.806) |\n"
        "| Modelica Buildings, `Buildings.Fluid.Geothermal.Borefields.Validation.Sandbox` | the heat rate | no "
        "error figure published; its regression results (`Buildings/Resources/ReferenceResults/Dymola/"
        "Buildings_Fluid_Geothermal_Borefields_Validation_Sandbox.txt`) hold the simulated trajectories | |")
    c.notes.append(
        "Other published comparisons with these data exist (the paper itself, and papers on short-time "
        "borehole models); their error figures are not quoted here because they could not be checked.")
    return c


def source_records(fine: int, days: int) -> dict:
    """A 50 m borehole of 63 mm (HDPE tube 13.7 / 16.7 mm, grout 1.5 W/(m K)) in
    earth of 2.5 W/(m K) and 2.5e6 J/(m3 K) (diffusivity 1e-6 m2/s) out to 40 m,
    hourly steps; the axial grid and the radial grid of the solids `fine` times
    the standard one (the fluid's grid stays: its film is measured on it)."""
    return dict(BASE_RECORDS, z_length=50.0, n_cv_z=10 * fine, n_cv_fluid=12, exponr_fluid=0.5, n_cv_wall=3 * fine,
                n_cv_grout=8 * fine, grout_thickness=0.063 - 0.0167, earth_thickness=40.0, n_cv_earth=60 * fine,
                exponr_earth=3.0, u_fluid=0.5, nt=days * 24)


def diffusivity(rec: dict) -> float:
    """m2/s, of the earth."""
    return rec["kcond_earth"] / (rec["den_earth"] * rec["cp_earth"])


@dataclass
class Borehole:
    """The concentric pipe's borehole resistance, fluid to wall, from the
    program's own film (its Nusselt number on the case's fluid grid, measured
    as in the Nusselt check) and the analytic tube and grout resistances; the
    loop's capacity rate, the end-mean factor and the borehole's heat capacity."""

    re: float
    nu: float
    r_film: float  # m K/W, 1 / (pi Nu k_fluid)
    r_tube: float  # m K/W, ln(r_o / r_i) / (2 pi k_tube)
    r_grout: float  # m K/W, ln(r_b / r_o) / (2 pi k_grout)
    capacity_rate: float  # W/K, m cp as the run delivers the heat rate
    ntu: float  # L / (m cp R_b)
    axial: float  # the mean of the ends over the wall, per q R_b: (NTU / 2) coth(NTU / 2)
    capacity: float  # J/(m K): fluid, tube and grout per metre

    @property
    def r_b(self) -> float:
        return self.r_film + self.r_tube + self.r_grout


def borehole_of(runner: Runner, rec: dict, run: Run, q_total: float) -> Borehole:
    """The borehole of the case rec; run: one of its runs under the constant heat rate q_total (W)."""
    rad = region_radii(rec)
    re = rec["den_fluid"] * rec["u_fluid"] * 2 * rad["ri"] / rec["mu_fluid"]
    nu = film_nusselt(runner, re, rec)
    r_film = 1 / (math.pi * nu * rec["kcond_fluid"])
    r_tube = math.log(rad["ro"] / rad["ri"]) / (2 * math.pi * rec["kcond_tube"])
    r_grout = math.log(rad["rb"] / rad["ro"]) / (2 * math.pi * rec["kcond_grout"])
    capacity_rate = float(np.median(q_total / (run.entering - run.exiting)))
    ntu = rec["z_length"] / (capacity_rate * (r_film + r_tube + r_grout))
    axial = (ntu / 2) / math.tanh(ntu / 2)  # mean of the ends over the wall, for an exponential fluid profile
    capacity = (rec["den_fluid"] * rec["cp_fluid"] * math.pi * rad["ri"] ** 2
                + rec["den_tube"] * rec["cp_tube"] * math.pi * (rad["ro"] ** 2 - rad["ri"] ** 2)
                + rec["den_grout"] * rec["cp_grout"] * math.pi * (rad["rb"] ** 2 - rad["ro"] ** 2))
    return Borehole(re, nu, r_film, r_tube, r_grout, capacity_rate, ntu, axial, capacity)


def check_sources(runners: dict[str, Runner], short: bool) -> tuple[Check, Check]:
    days = 30 if short else 365
    times = [1, 3, 10, 30] + ([] if short else [100, 365])
    runner = runners["double"] if "double" in runners else runners["single"]
    q_total = 2500.0  # W: 50 W/m
    coarse = source_records(1, days)
    fine = source_records(2, days)
    steps = fine["nt"]
    rate = [q_total] * steps
    ask = [d * 24 for d in times]
    main = runner.run(fine, "heat-rate", rate, dump_hours=ask)
    other = runner.run(coarse, "heat-rate", rate, dump_hours=ask)
    wall_fine = {s: wall_temperature(main, d) for s, d in dumps_at(main, ask).items()}
    wall_coarse = {s: wall_temperature(other, d) for s, d in dumps_at(other, ask).items()}

    rec = fine
    rad = region_radii(rec)
    length = rec["z_length"]
    q = q_total / length
    k, alpha = rec["kcond_earth"], diffusivity(rec)
    rb, R = rad["rb"], rad["R"]
    bh = borehole_of(runner, rec, main, q_total)
    re, nu, r_film, r_tube, r_grout, r_b = bh.re, bh.nu, bh.r_film, bh.r_tube, bh.r_grout, bh.r_b
    capacity_rate, ntu, axial, capacity = bh.capacity_rate, bh.ntu, bh.axial, bh.capacity
    dt = rec["dt"]
    t0 = rec["temp_earth_initial"]

    wall = Check("sources_wall", "Line and cylinder sources: the borehole-wall temperature")
    fluid = Check("sources_fluid", "Line and cylinder sources: the mean fluid temperature")
    series = []
    for d, s in zip(times, ask):
        t = s * dt
        ils = ref.line_source(q, k, alpha, rb, t)
        ics = ref.cylinder_source(q, k, alpha, rb, t)
        lumped_wall, lumped_node = ref.cylinder_with_capacity(q, k, alpha, rb, capacity, r_b, t)
        slope = (ref.cylinder_source(q, k, alpha, rb, 1.01 * t) - ref.cylinder_source(q, k, alpha, rb, 0.99 * t)) / (
            0.02 * t)
        far = ref.line_source(q, k, alpha, R, t)
        terms_wall = {
            "capacity": abs(ics - lumped_wall),  # the borehole's own heat capacity
            "time": 0.5 * dt * slope,  # implicit steps lag by half a step
            "grid": abs(wall_fine[s] - wall_coarse[s]),
            "dump": DUMP_ROUNDING,
            # the earth node beyond the wall sits lower on the steady profile by at most this much
            "node": q * math.log((rb + wall_node_offset(rec)) / rb) / (2 * math.pi * k),
            "far field": far,
        }
        band_wall = sum(terms_wall.values())
        steady = q * r_b * axial
        terms_fluid = dict(terms_wall)
        terms_fluid["capacity"] = abs(ics + q * r_b - lumped_node)
        terms_fluid.pop("dump")
        terms_fluid.pop("node")
        terms_fluid["axial"] = q * r_b * (axial - 1)  # the size of the end-mean correction, taken as its error
        band_fluid = sum(terms_fluid.values())
        mean_fluid = float(main.mean_fluid[s - 1])
        wall.rows.append(Row(f"{d} d, cylinder source", wall_fine[s] - t0, ics, band_wall, "K"))
        wall.rows.append(Row(f"{d} d, line source", wall_fine[s] - t0, ils, band_wall + abs(ics - ils), "K"))
        fluid.rows.append(Row(f"{d} d, cylinder source + q R_b", mean_fluid - t0, ics + steady, band_fluid, "K"))
        fluid.rows.append(Row(f"{d} d, line source + q R_b", mean_fluid - t0, ils + steady,
                              band_fluid + abs(ics - ils), "K"))
        series.append(dict(days=d, ils=ils, ics=ics, wall=wall_fine[s] - t0, fluid=mean_fluid - t0, steady=steady,
                           band_wall=band_wall, band_fluid=band_fluid, terms_wall=terms_wall))
    # the whole history of the mean fluid temperature for the figure
    all_days = np.arange(1, steps + 1) * dt / DAY
    pick = np.unique(np.geomspace(1, steps, 60).astype(int))
    curve = dict(days=all_days[pick - 1], fluid=main.mean_fluid[pick - 1] - t0,
                 ils=[ref.line_source(q, k, alpha, rb, s * dt) for s in pick],
                 ics=[ref.cylinder_source(q, k, alpha, rb, s * dt) for s in pick], steady=q * r_b * axial)
    for c in (wall, fluid):
        c.data = dict(series=series, curve=curve)
    setting = (
        f"A 50 m pipe (inner radius 13.7 mm, HDPE tube to 16.7 mm, grout of 1.5 W/(m K) to the borehole wall at "
        f"63 mm) in earth of 2.5 W/(m K) and 2.5e6 J/(m3 K) (diffusivity 1e-6 m2/s), held at 10 C 40 m out, "
        f"takes {q_total:.0f} W ({q:.0f} W/m) through `--loop heat-rate` in hourly steps for {days} days, "
        f"{'in double precision' if runner.precision == 'double' else 'in single precision'}. The sources give "
        f"the rise of the wall of a borehole in an infinite medium: the line source q / (4 pi k) E1(r_b^2 / "
        f"(4 alpha t)), the cylinder source (Carslaw and Jaeger: a cylinder of radius r_b through whose surface q "
        f"enters the medium) by a numerical inverse Laplace transform (Stehfest, 16 terms) of "
        f"q K0(s' r_b) / (2 pi k s' r_b K1(s' r_b) s), s' = sqrt(s / alpha). The program's wall temperature lies "
        f"at the first earth node of the dumps, averaged along the pipe (the ends are adiabatic, so the mean "
        f"along the pipe follows the radial problem with the mean flux exactly, however the flux varies along "
        f"it).")
    wall.text.append(setting)
    wall.text.append(
        "The band at each time is the sum of: the borehole's own heat capacity, which the sources leave out "
        "(bounded by the cylinder source with the fluid, tube and grout lumped into one node of "
        f"{capacity:.0f} J/(m K) behind R_b: its wall lags the source's by at most the difference); the implicit "
        "step's lag of half a step (dt / 2 x the source's slope); the grid (against the same run on a grid "
        "twice as coarse along the pipe and in tube, grout and earth: the error of the finer grid is below "
        "that difference for an order of 1 or more); half the last digit of a dump (0.005 K); the first earth "
        "node's distance beyond "
        "the wall (half the first earth volume, at most q ln((r_b + d) / r_b) / (2 pi k) lower); the rise the "
        "line source gives at the far field (the program holds it at 10 C). Against the line source the band adds "
        "the line source's own "
        "difference from the cylinder's, which is the physics it leaves out.")
    fluid.text.append(
        "The mean fluid temperature (entering + exiting) / 2 against the source's wall rise plus q R_b: R_b = "
        f"R_film + R_tube + R_grout = {r_film:.4f} + {r_tube:.4f} + {r_grout:.4f} = {r_b:.4f} m K/W, R_film = "
        f"1 / (pi Nu k_f) with the program's own Nusselt number on this fluid grid (Re {re:.0f}, Nu {nu:.2f}, "
        "measured as in the Nusselt check), the others ln(r_out / r_in) / (2 pi k). Along the pipe the fluid "
        f"cools by q L / (m cp) (m cp = {capacity_rate:.1f} W/K, NTU = L / (m cp R_b) = {ntu:.3f}), and the mean "
        "of its ends exceeds the wall by q R_b (NTU / 2) coth(NTU / 2) for an exponential profile over an even "
        f"wall ({axial:.5f} q R_b). The band is that of the wall with the lumped node's lag in place of its wall's, "
        "and the end-mean correction's own size for the unevenness of the wall along the pipe.")
    return wall, fluid


def composite_records(fine: int) -> dict:
    """Laminar water (Re 1000) in an HDPE tube, grout, and 0.5 m of earth held
    at its far edge: a composite cylinder in steady state."""
    return dict(held_wall_records(1000.0), wall_thickness=0.003, kcond_tube=0.4, cp_tube=2300.0, den_tube=950.0,
                n_cv_wall=4 * fine, grout_thickness=0.063 - 0.0167, kcond_grout=1.5, cp_grout=1100.0,
                den_grout=1800.0, n_cv_grout=8 * fine, earth_thickness=0.5, kcond_earth=2.5, cp_earth=1000.0,
                den_earth=2500.0, n_cv_earth=20 * fine, exponr_earth=1.5, n_cv_fluid=5 + 19 * fine,
                exponr_fluid=1.0, y_plus=5.0 / fine)


def check_composite(runner: Runner, short: bool) -> Check:
    c = Check("composite", "Steady radial conduction through the composite cylinder")
    lengths, dz = (50.0, 150.0), 0.5
    totals = {}
    for fine in (1, 2):
        rec = composite_records(fine)
        lam, capacity = steady_decay(runner, rec, lengths, dz)
        totals[fine] = 1 / (lam * capacity)
    rec = composite_records(2)
    rad = region_radii(rec)
    layers = {
        "tube": math.log(rad["ro"] / rad["ri"]) / (2 * math.pi * rec["kcond_tube"]),
        "grout": math.log(rad["rb"] / rad["ro"]) / (2 * math.pi * rec["kcond_grout"]),
        "earth": math.log(rad["R"] / rad["rb"]) / (2 * math.pi * rec["kcond_earth"]),
    }
    outer = sum(layers.values())
    biot = 1 / (2 * math.pi * rec["kcond_fluid"] * outer)
    beta, nu = ref.laminar_decay(biot)
    film = 1 / (math.pi * nu * rec["kcond_fluid"])
    analytic = film + outer
    band = abs(totals[2] - totals[1]) + 1e-4 * analytic
    c.rows.append(Row("fluid to far field, per metre of pipe", totals[2], analytic, band, "m K/W"))
    c.data = dict(layers=layers, film=film, totals=totals, analytic=analytic, band=band)
    c.text.append(
        "Laminar water (Re 1000) enters at 40 C a tube of HDPE (0.4 W/(m K), 13.7 to 16.7 mm), in grout "
        "(1.5 W/(m K), to 63 mm) and earth (2.5 W/(m K)) held at 10 C 0.5 m further out; steps of 100 h reach the "
        "steady state. In the developed part of the pipe the fluid's excess over the far field decays as "
        "exp(-z / (m cp R')), R' the resistance per metre from the fluid to the far field; the program's R' "
        "follows from the exits of two pipes, 50 m and 150 m long, with the same axial volumes of 0.5 m (each "
        "volume multiplies the excess by 1 / (1 + dz / (m cp R')) in the upwind, implicit scheme, so neither the "
        "entrance nor the axial discretisation enters), m cp from the wall heat of the steady state.")
    c.text.append(
        "The analytic series: R' = R_film + ln(r_o / r_i) / (2 pi k_tube) + ln(r_b / r_o) / (2 pi k_grout) + "
        f"ln(R / r_b) / (2 pi k_earth) = {film:.4f} + {layers['tube']:.4f} + {layers['grout']:.4f} + "
        f"{layers['earth']:.4f} = {analytic:.4f} m K/W. The film of fully developed laminar flow over a wall that "
        "loses heat through the solids is that of the Graetz problem with a wall of the third kind, Biot number "
        f"1 / (2 pi k_f R_solids) = {biot:.4f}: Nu = {nu:.4f} (solved by shooting; 3.657 for a wall held at the "
        "far-field temperature, 4.364 as the solids' resistance dominates). The band is the discretisation "
        "estimated by the grid: the same pipe on a grid twice as coarse in every radial region (and a near-wall "
        "layer twice as thick) differs by more than the finer grid's error for an order of 1 or more; 1e-4 "
        "relative is added for the two-length method's rounding.")
    lines = ["| resistance, m K/W | analytic | program (fine grid) | program (coarse grid) |", "|---|---:|---:|---:|"]
    lines.append(f"| film (Nu {nu:.3f}) | {film:.5f} | | |")
    for name, v in layers.items():
        lines.append(f"| {name} | {v:.5f} | | |")
    lines.append(f"| **total** | **{analytic:.5f}** | **{totals[2]:.5f}** | {totals[1]:.5f} |")
    c.tables.append("\n".join(lines))
    return c


EXAMPLE_DIR = ROOT / "examples" / "borehole_100m"


def example_records() -> dict:
    """The records of the bundled example's input_gshe.txt."""
    path = EXAMPLE_DIR / results.PARAMETER_FILE
    lines = results.value_lines(path, len(results.PARAMETER_NAMES))
    rec = {}
    for name, line in zip(results.PARAMETER_NAMES, lines):
        kind = results.RECORDS[results.RECORD_NUMBER[name] - 1]["kind"]
        rec[name] = results.parse_integer(line.item) if kind == "integer" else results.parse_real(line.item)
    return rec


def heat_capacity(rec: dict) -> float:
    """J/K, the heat capacity of the whole domain: the sum of rho cp V over the
    interior control volumes, region by region."""
    rad = region_radii(rec)
    rings = [("fluid", 0.0, rad["ri"]), ("tube", rad["ri"], rad["ro"]), ("grout", rad["ro"], rad["rb"]),
             ("earth", rad["rb"], rad["R"])]
    total = 0.0
    for name, a, b in rings:
        rc = rec[f"den_{name}"] * rec[f"cp_{name}"]
        total += rc * math.pi * (b * b - a * a) * rec["z_length"]
    return total


def balance_sums(run: Run, u: float, rate: float) -> dict:
    """The run's heat (MJ) by the program's heat balance, and the bounds."""
    b = run.balance
    rec = run.records
    dt = rec["dt"]
    stored, fluid, far, other, imbalance, ap_sum, radial_sum = (b[:, k] for k in range(7))
    temps = max(np.abs(run.entering).max(), np.abs(run.exiting).max(), abs(rec["temp_earth_initial"]))
    apo_sum = heat_capacity(rec) / dt
    # per step: the neighbours the last axial lines met moved by about the tolerance, and the field and
    # the previous field each round within u |T| at every node
    bound = float(np.sum(radial_sum * 1e-6 + 2 * u * temps * apo_sum) * dt / 1e6)
    n = rec["n_cv_fluid"]
    capacity_rate = rate / float(np.median(run.entering - run.exiting))
    shift = np.abs(np.diff(np.concatenate(([rec["temp_fluid_in"]], run.entering))))
    rate_bound = float(np.sum(capacity_rate * (n + 3) * u * (temps + shift)) * dt / 1e6)
    return dict(loop=rate * len(b) * dt / 1e6, fluid=float(np.sum(fluid) * dt / 1e6),
                stored=float(np.sum(stored) * dt / 1e6), far=float(np.sum(far) * dt / 1e6),
                other=float(np.sum(np.abs(other)) * dt / 1e6), imbalance=float(np.sum(imbalance) * dt / 1e6),
                bound=bound, rate_bound=rate_bound, radial_sum=float(radial_sum[0]), apo_sum=apo_sum,
                cumulative=np.cumsum(imbalance) * dt / 1e6, cumulative_loop=np.cumsum(fluid) * dt / 1e6)


def check_energy(runners: dict[str, Runner], short: bool) -> Check:
    c = Check("energy", "Energy balance over the run, in single and double precision")
    days = 30 if short else 365
    rec = dict(example_records(), nt=24 * days)
    rate = 4000.0  # W, 40 W/m
    sums = {}
    for precision, runner in runners.items():
        run = runner.run(rec, "heat-rate", [rate] * rec["nt"], balance=True)
        s = balance_sums(run, runner.u, rate)
        sums[precision] = s
        c.rows.append(Row(f"{precision}: stored + out through the far field = heat from the loop",
                          s["stored"] - s["far"] - s["other"], s["fluid"], s["bound"], "MJ"))
        c.rows.append(Row(f"{precision}: heat the fluid brings = the heat rate given", s["fluid"], s["loop"],
                          s["rate_bound"], "MJ"))
        c.extra_pass.append((f"{precision}: no heat through the boundaries that prescribe nothing",
                             s["other"] == 0))
    c.data = dict(sums=sums, days=days)
    c.text.append(
        f"The bundled example's pipe and grid (100 m, 32 x 44 nodes, earth 5 m out to a far field held at 12 C) "
        f"take {rate:.0f} W (40 W/m) through `--loop heat-rate` for {days} days in hourly steps, with "
        "`--energy-balance`: every step the program sums, in double, the heat stored in the interior control "
        "volumes, apo (T - T_old), what the fluid brings (the inlet links and the flow terms between volumes, "
        "which add up to m cp (entering - exiting)), what the far field conducts in and what the other "
        "boundaries do. Over the run: stored + through the far field = heat from the loop, the fluid brings "
        "the heat rate given to it, and the axis, the outlet and the ends of the solids, which prescribe no "
        "temperature, pass nothing.")
    c.text.append(
        "The band of the balance is what the solution's own accuracy leaves: after the solver's last sweep pair "
        "each axial line meets its equations with the north neighbours as they stood before their own line "
        "was solved, which then moved by about the last change (at most the tolerance, 1e-6 K): at most "
        "1e-6 K times the sum of an + as (the balance file's last column) a step; and the field and the "
        "previous field each hold every node within u |T| (u = 2^-24 in single, 2^-53 in double precision): "
        "2 u max|T| times the heat capacity over the step, sum(rho cp V) / dt. The band of the fluid's heat is "
        "the rate tolerance of the heat-rate loop (README: m cp (n + 3) u (max |T| + |T - T0|) a step). "
        "Single precision's round-off acts as a heat source or sink of one sign on fine grids; the balance "
        "shows its size.")
    lines = ["| precision | heat from the loop | stored | out through the far field | imbalance | band | "
             "imbalance / loop heat |", "|---|---:|---:|---:|---:|---:|---:|"]
    for precision, s in sums.items():
        lines.append(f"| {precision} | {s['fluid']:.4f} MJ | {s['stored']:.4f} MJ | {-s['far']:.4f} MJ | "
                     f"{s['imbalance']:.3e} MJ | {s['bound']:.3e} MJ | {s['imbalance'] / s['fluid']:.2e} |")
    c.tables.append("\n".join(lines))
    return c


def check_nusselt(runner: Runner, short: bool) -> Check:
    c = Check("nusselt", "Nusselt number: turbulent against Gnielinski and Dittus-Boelter, laminar against 3.66 "
                         "and 4.36")
    base = dict(BASE_RECORDS, exponr_fluid=0.3)
    fluid_grids = (48, 96) if short else (192, 384)
    pr = base["mu_fluid"] * base["cp_fluid"] / base["kcond_fluid"]
    reynolds = (1e4, 3e4) if short else (5e3, 1e4, 3e4, 1e5)
    turbulent = []
    for re in reynolds:
        values = [film_nusselt(runner, re, dict(base, n_cv_fluid=n)) for n in fluid_grids]
        grid = abs(values[1] - values[0])
        gn, db = ref.gnielinski(re, pr), ref.dittus_boelter(re, pr)
        # the correlations' stated accuracy: Gnielinski about 10 %, Dittus-Boelter up to 25 %
        band_gn, band_db = 0.10 * gn + grid, 0.25 * db + grid
        inside = abs(values[1] - gn) <= band_gn or abs(values[1] - db) <= band_db
        turbulent.append(dict(re=re, nu=values[1], coarse=values[0], gn=gn, db=db, band_gn=band_gn,
                              band_db=band_db, inside=inside))
        c.rows.append(Row(f"turbulent, Re {re:.0f}, against Gnielinski (+-10 %)", values[1], gn, band_gn, "",
                          counts=False))
        c.rows.append(Row(f"turbulent, Re {re:.0f}, against Dittus-Boelter (+-25 %)", values[1], db, band_db, "",
                          counts=False))
        c.extra_pass.append((f"turbulent, Re {re:.0f}: inside the band of Gnielinski or of Dittus-Boelter", inside))
    # the bundled example's own fluid grid at its own flow, against the resolved grid at that flow
    example = example_records()
    re_example = example["den_fluid"] * example["u_fluid"] * 2 * example["fluid_thickness"] / example["mu_fluid"]
    nu_example = film_nusselt(runner, re_example, example)
    nu_resolved = film_nusselt(runner, re_example, dict(example, n_cv_fluid=fluid_grids[1], exponr_fluid=0.3))
    laminar = []
    lam_grids = (24, 48)
    for label, wall_k, wall_t, n_wall in (("wall held at the far-field temperature", 1e4, 1e-4, 2),
                                          ("wall behind a tube of 0.01 W/(m K)", 0.01, 0.003, 20)):
        values = []
        for n in lam_grids:
            rec = dict(held_wall_records(1000.0, dict(base, n_cv_fluid=n, exponr_fluid=1.0)), kcond_tube=wall_k,
                       wall_thickness=wall_t, n_cv_wall=n_wall)
            lam, capacity = steady_decay(runner, rec, (30.0, 60.0), 0.25)
            rad = region_radii(rec)
            r_outer = (math.log(rad["ro"] / rad["ri"]) / (2 * math.pi * wall_k)
                       + math.log(rad["R"] / rad["ro"]) / (2 * math.pi * rec["kcond_earth"]))
            r_film = 1 / (lam * capacity) - r_outer
            values.append(1 / (math.pi * rec["kcond_fluid"] * r_film))
        biot = 1 / (2 * math.pi * base["kcond_fluid"] * r_outer)
        _, exact = ref.laminar_decay(biot)
        band = abs(values[1] - values[0]) + 1e-3 * exact
        ratio = r_outer * math.pi * base["kcond_fluid"] * exact
        laminar.append(dict(label=label, nu=values[1], coarse=values[0], exact=exact, biot=biot, ratio=ratio))
        c.rows.append(Row(f"laminar, {label} (Biot {biot:.3g}, outer resistance {ratio:.3g} x the film's)",
                          values[1], exact, band, ""))
    c.data = dict(turbulent=turbulent, laminar=laminar, pr=pr, grids=fluid_grids)
    c.text.append(
        "The film's Nusselt number as the program resolves it: water (Pr "
        f"{pr:.2f}) in a tube of 13.7 mm whose wall is held at the far-field temperature (a thin, highly "
        "conducting wall and earth of no heat capacity), entering at 40 C over 10 C; the fully developed decay "
        "of the mixing-cup excess from the exits of a 10 m and a 20 m pipe (axial volumes of 0.1 m; each "
        "multiplies the excess by 1 / (1 + lambda dz), so the entrance and the axial discretisation drop out), "
        "Nu = lambda m cp / (pi k_f) with the program's own m cp. Turbulent flow on fluid grids of "
        f"{fluid_grids[0]} and {fluid_grids[1]} volumes crowded towards the wall (exponent 0.3). The coarser "
        f"grids runs use are far from resolved: the bundled example's {example['n_cv_fluid']} fluid volumes give "
        f"Nu {nu_example:.1f} at its Re {re_example:.0f}, {100 * (nu_example / nu_resolved - 1):+.0f} % against "
        f"{nu_resolved:.1f} on {fluid_grids[1]} volumes.")
    c.text.append(
        "Gnielinski's correlation (with Petukhov's friction factor) and Dittus-Boelter (0.023 Re^0.8 Pr^0.4) are "
        "fits to measurements; the textbook of Incropera and DeWitt (Fundamentals of Heat and Mass Transfer, "
        "Wiley) gives their errors as up to 25 % for Dittus-Boelter and below about 10 % for Gnielinski (as "
        "recalled from that text, not re-checked here). At Pr 7 the two differ by more than 10 % themselves "
        "above Re 30 000, so the turbulent check passes where the program lies inside the band of either, each "
        "widened by the grid's estimated error (the difference of the two fluid grids); the rows against each "
        "say whether it lies inside that one. Laminar flow (Re 1000, parabolic profile, fluid grids of 24 and "
        "48 volumes, pipes of 30 and 60 m): the film from the total resistance less the solids' analytic one, "
        "against the fully developed "
        "Graetz solution with a wall of the third kind at the case's Biot number (3.657 for the held wall, 4.364 "
        "as the outer resistance dominates); band: the grid's difference and 0.1 % for the extraction.")
    lines = ["| Re | program, coarser grid | program | Gnielinski | Dittus-Boelter | program / Gnielinski | program / "
             "Dittus-Boelter |", "|---:|---:|---:|---:|---:|---:|---:|"]
    for t in turbulent:
        lines.append(f"| {t['re']:.0f} | {t['coarse']:.1f} | {t['nu']:.1f} | {t['gn']:.1f} | {t['db']:.1f} | "
                     f"{t['nu'] / t['gn']:.3f} | {t['nu'] / t['db']:.3f} |")
    c.tables.append("\n".join(lines))
    lines = ["| laminar wall | Biot | program, 24 volumes | program, 48 volumes | fully developed |",
             "|---|---:|---:|---:|---:|"]
    for t in laminar:
        lines.append(f"| {t['label']} | {t['biot']:.3g} | {t['coarse']:.4f} | {t['nu']:.4f} | {t['exact']:.4f} |")
    c.tables.append("\n".join(lines))
    return c


def check_grid(runner: Runner, short: bool) -> Check:
    c = Check("grid", "Grid convergence of the exiting temperature")
    levels = (1, 2, 4)
    hours = 12
    exits = []
    for f in levels:
        rec = dict(BASE_RECORDS, z_length=20.0, n_cv_z=8 * f, n_cv_fluid=5 + 4 * f, exponr_fluid=1.0,
                   n_cv_wall=2 * f, n_cv_grout=4 * f, n_cv_earth=12 * f, earth_thickness=1.0, exponr_earth=1.5,
                   y_plus=8.0 / f, u_fluid=0.05, nt=hours)
        run = runner.run(rec, "heat-rate", [600.0] * hours)
        exits.append(float(run.exiting[-1]))
        shutil.rmtree(run.folder)
    f1, f2, f3 = exits[2], exits[1], exits[0]  # fine, medium, coarse
    p = math.log(abs(f3 - f2) / abs(f2 - f1)) / math.log(2)
    extrapolated = f1 + (f1 - f2) / (2 ** p - 1)
    gci = 1.25 * abs(f1 - f2) / (2 ** p - 1)
    monotone = (f3 - f2) * (f2 - f1) > 0
    c.rows.append(Row("observed order p", p, 1.5, 0.5 + 0.2, ""))
    c.extra_pass.append(("the three exiting temperatures converge monotonically", monotone))
    c.data = dict(levels=levels, exits=exits, p=p, extrapolated=extrapolated, gci=gci)
    re_grid = BASE_RECORDS["den_fluid"] * 0.05 * 2 * BASE_RECORDS["fluid_thickness"] / BASE_RECORDS["mu_fluid"]
    c.text.append(
        f"A 20 m pipe with laminar flow (0.05 m/s, Re {re_grid:.0f}) takes 600 W through `--loop heat-rate` for "
        "12 hourly steps; the exiting temperature of the last step on three grids, each twice as fine as the "
        "one before in every direction and region (8, 16, 32 axial volumes; 5 + 4, 8, 16 fluid volumes with a "
        "near-wall layer "
        "of half the thickness; 2, 4, 8 in the tube; 4, 8, 16 in the grout; 12, 24, 48 in the earth), the time "
        "step kept (its error is the same on every grid and drops out of the differences). Laminar flow, whose "
        "profile does not depend on the near-wall layer, lets every part of the grid refine.")
    c.text.append(
        "Observed order p = ln((f3 - f2) / (f2 - f1)) / ln 2, Richardson's extrapolation f1 + (f1 - f2) / (2^p - "
        "1), and the grid convergence index 1.25 |f1 - f2| / (2^p - 1) of the finest grid (Roache). The scheme "
        "is first order along the flow (the hybrid weighting is upwind at these face Peclet numbers) and second "
        "order across it (central differences of conduction), so a consistent refinement shows an order between "
        "1 and 2; the band allows 0.2 beyond either end for grids not yet in the asymptotic range.")
    lines = ["| grid | exiting temperature |", "|---|---:|"]
    for f, e in zip(levels, exits):
        lines.append(f"| x{f} | {e:.6f} C |")
    lines.append(f"| extrapolated | {extrapolated:.6f} C |")
    lines.append(f"| observed order | {p:.3f} |")
    lines.append(f"| GCI of the finest grid | {gci:.2e} K |")
    c.tables.append("\n".join(lines))
    return c


def _plt():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def _label(ax, xlabel: str, ylabel: str, title: str, legend: str | None = "best", grid: str | None = "both"):
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    ax.set_title(title)
    if legend:
        ax.legend(fontsize=8, loc=legend)
    if grid:
        ax.grid(True, which=grid, alpha=0.3)


def _save(fig, out: Path, name: str) -> str:
    fig.tight_layout()
    save_figure(fig, out / name, 110)
    _plt().close(fig)
    return name


def figure_sources(wall: Check, out: Path) -> str:
    plt = _plt()
    series, curve = wall.data["series"], wall.data["curve"]
    fig, (ax, bx) = plt.subplots(1, 2, figsize=(11, 4.2))
    ax.semilogx(curve["days"], np.array(curve["ics"]) + curve["steady"], "-", color="tab:blue",
                label="cylinder source + q R_b")
    ax.semilogx(curve["days"], np.array(curve["ils"]) + curve["steady"], "--", color="tab:blue",
                label="line source + q R_b")
    ax.semilogx(curve["days"], curve["fluid"], "o", ms=3, color="tab:red", label="program: mean fluid")
    ax.semilogx(curve["days"], curve["ics"], "-", color="tab:green", label="cylinder source")
    ax.semilogx(curve["days"], curve["ils"], "--", color="tab:green", label="line source")
    ax.semilogx([s["days"] for s in series], [s["wall"] for s in series], "s", ms=5, color="k",
                label="program: borehole wall (dumps)")
    _label(ax, "time, days", "temperature rise, K", "50 W/m into earth of 2.5 W/(m K)", "best", "both")
    days = [s["days"] for s in series]
    bx.semilogx(days, [s["wall"] - s["ics"] for s in series], "s-", color="k", label="wall - cylinder source")
    bx.semilogx(days, [s["wall"] - s["ils"] for s in series], "s--", color="0.5", label="wall - line source")
    bx.semilogx(days, [s["fluid"] - s["ics"] - s["steady"] for s in series], "o-", color="tab:red",
                label="fluid - (cylinder source + q R_b)")
    bx.fill_between(days, [-s["band_wall"] for s in series], [s["band_wall"] for s in series], color="k",
                    alpha=0.12, label="band of the wall (cylinder source)")
    bx.fill_between(days, [-s["band_fluid"] for s in series], [s["band_fluid"] for s in series],
                    color="tab:red", alpha=0.08, label="band of the fluid (cylinder source)")
    bx.axhline(0, color="k", lw=0.6)
    _label(bx, "time, days", "program - reference, K", "differences and the band", "best", "both")
    return _save(fig, out, "line_cylinder_source.png")


def figure_composite(c: Check, out: Path) -> str:
    plt = _plt()
    d = c.data
    fig, (ax, bx) = plt.subplots(1, 2, figsize=(11, 3.6), gridspec_kw={"width_ratios": [3, 2]})
    names = ["film"] + list(d["layers"])
    values = [d["film"]] + list(d["layers"].values())
    left = 0.0
    colors = ["tab:blue", "tab:orange", "tab:green", "tab:brown"]
    for n, v, col in zip(names, values, colors):
        ax.barh(["analytic series"], [v], left=left, color=col, label=n)
        left += v
    ax.barh(["program, coarse grid"], [d["totals"][1]], color="0.6")
    ax.barh(["program, fine grid"], [d["totals"][2]], color="0.35")
    _label(ax, "resistance from the fluid to the far field, m K/W", "",
           "steady conduction through film, tube, grout and earth", "lower right", None)
    rel = [(d["totals"][f] - d["analytic"]) / d["analytic"] for f in (1, 2)]
    bx.bar(["coarse grid", "fine grid"], rel, color=["0.6", "0.35"])
    bx.axhline(0, color="k", lw=0.6)
    bx.axhspan(-d["band"] / d["analytic"], d["band"] / d["analytic"], color="tab:red", alpha=0.1, label="band")
    _label(bx, "", "(program - analytic) / analytic", "relative difference of the total", "best", None)
    return _save(fig, out, "composite_cylinder.png")


def figure_energy(c: Check, out: Path) -> str:
    plt = _plt()
    fig, ax = plt.subplots(figsize=(6.5, 3.8))
    for precision, s in c.data["sums"].items():
        days = np.arange(1, len(s["cumulative"]) + 1) / 24
        rel = s["cumulative"] / np.maximum(s["cumulative_loop"], 1e-30)
        ax.plot(days, rel, label=f"{precision} precision")
    ax.set_yscale("symlog", linthresh=1e-12)
    ax.axhline(0, color="k", lw=0.6)
    _label(ax, "time, days", "cumulative imbalance / heat from the loop",
           "stored + out through the far field - heat from the loop, relative", "best", "major")
    return _save(fig, out, "energy_balance.png")


def figure_nusselt(c: Check, out: Path) -> str:
    plt = _plt()
    d = c.data
    fig, (ax, bx) = plt.subplots(1, 2, figsize=(11, 4.0), gridspec_kw={"width_ratios": [2, 1]})
    re = np.geomspace(3e3, 2e5, 100)
    gn = np.array([ref.gnielinski(r, d["pr"]) for r in re])
    db = np.array([ref.dittus_boelter(r, d["pr"]) for r in re])
    ax.loglog(re, gn, color="tab:blue", label="Gnielinski")
    ax.fill_between(re, 0.9 * gn, 1.1 * gn, color="tab:blue", alpha=0.15, label="Gnielinski +-10 %")
    ax.loglog(re, db, color="tab:green", label="Dittus-Boelter")
    ax.fill_between(re, 0.75 * db, 1.25 * db, color="tab:green", alpha=0.1, label="Dittus-Boelter +-25 %")
    t = d["turbulent"]
    ax.loglog([x["re"] for x in t], [x["nu"] for x in t], "o", color="tab:red",
              label=f"program, {d['grids'][1]} fluid volumes")
    ax.loglog([x["re"] for x in t], [x["coarse"] for x in t], "x", color="tab:red",
              label=f"program, {d['grids'][0]} fluid volumes")
    _label(ax, "Reynolds number", "Nusselt number", f"turbulent, Pr {d['pr']:.2f}, wall held", "best", "both")
    lam = d["laminar"]
    x = np.arange(len(lam))
    bx.bar(x - 0.2, [v["exact"] for v in lam], 0.4, color="0.7", label="fully developed (Graetz)")
    bx.bar(x + 0.2, [v["nu"] for v in lam], 0.4, color="tab:red", label="program")
    bx.axhline(3.657, color="k", ls="--", lw=0.8)
    bx.axhline(4.364, color="k", ls=":", lw=0.8)
    bx.set_xticks(x, ["held wall", "behind a\nresistance"])
    bx.set_ylim(3.0, 4.6)
    _label(bx, "", "Nusselt number", "laminar: 3.66 (--) and 4.36 (..)", "lower right", None)
    return _save(fig, out, "nusselt.png")


def figure_grid(c: Check, out: Path) -> str:
    plt = _plt()
    d = c.data
    h = 1.0 / np.array(d["levels"], dtype=float)
    err = np.abs(np.array(d["exits"]) - d["extrapolated"])
    fig, ax = plt.subplots(figsize=(5.5, 3.8))
    ax.loglog(h, err, "o-", color="tab:red", label=f"program (observed order {d['p']:.2f})")
    ax.loglog(h, err[0] * h / h[0], "--", color="0.5", label="order 1")
    ax.loglog(h, err[0] * (h / h[0]) ** 2, ":", color="0.5", label="order 2")
    _label(ax, "grid spacing relative to the coarsest", "|exiting temperature - extrapolated|, K",
           "three grids, each twice as fine", "best", "both")
    return _save(fig, out, "grid_convergence.png")


def figure_sandbox(c: Check, out: Path) -> str:
    plt = _plt()
    d = c.data
    fig, (ax, bx) = plt.subplots(2, 1, figsize=(9, 7), sharex=True, gridspec_kw={"height_ratios": [2, 1]})
    th = d["t"] / HOUR
    ax.plot(th, d["t_in"], color="tab:orange", lw=0.8, label="measured: entering")
    ax.plot(th, d["t_out"], color="tab:cyan", lw=0.8, label="measured: leaving")
    ax.plot(th, 0.5 * (d["t_in"] + d["t_out"]), color="k", lw=1.0, label="measured: mean fluid")
    ax.plot(d["hours"], d["model"], "o", ms=3.5, color="tab:red", label="program (heat rate): mean fluid")
    ax.plot(d["hours"], d["model_in"], ".", ms=3, color="tab:orange", label="program (heat rate): entering")
    ax.plot(d["hours"], d["model_out"], ".", ms=3, color="tab:cyan", label="program (heat rate): leaving")
    ax.plot(d["hours"], d["prescribed_out"], "x", ms=3.5, color="tab:blue",
            label="program (measured entering imposed): leaving")
    _label(ax, "", "temperature, C", "sandbox thermal response test (Beier, Smith and Spitler 2011): 1056 W for 52 h",
           "lower right", "major")
    err = d["model"] - d["measured"]
    bx.fill_between(d["hours"], -d["band"], d["band"], color="tab:red", alpha=0.15, label="band")
    bx.plot(d["hours"], err, "o-", ms=3, color="tab:red", label="program - measured, mean fluid")
    bx.axhline(0, color="k", lw=0.6)
    _label(bx, "time, h", "error, K", "", "best", "major")
    return _save(fig, out, "sandbox.png")


def fmt(v: float) -> str:
    if v == 0:
        return "0"
    a = abs(v)
    return f"{v:.4g}" if 1e-3 <= a < 1e5 else f"{v:.3e}"


def row_table(c: Check) -> str:
    lines = ["| comparison | program | reference | difference | band | |", "|---|---:|---:|---:|---:|---|"]
    for r in c.rows:
        unit = f" {r.unit}" if r.unit else ""
        verdict = ("pass" if r.passed else "**FAIL**") if r.counts else ("inside" if r.passed else "outside")
        lines.append(f"| {r.label} | {fmt(r.model)}{unit} | {fmt(r.reference)}{unit} | {fmt(r.error)}{unit} | "
                     f"{fmt(r.band)}{unit} | {verdict} |")
    for what, ok in c.extra_pass:
        lines.append(f"| {what} | | | | | {'pass' if ok else '**FAIL**'} |")
    return "\n".join(lines)


SHOWS = {
    "sources_wall": "the ground's conduction: the borehole wall warms as heat conducted into an infinite medium "
                    "from a cylinder (and, later, a line) would warm it",
    "sources_fluid": "the whole borehole under a constant heat rate: the fluid stays the borehole resistance above "
                     "the wall, from a day to a year",
    "composite": "radial conduction in series through the fluid film, the tube, the grout and the earth",
    "energy": "no heat is made or lost: the loop's heat is what the ground stores and passes to the far field",
    "nusselt": "how well the resolved velocity and turbulent conductivity profiles carry heat to the wall",
    "grid": "the discretisation converges at the order its schemes have",
    "sandbox": "a measured thermal response test reproduced from its heat rate",
    "far_field_fixed": "the far field of the line-source kind at a few metres does what a far field held 2 sqrt(alpha "
                       "t) or 300 m away does, without the heat the near one holds back",
    "far_field_fls": "one borehole with the line-source far field follows the finite line source plus its borehole "
                     "resistance, from a day to 25 years",
    "field_gfunction": "the mean borehole of a 3 x 2 field follows the field's published g-function plus its borehole "
                       "resistance, from a day to 30 years",
    "surface": "the ground surface and the borehole's ends lower the fluid as the finite line source does beyond the "
               "ring; the figure shows what the grid leaves out within it",
}


def write_report(checks: list[Check], out: Path, info: dict) -> None:
    lines = [
        "# Validation of gshe",
        "",
        "Generated by `make validate` (`tools/gshe_validate.py`): every figure and number below comes from runs of "
        "the built program made while this report was written; rerunning the command writes it again. Each check "
        "compares the program with a reference and a band that follows from the physics and the discretisation; "
        "the command exits non-zero when any value leaves its band.",
        "",
        f"Programs: {info['programs']}; {info['runs']} runs of them.",
        "",
        "| check | what it shows | result |",
        "|---|---|---|",
    ]
    for c in checks:
        lines.append(f"| [{c.title}](#{c.key}) | {SHOWS[c.key]} | {'pass' if c.passed else '**FAIL**'} |")
    for c in checks:
        lines += ["", f"<a id=\"{c.key}\"></a>", f"## {c.title}", ""]
        for p in c.text:
            lines += [p, ""]
        for t in c.tables:
            lines += [t, ""]
        for p in c.notes:
            lines += [p, ""]
        lines += [row_table(c), ""]
        if c.figure:
            lines += [f"![{c.title}]({c.figure})", ""]
    write_replacing(out / "report.md", "\n".join(lines).encode("utf-8"))

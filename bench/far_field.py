#!/usr/bin/python3
"""How near may the far field be? The model against the infinite line source.

    python3 bench/far_field.py [--gshe build/gshe] [--years 10] [--jobs 8]
    python3 bench/far_field.py --one-year [--gshe build/gshe] [--jobs 8]

The bundled case under a constant heating load (3000 W every hour, daily
steps), run for YEARS years with the far field at several distances. The far
field is held at the undisturbed temperature, so a near one caps the ground's
long-term drift. The reference is the run with the farthest far field; it is
compared with the infinite line source at the borehole wall (the wall heat rate
of each step superposed in time, plus one fitted borehole resistance), and each
nearer far field with the reference:

- tau = alpha t / R^2 (R the earth thickness) at which the exiting temperature
  first falls short of the reference by 5 % and 10 % of the reference's own
  change since the end of the first day, and since the end of the first year;
- the ratio c = R / sqrt(alpha t) at those times, which is what the case check
  uses (earth_thickness >= c sqrt(alpha t_run)).

A far field so near that it holds the ground steady within the first year (2 m,
5 m) loses the drift after year 1 at once: its "since year 1" ratios are those
of the first step after year 1, not a crossing, and say nothing about c.

--one-year asks what a run of up to one year needs: one year of hourly steps
with the far field at 2.5 to 8 m (and the reference), and for runs ending
after 1, 3, 6 and 12 months the far field's shortfall at the run's end as a
share of the reference's change since the end of the first day (the change a
reader takes from the run) and of its rise since the start (the undisturbed
temperature, borehole resistance included); printed is the ratio
c = R / sqrt(alpha t_run) at which each share reaches 5 % and 10 %
(interpolated between the far fields run).

Run folders are made in a temporary folder and deleted afterwards.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import math
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))

from gshe import paths, results  # noqa: E402
from gshe.case import model  # noqa: E402

EULER = 0.5772156649
LOAD_W = 3000.0
EARTHS = (2.0, 5.0, 10.0, 20.0, 40.0, 300.0)  # m; the last is the reference
ONE_YEAR_EARTHS = (2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 5.5, 6.0, 6.5, 7.0, 8.0, 300.0)
ONE_YEAR_ENDS = (30, 91, 182, 365)  # days: runs ending after 1, 3, 6 and 12 months
SOILS = (2.0, 1.2)  # W/(m K): the bundled soil, and a poorer one (other diffusivity)


def make_case(folder: Path, years: int, earth: float, k_earth: float, dt: float = 86400.0) -> None:
    folder.mkdir(parents=True)
    for name in results.INPUT_FILES:
        shutil.copy(paths.EXAMPLE / name, folder / name)
    model.set_records(folder, {"dt": repr(dt), "nt": str(round(years * 365 * 86400 / dt)), "earth_thickness": repr(earth),
                                   "n_cv_earth": "60", "exponr_earth": "2.5", "kcond_earth": repr(k_earth)})
    (folder / results.LOAD_FILE).write_text(f"{LOAD_W!r}\n" * results.HOURS_PER_YEAR)
    (folder / results.DRY_BULB_FILE).write_text("21.0\n" * results.HOURS_PER_YEAR)
    (folder / results.HUMIDITY_FILE).write_text("0.008\n" * results.HOURS_PER_YEAR)


def run(gshe: Path, folder: Path) -> tuple[np.ndarray, np.ndarray]:
    done = subprocess.run([str(gshe)], cwd=folder, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{folder}: gshe failed: {done.stderr.strip()}")
    exit_t = results.read_step_values(folder / results.EXIT_FILE)
    wall = results.read_step_values(folder / results.ENERGY_FILE)
    shutil.rmtree(folder)
    return exit_t, wall


def e1_small(x: np.ndarray) -> np.ndarray:
    """The exponential integral E1 for 0 < x < 0.1 (its series, to about 1e-9)."""
    s = np.zeros_like(x)
    term = np.ones_like(x)
    for n in range(1, 12):
        term = term * (-x) / n
        s -= term / n
    return -EULER - np.log(x) + s


def line_source(q_per_m: np.ndarray, dt: float, alpha: float, k: float, r: float) -> np.ndarray:
    """Temperature fall at radius r after each step for the piecewise-constant rate q (W/m, taken from the ground)."""
    n = len(q_per_m)
    lag_ends = dt * np.arange(1, n + 1)
    unit = e1_small(r * r / (4.0 * alpha * lag_ends)) / (4.0 * math.pi * k)  # response to a unit step, after lag
    dq = np.diff(np.concatenate(([0.0], q_per_m)))
    return np.convolve(dq, unit)[:n]


def first_time(short: np.ndarray, limit: float) -> int | None:
    over = np.flatnonzero(short > limit)
    return int(over[0]) if len(over) else None


def run_all(gshe: Path, years: int, earths: tuple, jobs_n: int, dt: float = 86400.0) -> dict:
    """(soil, far field) -> (exiting temperatures, wall heat rates) of every run of steps of dt."""
    with tempfile.TemporaryDirectory(prefix="gshe-far-field-") as tmp:
        jobs = {(k, R): Path(tmp) / f"k{k}-R{R}" for k in SOILS for R in earths}
        for (k, R), folder in jobs.items():
            make_case(folder, years, R, k, dt)
        with concurrent.futures.ThreadPoolExecutor(jobs_n) as pool:
            return dict(zip(jobs, pool.map(lambda f: run(gshe, f), jobs.values())))


def crossing(xs: list, ys: list, level: float) -> float | None:
    """The x at which y, falling with x, first drops to level (linear between the points)."""
    for (x0, y0), (x1, y1) in zip(zip(xs, ys), zip(xs[1:], ys[1:])):
        if y0 >= level > y1:
            return x0 + (y0 - level) * (x1 - x0) / (y0 - y1)
    return None


def one_year(args, v) -> None:
    """The far field a run of up to one year needs, at the run's end."""
    dt = 3600.0  # hourly: the first day of load is 24 steps, not the first step, whose fluid enters undisturbed
    done = run_all(Path(args.gshe), 1, ONE_YEAR_EARTHS, args.jobs, dt)
    day = 23  # the step that ends the first day
    t0 = v["temp_earth_initial"]
    print(f"constant heating load {LOAD_W:g} W, one year of hourly steps, pipe {v['z_length']:g} m; earth grid 60 "
          f"volumes, exponent 2.5; far fields {', '.join(f'{R:g}' for R in ONE_YEAR_EARTHS[:-1])} m against "
          f"{ONE_YEAR_EARTHS[-1]:g} m")
    print("soil k  run (days)  sqrt(alpha t) (m)  change since day 1 / rise since start (K)"
          "  c at 5 % / 10 % short: of the change since day 1;  of the rise since the start")
    for k in SOILS:
        alpha = k / (v["den_earth"] * v["cp_earth"])
        ref = done[(k, ONE_YEAR_EARTHS[-1])][0]
        for end in ONE_YEAR_ENDS:
            n = end * 24 - 1
            reach = math.sqrt(alpha * 86400.0 * end)
            change_day, rise = ref[day] - ref[n], t0 - ref[n]
            cs = [R / reach for R in ONE_YEAR_EARTHS[:-1]]
            shorts = [done[(k, R)][0][n] - ref[n] for R in ONE_YEAR_EARTHS[:-1]]
            row = f"{k:6g}  {end:10d}  {reach:17.2f}  {change_day:8.3f} / {rise:6.3f}         "
            for base in (change_day, rise):
                shares = [sh / base for sh in shorts]
                for limit in (0.05, 0.10):
                    c = crossing(cs, shares, limit)
                    row += "   never " if c is None else f"  {c:6.2f}"
                row += "  "
            print(row)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--gshe", default=str(ROOT / "build" / "gshe"))
    parser.add_argument("--years", type=int, default=10)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--one-year", action="store_true", help="the far field of runs of up to one year")
    args = parser.parse_args()
    case = model.read_case(paths.EXAMPLE)
    v = case.values
    if args.one_year:
        one_year(args, v)
        return
    rb = v["fluid_thickness"] + v["wall_thickness"] + v["grout_thickness"]
    dt = 86400.0
    done = run_all(Path(args.gshe), args.years, EARTHS, args.jobs)
    t = dt * np.arange(1, 365 * args.years + 1)
    year = 365
    print(f"constant heating load {LOAD_W:g} W, {args.years} years of daily steps, borehole radius {rb:.4f} m, "
          f"pipe {v['z_length']:g} m; earth grid 60 volumes, exponent 2.5")
    for k in SOILS:
        alpha = k / (v["den_earth"] * v["cp_earth"])
        ref_exit, ref_wall = done[(k, EARTHS[-1])]
        q = ref_wall / v["z_length"]  # W/m from the ground into the fluid
        ils = line_source(q, dt, alpha, k, rb)
        # exiting temperature = undisturbed - line-source fall at the wall - resistance x rate (fitted)
        resid = v["temp_earth_initial"] - ils - ref_exit
        a = float(np.dot(resid, q) / np.dot(q, q))
        miss = ref_exit - (v["temp_earth_initial"] - ils - a * q)
        print(f"\nsoil k {k:g} W/(m K), alpha {alpha:.3e} m2/s, sqrt(alpha t_run) {math.sqrt(alpha * t[-1]):.2f} m; "
              f"mean wall heat rate {q.mean():.2f} W/m")
        print(f"  reference (R {EARTHS[-1]:g} m) against the line source with a fitted resistance {a:.4f} m K/W: "
              f"largest miss {np.abs(miss).max():.3f} K, after the first year {np.abs(miss[year:]).max():.3f} K "
              f"(line-source fall at the wall {ils[-1]:.2f} K at the end, {ils[-1] - ils[year - 1]:.3f} K "
              f"after year 1)")
        print("  R (m)  end tau  short at end (K)  of the change since day 1 / since year 1;"
              "  first 5 % / 10 % short (since day 1): tau, c = R/sqrt(alpha t);  since year 1: same")
        for R in EARTHS[:-1]:
            exit_t, _ = done[(k, R)]
            short = exit_t - ref_exit  # positive: the near far field keeps the fluid warmer (caps the fall)
            change_day = np.maximum(ref_exit[0] - ref_exit, 1e-12)
            change_year = np.maximum(ref_exit[year - 1] - ref_exit, 1e-12)
            row = f"  {R:5g}  {alpha * t[-1] / R**2:7.3f}  {short[-1]:8.3f}  {short[-1] / change_day[-1]:6.1%} / " \
                  f"{(short[-1] - short[year - 1]) / change_year[-1]:6.1%}"
            for base, change, start in ((short, change_day, 1), (short - short[year - 1], change_year, year)):
                for limit in (0.05, 0.10):
                    n = first_time(base[start:] / change[start:], limit)
                    if n is None:
                        row += "      never"
                    else:
                        tt = t[start + n]
                        row += f"  {alpha * tt / R**2:5.3f} c={R / math.sqrt(alpha * tt):4.2f}"
            print(row)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The heat pump's heat in the next step against within its own step.

    python3 bench/same_step.py [--gshe build/gshe] [--jobs 6] [--no-sizing]

For the bundled example (one year) and examples/office_cooling_10y (ten
years), with --dumps none:

1. runs both couplings: --loop heat-pump (the heat pump sets the next step's
   inlet) and --loop heat-pump-same-step (its heat reaches the fluid within
   the step it is computed for);
2. feeds the same-step run's own heat of each step, m cp (entering -
   exiting), to --loop heat-rate, and compares the exiting temperatures step
   by step (largest difference), in single and in double precision; m cp
   comes from a three-step heat-rate run of 5000 W;
3. prints the extremes of the exiting temperature and of the wall heat rate
   of both couplings, beside an infinite line source's exiting temperature;
4. unless --no-sizing: finds by bisection, to 0.5 m, the office pipe length
   (z_length) at which the hottest exiting temperature of the ten years is
   35 C, for both couplings and for the line source.

The line source. The heat of each step Q (W, > 0 into the fluid and from it
into the ground) is the same-step run's, so only the ground model differs.
The borehole wall (radius r_b = fluid + wall + grout thickness) warms by the
infinite line source of q = Q / z_length (hourly steps superposed;
bench/far_field.py's line_source) in soil of kcond_earth and
kcond_earth / (den_earth cp_earth); the fluid's mean temperature lies q R_b
above the wall, with the concentric pipe's steady resistance

    R_b = 1 / (2 pi r_i h) + ln(r_o / r_i) / (2 pi kcond_tube) + ln(r_b / r_o) / (2 pi kcond_grout),

h from the Gnielinski correlation at the pipe's Reynolds and Prandtl
numbers; the exiting fluid lies Q / (2 m cp) below the mean. Sizing the line
source keeps each step's Q (the COP at 130 m) and scales q with the length.
Its steady R_b leaves out the grout's and the fluid's heat capacity, so it
overstates an hour's peak.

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
sys.path.insert(0, str(ROOT / "bench"))

from far_field import line_source  # noqa: E402
from gshe import results  # noqa: E402
from gshe.case import model  # noqa: E402

CASES = {"borehole_100m": ROOT / "examples" / "borehole_100m",
         "office_cooling_10y": ROOT / "examples" / "office_cooling_10y"}
COUPLINGS = {"next step": ["--loop", "heat-pump"], "same step": ["--loop", "heat-pump-same-step"]}
HOTTEST = 35.0  # C, the sizing's limit
PROBE_RATE = 5000.0  # W


def make_run(case: Path, folder: Path, changes: dict[str, str] | None = None, building: bool = True) -> Path:
    folder.mkdir(parents=True)
    for name in results.INPUT_FILES if building else (results.PARAMETER_FILE,):
        shutil.copy(case / name, folder / name)
    if changes:
        model.set_records(folder, changes)
    return folder


def run(gshe: str, folder: Path, options: list[str]) -> Path:
    done = subprocess.run([gshe, "--dumps", "none", *options], cwd=folder, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{folder}: gshe {' '.join(options)} failed: {done.stderr.strip()}")
    return folder


def values(folder: Path, name: str) -> np.ndarray:
    return results.read_step_values(folder / name)


def capacity_rate(gshe: str, case: Path, tmp: Path, precision: str) -> float:
    """m cp, W/K, of the case's loop, from three steps of PROBE_RATE through --loop heat-rate."""
    folder = make_run(case, tmp / f"probe-{precision}", {"nt": "3"}, building=False)
    (folder / "q.txt").write_text(f"{PROBE_RATE!r}\n" * 3)
    run(gshe, folder, ["--loop", "heat-rate=q.txt", "--precision", precision])
    lift = values(folder, results.ENTERING_FILE) - values(folder, results.EXIT_FILE)
    return float(np.mean(PROBE_RATE / lift))


def fed_back(gshe: str, case: Path, tmp: Path, precision: str) -> tuple[float, int]:
    """The same-step run against a heat-rate run fed its own heat: the largest |exit difference| and its step."""
    same = run(gshe, make_run(case, tmp / f"same-{precision}"),
               COUPLINGS["same step"] + ["--precision", precision])
    mcp = capacity_rate(gshe, case, tmp, precision)
    heat = mcp * (values(same, results.ENTERING_FILE) - values(same, results.EXIT_FILE))
    fed = make_run(case, tmp / f"fed-{precision}", building=False)
    np.savetxt(fed / "q.txt", heat, fmt="%.17g")
    run(gshe, fed, ["--loop", "heat-rate=q.txt", "--precision", precision])
    apart = np.abs(values(fed, results.EXIT_FILE) - values(same, results.EXIT_FILE))
    return float(apart.max()), int(np.argmax(apart)) + 1


def borehole_resistance(v: dict) -> float:
    """m K/W, from the fluid to the borehole wall of the concentric pipe."""
    r_i = v["fluid_thickness"]
    r_o = r_i + v["wall_thickness"]
    r_b = r_o + v["grout_thickness"]
    re = v["den_fluid"] * v["u_fluid"] * 2 * r_i / v["mu_fluid"]
    pr = v["mu_fluid"] * v["cp_fluid"] / v["kcond_fluid"]
    f = (0.79 * math.log(re) - 1.64) ** -2
    nu = (f / 8) * (re - 1000) * pr / (1 + 12.7 * math.sqrt(f / 8) * (pr ** (2 / 3) - 1))
    h = nu * v["kcond_fluid"] / (2 * r_i)
    return (1 / (2 * math.pi * r_i * h) + math.log(r_o / r_i) / (2 * math.pi * v["kcond_tube"]) +
            math.log(r_b / r_o) / (2 * math.pi * v["kcond_grout"]))


class LineSource:
    """The exiting temperature of each step by the infinite line source, for the heat of each step."""

    def __init__(self, v: dict, heat: np.ndarray, mcp: float):
        self.v, self.heat, self.mcp = v, heat, mcp
        self.r_b = borehole_resistance(v)
        k = v["kcond_earth"]
        alpha = k / (v["den_earth"] * v["cp_earth"])
        r_wall = v["fluid_thickness"] + v["wall_thickness"] + v["grout_thickness"]
        self.rise_per_metre = line_source(heat, v["dt"], alpha, k, r_wall)  # K m: the wall's rise times the length

    def exiting(self, length: float) -> np.ndarray:
        wall = self.v["temp_earth_initial"] + self.rise_per_metre / length
        return wall + self.heat / length * self.r_b - self.heat / (2 * self.mcp)


def bisect(hottest, lo: float, hi: float, width: float = 0.5) -> float:
    """The length at which hottest(length) reaches HOTTEST: too hot at lo, within at hi."""
    while hi - lo > width:
        mid = 0.5 * (lo + hi)
        lo, hi = (mid, hi) if hottest(mid) > HOTTEST else (lo, mid)
    return hi


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--gshe", default=str(ROOT / "build" / "gshe"))
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--no-sizing", action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="gshe-same-step-") as tmp_name:
        tmp = Path(tmp_name)
        pool = concurrent.futures.ThreadPoolExecutor(args.jobs)
        runs = {(c, k): pool.submit(run, args.gshe, make_run(path, tmp / c / k.replace(" ", "-")), options)
                for c, path in CASES.items() for k, options in COUPLINGS.items()}
        feeds = {(c, p): pool.submit(fed_back, args.gshe, path, tmp / c / "feed", p)
                 for c, path in CASES.items() for p in ("single", "double")}
        print("same-step run against --loop heat-rate fed its own heat: largest |exiting difference| (step)")
        for (c, p), job in feeds.items():
            apart, step = job.result()
            print(f"  {c:20s} {p:6s} {apart:.2e} K (step {step})")

        line_sources = {}
        print("\nexiting fluid temperature (C) and wall heat rate (W), extremes of the run")
        print("  case                 coupling      exit min  exit max  wall min  wall max")
        for c, path in CASES.items():
            v = model.read_values(path)
            for k in COUPLINGS:
                folder = runs[(c, k)].result()
                e, w = values(folder, results.EXIT_FILE), values(folder, results.ENERGY_FILE)
                print(f"  {c:20s} {k:12s} {e.min():9.2f} {e.max():9.2f} {w.min():9.0f} {w.max():9.0f}")
                if k == "same step":
                    mcp = capacity_rate(args.gshe, path, tmp / c / "probe", "single")
                    heat = mcp * (values(folder, results.ENTERING_FILE) - e)
                    line_sources[c] = LineSource(v, heat, mcp)
            ils = line_sources[c].exiting(v["z_length"])
            print(f"  {c:20s} {'line source':12s} {ils.min():9.2f} {ils.max():9.2f}"
                  f"   (R_b {line_sources[c].r_b:.4f} m K/W)")

        if args.no_sizing:
            return
        office = CASES["office_cooling_10y"]
        counter = iter(range(10**6))

        def hottest(coupling: str, length: float) -> float:
            folder = make_run(office, tmp / "size" / f"{coupling.replace(' ', '-')}-{next(counter)}",
                              {"z_length": f"{length:.4f}"})
            return float(values(run(args.gshe, folder, COUPLINGS[coupling]), results.EXIT_FILE).max())

        answers = {k: pool.submit(bisect, lambda L, k=k: hottest(k, L), 60.0, 260.0) for k in COUPLINGS}
        ils = line_sources["office_cooling_10y"]
        ils_answer = bisect(lambda L: float(ils.exiting(L).max()), 20.0, 1000.0, 0.01)
        print(f"\noffice pipe length for a hottest exiting temperature of {HOTTEST:g} C over ten years (to 0.5 m)")
        for k, job in answers.items():
            print(f"  {k:12s} {job.result():7.1f} m")
        print(f"  {'line source':12s} {ils_answer:7.1f} m")
        pool.shutdown()


if __name__ == "__main__":
    main()

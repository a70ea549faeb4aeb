#!/usr/bin/python3
"""Round-off as a heat source on fine fluid grids: single against double precision.

    python3 bench/fluid_roundoff.py [--single build/gshe] [--double build-double/gshe] [--steps 480]

The bundled case without any load, the whole field at the undisturbed
temperature from the start: nothing should change. For several fluid grids
(n_cv_fluid) each build runs STEPS hourly steps; printed are the drift of the
exiting fluid temperature per step and over the run, and the mean wall heat
rate (W, which should be 0), or the step at which the program's field guard
stopped the run. With --loads the bundled case's own loads are kept: whether
the guard stops a loaded run too. The double-precision build is made with
`cmake -S . -B build-double -DGSHE_DOUBLE=ON -DGSHE_BENCH=OFF`.
Run folders are made in a temporary folder and deleted afterwards.
"""

from __future__ import annotations

import argparse
import concurrent.futures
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

FLUID_GRIDS = (6, 10, 11, 12, 13, 14, 15, 20, 30, 40, 80)


def zero_load_run(gshe: Path, folder: Path, n_cv_fluid: int, steps: int, loads: bool):
    """(exiting temperatures, wall heat rates), or the program's message when it stopped."""
    folder.mkdir(parents=True)
    for name in results.INPUT_FILES:
        shutil.copy(paths.EXAMPLE / name, folder / name)
    model.set_records(folder, {"nt": str(steps), "n_cv_fluid": str(n_cv_fluid)})
    if not loads:
        (folder / results.LOAD_FILE).write_text("0.0\n" * results.HOURS_PER_YEAR)
    done = subprocess.run([str(gshe)], cwd=folder, capture_output=True, text=True)
    if done.returncode != 0:
        out = done.stderr.strip()
    else:
        out = (results.read_step_values(folder / results.EXIT_FILE),
               results.read_step_values(folder / results.ENERGY_FILE))
    shutil.rmtree(folder)
    return out


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--single", default=str(ROOT / "build" / "gshe"))
    parser.add_argument("--double", default=str(ROOT / "build-double" / "gshe"))
    parser.add_argument("--steps", type=int, default=480)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--loads", action="store_true", help="keep the bundled case's loads")
    args = parser.parse_args()
    t0 = model.read_case(paths.EXAMPLE).values["temp_earth_initial"]
    builds = {"single": Path(args.single), "double": Path(args.double)}
    with tempfile.TemporaryDirectory(prefix="gshe-roundoff-") as tmp:
        jobs = {(b, n): Path(tmp) / f"{b}-{n}" for b in builds for n in FLUID_GRIDS}
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            done = dict(zip(jobs, pool.map(lambda key: zero_load_run(builds[key[0]], jobs[key], key[1], args.steps,
                                                                      args.loads), jobs)))
    print(f"{'the bundled loads' if args.loads else 'zero load'}, uniform field at {t0:g} C, {args.steps} hourly steps")
    print("build   n_cv_fluid  drift per step (K)  drift over the run (K)  mean wall heat rate (W)")
    for (b, n), out in done.items():
        if isinstance(out, str):
            print(f"{b:7s} {n:10d}  stopped: {out.split(': the')[0]}")
            continue
        exit_t, wall = out
        if args.loads:
            print(f"{b:7s} {n:10d}  ran all steps; mean wall heat rate {wall.mean():.3e} W")
            continue
        drift = exit_t[-1] - t0
        print(f"{b:7s} {n:10d}  {drift / args.steps:18.2e}  {drift:22.3e}  {wall.mean():23.3e}")


if __name__ == "__main__":
    main()

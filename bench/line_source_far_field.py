#!/usr/bin/python3
"""The far field of the line-source kind against fixed far fields, 25 years.

    python3 bench/line_source_far_field.py [--gshe build/gshe] [--years 25] [--precision double]
    python3 bench/line_source_far_field.py --time 5    # and the speed ratio, one run at a time

The office of examples/office_cooling_10y run for YEARS years (its year of
loads repeated), each run's earth graded by one power law (record 17,
exponent 2.5 unless the run says otherwise):

- fixed far field at 155 m (90 earth volumes): the reference;
- fixed far field at 56.4 m = 2 sqrt(alpha t) for 25 years (60 volumes);
- --far-field line-source,source=infinite (the same ground as the fixed
  domains: no surface, adiabatic ends) at 2.46 m and at 3.24 m, on the first
  17 and 19 volumes of the 60: the grids differ beyond the ring alone;
- --far-field line-source,depth=4 at 2.46 m: with the ground surface and the
  borehole's finite length;
- the pair on grids twice as fine (120 volumes to 56.4 m, the first 34 of them
  to 2.46 m): the same far fields, the earth next to the borehole resolved
  better;
- the line source at 3.24 m on 12 volumes (exponent 3, the same first volume):
  fewer volumes within the ring than the fixed grid holds there.

Prints each year's mean exiting temperature, the largest hourly difference of
each run from the reference and from the fixed far field at 56.4 m on its own
grid, and each run's wall-clock time side by side. --time N then times the
line source at 2.46 m against the fixed far field at 56.4 m (the grid of 60)
one run at a time, in turn, N pairs: the processor time of each (user + system,
from the operating system's accounting of the finished child) and the median
of the pairs' ratios. Run folders are made in a temporary folder and deleted
afterwards.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
CASE = ROOT / "examples" / "office_cooling_10y"
INPUTS = ("input_gshe.txt", "input_building_heat_loads.txt", "insidehumidity.txt", "insidedrybulb.txt")
FIXED_M, FIXED_VOLUMES = 56.4, 60  # the fixed far field at 2 sqrt(alpha t) for 25 years, and its grid


def inner(volumes: int, of: int = FIXED_VOLUMES) -> str:
    """The earth thickness of the first `volumes` of `of` volumes graded to 56.4 m at exponent 2.5."""
    return f"{FIXED_M * (volumes / of) ** 2.5:.6f}"


INFINITE = ["--far-field", "line-source,source=infinite"]
# name: (earth thickness m, earth volumes, exponent, far-field options, the fixed run it is set beside)
RUNS = {
    "fixed 155 m": ("155.0", "90", "2.5", [], None),
    "fixed 56.4 m": (str(FIXED_M), str(FIXED_VOLUMES), "2.5", [], None),
    "line source 2.46 m": (inner(17), "17", "2.5", INFINITE, "fixed 56.4 m"),
    "line source 3.24 m": (inner(19), "19", "2.5", INFINITE, "fixed 56.4 m"),
    "line source 2.46 m, depth 4": (inner(17), "17", "2.5", ["--far-field", "line-source,depth=4"], "fixed 56.4 m"),
    "fixed 56.4 m, grid x2": (str(FIXED_M), str(2 * FIXED_VOLUMES), "2.5", [], None),
    "line source 2.46 m, grid x2": (inner(34, 2 * FIXED_VOLUMES), "34", "2.5", INFINITE, "fixed 56.4 m, grid x2"),
    "line source 3.24 m, 12 volumes": (inner(19), "12", "3.0", INFINITE, "fixed 56.4 m"),
}
TIMED = ("line source 2.46 m", "fixed 56.4 m")


def set_record(lines: list[str], number: int, value: str) -> None:
    line = lines[number - 1]
    cut = len(line.split()[0])
    lines[number - 1] = value + line[cut:]


def prepare(folder: Path, thickness: str, volumes: str, exponent: str, steps: int) -> None:
    folder.mkdir()
    for name in INPUTS:
        shutil.copy(CASE / name, folder / name)
    lines = (folder / "input_gshe.txt").read_text().splitlines()
    set_record(lines, 2, str(steps))
    set_record(lines, 7, thickness)
    set_record(lines, 12, volumes)
    set_record(lines, 17, exponent)
    (folder / "input_gshe.txt").write_text("\n".join(lines) + "\n")


def command(gshe: Path, options: list[str], precision: str) -> list[str]:
    return [str(gshe), "--dumps", "none", "--precision", precision, *options]


def run(gshe: Path, folder: Path, earth, steps: int, precision: str) -> tuple[np.ndarray, float]:
    thickness, volumes, exponent, options, _ = earth
    prepare(folder, thickness, volumes, exponent, steps)
    start = time.monotonic()
    subprocess.run(command(gshe, options, precision), cwd=folder, check=True, stdout=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    return np.loadtxt(folder / "exiting_fluid_temp.txt"), seconds


def processor_seconds(args: list[str], folder: Path) -> float:
    """User + system seconds of one run of the program, from wait4's accounting of the child."""
    child = subprocess.Popen(args, cwd=folder, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise RuntimeError(f"{folder}: the program exited with {child.returncode}")
    return usage.ru_utime + usage.ru_stime


def time_pairs(gshe: Path, tmp: Path, steps: int, precision: str, pairs: int) -> None:
    folders = {}
    for name in TIMED:
        folders[name] = tmp / f"timed-{len(folders)}"
        prepare(folders[name], *RUNS[name][:3], steps)
    seconds = {name: [] for name in TIMED}
    ratios = []
    for _ in range(pairs):
        for name in TIMED:
            seconds[name].append(processor_seconds(command(gshe, RUNS[name][3], precision), folders[name]))
        ratios.append(seconds[TIMED[0]][-1] / seconds[TIMED[1]][-1])
    for name in TIMED:
        print(f"{name}: processor seconds, median of {pairs}: {statistics.median(seconds[name]):.2f}")
    print(f"ratio {TIMED[0]} / {TIMED[1]}: median {statistics.median(ratios):.3f} "
          f"(pairs: {', '.join(f'{r:.3f}' for r in ratios)})")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--gshe", type=Path, default=ROOT / "build" / "gshe")
    parser.add_argument("--years", type=int, default=25)
    parser.add_argument("--precision", choices=("single", "double"), default="double")
    parser.add_argument("--time", type=int, default=0, metavar="PAIRS",
                        help="then time the line source at 2.46 m against the fixed far field, PAIRS pairs")
    args = parser.parse_args()
    steps = 8760 * args.years
    gshe = args.gshe.resolve()
    with tempfile.TemporaryDirectory(prefix="gshe_line_source_") as tmp:
        with concurrent.futures.ThreadPoolExecutor(min(len(RUNS), os.cpu_count() or 1)) as pool:
            futures = {name: pool.submit(run, gshe, Path(tmp) / str(k), earth, steps, args.precision)
                       for k, (name, earth) in enumerate(RUNS.items())}
            results = {name: f.result() for name, f in futures.items()}
        reference = results["fixed 155 m"][0]
        years = [y for y in (1, 5, 10, 15, 20, 25) if y <= args.years]
        print("run".ljust(32) + "".join(f"year {y:>2}  " for y in years) +
              "max |d| from 155 m, from its fixed run (K)  seconds")
        for name, (temps, seconds) in results.items():
            means = [temps[(y - 1) * 8760:y * 8760].mean() for y in years]
            partner = RUNS[name][4]
            beside = f"{np.abs(temps - results[partner][0]).max():8.4f}" if partner else " " * 8
            print(name.ljust(32) + "".join(f"{m:8.4f}  " for m in means) +
                  f"{np.abs(temps - reference).max():8.4f}  {beside}  {seconds:7.1f}")
        print("(the seconds are of runs side by side; --time PAIRS times them one at a time)")
        if args.time:
            time_pairs(gshe, Path(tmp), steps, args.precision, args.time)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The far field of the line-source kind against fixed far fields, 25 years.

    python3 bench/line_source_far_field.py [--gshe build/gshe] [--years 25] [--precision double]

The office of examples/office_cooling_10y run for YEARS years (its year of
loads repeated) four ways, all on the same control volumes out to 3.18 m
(19 earth volumes at exponent 2.5; the fixed domains add volumes beyond):

- fixed far field at 155 m (90 earth volumes): the reference;
- fixed far field at 56.4 m = 2 sqrt(alpha t) for 25 years (60 volumes);
- --far-field line-source,source=infinite at 3.18 m: the same ground as the
  fixed domains (no surface, adiabatic ends);
- --far-field line-source,depth=4 at 3.18 m: with the ground surface and the
  borehole's finite length.

Prints each year's mean exiting temperature, the largest hourly difference of
each run from the reference, and each run's wall-clock time. Run folders are
made in a temporary folder and deleted afterwards.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
CASE = ROOT / "examples" / "office_cooling_10y"
INPUTS = ("input_gshe.txt", "input_building_heat_loads.txt", "insidehumidity.txt", "insidedrybulb.txt")

# name: (earth thickness m, earth volumes, far-field option)
RUNS = {
    "fixed 155 m": ("155.0", "90", []),
    "fixed 56.4 m": ("56.4", "60", []),
    "line source, no surface, 3.18 m": ("3.183", "19", ["--far-field", "line-source,source=infinite"]),
    "line source, depth 4 m, 3.18 m": ("3.183", "19", ["--far-field", "line-source,depth=4"]),
}


def set_record(lines: list[str], number: int, value: str) -> None:
    line = lines[number - 1]
    cut = len(line.split()[0])
    lines[number - 1] = value + line[cut:]


def run(gshe: Path, folder: Path, thickness: str, volumes: str, options: list[str], steps: int,
        precision: str) -> tuple[np.ndarray, float]:
    folder.mkdir()
    for name in INPUTS:
        shutil.copy(CASE / name, folder / name)
    lines = (folder / "input_gshe.txt").read_text().splitlines()
    set_record(lines, 2, str(steps))
    set_record(lines, 7, thickness)
    set_record(lines, 12, volumes)
    set_record(lines, 17, "2.5")
    (folder / "input_gshe.txt").write_text("\n".join(lines) + "\n")
    start = time.monotonic()
    subprocess.run([str(gshe), "--dumps", "none", "--precision", precision, *options], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    return np.loadtxt(folder / "exiting_fluid_temp.txt"), seconds


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--gshe", type=Path, default=ROOT / "build" / "gshe")
    parser.add_argument("--years", type=int, default=25)
    parser.add_argument("--precision", choices=("single", "double"), default="double")
    args = parser.parse_args()
    steps = 8760 * args.years
    with tempfile.TemporaryDirectory(prefix="gshe_line_source_") as tmp:
        with concurrent.futures.ThreadPoolExecutor(len(RUNS)) as pool:
            futures = {name: pool.submit(run, args.gshe.resolve(), Path(tmp) / str(k), *earth, steps, args.precision)
                       for k, (name, earth) in enumerate(RUNS.items())}
            results = {name: f.result() for name, f in futures.items()}
    reference = results["fixed 155 m"][0]
    years = [y for y in (1, 5, 10, 15, 20, 25) if y <= args.years]
    print("run".ljust(34) + "".join(f"year {y:>2}  " for y in years) + "max |d| K  seconds")
    for name, (temps, seconds) in results.items():
        means = [temps[(y - 1) * 8760:y * 8760].mean() for y in years]
        print(name.ljust(34) + "".join(f"{m:8.4f}  " for m in means) +
              f"{np.abs(temps - reference).max():8.4f}  {seconds:7.1f}")
    print("(the seconds are of runs side by side; time them one at a time for a speed ratio)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

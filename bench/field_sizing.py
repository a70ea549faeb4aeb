#!/usr/bin/python3
"""A borefield sized for ten years of a cooling-dominated building.

    /usr/bin/python3 bench/field_sizing.py [--gshe build/gshe] [--jobs 8] [--resolution 1] [--keep DIR]

The building: sixteen times the office of examples/office_cooling_10y (its
hourly loads times 16: about 128 kW of cooling at the peak hour, 110 MWh a
year more into the ground than out of it), served by a field of boreholes of
the office's pipe, grout, soil, water and heat pump, each borehole at the
office's flow, over ten years (the office's year repeated), its exiting fluid
within 0 ... 35 C, the heat pump within its step (--loop heat-pump-same-step),
in double precision. Sized with `tools/gshe_sweep.py size --engine local`:

- the depth per borehole of three layouts at 6 m, the far field of the line
  source 2.397 m into the earth (the office's first 18 earth volumes: its
  faces unchanged), the field buried 4 m: 4 x 4 and 2 x 8 (16 boreholes, each
  carrying a sixteenth of the loads, one office) and 6 x 6 (36);
- beside them the isolated borehole carrying a sixteenth (the office's own
  loads): with the office's fixed far field at 40 m (46 earth volumes), and
  as the single borehole with the line-source far field (the 2.397 m earth);
- the count at a fixed depth: the fewest columns of 4 rows at 6 m, 120 m deep.

The program must take the loads file of a field as the whole field's (its
`--help` names loads=borehole). Prints a Markdown table with each answer, the
limiting temperature, the drilled length and the sizing's wall time. The case
folders and sizings are made in a temporary folder (or --keep DIR) and
deleted afterwards.
"""

from __future__ import annotations

import argparse
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CASE = ROOT / "examples" / "office_cooling_10y"
SWEEP = ROOT / "tools" / "gshe_sweep.py"
INPUTS = ("input_gshe.txt", "input_building_heat_loads.txt", "insidehumidity.txt", "insidedrybulb.txt")
OFFICES = 16  # the building: this many times the office's loads
YEARS = 10
LIMITS = "0,35"
DESIGN = "--precision double\n--loop heat-pump-same-step\n"
# The office's earth on its first 18 of 46 volumes (exponent 3): 40 (18/46)^3 m.
NEAR_EARTH = ("2.397", "18")
FIELD = "line-source,depth=4"

# name: (building loads in offices, earth (thickness, volumes) or None for the office's, far field or None,
#        size arguments, boreholes)
SIZINGS = {
    "isolated borehole, fixed far field at 40 m": (1, None, None, [], 1),
    "isolated borehole, line-source far field": (1, NEAR_EARTH, FIELD, [], 1),
    "4 x 4 at 6 m": (OFFICES, NEAR_EARTH, FIELD + ",field=4x4,spacing=6", [], 16),
    "2 x 8 at 6 m": (OFFICES, NEAR_EARTH, FIELD + ",field=2x8,spacing=6", [], 16),
    "6 x 6 at 6 m": (OFFICES, NEAR_EARTH, FIELD + ",field=6x6,spacing=6", [], 36),
    "columns of 4 rows at 6 m, 120 m deep": (OFFICES, NEAR_EARTH, FIELD + ",field=1x4,spacing=6",
                                             ["--record", "field_columns", "--range", "1,16", "--base-depth",
                                              "120"], None),
}


def set_record(lines: list[str], number: int, value: str) -> None:
    line = lines[number - 1]
    lines[number - 1] = value + line[len(line.split()[0]):]


def make_case(folder: Path, offices: int, earth: tuple[str, str] | None, far_field: str | None,
              depth: str | None) -> None:
    folder.mkdir(parents=True)
    for name in INPUTS:
        shutil.copy(CASE / name, folder / name)
    lines = (folder / "input_gshe.txt").read_text().splitlines(keepends=True)
    if earth is not None:
        set_record(lines, 7, earth[0])
        set_record(lines, 12, earth[1])
    if depth is not None:
        set_record(lines, 3, depth)
    (folder / "input_gshe.txt").write_text("".join(lines))
    if offices != 1:  # a power of two: the share of each of as many boreholes is the office's to the bit
        loads = folder / "input_building_heat_loads.txt"
        loads.write_text("".join(f"{float(v.split()[0]) * offices!r}\n" for v in loads.read_text().splitlines()
                                 if v.strip()))
    (folder / "run_options.txt").write_text(DESIGN + (f"--far-field {far_field}\n" if far_field else ""))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--gshe", default=str(ROOT / "build" / "gshe"))
    parser.add_argument("--jobs", default="8")
    parser.add_argument("--resolution", default="1", help="m of depth (default 1)")
    parser.add_argument("--keep", help="make the cases and sizings here and keep them")
    args = parser.parse_args()
    help_text = subprocess.run([args.gshe, "--help"], capture_output=True, text=True).stdout
    if "loads=borehole" not in help_text:
        sys.exit(f"{args.gshe}: takes no field's loads as the whole field's (no loads=borehole in its --help)")

    work = Path(args.keep) if args.keep else Path(tempfile.mkdtemp(prefix="field_sizing."))
    rows = []
    started = time.monotonic()
    try:
        for k, (name, (offices, earth, far_field, extra, count)) in enumerate(SIZINGS.items(), start=1):
            depth = None
            if "--base-depth" in extra:
                at = extra.index("--base-depth")
                depth, extra = extra[at + 1], extra[:at]
            base = work / f"case{k}"
            make_case(base, offices, earth, far_field, depth)
            resolution = [] if "--record" in extra else ["--range", "50,400", "--resolution", args.resolution]
            command = [sys.executable, str(SWEEP), "size", str(base), str(work / f"sized{k}"), "--years", str(YEARS),
                       f"--limits={LIMITS}", "--engine", "local", "--jobs", args.jobs, "--gshe", args.gshe,
                       *resolution, *extra]
            t0 = time.monotonic()
            done = subprocess.run(command, capture_output=True, text=True)
            wall = time.monotonic() - t0
            if done.returncode != 0:
                sys.exit(f"{name}: {' '.join(command)}\n{done.stderr.strip().splitlines()[-1]}")
            out = done.stdout
            answer = re.search(r"^answer: (\S+) = (\S+)$", out, re.M)
            limiting = re.search(r"limiting at the answer: exit_(min|max)_all (\S+) C in year (\d+)", out)
            rounds = re.search(r"(\d+) runs in (\d+) rounds?", out)
            record, value = answer.group(1), answer.group(2)
            if record == "field_columns":
                count = 4 * int(value)
                shown = f"{value} columns: {value} x 4 = {count} boreholes"
                drilled = count * float(depth)
            else:
                shown = f"{value} m per borehole"
                drilled = count * float(value)
            rows.append((name, f"{offices}", shown, f"{drilled:.0f} m",
                         f"{'lowest' if limiting.group(1) == 'min' else 'highest'} {limiting.group(2)} C "
                         f"(year {limiting.group(3)})", f"{rounds.group(1)} runs, {rounds.group(2)} round{'s' if rounds.group(2) != '1' else ''}",
                         f"{wall:.0f} s"))
            print(f"{name}: {answer.group(0)} ({wall:.0f} s)", file=sys.stderr, flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    print("| field | building loads (offices) | answer | drilled | limiting at the answer | search | wall time |")
    print("|-------|---------:|--------|--------:|------------------------|--------|----------:|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print(f"\nall sizings: {time.monotonic() - started:.0f} s wall time, --jobs {args.jobs}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())

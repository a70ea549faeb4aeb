#!/usr/bin/python3
"""A borefield sized for ten years of a cooling-dominated building.

    /usr/bin/python3 bench/field_sizing.py [--gshe build/gshe] [--jobs 8] [--resolution 1] [--keep DIR]

The building: sixteen times the office of examples/office_cooling_10y (its
hourly loads times 16: 128 kW of cooling at the peak hour, 107 MWh of cooling
and 33 MWh of heating a year), served by a field of boreholes of the office's
pipe, grout, soil, water and heat pump, each borehole at the office's flow,
over ten years (the office's year repeated), its exiting fluid within
0 ... 35 C, the heat pump within its step (--loop heat-pump-same-step), in
double precision. Sized with `tools/gshe_sweep.py size --engine local`:

- the depth per borehole of three layouts at 6 m, one `size --table` of
  layouts: 4 x 4 and 2 x 8 (16 boreholes, each carrying a sixteenth of the
  loads, one office) and 6 x 6 (36), the far field of the line source
  2.397 m into the earth (the office's first 18 earth volumes: its faces
  unchanged), the field buried 4 m;
- beside them the isolated borehole carrying a sixteenth (the office's own
  loads): with the office's fixed far field at 40 m (46 earth volumes), and
  as the single borehole with the line-source far field (the 2.397 m earth);
- the count at a fixed depth: the fewest columns of 4 rows at 6 m, 120 m deep.

The program must take the loads file of a field as the whole field's (its
`--help` names loads=borehole). Prints a Markdown table with each answer, the
limiting temperature, the drilled length and each sizing's wall time. The
cases and sizings are made in a temporary folder (or --keep DIR) and deleted
afterwards.
"""

from __future__ import annotations

import argparse
import csv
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
LAYOUTS = "name,field_columns,field_rows,field_spacing\n4x4,4,4,6\n2x8,2,8,6\n6x6,6,6,6\n"
COUNT_DEPTH, COUNT_ROWS = "120", 4


def set_record(lines: list[str], number: int, value: str) -> None:
    line = lines[number - 1]
    lines[number - 1] = value + line[len(line.split()[0]):]


def make_case(folder: Path, offices: int, earth: tuple[str, str] | None, far_field: str | None,
              depth: str | None = None) -> Path:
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
    return folder


def size(args, base: Path, out: Path, *extra: str) -> tuple[str, float]:
    command = [sys.executable, str(SWEEP), "size", str(base), str(out), "--years", str(YEARS),
               f"--limits={LIMITS}", "--engine", "local", "--jobs", args.jobs, "--gshe", args.gshe, *extra]
    t0 = time.monotonic()
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)}\n{done.stderr.strip().splitlines()[-1]}")
    return done.stdout, time.monotonic() - t0


def answer_of(text: str) -> dict[str, str]:
    """What a sizing's printed lines say of its answer."""
    limiting = re.search(r"limiting at the answer: exit_(min|max)_all (\S+) C in year (\d+)", text)
    rounds = re.search(r"(\d+) runs in (\d+) rounds?", text)
    return {"value": re.search(r"^answer: \S+ = (\S+)$", text, re.M).group(1),
            "limiting": f"{'lowest' if limiting.group(1) == 'min' else 'highest'} {limiting.group(2)} C "
                        f"(year {limiting.group(3)})",
            "search": f"{rounds.group(1)} runs, {rounds.group(2)} round{'s' if rounds.group(2) != '1' else ''}"}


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
    depths = ["--range", "50,400", "--resolution", args.resolution]
    rows = []  # field, offices, answer, drilled, limiting, search, wall time
    started = time.monotonic()
    try:
        for name, earth, far_field in (("isolated borehole, fixed far field at 40 m", None, None),
                                       ("isolated borehole, line-source far field", NEAR_EARTH, FIELD)):
            base = make_case(work / f"case-{len(rows)}", 1, earth, far_field)
            text, wall = size(args, base, work / f"sized-{len(rows)}", *depths)
            got = answer_of(text)
            rows.append((name, "1", f"{got['value']} m per borehole", f"{float(got['value']):.0f} m", got["limiting"],
                         got["search"], f"{wall:.0f} s"))
            print(f"{name}: {got['value']} m ({wall:.0f} s)", file=sys.stderr, flush=True)

        # the three layouts: one sizing of each row of a table of layouts
        (work / "layouts.csv").write_text(LAYOUTS)
        base = make_case(work / "building", OFFICES, NEAR_EARTH, FIELD)
        text, wall = size(args, base, work / "layouts", "--table", str(work / "layouts.csv"), *depths)
        with open(work / "layouts" / "sizes.csv", newline="") as f:
            sizes = list(csv.DictReader(f))
        for r in sizes:
            said = answer_of((work / "layouts" / r["name"] / "size_answer.txt").read_text())
            count = int(r["field_columns"]) * int(r["field_rows"])
            rows.append((f"{r['field_columns']} x {r['field_rows']} at {r['field_spacing']} m", str(OFFICES),
                         f"{r['z_length']} m per borehole", f"{count * int(r['z_length'])} m", said["limiting"],
                         said["search"], f"{wall:.0f} s for the table" if r is sizes[0] else ""))
        print(f"layouts: {', '.join(r['name'] + ' ' + r['z_length'] + ' m' for r in sizes)} ({wall:.0f} s)",
              file=sys.stderr, flush=True)

        # the count at a fixed depth: columns of four rows
        base = make_case(work / "count", OFFICES, NEAR_EARTH, f"{FIELD},field=1x{COUNT_ROWS},spacing=6", COUNT_DEPTH)
        text, wall = size(args, base, work / "sized-count", "--record", "field_columns", "--range", "1,16")
        got = answer_of(text)
        count = COUNT_ROWS * int(got["value"])
        rows.append((f"columns of {COUNT_ROWS} rows at 6 m, {COUNT_DEPTH} m deep", str(OFFICES),
                     f"{got['value']} columns: {got['value']} x {COUNT_ROWS} = {count} boreholes",
                     f"{count * int(COUNT_DEPTH)} m", got["limiting"], got["search"], f"{wall:.0f} s"))
        print(f"count: {got['value']} columns ({wall:.0f} s)", file=sys.stderr, flush=True)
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

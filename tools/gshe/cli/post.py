"""Pictures and a CSV from a gshe run folder.

  gshe_post.py plot RUN_DIR [--out DIR] [--times H,H,...] [--dpi N]
  gshe_post.py csv  RUN_DIR [--out FILE]      (FILE '-' writes to standard output)

RUN_DIR is the folder the program ran in: its four inputs and six result
files. `plot` writes PNG figures into RUN_DIR/plots (or --out); `csv` writes
RUN_DIR/series.csv (or --out).

A run with a prescribed loop (`gshe --loop inlet-temperature=FILE` or
`heat-rate=FILE`; its COP file holds 0 in every step) needs only
input_gshe.txt of the inputs, and entering_fluid_temp.txt besides the six
result files. It has no heat pump and no building: exit_temp_cop.png then
draws the entering and the exiting temperature, and below their difference,
entering - exiting; the CSV has the columns step, time_h,
entering_fluid_temp_C, exiting_fluid_temp_C, wall_heat_rate_W and the probes
(no load, mode or COP). The other figures are those of any run. The result files are read as streams and
checked as they are read; a file that is malformed or cut short stops the
tool with a message naming the file and line, and exit status 1. A folder
whose run did not end normally (positions.txt without its run-time record)
is refused the same way, unless --incomplete asks for what it holds.
"""

from __future__ import annotations

import argparse
import io
import math
import os
import sys
from pathlib import Path
from typing import NoReturn

from gshe.cli.args import positive
from gshe.safe_files import write_replacing
from gshe.shown import shown_text

PROG = "gshe_post"

try:
    from gshe import results
    from gshe.post import (figure_exit_and_cop, figure_field_maps, figure_probes, figure_wall_heat,
                           figure_yearly_range, map_dumps, write_csv)
except ImportError as missing:  # numpy
    sys.exit(f"gshe_post: {missing}: the tool needs numpy and matplotlib (Debian: python3-numpy, "
             f"python3-matplotlib; the system interpreter /usr/bin/python3 has them once installed)")


def fail(message: str) -> NoReturn:
    print(f"{PROG}: {shown_text(message)}", file=sys.stderr)
    sys.exit(1)


def note_counts(counts: results.Counts) -> None:
    if counts.too_wide:
        print(f"{PROG}: note: {counts.too_wide} values were too wide for their fields (written as asterisks); "
              "they are left out of the figures and empty in the CSV", file=sys.stderr)



def read_series(args) -> results.Series:
    if args.incomplete:
        try:
            results.check_complete(args.run_dir)
        except results.IncompleteRunError as e:
            print(f"{PROG}: note: {e}; reading the steps it holds", file=sys.stderr)
    return results.read_series(args.run_dir, incomplete=args.incomplete)


def command_csv(args) -> None:
    series = read_series(args)
    target = args.out if args.out is not None else os.path.join(args.run_dir, "series.csv")
    if target == "-":
        write_csv(series, sys.stdout)
    else:
        text = io.StringIO(newline="")
        write_csv(series, text)
        write_replacing(Path(target), text.getvalue().encode())
        print(f"{PROG}: wrote {target} ({len(series.step)} steps)", file=sys.stderr)
    note_counts(series.counts)


def parse_times(text: str) -> list[float]:
    try:
        times = [float(x) for x in text.split(",") if x.strip()]
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a comma-separated list of hours") from None
    if not times or any(not math.isfinite(x) or x < 0 for x in times):
        raise argparse.ArgumentTypeError(f"'{text}': give one or more times of zero hours or more")
    return times


def command_plot(args) -> None:
    try:
        import matplotlib
    except ImportError as missing:
        fail(f"{missing}: figures need matplotlib (Debian: python3-matplotlib)")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    series = read_series(args)
    out = Path(args.out) if args.out is not None else Path(args.run_dir) / "plots"
    out.mkdir(parents=True, exist_ok=True)
    schedule = results.read_dump_schedule(Path(args.run_dir) / results.CONTOUR_FILE, series.inputs,
                                          len(series.step), series.counts)
    notes: list[str] = []
    dumps = map_dumps(series, schedule, args.times, notes) if len(schedule.times) else []
    for note in notes:
        print(f"{PROG}: note: {note}", file=sys.stderr)
    written = []
    for name, draw in (("exit_temp_cop.png", lambda p: figure_exit_and_cop(plt, series, p, args.dpi)),
                       ("wall_heat_rate.png", lambda p: figure_wall_heat(plt, series, p, args.dpi)),
                       ("probes.png", lambda p: figure_probes(plt, series, p, args.dpi)),
                       ("field_maps.png", lambda p: figure_field_maps(plt, series, dumps, p, args.dpi)),
                       ("yearly_exit_range.png", lambda p: figure_yearly_range(plt, series, p, args.dpi, Path(args.run_dir)))):
        if draw(out / name) is not False:
            written.append(name)
    print(f"{PROG}: wrote {', '.join(written)} in {out}", file=sys.stderr)
    if "field_maps.png" not in written:
        print(f"{PROG}: note: {results.CONTOUR_FILE} holds no field dump: no field maps", file=sys.stderr)
    if "yearly_exit_range.png" not in written:
        print(f"{PROG}: note: one year or less: no yearly range figure", file=sys.stderr)
    note_counts(series.counts)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog=PROG, description="Figures and a CSV from a gshe run folder.")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("plot", help="PNG figures of the run")
    p.add_argument("run_dir", help="the folder the program ran in")
    p.add_argument("--out", help="folder for the figures (default RUN_DIR/plots)")
    p.add_argument("--times", type=parse_times, help="hours of the field maps, e.g. 0,2000,8760 "
                   "(default: start, coldest and warmest exiting fluid, last dump)")
    p.add_argument("--dpi", type=positive, default=110, help="resolution of the figures (default 110)")
    c = sub.add_parser("csv", help="the per-step series as one CSV")
    c.add_argument("run_dir", help="the folder the program ran in")
    c.add_argument("--out", help="CSV file to write, '-' for standard output (default RUN_DIR/series.csv)")
    for command in (p, c):
        command.add_argument("--incomplete", action="store_true",
                             help="read a run that did not end normally (failed or stopped) as far as it goes")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.run_dir):
        fail(f"{args.run_dir}: not a folder")
    try:
        (command_plot if args.command == "plot" else command_csv)(args)
    except results.ResultFileError as e:
        fail(str(e))
    except BrokenPipeError:  # the reader of standard output went away (csv --out - | head)
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except OSError as e:
        fail(f"{e.filename or ''}: {e.strerror}" if e.strerror else str(e))
    return 0

"""Pictures and a CSV from a gshe run folder.

  gshe_post.py plot RUN_DIR [--out DIR] [--times H,H,...] [--dpi N]
  gshe_post.py csv  RUN_DIR [--out FILE]      (FILE '-' writes to standard output)
  gshe_post.py monthly RUN_DIR [--out FILE]   (FILE '-' writes to standard output)
  gshe_post.py report DIR [--out FILE.html] [--dpi N]
  gshe_post.py trt DIR [--window H1,H2] [--out DIR] [--length M --radius M --undisturbed C --heat-capacity J]

RUN_DIR is the folder the program ran in: its four inputs and six result
files. `plot` writes PNG figures into RUN_DIR/plots (or --out); `csv` writes
RUN_DIR/series.csv (or --out); `monthly` writes RUN_DIR/monthly.csv (or
--out): per year and month the lowest, mean and highest entering and exiting
fluid temperatures, the heat extracted from and rejected to the ground (kWh),
the mean COP of heating and of cooling, and the unmet cooling. The entering
temperature of a heat-pump run is in wall_series.txt (gshe --wall-series);
without it those columns are empty. With wall_series.txt the CSV also has
the mean fluid, borehole-wall, grout and near-earth temperatures, and
`plot` draws them (wall_series.png) in place of the probes (probes.png).

`report` writes one self-contained HTML page (DIR/report.html, or --out):
for a run folder its inputs in a designer's words, the case check's
warnings, the summary by year, the monthly table and the figures; for a
sizing folder (gshe_sweep.py size) its answer, the figure of the search and
that page for the answer's run; for a study folder its results and figures.
The figures are embedded in the page, which loads nothing else.

`trt` analyses a thermal response test by the line source: the mean fluid
temperature against ln t over a window of hours (--window; by default from
the later of 10 h and 5 r_b^2 / alpha to the end), the ground conductivity of
the slope, the borehole resistance R_b of the intercept, the fit over other
windows, the method's bias (for a run, from a radial model of its borehole),
and the figure trt.png with the table trt_fit.csv (in --out, by default
DIR/plots). DIR is a program run that records its entering temperatures (a
`--loop heat-rate=FILE` run), the bundled sandbox test's folder, or a folder
with trt.csv (columns hours,heat_rate_W,entering_C,exiting_C), whose borehole
the options give (length, radius, undisturbed temperature, volumetric heat
capacity of the ground in J/(m3 K)); they also replace a run's values.

No command writes over a file it reads (the run's inputs and results, a
measured test's data): such an --out is refused, and nothing is written.

A run with a prescribed loop (`gshe --loop inlet-temperature=FILE` or
`heat-rate=FILE`; its COP file holds 0 in every step) needs only
input_gshe.txt of the inputs, and entering_fluid_temp.txt besides the six
result files. It has no heat pump and no building: exit_temp_cop.png then
draws the entering and the exiting temperature, and below their difference,
entering - exiting; the CSV has the columns step, time_h,
entering_fluid_temp_C, exiting_fluid_temp_C, wall_heat_rate_W and the probes
(no load, mode or COP). The other figures are those of any run. A run of a field's mean borehole (--far-field line-source with field= or
boreholes= in the run folder's run_options.txt) is read as the modelled
borehole's: monthly.csv adds the field's ground heat (field_extracted_kwh,
field_rejected_kwh: N times the borehole's), series.csv the load the borehole
carried (borehole_load_W) and the field's wall heat rate
(field_wall_heat_rate_W), and the report says whose each total is; the
building's loads are the loads file's. The result files are read as streams and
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

from gshe import names
from gshe.cli.args import positive
from gshe.safe_files import same_file, write_replacing
from gshe.shown import shown_text

PROG = "gshe_post"

try:
    from gshe import results
    from gshe.monthly import monthly_table, write_monthly_csv
    from gshe.post import (figure_exit_and_cop, figure_field_maps, figure_monthly, figure_probes,
                           figure_wall_heat, figure_wall_series, figure_yearly_range, map_dumps, write_csv)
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


def keep_inputs(targets, read) -> None:
    """Refuses to write any of `targets` over a file the command reads (one of the run's inputs or results)."""
    clash = same_file(targets, read)
    if clash is not None:
        target, source = clash
        what = "" if target.name == source.name else f" (it is {source})"
        refuse(f"{target}: the output would replace a file this command reads{what}; name another file "
               f"(nothing written)")


def write_table(args, default_name: str, write, what: str) -> None:
    """A CSV to --out ('-': standard output) or RUN_DIR/default_name."""
    target = args.out if args.out is not None else os.path.join(args.run_dir, default_name)
    if target != "-":
        keep_inputs([Path(target)], results.run_files(Path(args.run_dir)))
    if target == "-":
        write(sys.stdout)
    else:
        text = io.StringIO(newline="")
        write(text)
        write_replacing(Path(target), text.getvalue().encode())
        print(f"{PROG}: wrote {target} ({what})", file=sys.stderr)


def command_csv(args) -> None:
    series = read_series(args)
    write_table(args, "series.csv", lambda out: write_csv(series, out), names.count(len(series.step), "step"))
    note_counts(series.counts)


def command_monthly(args) -> None:
    series = read_series(args)
    rows = monthly_table(series)
    write_table(args, "monthly.csv", lambda out: write_monthly_csv(rows, out), names.count(len(rows), "month"))
    if series.entering is None:
        print(f"{PROG}: note: no entering fluid temperature in this run (run gshe with --wall-series): "
              "its columns are empty", file=sys.stderr)
    note_counts(series.counts)


def parse_window(text: str) -> tuple[float, float]:
    try:
        a, b = (float(x) for x in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not two hours H1,H2") from None
    if not (math.isfinite(a) and math.isfinite(b) and 0 < a < b):
        raise argparse.ArgumentTypeError(f"'{text}': give 0 < H1 < H2 hours")
    return a, b


def command_trt(args) -> None:
    from dataclasses import replace

    from gshe import trt

    folder = Path(args.run_dir)
    out = Path(args.out) if args.out is not None else folder / "plots"
    read = results.run_files(folder) + [folder / trt.MEASURED_FILE, folder / trt.SANDBOX_FILE_NAME]
    keep_inputs([out / trt.FIGURE_FILE, out / trt.FIT_FILE], read)
    try:
        data, borehole = trt.read_test(folder)
        given = {k: getattr(args, k) for k in ("length", "radius", "undisturbed", "heat_capacity")
                 if getattr(args, k) is not None}
        if borehole is None:
            missing = [k for k in ("length", "radius", "undisturbed", "heat_capacity") if k not in given]
            if missing:
                refuse(f"{args.run_dir}: a measured test needs its borehole: give "
                       + ", ".join("--" + k.replace("_", "-") for k in missing))
            borehole = trt.Borehole(**given)
        else:
            # a borehole given otherwise than the run's is no longer the radial model's
            borehole = replace(borehole, **given, cross_section=None if given else borehole.cross_section)
        a = trt.analyse(data, borehole, args.window)
    except trt.TrtError as e:
        refuse(str(e))
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    out.mkdir(parents=True, exist_ok=True)
    trt.figure_trt(plt, a, out / trt.FIGURE_FILE, args.dpi)
    text = io.StringIO(newline="")
    import csv
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(trt.FIT_HEADER)
    for row in trt.fit_rows(a):
        writer.writerow([results.csv_cell(v) for v in row])
    write_replacing(out / trt.FIT_FILE, text.getvalue().encode())
    for line in trt.summary_lines(a):
        print(line)
    print(f"{PROG}: wrote {trt.FIGURE_FILE} and {trt.FIT_FILE} (each window's fit) in {out}", file=sys.stderr)


def command_report(args) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    from gshe.report import files_read, report

    target = Path(args.out) if args.out is not None else Path(args.run_dir) / "report.html"
    keep_inputs([target], files_read(Path(args.run_dir)))
    page = report(plt, Path(args.run_dir), args.dpi)
    write_replacing(target, page.html.encode("utf-8"))
    print(f"{PROG}: wrote {target} ({len(page.html) // 1024} kB)", file=sys.stderr)
    for problem in page.problems:  # the page says so too
        print(f"{PROG}: {shown_text(problem)}", file=sys.stderr)
    if page.problems:
        sys.exit(1)


def refuse(message: str) -> NoReturn:
    print(f"{PROG}: {message}", file=sys.stderr)
    sys.exit(2)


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

    out = Path(args.out) if args.out is not None else Path(args.run_dir) / "plots"
    keep_inputs([out / name for name in FIGURES], results.run_files(Path(args.run_dir)))
    series = read_series(args)
    out.mkdir(parents=True, exist_ok=True)
    schedule = results.read_dump_schedule(Path(args.run_dir) / results.CONTOUR_FILE, series.inputs,
                                          len(series.step), series.counts)
    notes: list[str] = []
    dumps = map_dumps(series, schedule, args.times, notes) if len(schedule.times) else []
    for note in notes:
        print(f"{PROG}: note: {note}", file=sys.stderr)
    written = []
    # the wall series takes the place of the probes, whose earth points lie far out; a run without it keeps them
    in_ground = (("wall_series.png", lambda p: figure_wall_series(plt, series, p, args.dpi)) if series.wall is not None
                 else ("probes.png", lambda p: figure_probes(plt, series, p, args.dpi)))
    run_dir = Path(args.run_dir)
    for name, draw in (("exit_temp_cop.png", lambda p: figure_exit_and_cop(plt, series, p, args.dpi, run_dir)),
                       ("wall_heat_rate.png", lambda p: figure_wall_heat(plt, series, p, args.dpi)),
                       in_ground,
                       ("monthly.png", lambda p: figure_monthly(plt, series, p, args.dpi)),
                       ("field_maps.png", lambda p: figure_field_maps(plt, series, dumps, p, args.dpi)),
                       ("yearly_exit_range.png", lambda p: figure_yearly_range(plt, series, p, args.dpi, run_dir))):
        if draw(out / name) is not False:
            written.append(name)
    print(f"{PROG}: wrote {', '.join(written)} in {out}", file=sys.stderr)
    if "field_maps.png" not in written:
        print(f"{PROG}: note: {results.CONTOUR_FILE} holds no field dump: no field maps", file=sys.stderr)
    if series.wall is None:
        print(f"{PROG}: note: no {results.WALL_FILE}: probes.png shows the probe file's points in its place; run gshe "
              "with --wall-series for the grout, borehole-wall and near-earth temperatures (wall_series.png)",
              file=sys.stderr)
    if "yearly_exit_range.png" not in written:
        print(f"{PROG}: note: one year or less: no yearly range figure", file=sys.stderr)
    note_counts(series.counts)


FIGURES = ("exit_temp_cop.png", "wall_heat_rate.png", "wall_series.png", "probes.png", "monthly.png",
           "field_maps.png", "yearly_exit_range.png")  # what plot may write
DPI_RANGE = (20, 600)


def dpi(text: str) -> int:
    """An argparse type: a figure's resolution in dots per inch, within DPI_RANGE."""
    value = positive(text)
    if not DPI_RANGE[0] <= value <= DPI_RANGE[1]:
        raise argparse.ArgumentTypeError(f"'{text}': give {DPI_RANGE[0]} to {DPI_RANGE[1]} dots per inch (a "
                                         f"figure of 10 inches at {value} is {10 * value} pixels wide)")
    return value


class Parser(argparse.ArgumentParser):
    """A command line the tool refuses stops with one line, as every other stop does."""

    def error(self, message: str) -> NoReturn:
        refuse(f"{message} ({self.prog} --help gives the usage)")


def main(argv=None) -> int:
    parser = Parser(prog=PROG, description="Figures and a CSV from a gshe run folder.")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("plot", help="PNG figures of the run")
    p.add_argument("run_dir", help="the folder the program ran in")
    p.add_argument("--out", help="folder for the figures (default RUN_DIR/plots)")
    p.add_argument("--times", type=parse_times, help="hours of the field maps, e.g. 0,2000,8760 "
                   "(default: start, coldest and warmest exiting fluid, last dump)")
    p.add_argument("--dpi", type=dpi, default=110, help="resolution of the figures, 20-600 (default 110)")
    c = sub.add_parser("csv", help="the per-step series as one CSV")
    c.add_argument("run_dir", help="the folder the program ran in")
    c.add_argument("--out", help="CSV file to write, '-' for standard output (default RUN_DIR/series.csv)")
    m = sub.add_parser("monthly", help="the monthly table of the run as CSV")
    m.add_argument("run_dir", help="the folder the program ran in")
    m.add_argument("--out", help="CSV file to write, '-' for standard output (default RUN_DIR/monthly.csv)")
    t = sub.add_parser("trt", help="the line-source analysis of a thermal response test")
    t.add_argument("run_dir", help="a run with a prescribed heat rate, the sandbox folder, or a folder with trt.csv")
    t.add_argument("--window", type=parse_window, help="the hours H1,H2 of the fit (default: see above)")
    t.add_argument("--out", help="folder for trt.png and trt_fit.csv (default DIR/plots)")
    t.add_argument("--dpi", type=dpi, default=110, help="resolution of the figure, 20-600 (default 110)")
    for name, unit in (("length", "m"), ("radius", "m"), ("undisturbed", "C"), ("heat-capacity", "J/(m3 K)")):
        t.add_argument(f"--{name}", type=float, help=f"the borehole's {name.replace('-', ' ')}, {unit}")
    r = sub.add_parser("report", help="one HTML page of a run, a sizing or a study folder")
    r.add_argument("run_dir", help="a run, sizing or study folder")
    r.add_argument("--out", help="the page to write (default DIR/report.html)")
    r.add_argument("--dpi", type=dpi, default=100, help="resolution of the figures, 20-600 (default 100)")
    for command in (p, c, m):
        command.add_argument("--incomplete", action="store_true",
                             help="read a run that did not end normally (failed or stopped) as far as it goes")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.run_dir):
        fail(f"{args.run_dir}: not a folder")
    try:
        {"plot": command_plot, "csv": command_csv, "monthly": command_monthly, "trt": command_trt,
         "report": command_report}[args.command](args)
    except results.ResultFileError as e:
        fail(str(e))
    except BrokenPipeError:  # the reader of standard output went away (csv --out - | head)
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except OSError as e:
        fail(f"{e.filename or ''}: {e.strerror}" if e.strerror else str(e))
    return 0

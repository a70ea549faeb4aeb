"""Parameter studies: many gshe runs of one case, one working folder per run.

  gshe_sweep.py plan   BASE_CASE TABLE.csv OUT_DIR
  gshe_sweep.py run    OUT_DIR [--engine local|parallel|slurm] [--force] [--dumps SCHEDULE] [--batch-size N] ...
  gshe_sweep.py gather OUT_DIR [--x NAME] [--y NAME] [--limits LO,HI]
  gshe_sweep.py size   BASE_CASE OUT_DIR --years N --limits LO,HI [--record NAME] [--range A,B] ...
                       [--table TABLE | --grid NAME=V1,V2,...]

`plan` reads a CSV table whose header names records of input_gshe.txt by
their names in `gshe --list-records` (dt, nt, ..., chp(1) ... chp(60),
air_flow, y_plus, y_cv; chp1 ... chp60 are still accepted), `load_scale` (a
factor on every hourly building load), the field's layout (field_columns,
field_rows: whole numbers; field_spacing, buried_depth: m), which each
folder's run_options.txt takes as its --far-field line-source,..., and
optionally `name` (the run's folder name), and writes one folder per row: the
base case's four inputs (and its run_options.txt, with a prescribed loop's
file) with the named records replaced; --replace plans into a folder that
holds an earlier plan. A value
must read as a number of its record's kind (ASCII digits); beyond that it is
written as given: the program itself judges it, and a value it refuses becomes
that run's failure, with its message.

`run` runs every folder that has no successful result yet (a success whose
files are cut, or are not those of its inputs, is none), on this machine's
cores, through GNU parallel (also over ssh hosts) or as one Slurm job array.
Each run leaves gshe_stdout.txt, gshe_stderr.txt and run_status.json (exit
status, wall time, host) in its folder; the status file is written last, by
rename, so it never claims a success the folder does not hold. Each run takes
its folder's run_options.txt, with the study's --dumps (and --precision, when
given) in place of its own. The runs write
no field dumps unless --dumps asks for them. Folders of one grid run together,
up to eight in one program run (its --batch), spread over the engine's slots
first; each member's files and status are those of its run alone.

`gather` writes OUT_DIR/results.csv (the table's inputs and each run's key
results, with --limits whether each kept the exiting fluid within them) and a
figure of one result against one input.

`size` finds the smallest (or largest) value of one record (or of the
field's columns, rows or spacing) for which the exiting fluid stays within
the limits in every year: a k-section that runs as
many values a round as the engine has slots, in OUT_DIR, which is then a
sweep like any other. With --table or --grid it sizes once for every row (a
table of layouts, say), each in OUT_DIR/<name>, the answers in
OUT_DIR/sizes.csv.
"""

from __future__ import annotations

import argparse
import contextlib
import os
import re
import shutil
import sys
from dataclasses import dataclass
from decimal import Decimal
from pathlib import Path
from typing import NoReturn

from gshe import results
from gshe.shown import shown_text
from gshe.cli.args import positive
from gshe.study import report
from gshe.study.batches import BATCH_LANES
from gshe.study.engines import (DEFAULT_GSHE, DEFAULT_MAX_RUNNING, ENGINES, batch_slots, dispatch, engine_slots,
                                find_gshe)
from gshe.study.errors import PROG, PlanError, StudyError, fail
from gshe.study.folder import ANSWER_FILE, PLAN_FILE, RESULTS_FILE, cores, lock_sweep, write_atomic
from gshe.study.gather import (LIMIT_COLUMNS, RESULT_UNITS, YEARLY, draw_figure, gather_rows, number, parse_limits,
                               read_results, result_unit, write_results, write_table)
from gshe.cli.case import print_warnings
from gshe.study.plan import (BaseCase, build_folders, clear_plan, made_by_plan, plan_csv_text, planned_warnings,
                             read_plan, remove_folders)
from gshe.case.model import CaseError
from gshe.study.layout import COUNTS, base_value, cell_refusal, layout_text
from gshe.study.sizing import (LARGEST_BY_DEFAULT, NOT_SIZED, SIZE_FIGURE, SIZED_LAYOUT, Sizing, check_ends,
                               decimal_text,
                               default_range, default_resolution, draw_size_figure, parse_range, positive_decimal,
                               runs_per_round, search, size_grid, years_text)
from gshe.study.table import (COLUMN_UNITS, LOAD_SCALE, NAME, RECORD_COLUMNS, SAFE_NAME, Table, grid_table,
                              read_table)
from gshe.study.tasks import (BATCH_SEPARATOR, Program, STUDY_DUMPS, describe, read_status, run_batch_task, stale,
                              succeeded)


def warn_planned(out: Path, names: list[str]) -> None:
    """The case check's warnings for each planned folder."""
    for name, warnings in planned_warnings(out, names):
        print_warnings(warnings, f"{PROG}: {name}: ")


def command_plan(args) -> int:
    usage = "give BASE_CASE TABLE OUT_DIR, or BASE_CASE OUT_DIR --grid NAME=V1,V2,... ..."
    try:
        grid = grid_table(args.grid) if args.grid is not None else None
        if grid is not None and args.out_dir is not None:
            raise PlanError(f"plan: a table or --grid, not both: {usage}")
        folder = args.out_dir if grid is None else args.table
        if folder is None:
            raise PlanError(f"plan: {usage}")
        out = Path(folder)
        used = out.exists() and (not out.is_dir() or any(out.iterdir()))
        if used and not (args.replace and out.is_dir()):
            raise PlanError(f"{out}: exists and is not an empty folder (plan into a new or empty folder, or "
                            f"--replace a sweep folder that plan made)")
        table = read_table(Path(args.table)) if grid is None else grid
        base = BaseCase(Path(args.base_case), table)
        if used:
            made_by_plan(out)  # a folder plan did not make is refused before its lock is taken there
    except PlanError as e:
        fail(str(e))
    with contextlib.ExitStack() as held:
        if used:  # --replace: the earlier plan goes first, under the sweep's lock (no run works on it)
            held.enter_context(lock_sweep(out))
            try:
                removed = clear_plan(out)
            except PlanError as e:
                fail(str(e))
            print(f"{PROG}: removed the earlier plan's {removed} run folders and its results from {out}",
                  file=sys.stderr)
        # plan.csv comes last, so a plan that was cut short has none and `run` refuses it; a plan that
        # fails takes its folders away again, and a retry finds the folder as it was.
        made_out = not out.exists()
        build_folders(out, base, table.columns, table.names, table.rows)
        try:
            write_atomic(out / PLAN_FILE, plan_csv_text(table).encode("utf-8"))
        except BaseException:
            remove_folders(out, table.names, made_out)
            raise
    varied = ", ".join(table.columns) if table.columns else "none"
    print(f"{PROG}: planned {len(table.names)} runs in {out} (varied: {varied})", file=sys.stderr)
    warn_planned(out, table.names)
    return 0


def command_task(args) -> int:
    out = Path(args.out_dir).absolute()
    batch = args.folder
    if args.list is not None:
        index = os.environ.get("SLURM_ARRAY_TASK_ID")
        if index is None or not (index.isascii() and index.isdigit()):
            fail("task --list needs SLURM_ARRAY_TASK_ID (it is run by a Slurm job array)")
        batches = Path(args.list).read_text(encoding="utf-8").split()
        if int(index) >= len(batches):
            fail(f"{args.list}: no folder for array index {index} ({len(batches)} listed)")
        batch = batches[int(index)]
    if batch is None:
        fail("task needs a FOLDER (or FOLDER,FOLDER,... for a batch, or --list)")
    names = batch.split(BATCH_SEPARATOR)
    if len(names) > BATCH_LANES:
        fail(f"{batch}: more than {BATCH_LANES} folders for one batch")
    for name in names:
        if not SAFE_NAME.match(name) or not (out / name).is_dir():
            fail(f"{out / name}: not a run folder of the sweep")
    failed = 0
    for name, status in run_batch_task(out, names, Program(args.gshe, args.dumps, args.precision), args.engine):
        if isinstance(status, OSError):
            print(f"{PROG}: {name}: {status.strerror}", file=sys.stderr, flush=True)
            failed += 1
        else:
            print(describe(status), flush=True)
            failed += status["status"] != "ok"
    return 0 if failed == 0 else 1


def command_run(args) -> int:
    out = Path(args.out_dir).absolute()
    _, rows = read_plan(out)
    names = [r[0] for r in rows]
    lost = [n for n in names if not (out / n).is_dir()]
    if lost:
        fail(f"{out}: planned run folders missing: {', '.join(lost[:5])}{' ...' if len(lost) > 5 else ''}")
    program = Program(find_gshe(args.gshe), args.dumps, args.precision)
    with lock_sweep(out):
        statuses = {n: read_status(out / n) for n in names}
        changed = [n for n in names if succeeded(statuses[n]) and stale(out / n, statuses[n], program)]
        # A success whose files gather cannot take whole (cut, or not those of the inputs) is not done either.
        trusted = [n for n in names if succeeded(statuses[n]) and n not in changed] if not args.force else []
        unread = {n: r["error"] for n, r in read_results(out, trusted, cores()).items() if "error" in r}
        pending = [n for n in names if args.force or not succeeded(statuses[n]) or n in changed or n in unread]
        if changed and not args.force:
            print(f"{PROG}: {len(changed)} runs whose inputs or options changed since they ran, such as "
                  f"{changed[0]}: {stale(out / changed[0], statuses[changed[0]], program)}", file=sys.stderr)
        if unread:
            first = next(iter(unread))
            print(f"{PROG}: {len(unread)} runs whose results cannot be read whole, such as {first}: "
                  f"{unread[first]}: `run` runs them again", file=sys.stderr)
        if not pending:
            print(f"all {len(names)} runs have succeeded already: nothing to run (--force runs them again)")
            return 0
        print(f"{PROG}: {len(pending)} of {len(names)} runs to do, engine {args.engine}, dumps {args.dumps}"
              + (f", precision {args.precision}" if args.precision else ""),
              file=sys.stderr, flush=True)
        dispatch(out, pending, program, args, batch_slots(args))
        return summarize_run(out, names, pending, args.engine)


def summarize_run(out: Path, names: list[str], pending: list[str], engine: str) -> int:
    statuses = {n: read_status(out / n) for n in names}
    ok = [n for n in pending if succeeded(statuses[n])]
    failed = [n for n in pending if statuses[n] is not None and not succeeded(statuses[n])]
    silent = [n for n in pending if statuses[n] is None]
    print(f"ran {len(pending)} of {len(names)} runs: {len(ok)} succeeded, {len(failed) + len(silent)} failed")
    for n in failed:
        print(f"  {n}: {statuses[n].get('error') or 'failed'}")
    for n in silent:
        where = " (see its slurm-*.out in the sweep folder)" if engine == "slurm" else ""
        print(f"  {n}: no status written: the task did not run, was stopped, or its folder would not take the "
              f"run's files{where}")
    missing = [n for n in names if not succeeded(statuses[n])]
    if missing:
        print(f"{len(missing)} of {len(names)} runs lack a successful result; `run` again runs just those")
        return 1
    return 0


def command_gather(args) -> int:
    out = Path(args.out_dir)
    header, rows = read_plan(out)
    varied = [c for c in header if c != NAME]
    x = args.x or (varied[0] if varied else NAME)
    if x not in header:
        fail(f"--x {x}: not a column of the plan (columns: {', '.join(header)})")
    y = args.y
    if result_unit(y) is None or (y in LIMIT_COLUMNS and args.limits is None) or y == "pass":
        named = [c for c in RESULT_UNITS if c not in LIMIT_COLUMNS and c != YEARLY]
        fail(f"--y {y}: not a result column ({', '.join(named[:2])}, exit_min_yN, exit_max_yN, "
             f"{', '.join(named[2:])}; with --limits also margin_low_K, margin_high_K)")
    columns, table = gather_rows(out, header, rows, args.jobs or cores(), args.limits)
    write_results(out, columns, table)
    counts = {}
    for r in table:
        counts[r[len(header)]] = counts.get(r[len(header)], 0) + 1
    summary = ", ".join(f"{n} {s}" for s, n in sorted(counts.items()))
    print(f"{PROG}: wrote {out / RESULTS_FILE} ({len(table)} runs: {summary})", file=sys.stderr)
    if args.limits is not None:
        passed = sum(r[columns.index("pass")] == "yes" for r in table)
        print(f"{PROG}: {passed} of {len(table)} runs keep the exiting fluid within {args.limits[0]:g} ... "
              f"{args.limits[1]:g} C in every year", file=sys.stderr)
    if y not in columns:
        fail(f"--y {y}: no run lasted that many years")
    figure = out / f"results_{y}_vs_{x}.png"
    drawn = draw_figure(figure, header, table, columns, x, y, args.limits)
    print(f"{PROG}: wrote {figure} ({drawn} points)", file=sys.stderr)
    return 0


def print_design_warnings(base_dir: Path, limits) -> None:
    """The base case's borehole design against the sizing's limits (a lower limit near the fluid's
    freezing point); a case without borehole.txt has none."""
    from gshe.case.design import design_warnings
    from gshe.case.model import CaseError, read_values
    try:
        warnings = design_warnings(base_dir, read_values(base_dir), limits)
    except CaseError:
        return  # the sizing's own reading of the case says what is wrong with it
    print_warnings([w for w in warnings if w.startswith("freezing")], f"{PROG}: {base_dir}: ")


SIZES_FILE = "sizes.csv"  # size --grid: the answer of each combination
CASES_FOLDER = "cases"  # size --grid: the base case of each combination's sizing


def command_size(args) -> int:
    out = Path(args.out_dir)
    record = args.record
    if record not in RECORD_COLUMNS and record not in (LOAD_SCALE, *SIZED_LAYOUT):
        fail(f"--record {record}: not a record of {results.PARAMETER_FILE} (by its name in `gshe --list-records`), "
             f"{LOAD_SCALE} or a column of the field's layout ({', '.join(SIZED_LAYOUT)})")
    if RECORD_COLUMNS.get(record) in {results.RECORD_NUMBER[n] for n in NOT_SIZED}:
        fail(f"--record {record}: cannot be sized (--years sets nt, and dt sets what a year of steps is)")
    if out.exists() and (not out.is_dir() or any(out.iterdir())):
        fail(f"{out}: exists and is not an empty folder (size into a new or empty folder)")
    if args.grid is not None and args.table is not None:
        fail("size: --table or --grid, not both")
    if args.grid is None and args.table is None:
        size_case(args, prepare_sizing(args, Path(args.base_case), out))
        return 0
    return size_grid_of_cases(args, out)


def size_grid_of_cases(args, out: Path) -> int:
    """size --table or --grid: one sizing of the record for every row of the table or combination of the
    grid's values (a layout, say), each from the base case with the row's cells in OUT_DIR/cases/<name>,
    its runs in OUT_DIR/<name>; OUT_DIR/sizes.csv gathers the answers. Every row is checked before any run."""
    record = args.record
    try:
        table = grid_table(args.grid) if args.grid is not None else read_table(Path(args.table))
        if record in table.columns or (record in RECORD_COLUMNS and any(
                RECORD_COLUMNS.get(c) == RECORD_COLUMNS[record] for c in table.columns)):
            raise PlanError(f"--grid: {record} is the record sized; it cannot be a column of the grid too")
        base = BaseCase(Path(args.base_case), table)
    except PlanError as e:
        fail(str(e))
    made_out = not out.exists()
    cases = out / CASES_FOLDER
    build_folders(cases, base, table.columns, table.names, table.rows)
    try:
        prepared = [prepare_sizing(args, cases / name, out / name) for name in table.names]
    except StudyError:
        shutil.rmtree(cases, ignore_errors=True)
        remove_folders(out, [], made_out)
        raise
    header = [NAME, *table.columns, record, "fails_at", "limiting", "limiting_C", "limiting_year", "margin_K",
              "field", "runs", "rounds"]
    rows = []
    for name, cells, plan in zip(table.names, table.rows, prepared):
        print(f"{PROG}: {name}: sizing {record}", file=sys.stderr, flush=True)
        got = size_case(args, plan)
        rows.append([name, *cells, got.answer.text, got.neighbour.text, *got.limiting(), got.field,
                     str(got.runs), str(got.rounds)])
        write_sizes(out, header, rows)  # the answers so far: a grid cut short keeps them
    print(f"{PROG}: {len(rows)} sizings of {record}: {out / SIZES_FILE}", file=sys.stderr)
    width = [max(len(r[k]) for r in [header] + rows) for k in range(header.index("margin_K"))]
    for r in [header] + rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, width)).rstrip())
    return 0


def write_sizes(out: Path, header: list[str], rows: list[list[str]]) -> None:
    write_table(out / SIZES_FILE, header, rows)


@dataclass
class PreparedSizing:
    """A sizing checked before any run: its case, folder, grid of values and steps."""

    base_dir: Path
    out: Path
    base: BaseCase
    grid: object  # SizeGrid
    low: Decimal
    high: Decimal
    step: Decimal
    nt: int


@dataclass
class SizedAnswer:
    answer: object  # the Candidate that passes
    neighbour: object  # the failing Candidate next to it on the grid
    field: str  # the field the answer models, in a few words
    runs: int
    rounds: int
    limits: tuple[float, float]

    def limiting(self) -> list[str]:
        """limiting, limiting_C, limiting_year, margin_K of sizes.csv: the worst temperature at the answer."""
        side, res = self.answer.limiting_side, self.answer.res
        return [f"exit_{side}_all", f"{res[f'exit_{side}_all']:.3f}", str(res[f"exit_{side}_all_year"]),
                f"{self.answer.margin:.3f}"]


def prepare_sizing(args, base_dir: Path, out: Path) -> PreparedSizing:
    """Reads the base case and checks the sizing at both ends of its range, before any run."""
    record = args.record
    integer = record in COUNTS or (record in RECORD_COLUMNS
                                   and results.RECORDS[RECORD_COLUMNS[record] - 1]["kind"] == "integer")
    at = "" if args.grid is None and args.table is None else f"{base_dir.name}: "
    try:
        far = BaseCase(base_dir, Table(["nt"], [], [])).far_field if record in SIZED_LAYOUT else None
        if far is not None and far.line_source and far.file is not None:
            fail(f"{at}{record}: the base case's field is a file of boreholes ({far.text()}); the count and "
                 f"spacing of a file's field cannot be sized (size z_length, or give the base a field=CxR)")
        base = BaseCase(base_dir, Table([record, "nt"], [], []))
        inputs = results.read_run_inputs(base_dir)
    except PlanError as e:
        fail(f"{at}{e}")
    except results.ResultFileError as e:
        fail(f"{at}the base case: {e}")
    print_design_warnings(base_dir, args.limits)
    if args.range is not None:
        low, high = args.range
        step = args.resolution if args.resolution is not None else default_resolution(low, high, integer)
    else:
        item = "1" if record == LOAD_SCALE else base_value(base.far_field, record) if record in SIZED_LAYOUT \
            else base.records[record].item
        value = number(item) if item is not None else None
        if value is None or value <= 0:
            fail(f"{at}--range: the base case's {record} is {item or 'not given'}; give the range A,B to search")
        low, high, step = default_range(Decimal(item), args.resolution, integer)
        if record in COUNTS:
            low = max(low, Decimal(1))  # a field has one borehole at least
    if integer and any(v != v.to_integral_value() for v in (low, high, step)):
        fail(f"{record} is a whole number: give a whole --range and --resolution")
    if record in COUNTS:
        refused = next(filter(None, (cell_refusal(record, decimal_text(v)) for v in (low, high))), None)
        if refused:
            fail(f"{at}--range: {refused}")
    grid = size_grid(low, high, step)
    nt = args.years * inputs.steps_per_year
    try:
        check_ends(base_dir, base, record, [grid[0], grid[-1]], nt, args.years)
    except CaseError as e:
        fail(f"{at}the base case: {e}")
    except StudyError as e:
        fail(f"{at}{e}")
    return PreparedSizing(base_dir, out, base, grid, low, high, step, nt)


def size_case(args, p: PreparedSizing) -> SizedAnswer:
    """Runs a prepared sizing and prints (and keeps in OUT_DIR) its answer."""
    record, out, base, grid, nt = args.record, p.out, p.base, p.grid, p.nt
    largest = (args.want or ("largest" if record in LARGEST_BY_DEFAULT else "smallest")) == "largest"
    slots = engine_slots(args)
    def per_round(points: int) -> int:
        return runs_per_round(points, slots, args.batch_size)
    s = Sizing(args, out, base, record, nt, grid)
    way = "largest" if largest else "smallest"
    lo, hi = args.limits
    print(f"{PROG}: the {way} {record} in {decimal_text(p.low)} ... {decimal_text(p.high)} (to "
          f"{decimal_text(p.step)}) that keeps the exiting fluid within {lo:g} ... {hi:g} C for "
          f"{years_text(args.years)} ({nt} steps); up to {per_round(len(grid))} runs a round, engine {args.engine}",
          file=sys.stderr, flush=True)
    out.mkdir(parents=True, exist_ok=True)
    header = [NAME] + s.columns

    def table_so_far():
        columns, table = gather_rows(out, header, s.plan_rows(), slots, args.limits, s.known)
        write_results(out, columns, table)
        return columns, table

    with lock_sweep(out):
        try:
            answer, neighbour, rounds = search(s, largest, per_round)
        except StudyError:
            if s.evaluated:  # a refusal names results.csv: the runs evaluated so far are in it
                table_so_far()
            raise

    table_so_far()
    warn_planned(out, [answer.name])  # the case check of the answer (a load per metre beyond the guides', say)
    figure = out / SIZE_FIGURE.format(s.slug)
    field = base.row_far_field(s.columns, [answer.text, str(nt)])
    draw_size_figure(figure, s, answer, layout_text(field, short=True))
    lines: list[str] = []
    unit = COLUMN_UNITS.get(record, "")
    shown = f"{answer.text} {unit}".strip()
    lines.append(f"{record} = {shown}: the {way} value (to {decimal_text(p.step)}) in {decimal_text(p.low)} ... "
                 f"{decimal_text(p.high)} for which the exiting fluid stays within {lo:g} ... {hi:g} C in every year "
                 f"of {years_text(args.years)}; {record} = {neighbour.text} fails: {neighbour.limiting(args.limits)}")
    lines.append(f"  the field at the answer: {layout_text(field)}" + ("; z_length is the depth of each borehole"
                                                                        if record == "z_length" else ""))
    lines.append(f"  limiting at the answer: {answer.limiting(args.limits)}")
    unmet = answer.res["unmet_cooling_steps"]
    lines.append(f"  unmet cooling at the answer: {unmet} steps, {answer.res['unmet_cooling_kWh']:.3f} kWh of "
                 f"building load" + (" (entering fluid above 43.33 C: the heat pump rejects no heat in them, so the "
                                     "ground sees less heat than the building asked for)" if unmet else ""))
    lines.append(f"  {len(s.evaluated)} runs in {rounds} round{'' if rounds == 1 else 's'}: {out / RESULTS_FILE}, "
                 f"{figure}")
    lines.append(f"answer: {record} = {answer.text}")
    for line in lines:
        print(line)
    # the same lines in the folder, and the answer's run folder, for the report of the sizing
    lines.append(f"answer folder: {answer.name}")
    write_atomic(out / ANSWER_FILE, "".join(line + "\n" for line in lines).encode())
    return SizedAnswer(answer, neighbour, layout_text(field, short=True), len(s.evaluated), rounds, args.limits)


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.print_usage(sys.stderr)
        fail(message)


PAIR_OPTIONS = ("--limits", "--range")  # their values may start with a minus sign: --limits -5,35


def joined_pairs(argv: list[str]) -> list[str]:
    """The arguments with `--limits -5,35` joined into `--limits=-5,35`, which
    argparse would otherwise take for an option."""
    out = []
    k = 0
    while k < len(argv):
        if argv[k] in PAIR_OPTIONS and k + 1 < len(argv) and re.match(r"-[\d.]", argv[k + 1], re.ASCII):
            out.append(f"{argv[k]}={argv[k + 1]}")
            k += 2
        else:
            out.append(argv[k])
            k += 1
    return out


def batch_size(text: str) -> int:
    value = positive(text)
    if value > BATCH_LANES:
        raise argparse.ArgumentTypeError(f"at most {BATCH_LANES}: the program runs that many folders at once")
    return value


def program_arguments(parser: argparse.ArgumentParser) -> None:
    """The program options a study gives every run (run, size), in place of a folder's own."""
    parser.add_argument("--dumps", default=STUDY_DUMPS, metavar="SCHEDULE",
                        help=f"the program's --dumps for every run, in place of a folder's own: all, none, every=N, "
                             f"hours=H1,H2,... (default {STUDY_DUMPS})")
    parser.add_argument("--precision", metavar="KIND",
                        help="the program's --precision for every run, in place of a folder's own: single (its "
                             "default) or double, for fine fluid grids (default: the folder's run_options.txt, else "
                             "single; a KIND it refuses is each run's failure)")


def engine_arguments(parser: argparse.ArgumentParser) -> None:
    """The options of the engines that run the folders (run, size)."""
    parser.add_argument("--engine", choices=sorted(ENGINES), default="local",
                        help="local: this machine's cores; parallel: GNU parallel (--hosts for ssh hosts); "
                             "slurm: one job array (default local)")
    parser.add_argument("--gshe", help=f"the gshe program (default: env GSHE, else {DEFAULT_GSHE})")
    parser.add_argument("--jobs", type=positive, help="program runs (batches) at once, local and parallel "
                                                      "(default: all cores of each machine)")
    parser.add_argument("--batch-size", type=batch_size, default=BATCH_LANES, metavar="N",
                        help=f"at most N folders of one grid in one run of the program (its --batch), 1 to "
                             f"{BATCH_LANES}; 1 runs each folder alone (default {BATCH_LANES}: local and "
                             f"parallel spread the folders over all their slots first)")
    parser.add_argument("--hosts", help="parallel: GNU parallel ssh login file, one host a line (':' is this "
                                        "machine)")
    parser.add_argument("--max-running", type=positive, default=DEFAULT_MAX_RUNNING,
                        help=f"slurm: array tasks running at once (default {DEFAULT_MAX_RUNNING})")
    parser.add_argument("--partition", help="slurm: partition")
    parser.add_argument("--time", help="slurm: time limit of each task (a whole batch), e.g. 00:30:00")
    parser.add_argument("--job-name", default="gshe-sweep", help="slurm: job name (default gshe-sweep)")
    parser.add_argument("--sbatch-arg", action="append", default=[], metavar="ARG",
                        help="slurm: one more sbatch option, e.g. --sbatch-arg=--mem=1G (repeatable)")


def main(argv=None) -> int:
    """The command line; a study error becomes its one line on the error stream and its exit status."""
    # the study's functions report as they go: progress on standard output, its steps on the error stream
    report.install(lambda line: print(line, flush=True), lambda line: print(line, file=sys.stderr, flush=True))
    try:
        return command(argv)
    except StudyError as e:
        print(f"{PROG}: {str(e) if e.shown else shown_text(str(e))}", file=sys.stderr)
        return e.status


def command(argv) -> int:
    parser = Parser(prog=PROG, description="Parameter studies: many gshe runs, one working folder per run.")
    sub = parser.add_subparsers(dest="command", required=True, parser_class=Parser, metavar="{plan,run,gather,size}")
    p = sub.add_parser("plan", help="one run folder per row of a table, or per combination of --grid values",
                       usage="%(prog)s BASE_CASE TABLE OUT_DIR | BASE_CASE OUT_DIR --grid NAME=V1,V2,... ...")
    p.add_argument("base_case", help="folder holding the four inputs of the base case")
    p.add_argument("table", nargs="?", help="CSV table: a header of record names (and load_scale, field_columns, "
                                            "field_rows, field_spacing, buried_depth, name), one row per run "
                                            "(with --grid: OUT_DIR)")
    p.add_argument("out_dir", nargs="?", help="new (or empty) folder for the sweep")
    p.add_argument("--grid", nargs="+", metavar="NAME=V1,V2,...",
                   help="in place of the table: every combination of these values, each folder named by them")
    p.add_argument("--replace", action="store_true",
                   help="OUT_DIR may hold an earlier plan: its run folders, results and figures are removed first "
                        "(a folder holding anything else is refused)")

    r = sub.add_parser("run", help="run every folder without a successful result")
    r.add_argument("out_dir", help="the sweep folder written by plan")
    r.add_argument("--force", action="store_true", help="run every folder again, successful ones included")
    program_arguments(r)
    engine_arguments(r)

    g = sub.add_parser("gather", help="results.csv and a figure")
    g.add_argument("out_dir", help="the sweep folder")
    g.add_argument("--x", help="input on the horizontal axis: a plan column (default: the first varied one)")
    g.add_argument("--y", default="exit_min_y1", help="result on the vertical axis: a results.csv column "
                                                     "(default exit_min_y1)")
    g.add_argument("--limits", type=parse_limits, metavar="LO,HI",
                   help="limits of the exiting fluid temperature, C: adds pass, margin_low_K, margin_high_K")
    g.add_argument("--jobs", type=positive, help="result folders read at once (default: all cores)")

    z = sub.add_parser("size", help="the smallest (or largest) value of a record that keeps the exiting fluid "
                                    "within limits in every year")
    z.add_argument("base_case", help="folder holding the four inputs of the base case")
    z.add_argument("out_dir", help="new (or empty) folder for the runs, the table and the figure")
    z.add_argument("--years", type=positive, required=True, help="years to run each value")
    z.add_argument("--limits", type=parse_limits, required=True, metavar="LO,HI",
                   help="limits of the exiting fluid temperature, C")
    z.add_argument("--record", default="z_length",
                   help="the record to size (default z_length: with a field, the depth of each borehole), "
                        "load_scale, or the field's field_columns, field_rows (the count at a fixed depth) or "
                        "field_spacing (m)")
    z.add_argument("--range", type=parse_range, metavar="A,B",
                   help="values to search (default: a quarter to four times the base case's)")
    z.add_argument("--resolution", type=positive_decimal, metavar="R",
                   help="step of the values searched (default: the power of ten at or below a hundredth of "
                        "the range)")
    z.add_argument("--want", choices=("smallest", "largest"),
                   help=f"smallest: more is better (default); largest: more is worse (default for "
                        f"{', '.join(sorted(LARGEST_BY_DEFAULT))})")
    z.add_argument("--table", metavar="TABLE",
                   help="size once for every row of this study table (such as layouts: field_columns, "
                        "field_rows, field_spacing): the answers in OUT_DIR/sizes.csv")
    z.add_argument("--grid", nargs="+", metavar="NAME=V1,V2,...",
                   help="size once for every combination of these values (such as field_columns=4,6 "
                        "field_rows=4 field_spacing=5,6,8): the answers in OUT_DIR/sizes.csv")
    program_arguments(z)
    engine_arguments(z)

    t = sub.add_parser("task")  # one run; what every engine calls
    t.add_argument("out_dir")
    t.add_argument("folder", nargs="?")
    t.add_argument("--gshe", required=True)
    t.add_argument("--engine", default="local")
    t.add_argument("--dumps")
    t.add_argument("--precision")
    t.add_argument("--list", help="file of folder names; the one at SLURM_ARRAY_TASK_ID is run")

    args = parser.parse_args(joined_pairs(sys.argv[1:] if argv is None else list(argv)))
    commands = {"plan": command_plan, "run": command_run, "gather": command_gather, "size": command_size,
                "task": command_task}
    try:
        return commands[args.command](args)
    except OSError as e:
        fail(f"{e.filename or ''}: {e.strerror}" if e.strerror else str(e))

"""Sizing: the smallest (or largest) value of one record for which the exiting
fluid stays within the limits in every year, found by a k-section.
"""

from __future__ import annotations

import argparse
import math
from dataclasses import dataclass, replace
from decimal import ROUND_CEILING, ROUND_FLOOR, Decimal, InvalidOperation
from pathlib import Path

from gshe import names
from gshe.case.check import check, line_source_far_field, refusals, thermal_penetration
from gshe.case.model import RECORD, Case, read_case
from gshe.safe_files import save_figure
from gshe.shown import shown_text
from gshe.study import report
from gshe.study.batches import BATCH_MEMBER_COST
from gshe.study.engines import dispatch, engine_slots, find_gshe
from gshe.study.errors import PROG, StudyError, fail
from gshe.study.folder import PLAN_FILE, RESULTS_FILE, write_atomic
from gshe.study.gather import axis_label, judged, read_results
from gshe.study.plan import BaseCase, build_folders, plan_csv_text
from gshe.far_field import FAR_FIELD
from gshe.study.layout import LAYOUT_UNITS
from gshe.study.table import LOAD_SCALE, Table
from gshe.study.tasks import Program, read_status, succeeded


LARGEST_BY_DEFAULT = {LOAD_SCALE}  # where more is worse: the answer is the largest value that passes
# The layout columns a sizing may search (the counts at a fixed depth, the spacing); the buried depth is
# no design choice that more of makes steadily better or worse.
SIZED_LAYOUT = ("field_columns", "field_rows", "field_spacing")
NOT_SIZED = {"dt", "nt"}  # nt is set by --years; dt changes what a year of steps is
SIZE_FIGURE = "results_size_{}.png"


def years_text(years: int) -> str:
    return "one year" if years == 1 else f"{years} years"


def finite_decimal(text: str) -> Decimal:
    try:
        if not text.isascii():  # Decimal() takes other scripts' digits too
            raise InvalidOperation
        value = Decimal(text.strip())
    except InvalidOperation:
        raise argparse.ArgumentTypeError(f"'{text}' is not a number") from None
    if not value.is_finite():
        raise argparse.ArgumentTypeError(f"'{text}' is not a finite number")
    return value


def positive_decimal(text: str) -> Decimal:
    value = finite_decimal(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"'{text}': give a number above 0")
    return value


def parse_range(text: str) -> tuple[Decimal, Decimal]:
    """An argparse type: A,B with A below B."""
    parts = text.split(",")
    if len(parts) != 2:
        raise argparse.ArgumentTypeError(f"'{text}' is not two values A,B")
    low, high = finite_decimal(parts[0]), finite_decimal(parts[1])
    if low >= high:
        raise argparse.ArgumentTypeError(f"'{text}': A must be below B")
    return low, high


def decimal_text(value: Decimal) -> str:
    """A value as a cell and in a folder name: plain decimal digits, no exponent."""
    text = format(value.normalize(), "f")
    return "0" if text == "-0" else text


def short_text(value: Decimal) -> str:
    """A value for a message: its plain digits, or six significant ones with an exponent when those are long."""
    text = decimal_text(value)
    return text if len(text) <= 24 else format(value.normalize(), ".6g")


def rounds_needed(points: int, per_round: int) -> int:
    """Rounds of k-section with `per_round` runs each until no point is left
    between the bracketing values, `points` lying between them now."""
    rounds = 0
    while points > 0:
        rounds += 1
        points = max(math.ceil((points - per_round) / (per_round + 1)), 0)
    return rounds


def runs_per_round(points: int, slots: int, cap: int) -> int:
    """How many values a round of `size` runs: `slots` batches of k each, k (up
    to `cap`) chosen for the least time until the answer, a round taking about
    1 + BATCH_MEMBER_COST (k - 1) times a run alone."""
    cost = {k: rounds_needed(points, slots * k) * (1 + BATCH_MEMBER_COST * (k - 1)) for k in range(1, cap + 1)}
    return slots * min(cost, key=lambda k: (cost[k], k))


def spread(low: int, high: int, k: int) -> list[int]:
    """Up to k grid indices strictly between low and high, evenly spread."""
    if high - low - 1 <= k:
        return list(range(low + 1, high))
    return sorted({low + round((high - low) * j / (k + 1)) for j in range(1, k + 1)})


@dataclass
class Candidate:
    """One evaluated value of the sized record."""

    index: int  # place on the grid, 0 (the range's lower end) to its last
    text: str  # the value as written into the inputs
    name: str  # its run folder
    res: dict  # run_results of the run
    margins: tuple[float, float]  # K, above the lower limit and below the upper one (negative: beyond)

    @property
    def margin(self) -> float:
        return min(self.margins)

    @property
    def passed(self) -> bool:
        return self.margin >= 0

    @property
    def limiting_side(self) -> str:
        """min or max: which of the worst temperatures comes nearest to (or goes furthest beyond) its limit."""
        return "min" if self.margins[0] <= self.margins[1] else "max"

    def limiting(self, limits: tuple[float, float]) -> str:
        """The worst temperature that comes nearest to (or goes furthest beyond) its limit, in words."""
        low = self.limiting_side == "min"
        side, limit = ("min", limits[0]) if low else ("max", limits[1])
        t = self.res[f"exit_{side}_all"]
        where = f"exit_{side}_all {t:.3f} C in year {self.res[f'exit_{side}_all_year']}, " \
                f"step {self.res[f'exit_{side}_all_step']}"
        margin = self.margins[0] if low else self.margins[1]
        above = ("above" if margin >= 0 else "below") if low else ("below" if margin >= 0 else "above")
        return f"{where} ({abs(margin):.3f} K {above} the {'lower' if low else 'upper'} limit {limit:g} C)"


class Sizing:
    """The k-section of one record over a grid of values, run by an engine."""

    def __init__(self, args, out: Path, base: BaseCase, record: str, nt: int, grid: SizeGrid):
        self.args, self.out, self.base, self.record, self.nt, self.grid = args, out, base, record, nt, grid
        self.columns = [record, "nt"]
        self.planned: dict[int, tuple[str, str]] = {}  # folder and value text of each grid index run
        self.evaluated: dict[int, Candidate] = {}
        self.known: dict[str, dict] = {}  # run_results by folder
        self.program = Program(find_gshe(args.gshe), args.dumps, args.precision)
        self.slug = record.replace("(", "").replace(")", "")

    def name(self, index: int) -> str:
        return f"{self.slug}_{decimal_text(self.grid[index])}"

    def plan_rows(self) -> list[list[str]]:
        """The rows of plan.csv: every value run so far, in the order of the grid."""
        return [[name, text, str(self.nt)] for _, (name, text) in sorted(self.planned.items())]

    def evaluate(self, indices: list[int]) -> None:
        """Plans and runs the values of these grid indices and reads their results."""
        texts = {k: decimal_text(self.grid[k]) for k in indices}
        names = {k: self.name(k) for k in indices}
        build_folders(self.out, self.base, self.columns, [names[k] for k in indices],
                      [[texts[k], str(self.nt)] for k in indices])
        self.planned.update({k: (names[k], texts[k]) for k in indices})
        rows = self.plan_rows()
        write_atomic(self.out / PLAN_FILE, plan_csv_text(Table(self.columns, [r[0] for r in rows],
                                                               [r[1:] for r in rows])).encode("utf-8"))
        first, last = texts[min(indices)], texts[max(indices)]
        report.note(f"{PROG}: {len(indices)} runs of {self.record} {first} ... {last}")
        pending = [names[k] for k in indices]
        # A round waits for its slowest batch: on every engine, Slurm too, its
        # values are spread over all the slots (see runs_per_round).
        dispatch(self.out, pending, self.program, self.args, engine_slots(self.args))
        self.known.update(read_results(self.out, pending, engine_slots(self.args)))
        for k in indices:
            status = read_status(self.out / names[k])
            res = self.known[names[k]]
            if not succeeded(status) or "error" in res:
                why = (status or {}).get("error") or res.get("error") or "no status written"
                # the program's line (its names shown already) stays as it wrote it
                if not why.isascii() or not why.isprintable():
                    why = shown_text(why)
                raise StudyError(f"the run of {self.record} = {texts[k]} ({shown_text(str(self.out / names[k]))}) "
                                 f"failed: {why}", shown=True)
            judged_run = judged(res, self.args.limits)
            if not judged_run:
                fail(f"the run of {self.record} = {texts[k]} ({self.out / names[k]}) has no finite exiting "
                     f"temperature to judge")
            self.evaluated[k] = Candidate(k, texts[k], names[k], res,
                                          (judged_run["margin_low_K"], judged_run["margin_high_K"]))


def search(s: Sizing, largest: bool, per_round) -> tuple[Candidate, Candidate, int]:
    """The k-section: the answer, its failing neighbour on the grid and the
    number of rounds. per_round(points) is how many of that many inner points
    one round runs. A range whose ends do not bracket the answer, or a worst
    temperature that is not monotone, raises StudyError."""
    last = len(s.grid) - 1
    s.evaluate(sorted({0, last} | set(spread(0, last, max(per_round(last - 1) - 2, 0)))))
    check_range_ends(s, largest)
    rounds = 1
    while True:
        check_monotone(s, largest)
        answer, neighbour = bracket(s, largest)
        if abs(answer.index - neighbour.index) == 1:
            return answer, neighbour, rounds
        low_end, high_end = sorted((answer.index, neighbour.index))
        s.evaluate(spread(low_end, high_end, per_round(high_end - low_end - 1)))
        rounds += 1


def end_case(base: Case, record: str, value: Decimal, nt: int, far_field: str | None = None) -> Case:
    """The base case as a run of the sizing at this value of the record would read it (for a layout
    column, with the run's far field `far_field`)."""
    values = dict(base.values, nt=nt)
    loads, options = base.loads, base.options
    if record == LOAD_SCALE:
        loads = [x * float(value) for x in base.loads]
    elif record in LAYOUT_UNITS:
        options = options.with_value(FAR_FIELD, far_field)
    else:
        values[record] = int(value) if RECORD[record]["kind"] == "integer" else float(value)
    return replace(base, values=values, loads=loads, options=options)


def check_ends(base_dir: Path, planned: BaseCase, record: str, ends: list[Decimal], nt: int, years: int) -> None:
    """Before any run: refuses a range at whose ends the case check finds a value the
    program refuses, a layout it cannot take (a neighbour within the far-field radius),
    or a far field too near for the years sized (it would hide the ground's drift,
    which is what a sizing over years is about), with the fix."""
    base = read_case(base_dir)
    for end, value in zip(("lower", "upper"), ends):
        at = f"the {end} end of the range, {record} = {decimal_text(value)}"
        cells = ([record, "nt"], [decimal_text(value), str(nt)])
        refused = planned.layout_refusal(*cells)
        if refused:
            fail(f"{at}: {refused}")
        case = end_case(base, record, value, nt, planned.row_far_field(*cells).text())
        refused = refusals(case)
        if refused:
            fail(f"{at}: {refused[0]}")
        reach = thermal_penetration(case.values)
        if line_source_far_field(case) is None and reach.hides_drift(case.values["earth_thickness"]):
            warning = next((w.removeprefix("far field: ") for w in check(case) if w.startswith("far field")),
                           f"earth_thickness {case.values['earth_thickness']:g} m is closer than {reach.far_field_c:g} "
                           f"x sqrt(alpha t) = {reach.far_field_m:.1f} m")
            fail(f"{at}: the far field is too near for a sizing over {years_text(years)}: {warning}"
                 + ("; or raise the lower end of --range" if record == "earth_thickness" else ""))


def check_range_ends(s: Sizing, largest: bool) -> None:
    """Refuses a range whose good end fails or whose bad end already passes."""
    limits = s.args.limits
    last = len(s.grid) - 1
    good, bad = (s.evaluated[0], s.evaluated[last]) if largest else (s.evaluated[last], s.evaluated[0])
    good_end, bad_end = ("lower", "upper") if largest else ("upper", "lower")
    if not good.passed:
        fail(f"the {good_end} end of the range, {s.record} = {good.text}, fails: {good.limiting(limits)}; "
             f"no value in the range keeps the exiting fluid within the limits (widen --range)")
    if bad.passed:
        beyond = "above" if largest else "below"
        fail(f"the {bad_end} end of the range, {s.record} = {bad.text}, already passes: {bad.limiting(limits)}; "
             f"the answer lies at or {beyond} it (move --range)")


def check_monotone(s: Sizing, largest: bool) -> None:
    """Refuses when the margin to the nearer limit does not grow steadily
    towards the good end over the evaluated points: the search would not be sound."""
    points = sorted(s.evaluated.values(), key=lambda c: c.index)
    for a, b in zip(points, points[1:]):
        if (b.margin > a.margin) if largest else (b.margin < a.margin):
            worse, better = (a, b) if largest else (b, a)
            fail(f"the worst exiting temperature is not monotone in {s.record} over the evaluated points: at "
                 f"{s.record} = {better.text} {better.limiting(s.args.limits)}, but at {s.record} = "
                 f"{worse.text}, nearer the {'lower' if largest else 'upper'} end of the range, "
                 f"{worse.limiting(s.args.limits)}; the search needs the margin to the limits to grow "
                 f"towards one end (see {s.out / RESULTS_FILE})")


def bracket(s: Sizing, largest: bool) -> tuple[Candidate, Candidate]:
    """The passing candidate nearest to the failing ones, and the failing one next to it."""
    passing = [c.index for c in s.evaluated.values() if c.passed]
    failing = [c.index for c in s.evaluated.values() if not c.passed]
    if largest:
        return s.evaluated[max(passing)], s.evaluated[min(failing)]
    return s.evaluated[min(passing)], s.evaluated[max(failing)]


MAX_SIZE_GRID = 10**12  # values a sizing grid may hold; a k-section over them takes a few dozen rounds


class SizeGrid:
    """low, the whole multiples of step between low and high, and high, each
    value made from its index when asked for: a fine resolution costs no
    memory, and every value inside the range lies on the resolution."""

    def __init__(self, low: Decimal, high: Decimal, step: Decimal):
        self.low, self.high, self.step = low, high, step
        self.first = (low / step).to_integral_value(rounding=ROUND_FLOOR) + 1  # of the multiples above low
        last = (high / step).to_integral_value(rounding=ROUND_CEILING) - 1  # and below high
        self.count = int(max(last - self.first + 1, 0)) + 1  # the last index: high

    def __len__(self) -> int:
        return self.count + 1

    def __getitem__(self, k: int) -> Decimal:
        if k < 0:
            k += self.count + 1
        if not 0 <= k <= self.count:
            raise IndexError(k)
        if k == 0:
            return self.low
        return self.high if k == self.count else (self.first + k - 1) * self.step


def size_grid(low: Decimal, high: Decimal, step: Decimal) -> SizeGrid:
    """low, the multiples of step between, and high: the values the search may take."""
    grid = SizeGrid(low, high, step)
    values = grid.count + 1  # may be far beyond a float or an index
    if values > MAX_SIZE_GRID:
        fail(f"--resolution {short_text(step)}: {Decimal(values):.3g} values from {short_text(low)} to "
             f"{short_text(high)}, more than the {MAX_SIZE_GRID:.0e} a search takes; give a coarser --resolution")
    return grid


def default_resolution(low: Decimal, high: Decimal, integer: bool = False) -> Decimal:
    """The power of ten at or below a hundredth of the range (at least 1 for a whole-number record)."""
    hundredth = (high - low) / 100
    step = Decimal(1).scaleb(hundredth.adjusted())
    return max(step, Decimal(1)) if integer else step


def default_range(base: Decimal, step: Decimal | None, integer: bool) -> tuple[Decimal, Decimal, Decimal]:
    """A quarter to four times the base case's value, widened to whole multiples of the
    resolution (given, or the default one of that span): the range and its resolution."""
    low, high = base / 4, base * 4
    step = step if step is not None else default_resolution(low, high, integer)
    return ((low / step).to_integral_value(rounding=ROUND_FLOOR) * step,
            (high / step).to_integral_value(rounding=ROUND_CEILING) * step, step)


def draw_size_figure(path: Path, s: Sizing, answer: Candidate, field: str = "") -> None:
    """The worst temperatures against the sized record, the limits and the answer; `field` (the field
    the answer models, in a few words) is the title's second line."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    limits = s.args.limits
    points = sorted(s.evaluated.values(), key=lambda c: c.index)
    x = [float(c.text) for c in points]
    fig, ax = plt.subplots(figsize=(9, 5), constrained_layout=True)
    for side, colour, margin in (("min", "#2e86ab", 0), ("max", "#d1495b", 1)):
        t = [c.res[f"exit_{side}_all"] for c in points]
        ax.plot(x, t, "-", color=colour, lw=1)
        for ok, marker in ((True, "o"), (False, "x")):
            chosen = [(xv, tv) for xv, tv, c in zip(x, t, points) if (c.margins[margin] >= 0) == ok]
            if chosen:
                ax.scatter(*zip(*chosen), marker=marker, color=colour, zorder=3,
                           label=f"{names.words(f'exit_{side}_all')}, {'within' if ok else 'beyond'} its limit")
    for value, name in zip(limits, ("lower", "upper")):
        ax.axhline(value, lw=1.2, label=f"{name} limit {value:g} C", **names.LIMIT_STYLES[name])
    ax.axvline(float(answer.text), color="#3a7d44", lw=1.5,
               label=f"answer: {names.value_label(s.record, answer.text, names.unit_of(s.record))}")
    ax.set_xlabel(axis_label(s.record))
    ax.set_ylabel("worst exiting fluid temperature over all years (C)")
    ax.set_title(f"Sizing the {names.words(s.record)} [{s.record}] for {years_text(s.args.years)}: {len(points)} runs"
                 + (f"\n{field}" if field else ""), fontsize=10)
    ax.legend(loc="center left", bbox_to_anchor=(1.01, 0.5), fontsize=8)
    ax.grid(alpha=0.3)
    save_figure(fig, path, 110)
    plt.close(fig)

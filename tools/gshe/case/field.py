"""A case's borefield: the far field of the line-source kind that its
run_options.txt asks for (--far-field line-source,..., read by gshe.far_field),
read from there alone; what the case builder's field options make of it; and
the field's g-function, which the program computes (gshe --g-function).

The option is the one place of the field: its layout (a rectangle of C x R
boreholes at a spacing, or a file of positions that the case holds as
boreholes.txt), the buried depth and the program's other items (source=,
loads=), which the builder keeps as given. The far-field radius is the
records' (the borehole radius plus earth_thickness).
"""

from __future__ import annotations

import math
import os
import subprocess
from dataclasses import dataclass, field as dataclass_field, replace
from pathlib import Path

from gshe import far_field as ff
from gshe.case.model import CaseError, RECORD
from gshe.case.new import _number as _real  # a finite number in ASCII, else None
from gshe.far_field import (FAR_FIELD, LINE_SOURCE, MAX_BOREHOLES, BoreholeFile, FarFieldError, FarFieldOption,
                            Rectangle, nearest_pair, number_text as _text)
from gshe.paths import ROOT
from gshe.run_options import PRECISION, RUN_OPTIONS_FILE, RunOptions
from gshe.safe_files import write_replacing

BOREHOLES_FILE = "boreholes.txt"  # a case's copy of the positions of --boreholes FILE
DEFAULT_BURIED_DEPTH_M = 4.0  # m, top of the borehole below the surface, when a field is first asked for
DEFAULT_RADIUS_M = 3.0  # m, the line-source far field's radius, at most half the nearest neighbour's distance
YEAR_S = 8760 * 3600.0
SHOWN_YEARS = (1, 10, 25)  # the times `show` gives the g-function at
SAME_POSITION_M = 1e-9  # positions closer than this are the same


def layout_words(field: FarFieldOption) -> str:
    """The layout in words: '4 x 4 boreholes (16), 6 m apart', 'file F: 12 boreholes, nearest neighbour 5.2 m'."""
    if field.file is not None:
        return f"file {field.file}: {field.count} boreholes, nearest neighbour {field.nearest_m:.4g} m"
    if field.count == 1:
        return "one borehole (no neighbours)"
    bx, by = field.layout.spacing_m
    apart = f"{bx:g} m" if bx == by else f"{bx:g} m (along a row) x {by:g} m (between rows)"
    return f"{field.layout.columns} x {field.layout.rows} boreholes ({field.count}), {apart} apart"


def read_positions(path: Path, shown: str) -> tuple[list, list]:
    """The boreholes of a file as the program reads it, and the line number of each; CaseError for a
    file the program refuses."""
    try:
        return ff.read_positions(path, shown)
    except FarFieldError as e:
        raise CaseError(str(e)) from None


def parse_layout(text: str, what: str) -> tuple[int, int]:
    counts = ff.read_counts(text)
    if counts is None:
        raise CaseError(f"{what}{text}: give COLUMNSxROWS, whole numbers of at least 1, at most {MAX_BOREHOLES} "
                        f"boreholes (4x3)")
    return counts


def parse_spacing(text: str, what: str) -> tuple[float, float]:
    spacing = ff.read_spacing(text)
    if spacing is None:
        raise CaseError(f"{what}{text}: give B or BXxBY, metres above 0 (6, or 6x8: along a row x between rows)")
    return spacing


def case_field(folder: Path, options: RunOptions) -> FarFieldOption | None:
    """The far field of the line-source kind of a case's run options, its file of positions read in the
    case folder; None for the fixed far field. CaseError for an option the program refuses."""
    given = options.value(FAR_FIELD)
    source = Path(folder) / RUN_OPTIONS_FILE
    try:
        field = ff.parse(given, folder)
    except FarFieldError as e:
        raise CaseError(f"{source}: {FAR_FIELD} {given}: {e}") from None
    return field if field.line_source else None


def borehole_radius(v: dict) -> float:
    """m, the borehole wall: the fluid, tube wall and grout."""
    return v["fluid_thickness"] + v["wall_thickness"] + v["grout_thickness"]


def far_field_radius(v: dict) -> float:
    """m, from the pipe's axis to the far field."""
    return borehole_radius(v) + v["earth_thickness"]


def earth_volumes(v: dict, thickness: float) -> int:
    """The earth volumes for an earth of `thickness` m that keep the first volume next to the borehole
    no thicker than the case's (exponr_earth as it is): the case's count scaled by (new / old)^(1/p)."""
    n, span, p = v["n_cv_earth"], v["earth_thickness"], v["exponr_earth"]
    if not p > 0 or not span > 0:
        return n
    return max(1, math.ceil(n * (thickness / span) ** (1.0 / p) - 1e-9))


def earth_records(v: dict, thickness: float) -> dict[str, str]:
    """earth_thickness and n_cv_earth for an earth of `thickness` m by the rule of earth_volumes."""
    return {"earth_thickness": _text(thickness), "n_cv_earth": str(earth_volumes(v, thickness))}


# --- the builder's field options -----------------------------------------------------------------------

@dataclass(frozen=True)
class FieldOptions:
    """The case builder's field options as given (text; None: not given)."""

    field: str | None = None  # CxR, or none
    spacing: str | None = None  # B or BXxBY
    boreholes: str | None = None  # a file of positions
    buried_depth: str | None = None  # m
    far_field_radius: str | None = None  # m

    def given(self) -> bool:
        return any(x is not None for x in (self.field, self.spacing, self.boreholes, self.buried_depth,
                                           self.far_field_radius))


@dataclass
class FieldPlan:
    """What the field options make of a case: nothing of it is written yet."""

    option: str | None  # the --far-field value the case's run_options.txt gets; None: it loses the option
    records: dict = dataclass_field(default_factory=dict)  # records to set (name -> text)
    comment: str = ""  # what the records' comment says
    copy: bytes | None = None  # a file of positions to write into the case as BOREHOLES_FILE
    drop_file: bool = False  # the case's BOREHOLES_FILE is no longer named: remove it
    field: FarFieldOption | None = None

    def describe(self) -> str:
        what = f"{FAR_FIELD} {self.option}" if self.option is not None else f"no {FAR_FIELD}: the fixed far field"
        records = ", ".join(f"{n}={t}" for n, t in self.records.items())
        return f"{what} in {RUN_OPTIONS_FILE}" + (f"; {records} ({self.comment})" if records else "")


def _positive(text: str, option: str) -> float:
    value = _real(text)
    if value is None or not value > 0:
        raise CaseError(f"{option} '{text}': give metres above 0")
    return value


def plan_field(current: FarFieldOption | None, values: dict, given: FieldOptions,
               fixed_earth_m: float) -> FieldPlan:
    """The field of the case (its present far field of the line-source kind `current`, its records
    `values` with the changes of the same command) with the options given; refuses what the program
    would refuse or what makes no field. A field first asked for (a case of the fixed far field) gets
    the buried depth DEFAULT_BURIED_DEPTH_M and a far field at DEFAULT_RADIUS_M or half the nearest
    neighbour's distance, whichever is less; --field none returns to the fixed far field with the earth
    the check wants for the run (`fixed_earth_m`). Either earth keeps exponr_earth and the first volume.
    What is not given stays as the option has it, each item in its place."""
    if given.field == "none":
        others = [o for o, x in (("--spacing", given.spacing), ("--boreholes", given.boreholes),
                                 ("--buried-depth", given.buried_depth), ("--far-field-radius",
                                                                           given.far_field_radius)) if x is not None]
        if others:
            raise CaseError(f"--field none (the fixed far field) goes without {', '.join(others)}")
        if current is None:
            return FieldPlan(None)
        return FieldPlan(None, earth_records(values, fixed_earth_m),
                         f"the fixed far field: {fixed_earth_m:g} m, what the check wants for the run",
                         drop_file=current.file == BOREHOLES_FILE)
    if current is None and not (given.field or given.boreholes or given.buried_depth):
        raise CaseError("--spacing and --far-field-radius are a field's: give --field CxR, --boreholes FILE or "
                        "--buried-depth D as well (the case has the fixed far field)")
    field = current if current is not None else FarFieldOption(LINE_SOURCE, _text(DEFAULT_BURIED_DEPTH_M))
    if given.buried_depth is not None:
        depth = _real(given.buried_depth)
        if depth is None or depth < 0:
            raise CaseError(f"--buried-depth '{given.buried_depth}': give metres of 0 or more (the top of the "
                            f"borehole below the surface)")
        field = replace(field, depth=_text(depth))
    # the case's rectangle of more than one borehole, whose counts and spacing a new layout may keep
    rectangle = field.layout if isinstance(field.layout, Rectangle) and field.count > 1 else None
    copy = None
    if given.boreholes is not None:
        if given.field is not None or given.spacing is not None:
            raise CaseError("--boreholes FILE or --field CxR with --spacing, not both")
        path = Path(given.boreholes)
        positions, lines = read_positions(path, given.boreholes)
        if len(positions) < 2:
            raise CaseError(f"{given.boreholes}: {len(positions)} borehole{'' if len(positions) == 1 else 's'}; a "
                            f"file gives a field of two or more (one borehole with the line-source far field: "
                            f"--field 1x1)")
        distance, i, j = nearest_pair(positions)
        if distance < SAME_POSITION_M:
            raise CaseError(f"{given.boreholes}, lines {lines[i]} and {lines[j]}: the same position "
                            f"({positions[i][0]:g}, {positions[i][1]:g}) twice")
        copy = path.read_bytes()
        field = field.with_layout(BoreholeFile(BOREHOLES_FILE, tuple(positions)))
    elif given.field is not None:
        columns, rows = parse_layout(given.field, "--field ")
        if columns * rows == 1:
            if given.spacing is not None:
                raise CaseError("--spacing goes with a field of more than one borehole (--field 1x1 is one)")
            field = field.with_layout(None)
        elif given.spacing is not None:
            field = field.with_layout(Rectangle.of(columns, rows, *parse_spacing(given.spacing, "--spacing ")))
        elif rectangle is not None:
            field = field.with_layout(Rectangle(columns, rows, rectangle.spacing))
        else:
            raise CaseError(f"--field {given.field} needs --spacing B (or BXxBY), m")
    elif given.spacing is not None:
        if rectangle is None:
            raise CaseError("--spacing is a rectangle's: give --field CxR with it (the case's field is "
                            + ("a file of positions)" if field.file is not None else "one borehole)"))
        spacing = parse_spacing(given.spacing, "--spacing ")
        field = field.with_layout(Rectangle.of(rectangle.columns, rectangle.rows, *spacing))
    r_b = borehole_radius(values)
    nearest = field.nearest_m
    records, comment = {}, ""
    if given.far_field_radius is not None or current is None:
        if given.far_field_radius is not None:
            radius = _positive(given.far_field_radius, "--far-field-radius")
        else:
            radius = DEFAULT_RADIUS_M if nearest is None else min(DEFAULT_RADIUS_M, nearest / 2)
        thickness = math.floor((radius - r_b) * 1000 + 1e-6) / 1000  # to the millimetre, not beyond the radius
        if thickness < 1e-3:
            raise CaseError(f"--far-field-radius {radius:g} m: the far field must lie at least a millimetre beyond "
                            f"the borehole wall at {r_b:.4g} m")
        records = earth_records(values, thickness)
        comment = f"the line-source far field at {r_b + thickness:.4g} m"
    reach = r_b + (float(records["earth_thickness"]) if records else values["earth_thickness"])
    if nearest is not None and nearest <= reach:
        raise CaseError(f"a neighbour of the field lies {nearest:g} m away, within the far-field radius of {reach:.4g} "
                        f"m, which the program refuses (the grid would have to hold it): "
                        + ("give a smaller --far-field-radius" if given.far_field_radius is not None
                           else "give --far-field-radius below half the spacing"))
    return FieldPlan(field.text(), records, comment, copy,
                     drop_file=current is not None and current.file == BOREHOLES_FILE and field.file is None,
                     field=field)


def write_far_field(folder: Path, value: str | None) -> None:
    """Sets the case's --far-field to `value` in its run_options.txt, or takes the option out (None),
    on the line that holds it; the file's other lines and comments stay. A case without the file
    gets one holding the option alone."""
    path = Path(folder) / RUN_OPTIONS_FILE
    entry = f"{FAR_FIELD} {value}" if value is not None else None
    if not path.is_file():
        if entry is not None:
            write_replacing(path, (f"# Options of every run of this case (gshe_case.py)\n{entry}  # the field and "
                                   f"its far field (gshe_case.py set --field)\n").encode("ascii"))
        return
    lines = path.read_text(encoding="utf-8").split("\n")
    for k, line in enumerate(lines):
        body, hash_, comment = line.partition("#")
        tokens = body.split()
        at = next((n for n, t in enumerate(tokens) if t == FAR_FIELD or t.startswith(FAR_FIELD + "=")), None)
        if at is None:
            continue
        width = 1 if "=" in tokens[at] else 2
        if width == 2 and at + 1 >= len(tokens):
            raise CaseError(f"{path}, line {k + 1}: put {FAR_FIELD} and its value on one line for gshe_case.py to "
                            f"change it")
        tokens[at:at + width] = [] if entry is None else [entry]
        if not tokens and entry is None:
            lines[k] = None
        else:
            lines[k] = " ".join(tokens) + (f"  #{comment}" if hash_ else "")
        break
    else:
        if entry is None:
            return
        if lines and lines[-1] == "":
            lines.insert(len(lines) - 1, f"{entry}  # the field and its far field (gshe_case.py set --field)")
        else:
            lines.append(f"{entry}  # the field and its far field (gshe_case.py set --field)")
    write_replacing(path, "\n".join(line for line in lines if line is not None).encode("utf-8"))


def apply_field(folder: Path, plan: FieldPlan, set_records) -> None:
    """Writes what plan_field planned into the case: records, run options, the file of positions."""
    if plan.records:
        set_records(folder, plan.records, {n: f"{n}{', ' + RECORD[n]['unit'] if RECORD[n]['unit'] else ''}: "
                                              f"{plan.comment} (gshe_case.py)" for n in plan.records})
    if plan.copy is not None:
        write_replacing(Path(folder) / BOREHOLES_FILE, plan.copy)
    write_far_field(folder, plan.option)
    if plan.drop_file:
        (Path(folder) / BOREHOLES_FILE).unlink(missing_ok=True)


# --- the g-function, from the program --------------------------------------------------------------------

def gshe_program(option: str | None) -> Path:
    """The gshe program: the option's, else env GSHE, else this repository's build/gshe."""
    return Path(option or os.environ.get("GSHE") or ROOT / "build" / "gshe").resolve()


@dataclass(frozen=True)
class GValue:
    t_s: float  # s
    field: float  # g of the field's mean borehole
    alone: float  # g of the borehole alone


def g_function(folder: Path, options: RunOptions, times: list[float], program: Path) -> list[GValue]:
    """The g-function of the case's field at the times (s), computed by the program in the case folder
    from its records and its --far-field (in the precision of its runs); CaseError with the program's
    line when it refuses."""
    if not (program.is_file() and os.access(program, os.X_OK)):
        raise CaseError(f"no gshe program at {program} (build it: make build; or give --gshe PATH or env GSHE)")
    args = [str(program), "--g-function", ",".join(_text(t) for t in times), FAR_FIELD, options.value(FAR_FIELD)]
    if options.value(PRECISION) is not None:
        args += [PRECISION, options.value(PRECISION)]
    try:
        done = subprocess.run(args, cwd=folder, capture_output=True, text=True, timeout=300)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise CaseError(f"{program} --g-function: {e}") from None
    if done.returncode != 0:
        message = (done.stderr.strip().splitlines() or [f"exit status {done.returncode}"])[0]
        raise CaseError(f"{program.name} --g-function: {message.removeprefix('gshe: ')}")
    rows = [line.split("\t") for line in done.stdout.splitlines()[1:]]
    return [GValue(float(t), float(g), float(alone)) for t, g, alone in rows]

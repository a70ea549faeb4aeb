"""A borefield's layout as columns of a study: the counts of columns and rows,
the spacing and the buried depth, made into each run's far field of the
line-source kind (`--far-field line-source,...` in its run_options.txt).

A row's layout takes the place of the base case's: the base's other parts of
the option (depth=, source=, loads=, ...) stay as written, and a count or the
spacing the row does not give is the base's. A field of one borehole (1 x 1)
is the single borehole with the line-source far field. The option is read
and written by gshe.far_field.
"""

from __future__ import annotations

import math
import re
from dataclasses import replace

from gshe import names
from gshe.far_field import FAR_FIELD, LINE_SOURCE, MAX_BOREHOLES, BoreholeFile, FarFieldOption, Rectangle
from gshe.study.errors import PlanError

FIELD_COLUMNS = "field_columns"
FIELD_ROWS = "field_rows"
FIELD_SPACING = "field_spacing"
BURIED_DEPTH = "buried_depth"
# The layout columns of a study table and their units (the name table's); the counts are whole numbers.
LAYOUT_UNITS = {c: names.UNITS[c] for c in (FIELD_COLUMNS, FIELD_ROWS, FIELD_SPACING, BURIED_DEPTH)}
COUNTS = (FIELD_COLUMNS, FIELD_ROWS)
LAYOUT_ONLY = (FIELD_COLUMNS, FIELD_ROWS, FIELD_SPACING)  # the columns that replace the base's field
# The records that place the far-field radius: the pipe's axis to the far field.
RADIUS_RECORDS = ("fluid_thickness", "wall_thickness", "grout_thickness", "earth_thickness")

WHOLE = re.compile(r"\+?\d+\Z", re.ASCII)
NUMBER = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\Z", re.ASCII)


def cell_refusal(column: str, value: str) -> str | None:
    """What is wrong with a layout column's cell on its own, None when it can be one."""
    if column in COUNTS:
        if not WHOLE.match(value) or int(value) < 1:
            return f"{column} '{value}' is not a whole number of at least 1 (boreholes)"
        if int(value) > MAX_BOREHOLES:
            return f"{column} '{value}': the program takes at most {MAX_BOREHOLES} boreholes in a field"
        return None
    number = float(value) if NUMBER.match(value) else math.nan
    if column == FIELD_SPACING and not (math.isfinite(number) and number > 0):
        return f"{column} '{value}' is not a spacing: a finite number of metres above 0"
    if column == BURIED_DEPTH and not (math.isfinite(number) and number >= 0):
        return f"{column} '{value}' is not a buried depth: a finite number of metres, 0 or more"
    return None


def layout_words(far: FarFieldOption) -> str:
    """A rectangular field (or the borehole alone) in words."""
    if far.count == 1:
        return "one borehole"
    spacing = far.layout.spacing.replace("x", " x ")
    return f"a field of {far.layout.columns} x {far.layout.rows} boreholes ({far.count}) at {spacing} m"


def composed(base: FarFieldOption, cells: dict[str, str]) -> FarFieldOption:
    """The far field of a row with these layout cells (column -> cell) in place of the base's: the row's
    rectangle after the base's other items (the base's file of boreholes, kept, where the row gives no
    layout). Raises PlanError for a layout the cells and the base do not make whole."""
    depth = cells.get(BURIED_DEPTH)
    if not base.line_source:
        if depth is None:
            raise PlanError(f"{', '.join(cells)}: the base case has no {FAR_FIELD} {LINE_SOURCE},depth=D in its "
                            f"run_options.txt, and the table no {BURIED_DEPTH} column: a layout needs the far field "
                            f"of the line-source kind and the depth at which the boreholes start (put the option "
                            f"in the base case's run_options.txt)")
        base = FarFieldOption(LINE_SOURCE)
    elif depth is not None and base.infinite:
        raise PlanError(f"{BURIED_DEPTH}: the base case's far field is of infinite line sources (source=infinite), "
                        f"which have no depth")
    if depth is not None:
        base = replace(base, depth=depth)
    if not any(c in cells for c in LAYOUT_ONLY):
        return base
    if isinstance(base.layout, BoreholeFile) and not all(c in cells for c in COUNTS):
        raise PlanError(f"{', '.join(c for c in LAYOUT_ONLY if c in cells)}: the base case's field is a file of "
                        f"boreholes ({base.text()}): give both {FIELD_COLUMNS} and {FIELD_ROWS}")
    rectangle = base.layout if isinstance(base.layout, Rectangle) else None
    columns = int(cells.get(FIELD_COLUMNS, rectangle.columns if rectangle else 1))
    rows = int(cells.get(FIELD_ROWS, rectangle.rows if rectangle else 1))
    spacing = cells.get(FIELD_SPACING, rectangle.spacing if rectangle else None)
    if columns * rows > MAX_BOREHOLES:
        raise PlanError(f"a field of {columns} x {rows} boreholes: the program takes at most {MAX_BOREHOLES}")
    if columns * rows == 1:
        return base.with_layout(None, last=True)
    if spacing is None:
        raise PlanError(f"a field of {columns} x {rows} boreholes needs its spacing: a {FIELD_SPACING} column "
                        f"(m), or spacing= in the base case's {FAR_FIELD}")
    return base.with_layout(Rectangle(columns, rows, spacing), last=True)


def radius_refusal(far: FarFieldOption, radius: float) -> str | None:
    """Why the program would refuse this rectangular layout with a far field `radius` m from the axis: a
    neighbour on or within it, which the grid would have to hold; None when it lies outside (or the layout
    is a file of boreholes, which the program judges)."""
    nearest = far.nearest_m if not isinstance(far.layout, BoreholeFile) else None
    if nearest is None or nearest > radius:
        return None
    return (f"{layout_words(far)}: the nearest neighbour lies {nearest:g} m away, within the far-field radius of "
            f"{radius:.4g} m (fluid, wall, grout and earth thicknesses); the line-source far field needs the "
            f"neighbours outside it: a wider spacing or a smaller earth_thickness")


def with_far_field(text: str, value: str) -> str:
    """run_options.txt's text with the value of --far-field replaced (or the option added, on a line of its
    own): every other byte stays."""
    tokens = []  # (start, end) of each option word, comments left out
    offset = 0
    for line in text.splitlines(keepends=True):
        code = line.split("#", 1)[0]
        tokens += [(offset + m.start(), offset + m.end()) for m in re.finditer(r"\S+", code)]
        offset += len(line)
    for k, (start, end) in enumerate(tokens):
        word = text[start:end]
        if word.startswith(FAR_FIELD + "="):
            return text[:start] + f"{FAR_FIELD}={value}" + text[end:]
        if word == FAR_FIELD:
            if k + 1 < len(tokens) and not text[tokens[k + 1][0]:].startswith("--"):
                vs, ve = tokens[k + 1]
                return text[:vs] + value + text[ve:]
            return text[:end] + f" {value}" + text[end:]
    ending = "" if text == "" or text.endswith("\n") else "\n"
    return f"{text}{ending}{FAR_FIELD} {value}\n"


def layout_text(far: FarFieldOption, short: bool = False) -> str:
    """The field a run models, in words, with its far-field option (short: without it, as a title)."""
    if not far.line_source:
        return "one borehole, its far field " + ("fixed" if short else "held at the undisturbed temperature")
    field = f"the boreholes of {far.file}" if far.file is not None else layout_words(far)
    if short:
        return f"{field}, the far field of the line source"
    return f"{field}, with the far field of the line source ({FAR_FIELD} {far.text()})"


def base_value(far: FarFieldOption, column: str) -> str | None:
    """The base case's value of a layout column, as written; None where it has none (a file of boreholes,
    no spacing, or a spacing of two values)."""
    if column == BURIED_DEPTH:
        return far.depth if far.line_source else None
    if far.file is not None:
        return None
    rectangle = far.layout
    if column == FIELD_SPACING:
        return rectangle.spacing if rectangle is not None and "x" not in rectangle.spacing else None
    return str(rectangle.columns if column == FIELD_COLUMNS else rectangle.rows) if rectangle is not None else "1"

"""A borefield's layout as columns of a study: the counts of columns and rows,
the spacing and the buried depth, made into each run's far field of the
line-source kind (`--far-field line-source,...` in its run_options.txt).

A row's layout takes the place of the base case's: the base's other parts of
the option (depth=, source=, loads=, ...) stay as written, and a count or the
spacing the row does not give is the base's. A field of one borehole (1 x 1)
is the single borehole with the line-source far field.
"""

from __future__ import annotations

import math
import re
from dataclasses import dataclass

from gshe import names
from gshe.run_options import FAR_FIELD, LINE_SOURCE
from gshe.study.errors import PlanError

FIELD_COLUMNS = "field_columns"
FIELD_ROWS = "field_rows"
FIELD_SPACING = "field_spacing"
BURIED_DEPTH = "buried_depth"
# The layout columns of a study table and their units (the name table's); the counts are whole numbers.
LAYOUT_UNITS = {c: names.UNITS[c] for c in (FIELD_COLUMNS, FIELD_ROWS, FIELD_SPACING, BURIED_DEPTH)}
COUNTS = (FIELD_COLUMNS, FIELD_ROWS)
LAYOUT_ONLY = (FIELD_COLUMNS, FIELD_ROWS, FIELD_SPACING)  # the columns that replace the base's field
MAX_BOREHOLES = 10000  # the most boreholes the program takes in a field
# The records that place the far-field radius: the pipe's axis to the far field.
RADIUS_RECORDS = ("fluid_thickness", "wall_thickness", "grout_thickness", "earth_thickness")

WHOLE = re.compile(r"\+?\d+\Z", re.ASCII)
NUMBER = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\Z", re.ASCII)
LAYOUT_ITEMS = ("field", "spacing", "boreholes")  # the parts of the option a row's layout replaces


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


@dataclass(frozen=True)
class FarFieldOption:
    """A value of --far-field: its kind and the parts after it, as written."""

    kind: str | None  # None: no --far-field (the fixed far field)
    items: tuple[str, ...] = ()

    @classmethod
    def of(cls, value: str | None) -> FarFieldOption:
        if value is None:
            return cls(None)
        kind, *items = value.split(",")
        return cls(kind, tuple(items))

    def part(self, key: str) -> str | None:
        return next((i.partition("=")[2] for i in self.items if i.partition("=")[0] == key), None)

    def text(self) -> str:
        return ",".join((self.kind or "fixed",) + self.items)

    @property
    def line_source(self) -> bool:
        return self.kind == LINE_SOURCE

    @property
    def infinite(self) -> bool:
        return self.part("source") == "infinite"


@dataclass(frozen=True)
class Layout:
    """A rectangular field: C columns by R rows at spacings BX (along a row) and BY."""

    columns: int
    rows: int
    spacing: str | None  # as written: B or BXxBY, m; None for one borehole

    @property
    def count(self) -> int:
        return self.columns * self.rows

    def nearest(self) -> float | None:
        """m, from a borehole to its nearest neighbour; None for a single borehole."""
        if self.count == 1 or self.spacing is None:
            return None
        bx, _, by = self.spacing.partition("x")
        try:
            x, y = float(bx), float(by or bx)
        except ValueError:
            return None  # the program refuses the spacing with its own message
        return min(d for d, n in ((x, self.columns), (y, self.rows)) if n > 1)

    def words(self) -> str:
        if self.count == 1:
            return "one borehole"
        spacing = self.spacing.replace("x", " x ")
        return f"a field of {self.columns} x {self.rows} boreholes ({self.count}) at {spacing} m"


def base_layout(far: FarFieldOption) -> Layout | None:
    """The layout of a base case's far field; None when it is a file of boreholes, which no count extends."""
    if far.part("boreholes") is not None:
        return None
    field = far.part("field")
    if field is None:
        return Layout(1, 1, None)
    c, _, r = field.partition("x")
    if not (WHOLE.match(c) and WHOLE.match(r)):
        return None  # the program refuses it with its own message
    return Layout(int(c), int(r), far.part("spacing"))


def composed(base: FarFieldOption, cells: dict[str, str]) -> tuple[FarFieldOption, Layout | None]:
    """The far field of a row with these layout cells (column -> cell) in place of the base's, and the
    row's rectangular layout (None: the base's file of boreholes, kept). Raises PlanError for a layout
    the cells and the base do not make whole."""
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
    items = list(base.items)
    if depth is not None:
        at = next((k for k, i in enumerate(items) if i.startswith("depth=")), None)
        if at is None:
            items.insert(0, f"depth={depth}")
        else:
            items[at] = f"depth={depth}"
    layout = base_layout(base)
    if not any(c in cells for c in LAYOUT_ONLY):
        return FarFieldOption(base.kind, tuple(items)), layout
    if layout is None and not all(c in cells for c in COUNTS):
        raise PlanError(f"{', '.join(c for c in LAYOUT_ONLY if c in cells)}: the base case's field is a file of "
                        f"boreholes ({base.text()}): give both {FIELD_COLUMNS} and {FIELD_ROWS}")
    columns = int(cells.get(FIELD_COLUMNS, layout.columns if layout else 1))
    rows = int(cells.get(FIELD_ROWS, layout.rows if layout else 1))
    spacing = cells.get(FIELD_SPACING, layout.spacing if layout else None)
    if columns * rows > MAX_BOREHOLES:
        raise PlanError(f"a field of {columns} x {rows} boreholes: the program takes at most {MAX_BOREHOLES}")
    items = [i for i in items if i.partition("=")[0] not in LAYOUT_ITEMS]
    if columns * rows > 1:
        if spacing is None:
            raise PlanError(f"a field of {columns} x {rows} boreholes needs its spacing: a {FIELD_SPACING} column "
                            f"(m), or spacing= in the base case's {FAR_FIELD}")
        items += [f"field={columns}x{rows}", f"spacing={spacing}"]
    return FarFieldOption(LINE_SOURCE, tuple(items)), Layout(columns, rows, spacing if columns * rows > 1 else None)


def radius_refusal(layout: Layout | None, radius: float) -> str | None:
    """Why the program would refuse this layout with a far field `radius` m from the axis: a neighbour on or
    within it, which the grid would have to hold; None when it lies outside."""
    nearest = layout.nearest() if layout is not None else None
    if nearest is None or nearest > radius:
        return None
    return (f"{layout.words()}: the nearest neighbour lies {nearest:g} m away, within the far-field radius of "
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


def layout_text(far: FarFieldOption, layout: Layout | None, short: bool = False) -> str:
    """The field a run models, in words, with its far-field option (short: without it, as a title)."""
    if not far.line_source:
        return "one borehole, its far field " + ("fixed" if short else "held at the undisturbed temperature")
    field = f"the boreholes of {far.part('boreholes')}" if layout is None else layout.words()
    if short:
        return f"{field}, the far field of the line source"
    return f"{field}, with the far field of the line source ({FAR_FIELD} {far.text()})"


def base_value(far: FarFieldOption, column: str) -> str | None:
    """The base case's value of a layout column, as written; None where it has none (a file of boreholes,
    no spacing, or a spacing of two values)."""
    if column == BURIED_DEPTH:
        return far.part("depth") if far.line_source else None
    layout = base_layout(far) if far.line_source else Layout(1, 1, None)
    if layout is None:
        return None
    if column == FIELD_SPACING:
        return layout.spacing if layout.spacing is not None and "x" not in layout.spacing else None
    return str(layout.columns if column == FIELD_COLUMNS else layout.rows)

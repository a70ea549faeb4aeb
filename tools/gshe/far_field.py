"""The program's far-field option, read and written in one place:

    --far-field fixed
    --far-field line-source,depth=D[,field=CxR,spacing=B[xB2] | ,boreholes=FILE][,source=infinite]
                [,loads=field|borehole]

`fixed` (and no option at all) holds the far field at the undisturbed
temperature. `line-source` drives it by the finite line source of the
borehole's own wall heat and its field's:

- depth=D: m from the ground surface to the top of the boreholes, 0 or more;
  only source=infinite (infinite line sources: no surface, no ends) goes
  without it (source=finite is the default);
- the layout: field=CxR,spacing=B or BXxBY, C columns by R rows laid row by
  row from (0, 0), BX m apart along a row and BY between rows; or
  boreholes=FILE, a text file of `x y` in m a line (`#` starts a comment,
  blank lines are skipped), read in the folder the program runs in unless
  the path is absolute; without either, the borehole alone;
- loads=field (the default): the loads file is the whole field's, the
  modelled borehole (the field's mean borehole) carrying 1/N of it;
  loads=borehole: the file holds one borehole's loads.

parse() reads a value as the program reads it and refuses what it refuses
(FarFieldError; each tool puts its own error type and context around the
message). FarFieldOption.text() writes the option back: the items in the
order given, the lengths as written, so that a value read and written again
is the same text.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, replace
from pathlib import Path

import numpy as np

FAR_FIELD = "--far-field"
FIXED = "fixed"
LINE_SOURCE = "line-source"
MAX_BOREHOLES = 10000  # the program's largest field
LAYOUT = "layout"  # the key of the layout's items (field= and spacing=, or boreholes=) in an option's order
ITEM_KEYS = ("depth", LAYOUT, "source", "loads")  # the option's items, in the order a new option writes them
SOURCES = ("finite", "infinite")
LOADS = ("field", "borehole")
KNOWN = "depth=, field=, spacing=, boreholes=, source=finite, source=infinite, loads=field or loads=borehole"


class FarFieldError(ValueError):
    """A far-field option, or its file of boreholes, that the program refuses; the message names the item."""


def read_number(text: str) -> float | None:
    """A finite number as the program reads one (C's strtod over the whole text, decimal or hexadecimal),
    else None."""
    if not text.isascii() or "_" in text or text[-1:].isspace():
        return None
    try:
        value = float(text)
    except ValueError:
        try:
            value = float.fromhex(text) if text.lstrip("+-")[:2].lower() == "0x" else math.nan
        except ValueError:
            return None
    return value if math.isfinite(value) else None


def number_text(x: float) -> str:
    """A number as the option writes it: the shortest text that reads back as it, without a '.0'."""
    text = repr(float(x))
    return text[:-2] if text.endswith(".0") else text


def read_counts(text: str) -> tuple[int, int] | None:
    """C and R of `CxR`: whole numbers of at least 1, at most MAX_BOREHOLES boreholes; None otherwise."""
    c, sep, r = text.partition("x")
    counts = (read_number(c), read_number(r)) if sep else (None, None)
    if None in counts or min(counts) < 1 or any(n != math.floor(n) for n in counts) or \
            counts[0] * counts[1] > MAX_BOREHOLES:
        return None
    return int(counts[0]), int(counts[1])


def read_spacing(text: str) -> tuple[float, float] | None:
    """BX and BY of `B` (both B) or `BXxBY`, m above 0; None otherwise."""
    bx, sep, by = text.partition("x")
    values = (read_number(bx), read_number(by) if sep else read_number(bx))
    return values if None not in values and min(values) > 0 else None


def rectangle(columns: int, rows: int, bx: float, by: float) -> tuple:
    """The positions of a rectangle as the program lays it out: row by row from (0, 0)."""
    return tuple((i * bx, j * by) for j in range(rows) for i in range(columns))


def nearest_pair(positions) -> tuple[float, int, int]:
    """The smallest distance between two of the positions (m) and the two (0-based, i < j)."""
    xy = np.asarray(positions, dtype=float)
    n = len(xy)
    best, pair = math.inf, (0, 1)
    chunk = max(1, 4_000_000 // n)  # rows of the distance matrix at a time
    for start in range(0, n - 1, chunk):
        rows = xy[start:start + chunk]
        d = np.hypot(rows[:, None, 0] - xy[None, :, 0], rows[:, None, 1] - xy[None, :, 1])
        d[np.arange(n)[None, :] <= np.arange(start, start + len(rows))[:, None]] = math.inf  # each pair once
        i, j = np.unravel_index(np.argmin(d), d.shape)
        if d[i, j] < best:
            best, pair = float(d[i, j]), (start + int(i), int(j))
    return best, *pair


def read_positions(path: Path, shown: str) -> tuple[list, list]:
    """The boreholes of a file as the program reads it: lines split at line feeds, `#` starting a comment,
    blank lines skipped, each other line two numbers `x y` (m) between C's white space. The positions and
    the line number of each (none: the program refuses the file); `shown` names the file in messages."""
    try:
        data = Path(path).read_bytes()
    except OSError as e:
        raise FarFieldError(f"{shown}: {e.strerror}: the borehole file cannot be read") from None
    positions, lines = [], []
    for number, line in enumerate(data.split(b"\n"), 1):
        cells = line.split(b"#", 1)[0].split()  # bytes split at ASCII white space, as C's isspace
        if not cells:
            continue
        xy = [read_number(c.decode("latin-1")) for c in cells]
        if len(xy) != 2 or None in xy:
            raise FarFieldError(f"{shown}, line {number}: '{line.decode('utf-8', 'replace').strip()}' is not "
                                f"'x y' in metres")
        positions.append(tuple(xy))
        lines.append(number)
    return positions, lines


@dataclass(frozen=True)
class Rectangle:
    """field=CxR,spacing=B[xB2]: C columns by R rows, BX m apart along a row and BY between rows."""

    columns: int
    rows: int
    spacing: str  # B or BXxBY as written, m

    @staticmethod
    def of(columns: int, rows: int, bx: float, by: float) -> Rectangle:
        """The rectangle of these counts and spacings (m), the spacing written as one value where BX is BY."""
        return Rectangle(columns, rows, number_text(bx) + ("" if bx == by else f"x{number_text(by)}"))

    @property
    def spacing_m(self) -> tuple[float, float]:
        """(BX, BY), m."""
        return read_spacing(self.spacing)

    @property
    def count(self) -> int:
        return self.columns * self.rows

    @property
    def positions(self) -> tuple:
        return rectangle(self.columns, self.rows, *self.spacing_m)

    @property
    def nearest_m(self) -> float | None:
        """m, the spacing of each direction that holds neighbours, the smaller (None: one borehole)."""
        bx, by = self.spacing_m
        apart = ([bx] if self.columns > 1 else []) + ([by] if self.rows > 1 else [])
        return min(apart) if apart else None

    def items(self) -> list[str]:
        return [f"field={self.columns}x{self.rows}", f"spacing={self.spacing}"]


@dataclass(frozen=True)
class BoreholeFile:
    """boreholes=FILE: the positions of a file."""

    file: str  # as the option names it
    positions: tuple | None = None  # (x, y) of each borehole, m, as the program reads the file; None: not read

    def _read(self) -> tuple:
        if self.positions is None:
            raise FarFieldError(f"boreholes={self.file}: the file is not read (parse the option with its folder)")
        return self.positions

    @property
    def count(self) -> int:
        return len(self._read())

    @property
    def nearest_m(self) -> float | None:
        """m, the distance of the nearest pair (None: one borehole)."""
        positions = self._read()
        return nearest_pair(positions)[0] if len(positions) > 1 else None

    def items(self) -> list[str]:
        return [f"boreholes={self.file}"]


@dataclass(frozen=True)
class FarFieldOption:
    """A value of --far-field (the default: the fixed far field)."""

    kind: str = FIXED  # FIXED or LINE_SOURCE
    depth: str | None = None  # depth=D as written, m (None: not given)
    layout: Rectangle | BoreholeFile | None = None  # None: the borehole alone
    source: str | None = None  # source= as given (None: not given, finite)
    loads: str | None = None  # loads= as given (None: not given, field)
    order: tuple[str, ...] = ()  # the keys of ITEM_KEYS in the order the option gives them

    @property
    def line_source(self) -> bool:
        return self.kind == LINE_SOURCE

    @property
    def infinite(self) -> bool:
        return self.source == "infinite"

    @property
    def depth_m(self) -> float | None:
        return None if self.depth is None else read_number(self.depth)

    @property
    def file(self) -> str | None:
        """FILE of boreholes=FILE, as given."""
        return self.layout.file if isinstance(self.layout, BoreholeFile) else None

    @property
    def positions(self) -> tuple:
        """(x, y) of each borehole, m (of a file, as read)."""
        return ((0.0, 0.0),) if self.layout is None else self.layout.positions

    @property
    def count(self) -> int:
        """N, the boreholes of the field (1 without a layout, and for the fixed far field)."""
        return 1 if self.layout is None else self.layout.count

    @property
    def field(self) -> bool:
        """Whether the run models the mean borehole of a field of several."""
        return self.count > 1

    @property
    def loads_per_borehole(self) -> bool:
        return self.loads == "borehole"

    @property
    def load_share(self) -> int:
        """How many boreholes share the loads file's loads: the modelled borehole carries 1/load_share."""
        return 1 if self.loads_per_borehole else self.count

    @property
    def nearest_m(self) -> float | None:
        """m, from a borehole to its nearest neighbour over the field: a rectangle's spacing of each direction
        that holds neighbours, a file's nearest pair; None without neighbours."""
        return None if self.layout is None else self.layout.nearest_m

    def with_layout(self, layout: Rectangle | BoreholeFile | None, last: bool = False) -> FarFieldOption:
        """This option with another layout (None: the borehole alone): in the place of its layout, or after
        its other items (`last`)."""
        order = tuple(k for k in self.order if not (last and k == LAYOUT))
        return replace(self, kind=LINE_SOURCE, layout=layout, order=order)

    def text(self) -> str:
        """The value of --far-field: the items in the order given; one not given before in the order of
        ITEM_KEYS after them, but a new depth= first."""
        items = {"depth": [] if self.depth is None else [f"depth={self.depth}"],
                 LAYOUT: [] if self.layout is None else self.layout.items(),
                 "source": [] if self.source is None else [f"source={self.source}"],
                 "loads": [] if self.loads is None else [f"loads={self.loads}"]}
        given = [k for k in self.order if items[k]]
        new = [k for k in ITEM_KEYS if items[k] and k not in self.order]
        keys = [k for k in new if k == "depth"] + given + [k for k in new if k != "depth"]
        return ",".join([self.kind] + [item for k in keys for item in items[k]])


def parse(value: str | None, folder: Path | None = None) -> FarFieldOption:
    """A value of --far-field as the program reads it (None: no option, the fixed far field). With a
    folder, a boreholes=FILE is read there (unless absolute), as the program started in it reads it;
    without, its positions are left unread. Refuses (FarFieldError) what the program refuses."""
    if value is None or value == FIXED:
        return FarFieldOption()
    kind, *items = value.split(",")
    if kind != LINE_SOURCE:
        raise FarFieldError(f"'{value}' is not a far field: {FIXED} or {LINE_SOURCE},depth=D[,field=CxR,spacing=B"
                            f"[xB2] | ,boreholes=FILE][,loads=borehole] (source=infinite in place of depth=)")
    found: dict[str, str] = {}
    order: list[str] = []
    for item in items:
        key, sep, text = item.partition("=")
        if sep and key in found:
            raise FarFieldError(f"'{item}': '{key}=' is given twice")
        if key == "depth":
            depth = read_number(text)
            if depth is None or depth < 0:
                raise FarFieldError(f"'{item}': the buried depth is a number of metres, 0 or more")
        elif key == "field":
            if read_counts(text) is None:
                raise FarFieldError(f"'{item}': the field is COLUMNSxROWS, whole numbers of at least 1, at most "
                                    f"{MAX_BOREHOLES} boreholes")
        elif key == "spacing":
            if read_spacing(text) is None:
                raise FarFieldError(f"'{item}': the spacing is B or BXxBY, metres above 0")
        elif not ((key == "source" and text in SOURCES) or (key == "loads" and text in LOADS)
                  or (key == "boreholes" and text)):
            raise FarFieldError(f"'{item}' is not one of {KNOWN}")
        found[key] = text
        kept = LAYOUT if key in ("field", "spacing", "boreholes") else key
        if kept not in order:
            order.append(kept)
    source = found.get("source")
    if "depth" in found and source == "infinite":
        raise FarFieldError("source=infinite goes in place of depth=: an infinite line source has no buried depth")
    if "depth" not in found and source != "infinite":
        raise FarFieldError("the line-source far field needs the buried depth: depth=D (m)")
    if "boreholes" in found and ("field" in found or "spacing" in found):
        raise FarFieldError("a field is either field=CxR,spacing=B or boreholes=FILE")
    if ("field" in found) != ("spacing" in found):
        raise FarFieldError("field=CxR and spacing=B go together")
    layout = None
    if "boreholes" in found:
        name = found["boreholes"]
        positions = None
        if folder is not None:
            path = Path(folder) / name
            positions = tuple(read_positions(path, str(path))[0])
            if not positions:
                raise FarFieldError(f"{path}: names no borehole")
        layout = BoreholeFile(name, positions)
    elif "field" in found:
        layout = Rectangle(*read_counts(found["field"]), found["spacing"])
    return FarFieldOption(LINE_SOURCE, found.get("depth"), layout, source, found.get("loads"), tuple(order))

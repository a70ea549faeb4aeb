"""The far-field option's one reader and writer, gshe.far_field: it takes what the program takes and
refuses what it refuses, and writes an option back as it was given."""

from __future__ import annotations

import shutil
import subprocess
from dataclasses import replace

import pytest

from run_support import EXAMPLE, binary, set_records

from gshe import far_field as ff  # noqa: E402
from gshe.far_field import BoreholeFile, FarFieldError, FarFieldOption, Rectangle  # noqa: E402

FILES = {
    "b.txt": "# three in a row, one off it\n0 0\n6 0\t# east\n\n \t\n12 0\r\n3 7",
    "empty.txt": "# none\n\n",
    "three.txt": "0 0\n6 0 1\n",
    "cr.txt": "0 0\r6 0\r",  # one line to the program: four numbers
    "hex.txt": "0x0 0\n0x1.8p3 +0\n",
    "under.txt": "0 0\n1_0 0\n",
}

ACCEPTED = [
    "fixed",
    "line-source,depth=4",
    "line-source,depth=4.0,field=3x2,spacing=6x8",
    "line-source,loads=borehole,depth=0,field=1x1,spacing=6",
    "line-source,source=infinite",
    "line-source,source=infinite,boreholes=b.txt,loads=field",
    "line-source,depth=4,source=finite,field=100x100,spacing=3",
    "line-source,depth=0x10,field=2x3,spacing=.5",
    "line-source,depth=4,boreholes=hex.txt",
]
REFUSED = [
    ("bogus", "is not a far field"),
    ("fixed,depth=4", "is not a far field"),
    ("line-source", "needs the buried depth"),
    ("line-source,depth=-1", "'depth=-1': the buried depth"),
    ("line-source,depth=4m", "the buried depth"),
    ("line-source,depth=4,depth=5", "'depth=5': 'depth=' is given twice"),
    ("line-source,depth=4,loads=borehole,loads=field", "is given twice"),
    ("line-source,source=infinite,depth=2", "source=infinite goes in place of depth="),
    ("line-source,depth=1_0", "the buried depth"),
    ("line-source,depth=inf", "the buried depth"),
    ("line-source,depth=4,field=2x2", "go together"),
    ("line-source,depth=4,spacing=6", "go together"),
    ("line-source,depth=4,field=2.5x2,spacing=6", "COLUMNSxROWS"),
    ("line-source,depth=4,field=0x2,spacing=6", "COLUMNSxROWS"),
    ("line-source,depth=4,field=101x100,spacing=6", "at most 10000 boreholes"),
    ("line-source,depth=4,field=2x2,spacing=6x0", "the spacing is B or BXxBY"),
    ("line-source,depth=4,field=2x2,spacing=6x8x9", "the spacing is B or BXxBY"),
    ("line-source,depth=4,field=2x2,spacing=6,boreholes=b.txt", "either field=CxR,spacing=B or boreholes=FILE"),
    ("line-source,depth=4,boreholes=", "'boreholes=' is not one of"),
    ("line-source,depth=4,boreholes=none.txt", "none.txt: No such file or directory: the borehole file cannot be"),
    ("line-source,depth=4,boreholes=empty.txt", "empty.txt: names no borehole"),
    ("line-source,depth=4,boreholes=three.txt", "three.txt, line 2: '6 0 1' is not 'x y' in metres"),
    ("line-source,depth=4,boreholes=cr.txt", "cr.txt, line 1"),
    ("line-source,depth=4,boreholes=under.txt", "under.txt, line 2"),
    ("line-source,depth=4,source=none", "'source=none' is not one of"),
    ("line-source,depth=4,loads=all", "'loads=all' is not one of"),
    ("line-source,depth=4,,", "'' is not one of"),
]


@pytest.fixture
def folder(tmp_path):
    """The bundled case cut to two steps, beside the borehole files."""
    from gshe import results
    for name in results.INPUT_FILES:
        shutil.copy(EXAMPLE / name, tmp_path / name)
    set_records(tmp_path / results.PARAMETER_FILE, {2: "2"})
    for name, text in FILES.items():
        (tmp_path / name).write_bytes(text.encode())
    return tmp_path


def test_the_program_takes_and_refuses_the_same(folder):
    """Each value as the program itself reads it, started in a case folder beside the files: a refused
    option stops it at its arguments (exit status 2, naming --far-field), a borehole file it cannot take
    when the run reads its inputs (exit status 3, naming the file's channel); a taken one goes on (and
    may stop later for other reasons: a neighbour within this case's far field)."""
    for value in ACCEPTED + [v for v, _ in REFUSED] + ["line-source,depth=4,field=2e0x3.0,spacing=6"]:
        done = subprocess.run([str(binary()), "--far-field", value, "--dumps", "none"], cwd=folder,
                              capture_output=True, text=True, timeout=30)
        refused_by_program = ((done.returncode == 2 and "--far-field" in done.stderr)
                              or (done.returncode == 3 and "(channel 6)" in done.stderr))
        try:
            ff.parse(value, folder)
            refused = False
        except FarFieldError:
            refused = True
        assert refused == refused_by_program, (value, done.stderr)


@pytest.mark.parametrize("value, words", REFUSED, ids=[v for v, _ in REFUSED])
def test_a_refusal_names_the_item(folder, value, words):
    with pytest.raises(FarFieldError) as refused:
        ff.parse(value, folder)
    assert words in str(refused.value)


@pytest.mark.parametrize("value", ACCEPTED)
def test_an_option_is_written_back_as_given(folder, value):
    assert ff.parse(value, folder).text() == value
    assert ff.parse(value).text() == value  # its file unread


def test_the_counts_are_written_as_whole_numbers():
    assert ff.parse("line-source,depth=4,field=02x3e0,spacing=6").text() == "line-source,depth=4,field=2x3,spacing=6"


@pytest.mark.parametrize("value, count, share, nearest", [
    (None, 1, 1, None),
    ("fixed", 1, 1, None),
    ("line-source,depth=4", 1, 1, None),
    ("line-source,depth=4,field=1x1,spacing=6", 1, 1, None),
    ("line-source,depth=4,field=3x2,spacing=7x5", 6, 6, 5.0),
    ("line-source,depth=4,field=3x2,spacing=7x5,loads=borehole", 6, 1, 5.0),
    ("line-source,depth=4,field=3x1,spacing=7x5", 3, 3, 7.0),  # one row: the rows' spacing holds no neighbour
    ("line-source,depth=4,field=1x4,spacing=7x5", 4, 4, 5.0),
    ("line-source,depth=4,boreholes=b.txt", 4, 4, 6.0),
    ("line-source,depth=4,boreholes=hex.txt", 2, 2, 12.0),
])
def test_count_share_and_nearest_neighbour(folder, value, count, share, nearest):
    far = ff.parse(value, folder)
    assert (far.count, far.load_share, far.nearest_m) == (count, share, nearest)
    assert far.field == (count > 1) and len(far.positions) == count


def test_the_positions_of_a_file_and_of_a_rectangle(folder):
    assert ff.parse("line-source,depth=4,boreholes=b.txt", folder).positions == ((0, 0), (6, 0), (12, 0), (3, 7))
    assert ff.parse("line-source,depth=4,field=3x2,spacing=6x8").positions == (
        (0, 0), (6, 0), (12, 0), (0, 8), (6, 8), (12, 8))
    with pytest.raises(FarFieldError, match="not read"):
        ff.parse("line-source,depth=4,boreholes=b.txt").count


BASE = ff.parse("line-source,depth=3,field=3x2,spacing=8,loads=borehole")


@pytest.mark.parametrize("made, text", [
    (BASE.with_layout(BoreholeFile("b.txt")), "line-source,depth=3,boreholes=b.txt,loads=borehole"),
    (BASE.with_layout(Rectangle(2, 3, "9"), last=True), "line-source,depth=3,loads=borehole,field=2x3,spacing=9"),
    (BASE.with_layout(None), "line-source,depth=3,loads=borehole"),
    (replace(BASE, depth="2.5"), "line-source,depth=2.5,field=3x2,spacing=8,loads=borehole"),
    (replace(ff.parse("line-source,source=infinite,field=2x2,spacing=6"), source=None, depth="2"),
     "line-source,depth=2,field=2x2,spacing=6"),  # a new depth leads
    (FarFieldOption(ff.LINE_SOURCE, "4").with_layout(Rectangle.of(4, 4, 6.0, 6.0)),
     "line-source,depth=4,field=4x4,spacing=6"),
    (replace(FarFieldOption(), kind=ff.LINE_SOURCE, depth="4", loads="borehole").with_layout(
        Rectangle.of(2, 1, 6.5, 8.0)), "line-source,depth=4,field=2x1,spacing=6.5x8,loads=borehole"),
], ids=["file in place", "rectangle last", "one borehole", "depth in place", "new depth first", "new option",
        "new items in order"])
def test_the_writer_keeps_each_item_in_its_place(made, text):
    assert made.text() == text
    assert ff.parse(text).text() == text

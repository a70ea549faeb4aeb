"""What the figures show a reader: legends beside the data, field maps that say why
each time was chosen, radius labels that do not overlap, and a yearly figure that
says whether the far field lets the drift show. The figures are drawn from runs
of the program and inspected as they are saved."""

from __future__ import annotations

import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

from run_support import EXAMPLE, TOOLS, binary

from gshe import results  # noqa: E402
from gshe.case import check, model  # noqa: E402

matplotlib = pytest.importorskip("matplotlib")
matplotlib.use("Agg")
import matplotlib.figure  # noqa: E402

from gshe import post  # noqa: E402
from gshe.cli import post as post_cli  # noqa: E402


def make_run(folder: Path, records: dict[str, str], load_factor: float = 1.0, options: tuple[str, ...] = ()) -> Path:
    folder.mkdir(parents=True)
    for name in results.INPUT_FILES:
        shutil.copy(EXAMPLE / name, folder / name)
    model.set_records(folder, records)
    if load_factor != 1.0:
        loads = [float(v.item) * load_factor for v in results.value_lines(folder / results.LOAD_FILE)]
        (folder / results.LOAD_FILE).write_text("".join(f"{v!r}\n" for v in loads))
    done = subprocess.run([str(binary()), *options], cwd=folder, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return folder


def drawn(run: Path, out: Path, monkeypatch) -> dict[str, matplotlib.figure.Figure]:
    """The figures of `gshe_post.py plot`, each drawn as it is saved, by file name."""
    figures = {}
    save = post.save_figure

    def keep(fig, path, *args, **kwargs):
        fig.canvas.draw()
        figures[Path(path).name] = fig
        return save(fig, path, *args, **kwargs)

    monkeypatch.setattr(post, "save_figure", keep)
    assert post_cli.main(["plot", str(run), "--out", str(out)]) == 0
    return figures


def overlap(a, b) -> bool:
    return a.x0 < b.x1 and b.x0 < a.x1 and a.y0 < b.y1 and b.y0 < a.y1


@pytest.fixture(scope="module")
def years_run(tmp_path_factory) -> Path:
    """Daily steps over three years (daily loads are sums of hours: the hourly ones scaled by 1/24)."""
    return make_run(tmp_path_factory.mktemp("fig") / "years", {"dt": "86400.0", "nt": "1095"}, 1 / 24)


def test_legends_beside_the_data(years_run, tmp_path, monkeypatch):
    figures = drawn(years_run, tmp_path, monkeypatch)
    assert set(figures) == {"exit_temp_cop.png", "wall_heat_rate.png", "probes.png", "field_maps.png",
                            "yearly_exit_range.png", "monthly.png"}
    # three years are drawn month by month, not as a cloud of steps
    assert "month by month" in figures["exit_temp_cop.png"].axes[0].get_title()
    legends = 0
    for name, fig in figures.items():
        renderer = fig.canvas.get_renderer()
        for ax in fig.axes:
            legend = ax.get_legend()
            if legend is not None:
                legends += 1
                assert not overlap(legend.get_window_extent(renderer), ax.get_window_extent(renderer)), name
    assert legends >= 6


def test_field_maps_say_why_and_label_radii_apart(years_run, tmp_path, monkeypatch):
    fig = drawn(years_run, tmp_path, monkeypatch)["field_maps.png"]
    panels = [ax for ax in fig.axes if ax.get_title()]
    titles = [ax.get_title() for ax in panels]
    exit_t = results.read_step_values(years_run / results.EXIT_FILE)
    cold, warm = int(np.argmin(exit_t)) + 1, int(np.argmax(exit_t)) + 1  # steps of one day
    assert titles[0] == "t = 0 h\nstart: the undisturbed ground"
    said = [t.replace("\n", " ") for t in titles]  # the reasons are wrapped to the panel
    assert said[1].startswith(f"t = {24 * cold} h") and f"coldest exiting fluid, {exit_t.min():.2f} C" in said[1]
    assert said[2].startswith(f"t = {24 * warm} h") and f"warmest exiting fluid, {exit_t.max():.2f} C" in said[2]
    assert said[3].startswith(f"t = {24 * 1095} h (day 1095.0)") and said[3].endswith("last dump of the run")
    renderer = fig.canvas.get_renderer()
    for ax in panels:
        boxes = [t.get_window_extent(renderer) for t in ax.get_xticklabels() if t.get_text()]
        assert len(boxes) >= 5
        assert not any(overlap(a, b) for k, a in enumerate(boxes) for b in boxes[k + 1:]), ax.get_title()
        texts = [t.get_text() for t in ax.get_xticklabels()]
        assert texts[0] == "0" and texts[-1] == "7.55"  # centre and far field always labelled


def test_map_times_asked_for_say_so(years_run):
    series = results.read_series(years_run)
    schedule = results.read_dump_schedule(years_run / results.CONTOUR_FILE, series.inputs, len(series.step))
    reasons = [why for _, why in post.map_dumps(series, schedule, [48.0, 30000.0])]
    assert reasons == ["asked for", "nearest dump to the 30000 h asked for"]


# The far field of the line source is judged by its own rule, the case check's: its radius (the borehole's
# 0.0517 m and the earth) against 5 m and half the nearest neighbour's distance, not the run's penetration.
@pytest.mark.parametrize("records, far_field, note", [
    ({}, None, "far field at 7.5 m, nearer than 2 x sqrt(alpha t) = 19.6 m"),
    ({"earth_thickness": "25.0", "n_cv_earth": "45"}, None, "far field at 25 m, beyond 2 x sqrt(alpha t) = 19.6 m"),
    ({}, "line-source,depth=4", "far field at 7.55 m from the axis, beyond 5 m: the grid carries no heat"),
    ({"earth_thickness": "3.0"}, "line-source,depth=4", "far field at 3.05 m from the axis, within 5 m: the drift "
                                                        "shows"),
    ({"earth_thickness": "3.0"}, "line-source,depth=4,field=2x2,spacing=5",
     "far field at 3.05 m from the axis, beyond 0.5 of the nearest neighbour's distance (5 m): its ring passes"),
    ({"earth_thickness": "3.0"}, "line-source,depth=4,boreholes=b.txt",
     "far field at 3.05 m from the axis, within 5 m and 0.5 of the nearest neighbour's distance (6.5 m): the drift"),
], ids=["fixed near", "fixed far", "line source beyond 5 m", "line source", "line source near neighbours",
        "line source file"])
def test_yearly_figure_says_whether_the_drift_shows(tmp_path, records, far_field, note):
    folder = tmp_path / "case"
    folder.mkdir()
    for name in results.INPUT_FILES:
        shutil.copy(EXAMPLE / name, folder / name)
    model.set_records(folder, {"dt": "86400.0", "nt": "1095", **records})
    if far_field is not None:
        (folder / "run_options.txt").write_text(f"--far-field {far_field}\n")
        (folder / "b.txt").write_text("0 0\n6.5 0\n20 0\n")
    assert post.far_field_note(folder).startswith(note), post.far_field_note(folder)
    if far_field is not None:  # the same verdict as the case check's
        warned = [w for w in check.check(model.read_case(folder)) if w.startswith("far field")]
        assert bool(warned) == ("beyond" in note)


def test_spaced_keeps_the_first_of_labels_too_close():
    assert post.spaced([0.0, 10.0, 1.0, 1.5, 9.5, 5.0], lambda x: x, 2.0) == [0.0, 5.0, 10.0]


# Dump schedules of 48 hourly steps (heating from step 8 on: the exiting fluid cools) that put the coldest
# dumped step last, alone or with the warmest: the longest titles, side by side or in one panel.
TITLE_CASES = [
    ("coldest-last", "hours=10,48", ["warmest", "coldest exiting fluid of the dumped steps", "last dump"]),
    ("coldest-is-warmest", "hours=48", ["coldest exiting fluid of the dumped steps", "warmest", "last dump"]),
    ("every-step", "all", ["coldest exiting fluid,", "warmest exiting fluid,", "last dump"]),
]


@pytest.mark.parametrize("dumps, reasons", [c[1:] for c in TITLE_CASES], ids=[c[0] for c in TITLE_CASES])
def test_field_map_titles_never_overlap(tmp_path, monkeypatch, dumps, reasons):
    run = make_run(tmp_path / "run", {"nt": "48"}, options=("--dumps", dumps))
    fig = drawn(run, tmp_path / "plots", monkeypatch)["field_maps.png"]
    renderer = fig.canvas.get_renderer()
    panels = [ax for ax in fig.axes if ax.get_title()]
    said = " ".join(ax.get_title().replace("\n", " ") for ax in panels)
    assert all(r in said for r in reasons), said  # the case meant is the one drawn
    boxes = [ax.title.get_window_extent(renderer) for ax in panels] + [fig._suptitle.get_window_extent(renderer)]
    assert not any(overlap(a, b) for k, a in enumerate(boxes) for b in boxes[k + 1:]), said
    width = fig.get_window_extent(renderer)
    assert all(b.x0 >= width.x0 and b.x1 <= width.x1 for b in boxes), said  # none cut at the figure's edge


def test_run_figures_take_their_words_from_the_record_table(tmp_path, monkeypatch):
    """The record table's descriptions, as the program lists them, label the figures; the limits of the
    exiting fluid are two labelled lines, distinct from each other and from the data's colours."""
    import csv as csv_module

    from gshe import names

    with open(TOOLS / "tables" / "records.tsv", newline="") as f:
        listed = {r["name"]: r for r in csv_module.DictReader(f, delimiter="\t")}
    for name, r in listed.items():
        assert names.words(name) == r["description"] != "" and names.unit_of(name) == r["unit"], name
    assert names.label("z_length") == f"{listed['z_length']['description']} [z_length] (m)"

    run = make_run(tmp_path / "run", {"nt": "300"}, options=("--wall-series", "--dumps", "none"))
    figures = drawn(run, tmp_path / "plots", monkeypatch)
    assert "wall_series.png" in figures and "probes.png" not in figures  # the series takes the probes' place
    legend = [t.get_text() for t in figures["wall_series.png"].axes[0].get_legend().get_texts()]
    assert f"{listed['temp_earth_initial']['description']}, 12 C" in legend
    assert any(t.startswith("grout") for t in legend) and any(t.startswith("earth 0.5") for t in legend), legend
    for fig in figures.values():  # every axis says its unit (the COP has none)
        for ax in fig.axes:
            if ax.get_ylabel() not in ("", names.axis("cop")):
                assert ax.get_ylabel().endswith(")"), ax.get_ylabel()

    top = figures["exit_temp_cop.png"].axes[0]
    limits = {line.get_label(): line for line in top.get_lines() if "limit" in line.get_label()}
    assert sorted(k.split(":")[0] for k in limits) == ["lower limit", "upper limit"], limits
    low, high = (limits[k] for k in sorted(limits))
    assert "freezing point of water, 0.0 C" in low.get_label() and "43.33 C" in high.get_label()
    assert low.get_linestyle() != high.get_linestyle() and low.get_color() != high.get_color()
    assert not {low.get_color(), high.get_color()} & set(post.MODE_COLOURS.values())


def test_a_study_figure_keeps_its_title_within_the_figure(tmp_path, monkeypatch):
    """A long result and input name beside a legend: the title is whole, inside the figure's edges."""
    from gshe.study import gather
    figures = []
    save = gather.save_figure

    def keep(fig, path, *args, **kwargs):
        fig.canvas.draw()
        figures.append(fig)
        return save(fig, path, *args, **kwargs)

    monkeypatch.setattr(gather, "save_figure", keep)
    plan = ["name", "field_columns", "field_rows"]
    table = [["a", "2", "8", "3.7"], ["b", "4", "4", "3.7"], ["c", "6", "6", "8.2"], ["d", "3", "3", ""]]
    assert gather.draw_figure(tmp_path / "f.png", plan, table, plan + ["exit_min_y1"], "field_columns",
                              "exit_min_y1", (0.0, 35.0)) == 3
    fig = figures[0]
    renderer = fig.canvas.get_renderer()
    title, width = fig._suptitle, fig.get_window_extent(renderer)
    assert "against" in title.get_text() and "(1 without a value left out)" in title.get_text().replace("\n", " ")
    box = title.get_window_extent(renderer)
    assert box.x0 >= width.x0 and box.x1 <= width.x1 and box.y1 <= width.y1, (box, width)

"""The design report of a run, a study or a sizing: one self-contained HTML
page (its figures embedded as data: URIs, no network resource) with the
case's inputs in a designer's words, the case check's warnings, the summary
by year, the monthly table, the figures and, for a sizing, its answer.

A folder whose sizing answer is cut short or whose answer's run is gone still
gets its page, which says what is missing; `Page.problems` lists the same for
the command to say.
"""

from __future__ import annotations

import base64
import csv
import html
import math
import re
import tempfile
from dataclasses import dataclass, field
from datetime import datetime, timezone
from pathlib import Path


import numpy as np

from gshe import names, results
from gshe.monthly import MONTH_NAMES, columns as month_columns, monthly_table
from gshe.post import (LONG_RUN_HOURS, figure_exit_and_cop, figure_field_maps, figure_monthly, figure_probes,
                       figure_wall_heat, figure_wall_series, figure_yearly_range, map_dumps)

STYLE = """
body { font-family: sans-serif; max-width: 1180px; margin: 1.5em auto; color: #222; line-height: 1.35; }
h1 { font-size: 1.5em; margin-bottom: 0.1em; } h2 { font-size: 1.2em; border-bottom: 1px solid #bbb; margin-top: 1.6em; }
h3 { font-size: 1.02em; margin-bottom: 0.3em; }
table { border-collapse: collapse; margin: 0.4em 0 1em; font-size: 0.9em; }
.scroll { overflow-x: auto; max-width: 100%; } .scroll table { font-size: 0.85em; }
.scroll th { max-width: 8em; white-space: normal; }
.scroll td:first-child, .scroll th:first-child { position: sticky; left: 0; background: #fafafa; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.55em; text-align: right; }
th { background: #eef2f5; } td.words, th.words { text-align: left; }
.inputs { display: flex; flex-wrap: wrap; gap: 0 2em; } .inputs table { min-width: 330px; }
.warning { background: #fff4e0; border-left: 4px solid #e07b39; padding: 0.4em 0.8em; margin: 0.4em 0; }
.answer { background: #e9f5ec; border-left: 4px solid #3b8b5a; padding: 0.5em 0.9em; }
figure { margin: 1em 0; } figure img { max-width: 100%; border: 1px solid #ddd; }
figcaption { font-size: 0.9em; color: #555; } .note { color: #555; font-size: 0.9em; }
"""


def esc(value) -> str:
    return html.escape(str(value), quote=True)


def number(value: float, digits: int = 2) -> str:
    if value is None or (isinstance(value, float) and not math.isfinite(value)):
        return "&ndash;"
    return f"{value:,.{digits}f}"


def table(header: list[str] | None, rows: list[list[str]], words_columns: int = 0) -> str:
    """An HTML table of cells already escaped; the first `words_columns` columns are text (left-aligned)."""
    def cell(tag: str, k: int, text: str) -> str:
        return f'<{tag} class="words">{text}</{tag}>' if k < words_columns else f"<{tag}>{text}</{tag}>"
    head = "".join(cell("th", k, esc(h)) for k, h in enumerate(header or []))
    body = "".join("<tr>" + "".join(cell("td", k, c) for k, c in enumerate(r)) + "</tr>\n" for r in rows)
    return f"<table>{f'<tr>{head}</tr>' if head else ''}\n{body}</table>\n"


def image(png: bytes, caption: str) -> str:
    data = base64.b64encode(png).decode("ascii")
    return (f'<figure><img alt="{esc(caption)}" src="data:image/png;base64,{data}">'
            f"<figcaption>{esc(caption)}</figcaption></figure>\n")


# ---- the inputs in a designer's words

DEFAULT_OPTIONS = {"--precision": "single (the default)", "--dumps": "all (the default: every step)",
                   "--far-field": "fixed: held at the undisturbed temperature (the default)"}
OPTION_WORDS = {"--precision": "arithmetic (--precision)", "--dumps": "field dumps (--dumps)",
                "--far-field": "far field (--far-field)"}
LOOP_OPTION = "--loop"  # the run's loop is told by its files (results.loop_model): a row of its own


def run_option_rows(run_dir: Path) -> list[tuple[str, str]]:
    """The run's options in words: those a study's run was given (its run_status.json), else the folder's
    run_options.txt (tools/run_example.sh leaves the options it ran with there); without either the
    program's defaults are assumed, and said so."""
    from gshe.run_options import RUN_OPTIONS_FILE, RunOptionsError, parse, read_run_options
    from gshe.study.folder import STATUS_FILE
    from gshe.study.tasks import read_status

    status = read_status(Path(run_dir)) or {}
    try:
        if isinstance(status.get("options"), list):
            options, source = parse(" ".join(map(str, status["options"])), str(Path(run_dir) / STATUS_FILE)), STATUS_FILE
        else:
            options, source = read_run_options(run_dir), RUN_OPTIONS_FILE
    except RunOptionsError as e:
        return [("run options", f"not known: {e}")]
    given = dict(options.items)
    rows = [(OPTION_WORDS[name], given[name] if given.get(name) else default)
            for name, default in DEFAULT_OPTIONS.items()]
    others = [name if value is None else f"{name} {value}" for name, value in options.items
              if name not in DEFAULT_OPTIONS and name != LOOP_OPTION]
    rows.append(("other options", ", ".join(others) if others else "none"))
    if source == STATUS_FILE:
        rows.append(("options from", f"{STATUS_FILE}: those the study ran it with"))
    elif not (Path(run_dir) / RUN_OPTIONS_FILE).is_file():
        rows.append(("options from", f"no {RUN_OPTIONS_FILE} in the folder: the defaults above are assumed (a run "
                                     f"started by hand with options does not record them)"))
    return rows


def loop_words(series: results.Series) -> str:
    """The run's loop, as its files tell it."""
    if series.prescribed_loop:
        return f"prescribed: {series.loop} (no heat pump, no building)"
    if series.loop == "heat-pump-same-step":
        return "heat-pump-same-step: the heat pump's heat enters the step it is computed for"
    return "heat-pump (the default): the heat pump's heat enters the next step"


def operating_point_rows(values: dict) -> list[tuple[str, str]]:
    """The heat pump at the rated operating point, in words."""
    from gshe.case.check import rated_performance

    v = values
    flow = v["u_fluid"] * math.pi * v["fluid_thickness"] ** 2
    rows = [("operating point", f"fluid entering at the undisturbed ground temperature {v['temp_earth_initial']:g} C, "
                                f"{1000 * flow:.3f} l/s, indoor air {v['air_flow']:g} m3/s")]
    for p in rated_performance(values):
        indoor = "wet bulb" if p.mode == "cooling" else "dry bulb"
        rows.append((f"{p.mode}, indoor {indoor} {p.indoor_c:g} C",
                     f"capacity {p.capacity_w / 1000:.2f} kW, power {p.power_w / 1000:.2f} kW, COP {p.cop:.2f}"))
    return rows


def input_tables(values: dict, series: results.Series, run_dir: Path) -> str:
    from gshe.case.design import case_pipe

    v = values
    r = series.inputs.radii
    borehole = r.get("grout", r["wall"])
    area = math.pi * v["fluid_thickness"] ** 2
    flow = v["u_fluid"] * area  # m3/s
    pipe = case_pipe(v)
    freezing = fluid_freezing(run_dir)
    groups = {
        "Borehole and pipe": [
            ("pipe length (depth of the borehole)", f"{v['z_length']:g} m"),
            ("tube inner diameter", f"{2000 * v['fluid_thickness']:.1f} mm"),
            ("tube wall", f"{1000 * v['wall_thickness']:.2f} mm, {v['kcond_tube']:g} W/(m K)"),
            ("borehole diameter", f"{2000 * borehole:.1f} mm"),
            ("grout", f"{1000 * v['grout_thickness']:.1f} mm thick, {v['kcond_grout']:g} W/(m K), "
                      f"{v['den_grout'] * v['cp_grout'] / 1e6:.2f} MJ/(m3 K)"),
            ("borehole resistance R_b", f"{pipe.r_b:.4f} m K/W: film {pipe.film.resistance:.4f}, tube "
                                        f"{pipe.tube:.4f}, grout {pipe.grout:.4f} (as gshe_case.py show gives it)"),
            ("far field of the model", f"{v['earth_thickness']:g} m of earth beyond the borehole"),
        ],
        "Fluid": [
            ("mean velocity in the tube", f"{v['u_fluid']:g} m/s"),
            ("flow rate", f"{1000 * flow:.3f} l/s ({flow * v['den_fluid']:.3f} kg/s)"),
            ("conductivity, specific heat, density", f"{v['kcond_fluid']:g} W/(m K), {v['cp_fluid']:g} J/(kg K), "
                                                     f"{v['den_fluid']:g} kg/m3"),
            ("viscosity", f"{1000 * v['mu_fluid']:.3f} mPa s"),
            ("freezing point", f"{freezing.point:.1f} C, {freezing.fluid}"),
        ],
        "Ground": [
            ("conductivity", f"{v['kcond_earth']:g} W/(m K)"),
            ("volumetric heat capacity", f"{v['den_earth'] * v['cp_earth'] / 1e6:.2f} MJ/(m3 K)"),
            ("diffusivity", f"{v['kcond_earth'] / (v['den_earth'] * v['cp_earth']) * 1e6:.3f} mm2/s"),
            ("undisturbed temperature", f"{v['temp_earth_initial']:g} C"),
        ],
        "Run": [
            ("time step", f"{v['dt'] / 3600:g} h"),
            ("length of the run", f"{names.count(len(series.step), 'step')}, "
                                  f"{names.run_length(float(series.time[-1]))}"),
            ("loop (--loop)", loop_words(series)),
        ] + run_option_rows(run_dir),
    }
    field = series.far_field
    if field.field:
        groups["Borehole and pipe"].append(
            ("field", f"{field.count} boreholes; the model is the field's mean borehole, and every "
                      f"figure of the ground's heat below is one borehole's unless it says the field's"))
    if not series.prescribed_loop:
        title = "Heat pump (its curves at the rated operating point)"
        groups[title] = operating_point_rows(v)
        loads = series.inputs.loads.astype(float)
        hours = series.inputs.no_hour
        if field.field:
            groups[title].append(("units", f"{field.count}, one a borehole, each at the flow above"))
        if not field.field:
            whose = ""
        elif field.load_share > 1:
            whose = f"; the whole field's, each borehole carrying 1/{field.count}"
        else:
            whose = "; one borehole's (loads=borehole)"
        groups[f"Building loads (one year, repeated{whose})"] = [
            ("heating", f"{loads[loads > 0].sum() / 1000:,.0f} kWh, peak {loads.max() / hours / 1000:.2f} kW, "
                        f"{int((loads > 0).sum()) * hours} h"),
            ("cooling", f"{-loads[loads < 0].sum() / 1000:,.0f} kWh, peak {-loads.min() / hours / 1000:.2f} kW, "
                        f"{int((loads < 0).sum()) * hours} h"),
            ("no load", f"{int((loads == 0).sum()) * hours} h"),
        ]
    parts = []
    for title, rows in groups.items():
        parts.append(f"<div><h3>{esc(title)}</h3>" + table(None, [[esc(a), esc(b)] for a, b in rows], 2) + "</div>")
    return '<div class="inputs">' + "".join(parts) + "</div>\n"


def fluid_freezing(run_dir: Path):
    """The folder's fluid and its freezing point (design.folder_freezing), water's when its borehole.txt
    cannot be read (the check says why)."""
    from gshe.case import design
    from gshe.case.model import CaseError

    try:
        return design.folder_freezing(run_dir)
    except CaseError as e:
        return design.Freezing(f"water, taken so: {e}", design.WATER_FREEZING_C, False)


def case_warnings(run_dir: Path, values: dict) -> list[str]:
    """The warnings of gshe_case.py check on the run folder: the case's, then its borehole design's."""
    from gshe.case.check import check
    from gshe.case.design import design_warnings
    from gshe.case.model import CaseError, read_case

    try:
        return check(read_case(run_dir)) + design_warnings(run_dir, values, None)
    except CaseError as e:
        return [f"the case check could not read the case: {e}"]


def step_words(series: results.Series, step: int) -> str:
    """Where a step of the run falls: its year and hour of the year (its hours for steps of several)."""
    n = series.inputs.no_hour
    year = (step - 1) // series.inputs.steps_per_year + 1
    first = ((step - 1) % series.inputs.steps_per_year) * n + 1
    return f"year {year}, hour {first}" if n == 1 else f"year {year}, step {step} (hours {first}-{first + n - 1})"


def lowest_fluid(series: results.Series, run_dir: Path) -> tuple[str, list[str]]:
    """The run's lowest exiting and entering fluid temperatures against the fluid's freezing point, in
    words, and the freezing warning when they come within 3 K of it (as the run summary warns)."""
    from gshe.case.design import freezing_words

    freezing = fluid_freezing(run_dir)
    found = []
    for what, values in (("exiting", series.exit_temp), ("entering", series.entering)):
        if values is None or not np.isfinite(values).any():
            continue
        k = int(np.nanargmin(values))
        found.append((what, float(values[k]), step_words(series, k + 1)))
    said = "; ".join(f"{what} {t:.2f} C ({where})" for what, t, where in found)
    if series.entering is None:
        said += "; the entering temperature is not recorded (run gshe with --wall-series)"
    words = (f"Lowest fluid temperatures of the run: {said}. The freezing point: {freezing.point:.1f} C, "
             f"{freezing.fluid}.")
    lowest = min(found, key=lambda f: f[1]) if found else None
    warning = freezing_words(f"the lowest {lowest[0]} fluid temperature", lowest[1], freezing) if lowest else None
    return words, [f"{warning} (lowest at {lowest[2]})"] if warning else []


# ---- the answers

def year_table(series: results.Series) -> str:
    n = series.far_field.count
    ground = ["heat extracted from the ground", "heat rejected to the ground"]
    header = ["year", "steps", "exiting fluid, lowest (C)", "mean (C)", "highest (C)", "mean COP, heating",
              "mean COP, cooling", "unmet cooling (steps)"]
    if n > 1:
        header += [f"{g}, {whose} (kWh)" for g in ground for whose in ("per borehole", f"field of {n}")]
    else:
        header += [f"{g} (kWh)" for g in ground]
    rows = []
    for y in results.summarize(series) + [results.summarize_run(series)]:
        heat = [y.ground_to_fluid_kwh, y.fluid_to_ground_kwh]
        rows.append([str(y.year) if y.year else "whole run", str(y.steps), number(y.exit_min), number(y.exit_mean),
                     number(y.exit_max), number(y.cop_heating), number(y.cop_cooling), str(y.out_of_range)]
                    + [number(h * k, 0) for h in heat for k in ((1, n) if n > 1 else (1,))])
    return table(header, rows)


def month_tables(series: results.Series) -> str:
    rows = monthly_table(series)
    years = sorted({r.year for r in rows})
    shown = years if len(years) <= 2 else [years[0], years[-1]]
    month_columns_shown = month_columns(series.far_field.count)
    header = ["month"] + [f"{words} ({unit})" if unit else words for key, words, unit in month_columns_shown[2:]]
    out = []
    if len(shown) < len(years):
        out.append(f'<p class="note">The first and the last of {len(years)} years; every month of every year: '
                   f"<code>gshe_post.py monthly RUN_DIR</code>.</p>")
    for y in shown:
        cells = []
        for r in (r for r in rows if r.year == y):
            cells.append([MONTH_NAMES[r.month - 1]] + [
                str(getattr(r, key)) if isinstance(getattr(r, key), int) else
                number(getattr(r, key), 0 if unit == "kWh" else 2) for key, _, unit in month_columns_shown[2:]])
        out.append(f"<h3>Year {y}</h3>" + table(header, cells, 1))
    if series.entering is None:
        out.append('<p class="note">No entering fluid temperature: the run was made without --wall-series.</p>')
    return "".join(out)


def run_figures(plt, series: results.Series, run_dir: Path, dpi: int) -> list[tuple[bytes, str]]:
    """The figures of the report (a long run's drawn by month and week, not step by step), the wall
    series in place of the probes when the run wrote it."""
    schedule = results.read_dump_schedule(Path(run_dir) / results.CONTOUR_FILE, series.inputs, len(series.step),
                                          series.counts)
    dumps = map_dumps(series, schedule, None, []) if len(schedule.times) else []
    long_run = series.time[-1] > LONG_RUN_HOURS
    figures = [(lambda p: figure_exit_and_cop(plt, series, p, dpi, Path(run_dir)),
                "Exiting fluid temperature and COP" + (" month by month" if long_run else " of every step")),
               (lambda p: figure_wall_heat(plt, series, p, dpi), "Heat through the tube wall")]
    figures.append((lambda p: figure_monthly(plt, series, p, dpi),
                    "Fluid temperatures month by month and the heat exchanged with the ground"))
    figures.append((lambda p: figure_yearly_range(plt, series, p, dpi, Path(run_dir)),
                    "Exiting fluid temperature year by year and its drift"))
    if series.wall is not None:  # what the probes cannot show: the grout, the borehole wall, the near earth
        figures.append((lambda p: figure_wall_series(plt, series, p, dpi),
                        "Mean fluid, grout, borehole wall and near-earth temperatures"))
    else:
        figures.append((lambda p: figure_probes(plt, series, p, dpi),
                        "Probe temperatures (the run was made without --wall-series: no grout, borehole-wall or "
                        "near-earth temperatures)"))
    figures.append((lambda p: figure_field_maps(plt, series, dumps, p, dpi), "Temperature field maps"))
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        for k, (draw, caption) in enumerate(figures):
            path = Path(tmp) / f"f{k}.png"
            if draw(path) is not False and path.exists():
                out.append((path.read_bytes(), caption))
    return out


def trt_section(plt, run_dir: Path, dpi: int) -> str:
    """A response test's analysis (gshe_post.py trt) on the page of a run with a prescribed heat rate."""
    from gshe import trt

    try:
        data, borehole = trt.read_test(run_dir)
        a = trt.analyse(data, borehole)
    except trt.TrtError as e:
        return f"<h2>Thermal response test</h2><p class=\"note\">No analysis: {esc(e)}</p>"
    parts = ["<h2>Thermal response test</h2>",
             "<ul>" + "".join(f"<li>{esc(line)}</li>" for line in trt.summary_lines(a)) + "</ul>"]
    rows = [[f"{g.start:.1f} to {g.end:.1f}", str(g.points), f"{g.conductivity:.3f}", f"{g.resistance:.4f}",
             f"{100 * (g.bias_bound - 1):.1f}"] for g in a.sensitivity]
    parts.append(table(["window (h)", "samples", "ground conductivity k (W/(m K))", "borehole resistance R_b (m K/W)",
                        "the line source's bound on k too high (%)"], rows))
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "trt.png"
        trt.figure_trt(plt, a, path, dpi)
        parts.append(image(path.read_bytes(), "The response test: the mean fluid temperature against ln t, the "
                                              "fitted line and its window; below, the fit over other windows"))
    return "".join(parts)


def run_sections(plt, run_dir: Path, dpi: int) -> str:
    from gshe.case.model import CaseError, read_values

    series = results.read_series(run_dir)
    try:
        values = read_values(run_dir)
    except CaseError as e:
        raise results.ResultFileError(Path(run_dir), None, f"its inputs cannot be read as a case: {e}") from None
    parts = ["<h2>Inputs</h2>", input_tables(values, series, run_dir), "<h2>Case check</h2>"]
    lowest, freezing = lowest_fluid(series, run_dir)
    warnings = case_warnings(run_dir, values) + freezing
    parts += [f'<div class="warning">{esc(w)}</div>' for w in warnings] or ["<p>No warnings.</p>"]
    parts.append(f"<p>{esc(lowest)}</p>")
    if series.loop == "heat-rate":
        parts.append(trt_section(plt, run_dir, dpi))
    parts += ["<h2>Summary by year</h2>", year_table(series), "<h2>Monthly table</h2>", month_tables(series),
              "<h2>Figures</h2>"]
    parts += [image(png, caption) for png, caption in run_figures(plt, series, run_dir, dpi)]
    return "".join(parts)


@dataclass
class Page:
    """A report page and what it could not show (an answer file cut short, an answer's run gone)."""

    html: str
    problems: list[str] = field(default_factory=list)


def page(title: str, subtitle: str, body: str) -> str:
    made = datetime.now(timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return (f'<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n<title>{esc(title)}</title>\n'
            f"<style>{STYLE}</style>\n</head>\n<body>\n<h1>{esc(title)}</h1>\n"
            f'<p class="note">{esc(subtitle)}; made {made} by gshe_post.py report.</p>\n{body}</body>\n</html>\n')


def run_report(plt, run_dir: Path, dpi: int = 100) -> Page:
    run_dir = Path(run_dir)
    return Page(page(f"Ground heat exchanger: {run_dir.resolve().name}", f"run folder {run_dir}",
                     run_sections(plt, run_dir, dpi)))


# ---- a sizing

@dataclass
class SizingAnswer:
    """What a sizing folder's answer file holds."""

    record: str | None  # the sized record (or load_scale)
    value: str | None  # the answer, as written into its run's inputs
    folder: str | None  # the answer's run folder, relative to the sizing folder
    lines: list[str]  # the answer file's lines, as the sizing printed them


_ANSWER = re.compile(r"answer: (\S+) = (\S+)\Z")
_ANSWER_FOLDER = "answer folder:"


def read_sizing_answer(out_dir: Path) -> SizingAnswer:
    from gshe.study.folder import ANSWER_FILE

    lines = (Path(out_dir) / ANSWER_FILE).read_text(encoding="utf-8", errors="replace").splitlines()
    record = value = folder = None
    for line in lines:
        m = _ANSWER.match(line.strip())
        if m:
            record, value = m.groups()
        if line.startswith(_ANSWER_FOLDER):
            folder = line[len(_ANSWER_FOLDER):].strip() or None
    return SizingAnswer(record, value, folder, [line for line in lines if not line.startswith(_ANSWER_FOLDER)])


def read_table(path: Path) -> tuple[list[str], list[dict]]:
    """A study's or a sizing's CSV: its header and its rows by column."""
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    if not rows:
        return [], []
    return rows[0], [dict(zip(rows[0], r)) for r in rows[1:]]


def cell(row: dict, column: str) -> float | None:
    value = results.parse_real(row.get(column, "") or "") if row.get(column) else None
    return value if value is not None and math.isfinite(value) else None


def limits_of(row: dict) -> tuple[float, float] | None:
    """The limits a sized run was judged by, from its worst temperatures and their margins."""
    low, high = cell(row, "exit_min_all"), cell(row, "exit_max_all")
    below, above = cell(row, "margin_low_K"), cell(row, "margin_high_K")
    if None in (low, high, below, above):
        return None
    return round(low - below, 6), round(high + above, 6)


def worst_words(row: dict, limits: tuple[float, float], steps_per_year: int, no_hour: int) -> str:
    """The worst exiting temperature of a sized run against its limit, in words: the side nearer its limit
    (or further beyond it)."""
    below, above = cell(row, "margin_low_K"), cell(row, "margin_high_K")
    low = below <= above
    side, limit, margin = ("min", limits[0], below) if low else ("max", limits[1], above)
    t = cell(row, f"exit_{side}_all")
    step = int(cell(row, f"exit_{side}_all_step") or 0)
    year = row.get(f"exit_{side}_all_year", "")
    first = ((step - 1) % steps_per_year) * no_hour + 1
    when = f"hour {first}" if no_hour == 1 else f"hours {first}-{first + no_hour - 1}"
    which = "lowest" if low else "highest"
    way = ("above" if margin >= 0 else "below") if low else ("below" if margin >= 0 else "above")
    return (f"{which} exiting fluid {t:.3f} C in year {year}, {when}, {abs(margin):.3f} K {way} the "
            f"{'lower' if low else 'upper'} limit {limits[0 if low else 1]:g} C")


def answer_box(out_dir: Path, answer: SizingAnswer, header: list[str], rows: list[dict]) -> tuple[str, list[str]]:
    """The sizing's answer in words with units, from its results table and answer file: the answer, the
    nearest value that fails and why, what limits it, over how long; and what could not be said."""
    problems = []
    if answer.record is None or answer.value is None:
        problems.append(f"{out_dir / 'size_answer.txt'} is cut short: it lacks its last lines (the answer, and its "
                        f"run folder), so the sizing's answer is not known; the page shows what the file holds")
    record = answer.record or next((c for c in header[1:] if c != "nt"), None)
    by_name = {r.get("name"): r for r in rows}
    row = by_name.get(answer.folder) if answer.folder else None
    if answer.value is not None and answer.folder is None:
        problems.append(f"{out_dir / 'size_answer.txt'} lacks its answer folder line: the answer's run is not shown")
    elif answer.folder is not None and row is None:
        problems.append(f"{out_dir / 'results.csv'} holds no row of the answer's run {answer.folder}")
    if answer.folder is not None and not (out_dir / answer.folder).is_dir():
        problems.append(f"the answer's run folder {out_dir / answer.folder} is gone: the page lacks its inputs, "
                        f"check and figures")
    if row is None or record is None or answer.value is None:
        shown = [esc(line.replace(str(out_dir.resolve()) + "/", "").replace(str(out_dir) + "/", ""))
                 for line in answer.lines]
        return '<div class="answer">' + "<br>".join(shown or ["(the answer file is empty)"]) + "</div>", problems
    unit = names.unit_of(record)
    said = names.words(record)
    limits = limits_of(row)
    nt = int(cell(row, "nt") or 0)
    try:
        inputs = results.read_run_inputs(out_dir / answer.folder, building=False)
        per_year, no_hour = inputs.steps_per_year, inputs.no_hour
    except (results.ResultFileError, OSError):
        per_year, no_hour = results.HOURS_PER_YEAR, 1
    lines = []
    value = f"{answer.value} {unit}".strip()
    head = f"<b>{esc(said[:1].upper() + said[1:])} [{esc(record)}]: {esc(value)}</b>"
    if limits is None:
        lines.append(head)
    else:
        failing = [r for r in rows if r.get("pass") == "no" and cell(r, record) is not None]
        x = float(answer.value)
        nearest = min(failing, key=lambda r: abs(cell(r, record) - x)) if failing else None
        if nearest is not None:
            head += esc(f" ({nearest[record]} {unit} fails: {worst_words(nearest, limits, per_year, no_hour)})")
        lines.append(head)
        lines.append(esc(f"Exiting fluid held within {limits[0]:g} to {limits[1]:g} C over "
                         f"{names.run_length(nt * no_hour)} ({names.count(nt, 'step')})"))
        lines.append(esc(f"Limiting at the answer: {worst_words(row, limits, per_year, no_hour)}"))
    unmet = int(cell(row, "unmet_cooling_steps") or 0)
    lines.append(esc("Unmet cooling at the answer: " + (
        "none" if not unmet else f"{names.count(unmet, 'step')}, {cell(row, 'unmet_cooling_kWh'):.1f} kWh of "
                                 f"building load (the fluid too warm for the heat pump to cool)")))
    tried = [cell(r, record) for r in rows if cell(r, record) is not None]
    if tried:
        lines.append(esc(f"The search: {names.count(len(rows), 'run')} from {min(tried):g} to {max(tried):g} "
                         f"{unit}".rstrip() + " (results.csv and the figure below)"))
    return '<div class="answer">' + "<br>".join(lines) + "</div>", problems


def sizing_report(plt, out_dir: Path, dpi: int = 100) -> Page:
    """The report of a sizing folder: its answer, the figure of the search, and the answer's run."""
    from gshe.study.folder import RESULTS_FILE
    from gshe.study.sizing import SIZE_FIGURE

    out_dir = Path(out_dir)
    answer = read_sizing_answer(out_dir)
    header, rows = read_table(out_dir / RESULTS_FILE) if (out_dir / RESULTS_FILE).is_file() else ([], [])
    box, problems = answer_box(out_dir, answer, header, rows)
    body = ["<h2>Answer of the sizing</h2>"]
    body += [f'<div class="warning">{esc(p)}</div>' for p in problems]
    body.append(box)
    record = answer.record or "x"
    for png in sorted(out_dir.glob(SIZE_FIGURE.format("*"))):
        body.append(image(png.read_bytes(), f"The search: the lowest and the highest exiting fluid temperature of "
                                            f"each run against {names.words(record)}, the limits and the answer"))
    folder = answer.folder
    if folder and (out_dir / folder).is_dir():
        body.append(f"<h2>The answer's run: {esc(folder)}</h2>")
        body.append(run_sections(plt, out_dir / folder, dpi))
    return Page(page(f"Sizing: {out_dir.resolve().name}", f"sizing folder {out_dir}", "".join(body)), problems)


# ---- a study

def rounded(column: str, text: str) -> str:
    """A cell of a study's table in sensible digits for its unit."""
    if column in names.RECORD_WORDS or column == "load_scale":  # an input of the study: as it was written
        return esc(text)
    value = results.parse_real(text) if text and not text.isalpha() else None
    if value is None or not math.isfinite(value) or re.fullmatch(r"-?\d+", text):
        return esc(text)
    unit = names.unit_of(column)
    if column == "imbalance_share":
        return f"{100 * value:.3g} %"
    if unit == "kWh" and abs(value) < 100:  # a small energy (an imbalance) in three digits, not rounded to none
        return esc(f"{value:.3g}")
    digits = {"C": 2, "K": 2, "kWh": 0, "s": 1}.get(unit, 3)
    if column.startswith("cop_"):
        digits = 2
    return number(value, digits) if unit or column.startswith("cop_") else esc(f"{value:.6g}")


# The study's results in tables of the plan's columns (the inputs that differ between its runs) and a group
# of results each, so that each fits the page: what the runs show, the energies, where the extremes fall; the
# last names each run's folder and holds how it ran and any other column.
STUDY_GROUPS = (
    ("What the runs show", ("pass", "margin_low_K", "margin_high_K", "exit_min_all", "exit_max_all",
                            "cop_heating_mean", "cop_cooling_mean", "unmet_cooling_steps", "unmet_cooling_kWh")),
    ("Energy", ("heating_kWh", "cooling_kWh", "wall_energy_kWh", "ground_to_fluid_kWh", "fluid_to_ground_kWh",
                "boreholes", "loads_file_holds", "field_wall_energy_kWh", "field_ground_to_fluid_kWh",
                "field_fluid_to_ground_kWh")),
    ("Where the extremes fall", re.compile(r"exit_(min|max)_(all_year|all_step|y\d+)\Z")),
    ("The runs", None),
)


def heading(column: str) -> str:
    unit = names.unit_of(column)
    return names.words(column) + (f" ({unit})" if unit else "")


def study_table(header: list[str], rows: list[list[str]]) -> str:
    """The study's results as tables in words with units, their numbers rounded: the plan's columns, then
    a group of results each (the last with the run folders); a table wider than the page scrolls sideways
    within it, its first column staying in view."""
    if not header:
        return "<p>The results table is empty.</p>"
    first_result = header.index("status") if "status" in header else len(header)
    plan = list(range(1, first_result)) or [0]
    placed: set[int] = set()
    out = []
    for title, wanted in STUDY_GROUPS:
        if wanted is None:
            chosen = [k for k in range(first_result, len(header)) if k not in placed]
            lead = [0] + [k for k in plan if k]
        else:
            chosen = ([k for k in range(first_result, len(header)) if wanted.match(header[k])]
                      if isinstance(wanted, re.Pattern) else [header.index(c) for c in wanted if c in header])
            lead = plan
        placed.update(chosen)
        if not chosen:
            continue
        shown = lead + chosen
        head = [heading(header[k]) for k in shown]
        body = [[rounded(header[k], r[k] if k < len(r) else "") if k else esc(r[0]) for k in shown]
                for r in rows]
        out.append(f"<h3>{esc(title)}</h3>" + '<div class="scroll">' + table(head, body, 1) + "</div>")
    return "".join(out)


def figure_caption(png: Path) -> str:
    """A study figure's caption in words, from its name results_Y_vs_X.png."""
    stem = png.stem.removeprefix("results_")
    y, sep, x = stem.partition("_vs_")
    return f"{names.words(y)} against {names.words(x)}" if sep else stem.replace("_", " ")


def study_warnings(out_dir: Path, names_: list[str]) -> str:
    """The case check of the planned folders, as `gshe_sweep.py plan` prints it: each warning once, with the
    runs it holds for."""
    from gshe.study.plan import planned_warnings

    found: dict[str, list[str]] = {}
    for name, warnings in planned_warnings(out_dir, names_):
        for w in warnings:
            found.setdefault(w, []).append(name)
    if not found:
        return "<p>The case check finds no warning in any run of the study.</p>"
    out = []
    for w, where in found.items():
        runs = "every run" if len(where) == len(names_) else ", ".join(where)
        out.append(f'<div class="warning">{esc(w)} <span class="note">({esc(runs)})</span></div>')
    return "".join(out)


def study_report(plt, out_dir: Path, dpi: int = 100) -> Page:
    """The report of a study folder: its results table, the case check of its runs, its figures."""
    from gshe.study.folder import RESULTS_FILE

    out_dir = Path(out_dir)
    with open(out_dir / RESULTS_FILE, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    header, body_rows = (rows[0], rows[1:]) if rows else ([], [])
    body = ["<h2>Results of the study</h2>", study_table(header, body_rows),
            "<h2>Case check of the runs</h2>", study_warnings(out_dir, [r[0] for r in body_rows if r])]
    for png in sorted(out_dir.glob("results_*.png")):
        body.append(image(png.read_bytes(), figure_caption(png)))
    return Page(page(f"Study: {out_dir.resolve().name}", f"study folder {out_dir}", "".join(body)))


def kind_of(folder: Path) -> str:
    """What a folder is to the report: "sizing", "study", "run"."""
    from gshe.study.folder import ANSWER_FILE, RESULTS_FILE

    folder = Path(folder)
    if (folder / ANSWER_FILE).is_file():
        return "sizing"
    if (folder / RESULTS_FILE).is_file() and not (folder / results.POSITIONS_FILE).exists():
        return "study"
    return "run"


def files_read(folder: Path) -> list[Path]:
    """Every file the page of the folder may read: a run's inputs and results; a study's or a sizing's
    tables, answer and figures, and those of each of its runs."""
    from gshe.study.folder import ANSWER_FILE, PLAN_FILE, RESULTS_FILE

    folder = Path(folder)
    if kind_of(folder) == "run":
        return results.run_files(folder)
    out = [folder / n for n in (ANSWER_FILE, PLAN_FILE, RESULTS_FILE)] + sorted(folder.glob("results_*.png"))
    for sub in sorted(p for p in folder.iterdir() if p.is_dir()):
        out += results.run_files(sub)
    return out


def report(plt, folder: Path, dpi: int = 100) -> Page:
    """The page for a run, a sizing or a study folder."""
    kind = kind_of(folder)
    if kind == "sizing":
        return sizing_report(plt, folder, dpi)
    if kind == "study":
        return study_report(plt, folder, dpi)
    return run_report(plt, folder, dpi)

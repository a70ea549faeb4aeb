"""The design report of a run, a study or a sizing: one self-contained HTML
page (its figures embedded as data: URIs, no network resource) with the
case's inputs in a designer's words, the case check's warnings, the summary
by year, the monthly table, the figures and, for a sizing, its answer.
"""

from __future__ import annotations

import base64
import html
import math
import tempfile
from datetime import datetime, timezone
from pathlib import Path


from gshe import results
from gshe.monthly import MONTH_NAMES, columns as month_columns, monthly_table
from gshe.post import (LONG_RUN_HOURS, figure_exit_and_cop, figure_field_maps, figure_monthly, figure_probes,
                       figure_wall_heat, figure_wall_series, figure_yearly_range, map_dumps)

BTU_PER_H_W = 0.29307107  # W in one Btu/h
STYLE = """
body { font-family: sans-serif; max-width: 1180px; margin: 1.5em auto; color: #222; line-height: 1.35; }
h1 { font-size: 1.5em; margin-bottom: 0.1em; } h2 { font-size: 1.2em; border-bottom: 1px solid #bbb; margin-top: 1.6em; }
h3 { font-size: 1.02em; margin-bottom: 0.3em; }
table { border-collapse: collapse; margin: 0.4em 0 1em; font-size: 0.9em; }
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

def input_tables(values: dict, series: results.Series) -> str:
    v = values
    r = series.inputs.radii
    borehole = r.get("grout", r["wall"])
    area = math.pi * v["fluid_thickness"] ** 2
    flow = v["u_fluid"] * area  # m3/s
    groups = {
        "Borehole and pipe": [
            ("pipe length (depth of the borehole)", f"{v['z_length']:g} m"),
            ("tube inner diameter", f"{2000 * v['fluid_thickness']:.1f} mm"),
            ("tube wall", f"{1000 * v['wall_thickness']:.2f} mm, {v['kcond_tube']:g} W/(m K)"),
            ("borehole diameter", f"{2000 * borehole:.1f} mm"),
            ("grout", f"{1000 * v['grout_thickness']:.1f} mm thick, {v['kcond_grout']:g} W/(m K), "
                      f"{v['den_grout'] * v['cp_grout'] / 1e6:.2f} MJ/(m3 K)"),
            ("far field of the model", f"{v['earth_thickness']:g} m of earth beyond the borehole"),
        ],
        "Fluid": [
            ("mean velocity in the tube", f"{v['u_fluid']:g} m/s"),
            ("flow rate", f"{1000 * flow:.3f} l/s ({flow * v['den_fluid']:.3f} kg/s)"),
            ("conductivity, specific heat, density", f"{v['kcond_fluid']:g} W/(m K), {v['cp_fluid']:g} J/(kg K), "
                                                     f"{v['den_fluid']:g} kg/m3"),
            ("viscosity", f"{1000 * v['mu_fluid']:.3f} mPa s"),
        ],
        "Ground": [
            ("conductivity", f"{v['kcond_earth']:g} W/(m K)"),
            ("volumetric heat capacity", f"{v['den_earth'] * v['cp_earth'] / 1e6:.2f} MJ/(m3 K)"),
            ("diffusivity", f"{v['kcond_earth'] / (v['den_earth'] * v['cp_earth']) * 1e6:.3f} mm2/s"),
            ("undisturbed temperature", f"{v['temp_earth_initial']:g} C"),
        ],
        "Run": [
            ("time step", f"{v['dt'] / 3600:g} h"),
            ("length of the run", f"{len(series.step)} steps, {series.time[-1] / 8760:.3g} years"),
            ("loop", "the heat pump" if not series.prescribed_loop else f"prescribed ({series.loop})"),
        ],
    }
    field = series.far_field
    if field.field:
        groups["Borehole and pipe"].append(
            ("field", f"{field.count} boreholes; the model is the field's mean borehole, and every "
                      f"figure of the ground's heat below is one borehole's unless it says the field's"))
    if not series.prescribed_loop:
        groups["Heat pump (constant terms of its curves)"] = [
            ("cooling capacity", f"{v['chp(9)'] * BTU_PER_H_W / 1000:.2f} kW ({v['chp(9)']:g} Btu/h)"),
            ("cooling power", f"{v['chp(18)'] / 1000:.2f} kW"),
            ("heating capacity", f"{v['chp(27)'] * BTU_PER_H_W / 1000:.2f} kW ({v['chp(27)']:g} Btu/h)"),
            ("heating power", f"{v['chp(36)'] / 1000:.2f} kW"),
            ("indoor air flow", f"{v['air_flow']:g} m3/s"),
        ]
        loads = series.inputs.loads.astype(float)
        hours = series.inputs.no_hour
        if field.field:
            groups["Heat pump (constant terms of its curves)"].append(
                ("units", f"{field.count}, one a borehole, each at the flow above"))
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


def case_warnings(run_dir: Path) -> list[str]:
    from gshe.case.check import check
    from gshe.case.model import CaseError, read_case

    try:
        return check(read_case(run_dir))
    except CaseError as e:
        return [f"the case check could not read the case: {e}"]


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


def run_sections(plt, run_dir: Path, dpi: int) -> str:
    from gshe.case.model import CaseError, read_case

    series = results.read_series(run_dir)
    try:
        values = read_case(run_dir).values
    except CaseError as e:
        raise results.ResultFileError(Path(run_dir), None, f"its inputs cannot be read as a case: {e}") from None
    parts = ["<h2>Inputs</h2>", input_tables(values, series), "<h2>Case check</h2>"]
    warnings = case_warnings(run_dir)
    parts += [f'<div class="warning">{esc(w)}</div>' for w in warnings] or ["<p>No warnings.</p>"]
    parts += ["<h2>Summary by year</h2>", year_table(series), "<h2>Monthly table</h2>", month_tables(series),
              "<h2>Figures</h2>"]
    parts += [image(png, caption) for png, caption in run_figures(plt, series, run_dir, dpi)]
    return "".join(parts)


def page(title: str, subtitle: str, body: str) -> str:
    made = datetime.now(timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return (f'<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n<title>{esc(title)}</title>\n'
            f"<style>{STYLE}</style>\n</head>\n<body>\n<h1>{esc(title)}</h1>\n"
            f'<p class="note">{esc(subtitle)}; made {made} by gshe_post.py report.</p>\n{body}</body>\n</html>\n')


def run_report(plt, run_dir: Path, dpi: int = 100) -> str:
    run_dir = Path(run_dir)
    return page(f"Ground heat exchanger: {run_dir.resolve().name}", f"run folder {run_dir}",
                run_sections(plt, run_dir, dpi))


def sizing_report(plt, out_dir: Path, dpi: int = 100) -> str:
    """The report of a sizing folder: its answer, the figure of the search, and the answer's run."""
    from gshe.study.folder import ANSWER_FILE
    from gshe.study.sizing import SIZE_FIGURE

    out_dir = Path(out_dir)
    lines = (out_dir / ANSWER_FILE).read_text().splitlines()
    folder = next((line.split(":", 1)[1].strip() for line in lines if line.startswith("answer folder:")), None)
    shown = [line for line in lines if not line.startswith("answer folder:")]
    body = ['<h2>Answer of the sizing</h2><div class="answer">' + "<br>".join(esc(line) for line in shown) + "</div>"]
    for png in sorted(out_dir.glob(SIZE_FIGURE.format("*"))):
        body.append(image(png.read_bytes(), "The search: the worst exiting temperatures of each value run"))
    if folder and (out_dir / folder).is_dir():
        body.append(f"<h2>The answer's run: {esc(folder)}</h2>")
        body.append(run_sections(plt, out_dir / folder, dpi))
    return page(f"Sizing: {out_dir.resolve().name}", f"sizing folder {out_dir}", "".join(body))


def study_report(plt, out_dir: Path, dpi: int = 100) -> str:
    """The report of a study folder: its results table, its figures."""
    from gshe.study.folder import RESULTS_FILE

    out_dir = Path(out_dir)
    import csv

    with open(out_dir / RESULTS_FILE, newline="") as f:
        rows = list(csv.reader(f))
    body = ["<h2>Results of the study</h2>", table(rows[0], [[esc(c) for c in r] for r in rows[1:]], 1)]
    for png in sorted(out_dir.glob("results_*.png")):
        body.append(image(png.read_bytes(), png.stem.replace("_", " ")))
    return page(f"Study: {out_dir.resolve().name}", f"study folder {out_dir}", "".join(body))


def report(plt, folder: Path, dpi: int = 100) -> str:
    """The page for a run, a sizing or a study folder."""
    from gshe.study.folder import ANSWER_FILE, RESULTS_FILE

    folder = Path(folder)
    if (folder / ANSWER_FILE).is_file():
        return sizing_report(plt, folder, dpi)
    if (folder / RESULTS_FILE).is_file() and not (folder / results.POSITIONS_FILE).exists():
        return study_report(plt, folder, dpi)
    return run_report(plt, folder, dpi)

"""Gathering a study: each run's key results in results.csv, judged against
limits, and a figure of one result against one input.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import csv
import io
import math
import re
import textwrap
from dataclasses import dataclass
from pathlib import Path

from gshe import names, results
from gshe.results import csv_cell as cell
from gshe.safe_files import save_figure
from gshe.study.folder import RESULTS_FILE, write_atomic
from gshe.study.table import COLUMN_UNITS, NAME
from gshe.study.tasks import DIGEST_KEY, NO_DIGEST, read_status, stale, succeeded


# The result columns of results.csv after `status`, each with its unit ("" for
# none), in table order; the yearly extremes (exit_min_y1, exit_max_y1, ...,
# C) stand where YEARLY is. The pass and margin columns come only with --limits.
LIMIT_COLUMNS = {"pass": "", "margin_low_K": "K", "margin_high_K": "K"}
YEARLY = "yearly"
RESULT_UNITS = {
    "exit_status": "", "run_time_s": "s", **LIMIT_COLUMNS,
    "exit_min_all": "C", "exit_min_all_year": "", "exit_min_all_step": "",  # the worst over all years
    "exit_max_all": "C", "exit_max_all_year": "", "exit_max_all_step": "",
    YEARLY: "C",
    "cop_heating_mean": "", "cop_cooling_mean": "",
    "heating_kWh": "kWh", "cooling_kWh": "kWh",  # building load served
    "unmet_cooling_steps": "", "unmet_cooling_kWh": "kWh",  # cooling steps out of range (COP -1), their load
    "wall_energy_kWh": "kWh", "ground_to_fluid_kWh": "kWh", "fluid_to_ground_kWh": "kWh",  # ground heat
    "imbalance_kWh": "kWh", "imbalance_share": "",  # the run's energy imbalance, and over the loop's heat
}
# With a field of boreholes (--far-field line-source with field= or boreholes= in a run's
# run_options.txt) the ground-heat columns above are the modelled borehole's and the building's
# the loads file's; these follow the ground's columns in a study where any run has a field: N,
# whose loads the loads file holds (field: the building's, each borehole carrying 1/N; borehole:
# loads=borehole), and the field's ground heat, N times the borehole's.
FIELD_COLUMNS = {"boreholes": "", "loads_file_holds": "", "field_wall_energy_kWh": "kWh",
                 "field_ground_to_fluid_kWh": "kWh", "field_fluid_to_ground_kWh": "kWh"}
FIELD_AFTER = "fluid_to_ground_kWh"
YEARLY_COLUMN = re.compile(r"exit_(min|max)_y[1-9]\d*\Z", re.ASCII)
MARGIN_DECIMALS = 9  # the exiting temperatures have nine decimals


def result_unit(column: str) -> str | None:
    """The unit of a result column ("" for a plain number), None for a column that is no result."""
    if YEARLY_COLUMN.match(column):
        return RESULT_UNITS[YEARLY]
    if column in FIELD_COLUMNS:
        return FIELD_COLUMNS[column]
    return RESULT_UNITS.get(column) if column != YEARLY else None


def run_results(folder: Path) -> dict:
    """Key results of one successful run, or {'error': message} when its files cannot be read
    ('incomplete': True as well when they are those of a run that did not end normally). The
    imbalance comes from the heat balance of a run that asked for it (its status says so)."""
    try:
        series = results.read_series(folder)
        years = results.summarize(series)
        whole = results.summarize_run(series)
        status = read_status(folder) or {}
        balance = None
        if status.get("energy_balance"):
            rows = results.read_balance(folder / results.BALANCE_FILE)
            if len(rows) != len(series.exit_temp):
                raise results.ResultFileError(folder / results.BALANCE_FILE, None,
                                              f"{len(rows)} records for {len(series.exit_temp)} steps")
            balance = results.imbalance_of(rows, series.inputs.dt)
    except results.IncompleteRunError as e:
        return {"error": str(e), "incomplete": True}
    except results.ResultFileError as e:
        return {"error": str(e)}
    except OSError as e:
        return {"error": f"{e.filename}: {e.strerror}"}

    def year_of(step: int) -> int | None:
        return int(series.year[step - 1]) if step else None

    boreholes = series.far_field.count

    return {"years": {y.year: (y.exit_min, y.exit_max) for y in years},
            "exit_min_all": whole.exit_min, "exit_min_all_year": year_of(whole.exit_min_step),
            "exit_min_all_step": whole.exit_min_step or None,
            "exit_max_all": whole.exit_max, "exit_max_all_year": year_of(whole.exit_max_step),
            "exit_max_all_step": whole.exit_max_step or None,
            "cop_heating_mean": whole.cop_heating, "cop_cooling_mean": whole.cop_cooling,
            "heating_kWh": whole.heating_kwh, "cooling_kWh": whole.cooling_kwh,
            "unmet_cooling_steps": whole.out_of_range, "unmet_cooling_kWh": whole.unmet_cooling_kwh,
            "wall_energy_kWh": whole.wall_energy_kwh, "ground_to_fluid_kWh": whole.ground_to_fluid_kwh,
            "fluid_to_ground_kWh": whole.fluid_to_ground_kwh,
            "boreholes": boreholes, "loads_file_holds": "field" if series.far_field.load_share > 1 else "borehole",
            "field_wall_energy_kWh": whole.wall_energy_kwh * boreholes,
            "field_ground_to_fluid_kWh": whole.ground_to_fluid_kwh * boreholes,
            "field_fluid_to_ground_kWh": whole.fluid_to_ground_kwh * boreholes,
            "imbalance_kWh": balance.imbalance_kwh if balance else None,
            "imbalance_share": balance.share if balance else None}


def judged(res: dict, limits: tuple[float, float]) -> dict:
    """The pass and margin columns of a run's results: margins in K, positive inside the limits."""
    low, high = res["exit_min_all"], res["exit_max_all"]
    if not (math.isfinite(low) and math.isfinite(high)):
        return {}
    below = round(low - limits[0], MARGIN_DECIMALS)
    above = round(limits[1] - high, MARGIN_DECIMALS)
    return {"pass": "yes" if below >= 0 and above >= 0 else "no", "margin_low_K": below, "margin_high_K": above}


def read_results(out: Path, names: list[str], jobs: int) -> dict[str, dict]:
    """run_results of each named folder, read `jobs` at once."""
    if len(names) > 1 and jobs > 1:
        with concurrent.futures.ProcessPoolExecutor(max_workers=min(jobs, len(names))) as pool:
            return dict(zip(names, pool.map(run_results, [out / n for n in names])))
    return {n: run_results(out / n) for n in names}


def gather_rows(out: Path, header: list[str], rows: list[list[str]], jobs: int,
                limits: tuple[float, float] | None = None,
                known: dict[str, dict] | None = None) -> tuple[list[str], list[list[str]]]:
    """The columns and rows of results.csv; `known` holds run_results already read, by folder."""
    statuses = [read_status(out / r[0]) for r in rows]
    changed = {r[0]: why for r, s in zip(rows, statuses) if succeeded(s) and (why := stale(out / r[0], s))}
    known = dict(known or {})
    readable = [r[0] for r, s in zip(rows, statuses) if succeeded(s) and r[0] not in changed]
    known.update(read_results(out, [n for n in readable if n not in known], jobs))
    found = {n: known[n] for n in readable}
    years = max((max(r["years"]) for r in found.values() if "years" in r), default=1)
    fields = any(r.get("boreholes", 1) > 1 for r in found.values())
    columns = list(header) + ["status"]
    for c in RESULT_UNITS:
        if c == YEARLY:
            for y in range(1, years + 1):
                columns += [f"exit_min_y{y}", f"exit_max_y{y}"]
        elif c not in LIMIT_COLUMNS or limits is not None:
            columns.append(c)
        if c == FIELD_AFTER and fields:
            columns += list(FIELD_COLUMNS)
    columns.append("error")
    table = []
    for row, status in zip(rows, statuses):
        values = {"exit_status": None, "run_time_s": None, "error": ""}
        if status is None:
            values["status"] = "not_run"
        else:
            values["exit_status"] = status.get("exit_status")
            values["run_time_s"] = status.get("wall_time_s")
            values["status"] = "ok" if succeeded(status) else "failed"
            values["error"] = status.get("error") or ""
            if row[0] in changed:
                values["status"], values["error"] = "stale", changed[row[0]]
            elif succeeded(status) and DIGEST_KEY not in status:
                values["error"] = NO_DIGEST
        res = found.get(row[0])
        if res is not None and "error" in res:
            values["status"] = "incomplete" if res.get("incomplete") else "unreadable"
            values["error"] = res["error"]
        elif res is not None:
            for y, (low, high) in res["years"].items():
                values[f"exit_min_y{y}"] = low
                values[f"exit_max_y{y}"] = high
            values.update({c: v for c, v in res.items() if c != "years"})
            if limits is not None:
                values.update(judged(res, limits))
        table.append(list(row) + [cell(values.get(c)) for c in columns[len(header):]])
    return columns, table


def number(text: str) -> float | None:
    value = results.parse_real(text) if text else None
    return value if value is not None and math.isfinite(value) else None


def axis_label(column: str) -> str:
    """A plan or result column in words with its name and unit, as an axis shows it."""
    return names.label(column, column_unit(column))


def column_unit(column: str) -> str:
    unit = result_unit(column)
    return COLUMN_UNITS.get(column, "") if unit is None else unit


@dataclass
class Lines:
    """The lines of a figure of one result against one plan column."""

    groups: dict[tuple, list[tuple[float, float]]]  # the points (x, y) of each line, in x order
    keys: list[str]  # the plan columns whose cells (with the repeat, last) make a group's key
    categories: list[str] | None  # the places of an x that is not numeric; None for a numeric x


def line_groups(header: list[str], columns: list[str], table: list[list[str]], x: str, y: str) -> Lines:
    """The lines of result `y` against plan column `x`. The runs of a line
    differ in `x` alone: every other plan column but the name holds the same
    cell. A run that repeats the x of an earlier run of its line (a row
    planned twice) starts a further line, its repeat counted from 0. Runs
    without a value of `y` are left out; a category axis with one run per
    category (such as the names) is one set of points."""
    xi, yi = columns.index(x), columns.index(y)
    numeric = all(number(r[xi]) is not None for r in table)
    categories = None if numeric else list(dict.fromkeys(r[xi] for r in table))
    plotted = [r for r in table if number(r[yi]) is not None]
    one_set = categories is not None and len(categories) == len(table)
    others = [] if one_set else [k for k, c in enumerate(header)
                                 if c not in (NAME, x) and len({r[k] for r in plotted}) > 1]
    groups: dict[tuple, list[tuple[float, float]]] = {}
    seen: dict[tuple, int] = {}
    for r in plotted:
        xv = number(r[xi]) if categories is None else float(categories.index(r[xi]))
        same = tuple(r[k] for k in others)
        repeat = seen.get(same + (r[xi],), 0)
        seen[same + (r[xi],)] = repeat + 1
        groups.setdefault(same + (repeat,), []).append((xv, number(r[yi])))
    for points in groups.values():
        points.sort()
    return Lines(groups, [header[k] for k in others], categories)


def draw_figure(path: Path, header: list[str], table: list[list[str]], columns: list[str], x: str, y: str,
                limits: tuple[float, float] | None = None) -> int:
    """Result `y` against input `x`, one line per combination of the other
    inputs, the limits drawn on a temperature; returns the points drawn."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    lines = line_groups(header, columns, table, x, y)
    drawn = sum(len(g) for g in lines.groups.values())
    fig, ax = plt.subplots(figsize=(9, 5), constrained_layout=True)
    many = len(lines.groups) > 12
    for key, points in lines.groups.items():
        label = ", ".join(names.value_label(c, v, column_unit(c)) for c, v in zip(lines.keys, key)) or None
        if key[-1]:
            label = f"{label or 'runs'} (repeat {key[-1] + 1})"
        if many:
            ax.scatter([p[0] for p in points], [p[1] for p in points], s=18, color="#2e86ab")
        else:
            ax.plot([p[0] for p in points], [p[1] for p in points], "o-" if lines.categories is None else "o",
                    ms=5, label=label)
    unit = result_unit(y)
    if limits is not None and unit == "C":  # a lowest temperature is held by the lower limit, a highest by the upper
        for value, name in zip(limits, ("lower", "upper")):
            if name in names.limit_sides(y):
                ax.axhline(value, lw=1.2, label=f"{name} limit {value:g} C", **names.LIMIT_STYLES[name])
    elif limits is not None and unit == "K":
        ax.axhline(0, color="#d1495b", ls="--", lw=1, label="at the limit")
    if lines.categories is not None:
        ax.set_xticks(range(len(lines.categories)))
        ax.set_xticklabels(lines.categories, rotation=45, ha="right", fontsize=8)
    ax.set_xlabel(axis_label(x))
    ax.set_ylabel(axis_label(y))
    left_out = len(table) - drawn
    title = f"{names.words(y)} against {names.words(x)}: {drawn} runs"
    if left_out:
        title += f" ({left_out} without a value left out)"
    if many:
        title += f"\n{len(lines.groups)} combinations of the other inputs"
    # over the whole figure (the legend beside the axes too), wrapped to its width: never cut at its edge
    fig.suptitle("\n".join(textwrap.fill(part, 110) for part in title.split("\n")), fontsize=10)
    if ax.get_legend_handles_labels()[0] and not (many and limits is None):
        ax.legend(loc="center left", bbox_to_anchor=(1.01, 0.5), fontsize=8)
    ax.grid(alpha=0.3)
    save_figure(fig, path, 110)
    plt.close(fig)
    return drawn


def parse_limits(text: str) -> tuple[float, float]:
    """An argparse type: LO,HI in C, LO below HI."""
    parts = text.split(",")
    values = [number(p.strip()) for p in parts]
    if len(parts) != 2 or None in values:
        raise argparse.ArgumentTypeError(f"'{text}' is not two temperatures LO,HI (C)")
    if values[0] >= values[1]:
        raise argparse.ArgumentTypeError(f"'{text}': the lower limit must be below the upper")
    return values[0], values[1]


def write_table(path: Path, columns: list[str], table: list[list[str]]) -> None:
    """A CSV table of a header and rows, written whole or not at all."""
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(columns)
    writer.writerows(table)
    write_atomic(path, text.getvalue().encode("utf-8"))


def write_results(out: Path, columns: list[str], table: list[list[str]]) -> None:
    write_table(out / RESULTS_FILE, columns, table)

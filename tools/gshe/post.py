"""Figures and the per-step CSV of one run folder.
"""

from __future__ import annotations

import csv
import math
import textwrap
from pathlib import Path

import numpy as np

from gshe import names, results
from gshe.monthly import MONTH_NAMES, monthly_table
from gshe.case import check as gshe_case, model
from gshe.results import csv_cell
from gshe.safe_files import save_figure


MODE_COLOURS = {0: "#9a9a9a", 1: "#d1495b", 2: "#2e86ab"}  # none, heating, cooling
MODE_LABELS = {0: "no load", 1: "heating", 2: "cooling"}


# The columns before the probes: a heat-pump run's, and a prescribed loop's (no building, no COP; the
# entering temperatures when its kind records them).
HEAT_PUMP_COLUMNS = ["step", "time_h", "load_W", "mode", "exiting_fluid_temp_C", "cop", "wall_heat_rate_W"]
PRESCRIBED_LOOP_COLUMNS = ["step", "time_h", "entering_fluid_temp_C", "exiting_fluid_temp_C", "wall_heat_rate_W"]
ENTERING_COLUMN = "entering_fluid_temp_C"


def lead_columns(series: results.Series) -> list[str]:
    if not series.prescribed_loop:
        return HEAT_PUMP_COLUMNS + field_columns(series)
    return [c for c in PRESCRIBED_LOOP_COLUMNS if c != ENTERING_COLUMN or series.entering_temp is not None] + \
        field_columns(series)


def field_columns(series: results.Series) -> list[str]:
    """With a field of boreholes (load_W is the loads file's, wall_heat_rate_W the modelled borehole's):
    the load the borehole carried (with the heat pump) and the field's wall heat rate, N times its own."""
    if not series.far_field.field:
        return []
    return ([] if series.prescribed_loop else ["borehole_load_W"]) + ["field_wall_heat_rate_W"]


def field_cells(series: results.Series, k: int) -> list[str]:
    if not series.far_field.field:
        return []
    wall = [csv_cell(series.wall_heat[k] * series.far_field.count)]
    return wall if series.prescribed_loop else [repr(float(series.load[k]) / series.far_field.load_share)] + wall


def csv_header(series: results.Series) -> list[str]:
    probes = series.probes
    names = lead_columns(series)
    probe_names = [f"probe_z{z:.3f}_r{r:.3f}_C" for z in probes.axial for r in probes.radial]
    if len(set(probe_names)) < len(probe_names):  # probes at the same written position: numbered 1..9
        probe_names = [f"probe{k}_{name[len('probe_'):]}" for k, name in enumerate(probe_names, start=1)]
    return names + probe_names + wall_columns(series)


def wall_columns(series: results.Series) -> list[str]:
    """The columns of the wall series (a run with --wall-series), after the probes."""
    if series.wall is None:
        return []
    lead = [] if series.prescribed_loop else ["entering_fluid_temp_C"]
    return lead + ["mean_fluid_temp_C", "fluid_volume_mean_temp_C", "borehole_wall_temp_C"] + \
        [f"borehole_wall_z{d:.3f}_C" for d in series.wall.depths] + \
        ["grout_temp_C", near_earth_column(series.wall)]


def near_earth_column(w: results.WallSeries) -> str:
    return f"near_earth_r{w.near_earth_radius:.3f}_C"


def wall_cells(series: results.Series, k: int) -> list[str]:
    w = series.wall
    if w is None:
        return []
    lead = [] if series.prescribed_loop else [w.entering[k]]
    return [csv_cell(v) for v in lead + [w.fluid_mean[k], w.fluid_volume_mean[k], w.wall_mean[k], *w.wall_at[k],
                                         w.grout_mean[k], w.near_earth[k]]]


def write_csv(series: results.Series, out) -> None:
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(csv_header(series))
    temps = series.probes.temps[1:]  # the probe file's first record is time 0
    for k in range(len(series.step)):
        lead = [int(series.step[k]), repr(float(series.time[k]))]
        if series.prescribed_loop:
            if series.entering_temp is not None:
                lead.append(csv_cell(series.entering_temp[k]))
            lead.append(csv_cell(series.exit_temp[k]))
        else:
            lead += [repr(float(series.load[k])), results.MODES[series.mode[k]], csv_cell(series.exit_temp[k]),
                     csv_cell(series.cop[k])]
        writer.writerow(lead + [csv_cell(series.wall_heat[k])] + field_cells(series, k)
                        + [csv_cell(v) for v in temps[k]] + wall_cells(series, k))


def legend_beside(ax, **kwargs) -> None:
    """The legend to the right of the axes, outside them: never over the data."""
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), borderaxespad=0.0, **kwargs)


def time_axis(hours):
    """Times in the unit that suits the run's length, and the axis label."""
    span = float(hours[-1]) if len(hours) else 0.0
    if span <= 72:
        return hours, names.axis("time_h")
    if span <= 3 * 8760:
        return hours / 24.0, f"{names.words('time_h')} (days)"
    return hours / 8760.0, names.axis("years")


LONG_RUN_HOURS = 1.5 * 8760  # a run longer than this is drawn by month, not step by step


def exiting_limits(run_dir: Path | None) -> list[tuple[float, str, str]]:
    """The design limits of the fluid leaving the pipe, which enters the heat pump: (value C, side, label). The
    lower is the fluid's freezing point (water's 0 C, or that of the antifreeze of the run's borehole.txt, as
    the run summary takes it), the upper the warmest fluid the heat pump cools with."""
    from gshe.case import design
    from gshe.physics import MAX_TEMP_COOLING

    fluid, freezing = "water", design.WATER_FREEZING_C
    try:
        found = design.folder_freezing(Path(run_dir)) if run_dir is not None else None
        if found is not None and found.recorded:
            fluid, freezing = found.fluid, found.point
    except model.CaseError:
        fluid = "water (borehole.txt unreadable)"
    cooling = round(float(MAX_TEMP_COOLING), 2)
    return [(freezing, "lower", f"lower limit: freezing point of {fluid}, {freezing:.1f} C"),
            (cooling, "upper", f"upper limit: the heat pump cools only with fluid below {cooling:.2f} C")]


def draw_limits(ax, limits: list[tuple[float, str, str]]) -> None:
    """Each limit as a labelled line of its own colour and dash."""
    for value, side, label in limits:
        ax.axhline(value, lw=1.3, label=label, **names.LIMIT_STYLES[side])


def figure_exit_and_cop(plt, series: results.Series, path: Path, dpi: int, run_dir: Path | None = None) -> None:
    """The exiting fluid and the COP; with the design limits of the exiting fluid (those of `run_dir`'s fluid)."""
    if series.prescribed_loop:
        figure_prescribed_loop(plt, series, path, dpi)
        return
    if series.time[-1] > LONG_RUN_HOURS:
        figure_exit_and_cop_by_month(plt, series, path, dpi, exiting_limits(run_dir))
        return
    t, label = time_axis(series.time)
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(11, 7), constrained_layout=True)
    size = 4 if len(t) > 2000 else 12
    for mode in (0, 1, 2):
        s = series.mode == mode
        if s.any():
            top.scatter(t[s], series.exit_temp[s], s=size, color=MODE_COLOURS[mode], lw=0,
                        label=f"{MODE_LABELS[mode]} ({int(s.sum())} steps)")
    draw_limits(top, exiting_limits(run_dir))
    top.set_ylabel(names.axis("exiting_fluid_temp_C"))
    top.set_title("Fluid leaving the ground loop, by the building's demand in that step")
    legend_beside(top, markerscale=3 if size < 10 else 1)
    top.grid(alpha=0.3)

    heating = series.mode == 1
    cooling = series.mode == 2
    in_range = cooling & (series.cop != results.COP_OUT_OF_RANGE)
    out_range = cooling & ~in_range
    if heating.any():
        bottom.scatter(t[heating], series.cop[heating], s=size, color=MODE_COLOURS[1], lw=0, label="heating")
    if in_range.any():
        bottom.scatter(t[in_range], series.cop[in_range], s=size, color=MODE_COLOURS[2], lw=0, label="cooling")
    if out_range.any():
        bottom.scatter(t[out_range], [0] * int(out_range.sum()), marker="x", color="black",
                       label=f"cooling out of range ({int(out_range.sum())} steps, COP -1)")
    idle = int((series.mode == 0).sum())
    bottom.set_ylabel(names.axis("cop"))
    bottom.set_title(f"Heat-pump COP (no-load steps, recorded as 30, not shown: {idle})")
    if heating.any() or cooling.any():
        legend_beside(bottom, markerscale=3 if size < 10 else 1)
    bottom.set_xlabel(label)
    bottom.grid(alpha=0.3)
    save_figure(fig, path, dpi)
    plt.close(fig)


def figure_exit_and_cop_by_month(plt, series: results.Series, path: Path, dpi: int,
                                 limits: list[tuple[float, str, str]]) -> None:
    """A long run's exiting temperature and COP month by month, by the building's demand: the range of
    each month's heating and cooling steps and their means, where the hourly points would be a cloud."""
    from gshe.monthly import month_of_steps

    month = (series.year - 1) * 12 + month_of_steps(series) - 1  # months since the start
    x_all = (np.arange(month.max() + 1) + 0.5) / 12.0
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(11, 7), constrained_layout=True)
    in_range = series.cop != results.COP_OUT_OF_RANGE
    for mode, shift in ((1, -0.15), (2, 0.15)):
        s = series.mode == mode
        if not s.any():
            continue
        low, high, mean, cop = (np.full(len(x_all), np.nan) for _ in range(4))
        for m in np.unique(month[s]):
            picked = s & (month == m)
            temps = series.exit_temp[picked]
            low[m], high[m], mean[m] = np.nanmin(temps), np.nanmax(temps), np.nanmean(temps)
            good = picked & in_range
            if good.any():
                cop[m] = series.cop[good].mean()
        x = x_all + shift / 12.0
        colour, words = MODE_COLOURS[mode], MODE_LABELS[mode]
        top.vlines(x, low, high, color=colour, lw=2.2, alpha=0.6, label=f"{words} steps: range of the month")
        top.plot(x, mean, ".", color=colour, ms=5, label=f"{words} steps: mean of the month")
        bottom.plot(x, cop, "o-", color=colour, ms=3, lw=1, label=f"{words}: mean COP of the month")
    out_range = (series.mode == 2) & ~in_range
    draw_limits(top, limits)
    top.set_ylabel(names.axis("exiting_fluid_temp_C"))
    top.set_title("Fluid leaving the ground loop month by month, by the building's demand", fontsize=10)
    legend_beside(top, fontsize=8.5)
    top.grid(alpha=0.3)
    bottom.set_ylabel(names.axis("cop"))
    bottom.set_title("Heat-pump COP, monthly means" + (f" (cooling out of range: {int(out_range.sum())} steps, "
                                                       "COP -1, left out)" if out_range.any() else ""), fontsize=10)
    legend_beside(bottom, fontsize=8.5)
    bottom.set_xlabel(names.axis("years"))
    bottom.grid(alpha=0.3)
    save_figure(fig, path, dpi)
    plt.close(fig)


def figure_prescribed_loop(plt, series: results.Series, path: Path, dpi: int) -> None:
    """The entering and the exiting fluid of a prescribed loop, and the change the pipe makes; the
    exiting fluid alone for a kind that records no entering temperatures."""
    t, label = time_axis(series.time)
    marker = "" if len(t) > 200 else "."
    if series.entering_temp is None:
        fig, top = plt.subplots(figsize=(11, 4.5), constrained_layout=True)
        top.plot(t, series.exit_temp, lw=1.0, marker=marker, color="#2e86ab",
                 label=names.words("exiting_fluid_temp_C"))
        top.set_ylabel(names.axis("fluid_temp_C"))
        top.set_title(f"Fluid leaving the pipe: a prescribed loop, {series.loop} (no heat pump, no COP; "
                      "the entering fluid is not recorded)")
        legend_beside(top)
        top.grid(alpha=0.3)
        top.set_xlabel(label)
        save_figure(fig, path, dpi)
        plt.close(fig)
        return
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(11, 7), constrained_layout=True)
    top.plot(t, series.entering_temp, lw=1.0, marker=marker, color="#d1495b",
             label=f"{names.words('entering_fluid_temp_C')} (prescribed loop)")
    top.plot(t, series.exit_temp, lw=1.0, marker=marker, color="#2e86ab", label=names.words("exiting_fluid_temp_C"))
    top.set_ylabel(names.axis("fluid_temp_C"))
    top.set_title("Fluid entering and leaving the pipe: a prescribed loop (no heat pump, no COP)")
    legend_beside(top)
    top.grid(alpha=0.3)
    bottom.plot(t, series.entering_temp - series.exit_temp, lw=1.0, marker=marker, color="#555555")
    bottom.axhline(0, color="black", lw=0.8)
    bottom.set_ylabel(names.axis("fluid_change_K"))
    bottom.set_title("Temperature change of the fluid through the pipe (positive: the fluid gives heat to the ground)")
    bottom.set_xlabel(label)
    bottom.grid(alpha=0.3)
    save_figure(fig, path, dpi)
    plt.close(fig)


def running_mean(values, width: int):
    import numpy as np
    if width <= 1 or len(values) < width:
        return None
    kernel = np.ones(width) / width
    return np.convolve(np.nan_to_num(values), kernel, mode="valid")  # each mean at the middle of its window


def figure_wall_heat(plt, series: results.Series, path: Path, dpi: int) -> None:
    """The heat rate from the tube wall into the fluid: each step and its 24 h running mean; for a run of more
    than a year and a half, weekly means and the range of each week's steps as a band (not a cloud of steps)."""
    t, label = time_axis(series.time)
    fig, ax = plt.subplots(figsize=(11, 4.5), constrained_layout=True)
    if series.time[-1] > LONG_RUN_HOURS:  # a day's mean over years is a solid band: weekly means instead
        factor = t[-1] / series.time[-1]
        hours, low, high = binned_range(series.time, series.wall_heat, 168.0)
        ax.fill_between(hours * factor, low, high, color="#bbbbbb", alpha=0.7, lw=0,
                        label="each week's steps: their range")
        hours, weekly = binned_means(series.time, series.wall_heat, 168.0)
        ax.plot(hours * factor, weekly, lw=1.2, color="#e07a1f", label="weekly mean")
    else:
        ax.plot(t, series.wall_heat, lw=0.5, color="#555555", label="each step")
        # a step lasts dt, which can exceed its whole hours of building data (dt = 5400 s: one hour of data)
        steps_per_day = max(1, int(round(24 / (series.inputs.dt / 3600.0))))
        mean = running_mean(series.wall_heat, steps_per_day) if len(t) > 4 * steps_per_day else None
        if mean is not None:
            first = (steps_per_day - 1) // 2
            ax.plot(t[first:first + len(mean)], mean, lw=1.5, color="#e07a1f", label="24 h running mean")
    ax.axhline(0, color="black", lw=0.8)
    kwh = results.summarize_run(series).wall_energy_kwh
    ax.set_title(f"{names.words('wall_heat_rate_W').capitalize()} (positive: the ground heats the fluid)\n"
                 f"net {kwh:.1f} kWh over the run", fontsize=10.5)
    ax.set_ylabel(names.axis("wall_heat_rate_W"))
    ax.set_xlabel(label)
    legend_beside(ax)
    ax.grid(alpha=0.3)
    save_figure(fig, path, dpi)
    plt.close(fig)


def figure_probes(plt, series: results.Series, path: Path, dpi: int) -> None:
    """The nine probes of the probe file, for a run without the wall series: at three depths, the centreline
    fluid and two radii in the earth (half-way and nine tenths of the way to the far field); binned as the
    wall series figure is."""
    probes = series.probes
    bin_hours, means = wall_series_bins(series.time)
    scale, label = time_axis(probes.time)
    factor = float(probes.time[-1] / scale[-1]) if scale[-1] else 1.0
    fig, axes = plt.subplots(3, 1, sharex=True, figsize=(11, 8), constrained_layout=True)
    colours = ("#1b4965", "#5fa8d3", "#8c6d46")
    kinds = ("fluid on the centreline", "earth", "earth")
    for a, ax in enumerate(axes):
        for r in range(3):
            t, v = binned_means(probes.time, probes.temps[:, 3 * a + r], bin_hours)
            ax.plot(t / factor, v, lw=0.8, color=colours[r],
                    label=f"{kinds[r]}, {probes.radial[r]:.3f} m from the axis")
        ax.set_title(f"{probes.axial[a]:.3f} m along the pipe from the inlet", fontsize=10)
        ax.set_ylabel(names.axis("temperature_C"))
        ax.grid(alpha=0.3)
    legend_beside(axes[0], fontsize=9)
    axes[-1].set_xlabel(label)
    fig.suptitle(f"Probe temperatures ({means}): the earth probes lie far out; "
                 "run gshe with --wall-series for the grout, the borehole wall and the near earth", fontsize=11)
    save_figure(fig, path, dpi)
    plt.close(fig)


def default_map_times(series: results.Series, schedule: results.DumpSchedule) -> list[tuple[float, str]]:
    """Time 0, the dumped steps with the coldest and the warmest exiting
    fluid, and the last dump (the schedule holds at least one dump), each
    with the reason it was chosen; a time chosen twice carries both reasons."""
    import numpy as np
    picks = [(float(schedule.times[0]), "start: the undisturbed ground")]
    dumped = schedule.steps[1:]  # the steps after time 0 that have a dump
    temps = series.exit_temp[dumped - 1]
    if np.isfinite(temps).any():
        cold, warm = int(np.nanargmin(temps)), int(np.nanargmax(temps))
        among = "" if len(dumped) == len(series.step) else " of the dumped steps"
        picks.append((float(schedule.times[1 + cold]), f"coldest exiting fluid{among}, {temps[cold]:.2f} C"))
        picks.append((float(schedule.times[1 + warm]), f"warmest exiting fluid{among}, {temps[warm]:.2f} C"))
    picks.append((float(schedule.times[-1]), "last dump of the run"))
    merged: dict[float, list[str]] = {}
    for t, why in picks:
        merged.setdefault(t, []).append(why)
    return [(t, "; ".join(whys)) for t, whys in merged.items()]


def map_dumps(series: results.Series, schedule: results.DumpSchedule,
              asked: list[float] | None, notes: list[str] | None = None) -> list[tuple[results.Dump, str]]:
    """The dumps of the field maps with the reason each was chosen: nearest to
    the times asked, or the default ones; a time without a dump of its own is
    said to take the nearest (and `notes`, when given, gets a line saying so)."""
    picks = [(t, "asked for") for t in asked] if asked is not None else default_map_times(series, schedule)
    chosen = [schedule.nearest(t) for t, _ in picks]
    reasons = []
    for (t, why), k in zip(picks, chosen):
        if abs(schedule.times[k] - t) > schedule.step_hours / 2:
            if notes is not None:
                notes.append(f"no dump at {t:g} h; the field map shows the nearest, at {schedule.times[k]:g} h")
            why = f"nearest dump to the {t:g} h asked for"
        reasons.append(why)
    return list(zip(schedule.read(chosen), reasons))


def spaced(values: list[float], position, gap: float) -> list[float]:
    """The values in order of priority, leaving out any whose position lies
    within `gap` of one already kept (labels that would overlap)."""
    kept: list[float] = []
    for x in values:
        if all(abs(position(x) - position(k)) >= gap for k in kept):
            kept.append(x)
    return sorted(kept)


def when(hours: float) -> str:
    """A dump time in hours, with the day or year it falls in."""
    if hours <= 72:
        return f"{hours:g} h"
    if hours <= 3 * 8760:
        return f"{hours:g} h (day {hours / 24:.1f})"
    return f"{hours:g} h (year {hours / 8760:.2f})"


MAP_TITLE_WIDTH = 30  # characters of a field map's title line: narrower than its panel at 9 points


def map_title(hours: float, why: str) -> str:
    """A field map's title: its time, then each reason it was chosen on lines of its own, wrapped to the panel."""
    lines = [f"t = {when(hours)}"]
    for reason in why.split("; "):
        lines += textwrap.wrap(reason, MAP_TITLE_WIDTH)
    return "\n".join(lines)


def figure_field_maps(plt, series: results.Series, dumps, path: Path, dpi: int) -> bool:
    import numpy as np
    if not dumps:
        return False
    inputs = series.inputs
    n = len(dumps)
    fig, axes = plt.subplots(1, n, sharey=True, figsize=(3.4 * n + 1.5, 6.8), constrained_layout=True,
                             squeeze=False)
    axes = axes[0]
    finite = np.concatenate([d.temp[np.isfinite(d.temp)] for d, _ in dumps])
    low, high = (float(finite.min()), float(finite.max())) if finite.size else (0.0, 1.0)
    if high - low < 1e-6:
        low, high = low - 0.5, high + 0.5
    linear_width = inputs.radii["fluid"]

    def stretch(x: float) -> float:  # the radius axis's own transform
        return math.asinh(x / linear_width)

    image = None
    for ax, (dump, why) in zip(axes, dumps):
        # positions too wide for their fields (asterisks, such as radii of 1000 m and more) are left out
        rows, columns = np.isfinite(dump.r), np.isfinite(dump.z)
        r, z = dump.r[rows], dump.z[columns]
        image = ax.pcolormesh(r, z, dump.temp[rows][:, columns].T, shading="nearest", cmap="RdYlBu_r",
                              vmin=low, vmax=high)
        ax.set_xscale("asinh", linear_width=linear_width)
        for name, radius in inputs.radii.items():
            if name != "earth":
                ax.axvline(radius, color="black", lw=0.6, ls="--")
        ax.set_xlim(0, r[-1])
        ax.set_title(map_title(dump.time, why), fontsize=9)
        ax.set_xlabel(f"{names.words('radius_m')} ({names.unit_of('radius_m')}, stretched)")
        # tick labels in order of priority: centre, far field, borehole wall, the
        # other region boundaries, then round radii; none closer than 6 % of the axis
        boundaries = [inputs.radii[k] for k in ("grout", "fluid", "wall") if k in inputs.radii]
        rounds = [x for x in (0.1, 0.3, 1, 3, 10, 30, 100, 300, 1000) if x < r[-1]]
        ticks = spaced([0.0, float(r[-1])] + boundaries + rounds, stretch, 0.06 * stretch(float(r[-1])))
        ax.set_xticks(ticks)
        ax.set_xticklabels([f"{x:.3g}" for x in ticks], rotation=90, fontsize=7)
    axes[0].set_ylabel(names.axis("along_pipe_m"))
    axes[0].invert_yaxis()
    # region names inside the first panel, along its bottom edge, where a region is wide enough for one
    edges = [0.0] + list(inputs.radii.values())
    width = stretch(edges[-1])
    for (name, outer), inner in zip(inputs.radii.items(), edges):
        if stretch(outer) - stretch(inner) < 0.05 * width:
            continue
        centre = linear_width * math.sinh((stretch(inner) + stretch(outer)) / 2)
        axes[0].text(centre, 0.01, name, transform=axes[0].get_xaxis_transform(), ha="center", va="bottom",
                     fontsize=7, rotation=90, bbox={"facecolor": "white", "alpha": 0.7, "lw": 0, "pad": 1})
    fig.colorbar(image, ax=list(axes), label=names.axis("temperature_C"), shrink=0.9)
    width_in = fig.get_size_inches()[0]  # about 11 characters of 11 points to the inch
    fig.suptitle(textwrap.fill("Temperature field: fluid, tube wall, grout and earth (dashed: region boundaries; "
                               "regions too narrow for a name are named by their boundary radii)", int(11 * width_in)),
                 fontsize=11)
    save_figure(fig, path, dpi)
    plt.close(fig)
    return True


def far_field_note(run_dir: Path) -> str:
    """Whether the run's far field lets its long-term drift show, by the case check's criterion for the
    far field's kind: the fixed far field against the run's thermal penetration, the line source's by its
    radius and the field's spacing."""
    try:
        values = model.read_values(run_dir)
        far = results.run_field(run_dir)
    except (model.CaseError, results.ResultFileError, OSError):
        return "the far field of the run could not be read"
    if far.line_source:
        reach = gshe_case.line_source_reach(values, far)
        at = f"far field at {reach.radius_m:.3g} m from the axis"
        neighbour = f"{reach.share:g} of the nearest neighbour's distance ({reach.nearest_m or 0:g} m)"
        if reach.beyond_largest:
            return (f"{at}, beyond {reach.largest_m:g} m: the grid carries no heat through its end faces within "
                    f"it, which the line source does")
        if reach.near_neighbours:
            return (f"{at}, beyond {neighbour}: its ring passes near the neighbours, whose heat the grid's earth "
                    f"does not hold")
        return f"{at}, within {reach.largest_m:g} m" + ("" if reach.nearest_m is None else f" and {neighbour}") + \
            ": the drift shows"
    d = gshe_case.thermal_penetration(values)
    earth, need = values["earth_thickness"], d.far_field_m
    if d.hides_drift(earth):
        return (f"far field at {earth:g} m, nearer than {d.far_field_c:g} x sqrt(alpha t) = {need:.1f} m: "
                f"it holds the ground near its undisturbed temperature and hides much of the drift")
    return f"far field at {earth:g} m, beyond {d.far_field_c:g} x sqrt(alpha t) = {need:.1f} m: the drift shows"


def figure_yearly_range(plt, series: results.Series, path: Path, dpi: int, run_dir: Path) -> bool:
    years = results.summarize(series)
    if len(years) < 2:
        return False
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(max(8, 0.45 * len(years) + 4), 7.2),
                                      constrained_layout=True, height_ratios=(3, 2))
    y = [s.year for s in years]
    top.vlines(y, [s.exit_min for s in years], [s.exit_max for s in years], color="#2e86ab", lw=6, alpha=0.7,
               label="range of the year")
    top.plot(y, [s.exit_mean for s in years], "o-", color="#d1495b", label="mean of the year")
    partial = [s.year for s in years if s.steps < series.inputs.steps_per_year]
    why = ("A flat range is no proof of a balanced ground when the far field is near: "
           if not series.far_field.line_source else
           "The line source's far field follows the ground's history where the grid serves it: ")
    # about 12 characters of 9.5 points to the inch of the figure's width
    title = textwrap.fill("Exiting fluid temperature per year. " + why + far_field_note(run_dir),
                          int(12 * fig.get_size_inches()[0]))
    if partial:
        title += f"\nyear {partial[0]} is partial: {years[-1].steps} of {series.inputs.steps_per_year} steps"
    top.set_title(title, fontsize=9.5)
    top.set_ylabel(names.axis("exiting_fluid_temp_C"))
    top.grid(alpha=0.3)
    legend_beside(top)
    first = years[0]
    for key, label, colour in (("exit_max", "highest", "#8c1c13"), ("exit_mean", "mean", "#d1495b"),
                               ("exit_min", "lowest", "#2e86ab")):
        bottom.plot(y, [getattr(s, key) - getattr(first, key) for s in years], "o-", ms=4, color=colour,
                    label=f"{label} of the year")
    bottom.axhline(0, color="black", lw=0.8)
    bottom.set_title("Drift: each year against year 1 (K)", fontsize=9.5)
    bottom.set_ylabel(names.axis("drift_K"))
    bottom.set_xlabel(names.axis("year"))
    bottom.set_xticks(y)
    bottom.grid(alpha=0.3)
    legend_beside(bottom)
    save_figure(fig, path, dpi)
    plt.close(fig)
    return True


def figure_monthly(plt, series: results.Series, path: Path, dpi: int) -> bool:
    """Monthly envelopes of the fluid temperatures over the whole run and the
    monthly heat to and from the ground: the figure of a long run in place of
    its hourly cloud."""
    rows = monthly_table(series)
    if len(rows) < 2:
        return False
    years = len({r.year for r in rows})
    x = np.array([r.year - 1 + (r.month - 0.5) / 12.0 for r in rows])
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(11, 7.2), constrained_layout=True,
                                      height_ratios=(3, 2))

    def band(key: str, label: str, colour: str) -> None:
        low = np.array([getattr(r, f"{key}_min") for r in rows])
        if not np.isfinite(low).any():
            return
        high = np.array([getattr(r, f"{key}_max") for r in rows])
        mean = np.array([getattr(r, f"{key}_mean") for r in rows])
        top.fill_between(x, low, high, step="mid", color=colour, alpha=0.25,
                         label=f"{label}: lowest to highest of the month")
        top.plot(x, mean, "-", color=colour, lw=1.6, label=f"{label}: monthly mean")

    band("exiting", names.words("exiting_fluid_temp_C"), "#2e86ab")
    band("entering", names.words("entering_fluid_temp_C"), "#d1495b")
    top.set_ylabel(names.axis("fluid_temp_C"))
    top.set_title("Fluid temperatures month by month" + ("" if series.entering is not None else
                  " (the entering temperature needs a run with --wall-series)"), fontsize=10)
    top.grid(alpha=0.3)
    legend_beside(top, fontsize=8.5)
    width = 0.8 / 12
    bottom.bar(x, [r.extracted_kwh for r in rows], width, color="#3b8b5a", label=names.words("extracted_kwh"))
    bottom.bar(x, [-r.rejected_kwh for r in rows], width, color="#e07b39", label=names.words("rejected_kwh"))
    bottom.axhline(0, color="black", lw=0.8)
    bottom.set_ylabel(names.axis("monthly_heat_kWh"))
    bottom.set_title("Heat exchanged with the ground (extracted above the line, rejected below)", fontsize=10)
    bottom.grid(alpha=0.3)
    legend_beside(bottom, fontsize=8.5)
    if years == 1:
        bottom.set_xticks(x, [MONTH_NAMES[r.month - 1] for r in rows])
        bottom.set_xlabel(names.axis("month"))
    else:
        bottom.set_xticks(range(0, years + 1))
        bottom.set_xlabel(names.axis("years"))
    save_figure(fig, path, dpi)
    plt.close(fig)
    return True


def binned_means(hours: np.ndarray, values: np.ndarray, width: float):
    """Means of a series of steps over bins of `width` hours, at each bin's middle; the steps as they are
    for a width of 0."""
    if not width:
        return hours, values
    bin_of = np.maximum((hours - 1e-9) // width, 0).astype(int)  # time 0 joins the first bin
    counts = np.bincount(bin_of)
    keep = counts > 0
    means = np.bincount(bin_of, weights=np.nan_to_num(values))[keep] / counts[keep]
    return (np.flatnonzero(keep) + 0.5) * width, means


def wall_series_bins(hours: np.ndarray) -> tuple[float, str]:
    """The bin of the wall series figure's means, and its words: every step up to two months, days up to a year
    and a half, weeks beyond."""
    span = float(hours[-1])
    if span <= 60 * 24:
        return 0.0, "every step"
    return (24.0, "daily means") if span <= LONG_RUN_HOURS else (168.0, "weekly means")


def binned_range(hours: np.ndarray, values: np.ndarray, width: float):
    """The lowest and highest value in each bin of `width` hours, at the bins' middles (those of binned_means)."""
    bin_of = np.maximum((hours - 1e-9) // width, 0).astype(int)  # time 0 joins the first bin
    low = np.full(bin_of.max() + 1, np.inf)
    high = np.full(bin_of.max() + 1, -np.inf)
    finite = np.isfinite(values)
    np.minimum.at(low, bin_of[finite], values[finite])
    np.maximum.at(high, bin_of[finite], values[finite])
    keep = np.bincount(bin_of, minlength=len(low)) > 0
    return (np.flatnonzero(keep) + 0.5) * width, low[keep], high[keep]


def figure_wall_series(plt, series: results.Series, path: Path, dpi: int) -> bool:
    """The temperatures a designer follows from the fluid out into the ground: the mean fluid, the grout, the
    borehole wall and the near earth, against the undisturbed ground; below, the borehole wall at three depths
    against its mean along the pipe. Every step for a run of up to two months; beyond, daily (up to a year and
    a half) or weekly means, with the range of the fluid's steps in each day or week as a band."""
    w = series.wall
    if w is None:
        return False
    bin_hours, means = wall_series_bins(series.time)
    scale, label = time_axis(series.time)
    factor = float(series.time[-1] / scale[-1]) if scale[-1] else 1.0
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(11, 7.4), constrained_layout=True,
                                      height_ratios=(3, 2))
    if bin_hours:
        t, low, high = binned_range(series.time, w.fluid_mean, bin_hours)
        top.fill_between(t / factor, low, high, color="#bbbbbb", alpha=0.6, lw=0,
                         label=f"mean fluid: its steps' range in each {'day' if bin_hours == 24 else 'week'}")
    # outwards from the fluid: each line lies between its neighbours while heat flows one way
    lines = ((w.fluid_mean, "mean_fluid_temp_C", "black"), (w.grout_mean, "grout_temp_C", "#7b3f98"),
             (w.wall_mean, "borehole_wall_temp_C", "#c0392b"), (w.near_earth, near_earth_column(w), "#3b8b5a"))
    for values, column, colour in lines:
        t, v = binned_means(series.time, values, bin_hours)
        top.plot(t / factor, v, "-", color=colour, lw=1.3, label=names.words(column))
    undisturbed = series.inputs.temp_earth_initial
    if math.isfinite(undisturbed):
        top.axhline(undisturbed, color="#777777", ls=":", lw=1.4,
                    label=f"{names.words('temp_earth_initial')}, {undisturbed:g} C")
    top.set_ylabel(names.axis("temperature_C"))
    top.set_title(f"From the fluid out into the ground ({means}): the grout and the borehole wall follow the "
                  f"fluid,\nthe earth {w.near_earth_radius:.2f} m from the axis lags and swings less", fontsize=10)
    top.grid(alpha=0.3)
    legend_beside(top, fontsize=8.5)
    for k, (depth, style, colour) in enumerate(zip(w.depths, ("--", "-", ":"), ("#e07b39", "#c0392b", "#6b1d12"))):
        t, v = binned_means(series.time, w.wall_at[:, k] - w.wall_mean, bin_hours)
        bottom.plot(t / factor, v, style, color=colour, lw=1.3, label=names.words(f"borehole_wall_z{depth:.3f}_C"))
    bottom.axhline(0, color="black", lw=0.8)
    bottom.set_ylabel(names.axis("wall_from_mean_K"))
    bottom.set_title(f"The borehole wall at three depths, against its mean along the pipe ({means})", fontsize=10)
    bottom.set_xlabel(label)
    bottom.grid(alpha=0.3)
    legend_beside(bottom, fontsize=8.5)
    save_figure(fig, path, dpi)
    plt.close(fig)
    return True

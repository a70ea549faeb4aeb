"""Names in a designer's words: the one table from which every figure labels
its axes and legends, by record or result column. A record's words and unit
are the program's own (its record table, `gshe --list-records`, committed as
tools/tables/records.tsv); the words below are those of the columns and
quantities of the results that are no records. A study's label keeps the
column's own name after the words, so a figure can be traced to its table."""

from __future__ import annotations

import re

from gshe.inputs import RECORDS

RECORD_WORDS = {r["name"]: r["description"] for r in RECORDS}
RECORD_UNITS = {r["name"]: r["unit"] for r in RECORDS}

# Columns and quantities of the results that are no records (study tables, series.csv, monthly.csv, the run
# figures): words and unit ("" for a count or a ratio).
COLUMNS = {
    "load_scale": ("building loads scaled by", ""),
    # the field's layout (study tables)
    "field_columns": ("columns of boreholes in the field", ""), "field_rows": ("rows of boreholes in the field", ""),
    "field_spacing": ("spacing of the boreholes", "m"), "buried_depth": ("buried depth of the borehole top", "m"),
    # results of a run (study tables)
    "exit_min_all": ("lowest exiting fluid temperature, all years", "C"),
    "exit_max_all": ("highest exiting fluid temperature, all years", "C"),
    "cop_heating_mean": ("mean COP, heating", ""), "cop_cooling_mean": ("mean COP, cooling", ""),
    "heating_kWh": ("heating served", "kWh"), "cooling_kWh": ("cooling served", "kWh"),
    "unmet_cooling_steps": ("unmet cooling steps", ""), "unmet_cooling_kWh": ("unmet cooling", "kWh"),
    "wall_energy_kWh": ("net heat from the ground", "kWh"),
    "ground_to_fluid_kWh": ("heat extracted from the ground", "kWh"),
    "fluid_to_ground_kWh": ("heat rejected to the ground", "kWh"), "run_time_s": ("run time", "s"),
    "name": ("run folder", ""), "status": ("status of the run", ""), "exit_status": ("exit status of the program", ""),
    "pass": ("within the limits", ""), "margin_low_K": ("margin above the lower limit", "K"),
    "margin_high_K": ("margin below the upper limit", "K"),
    "exit_min_all_year": ("year of the lowest", ""), "exit_min_all_step": ("step of the lowest", ""),
    "exit_max_all_year": ("year of the highest", ""), "exit_max_all_step": ("step of the highest", ""),
    "imbalance_kWh": ("energy imbalance of the run", "kWh"),
    "imbalance_share": ("energy imbalance, share of the loop's heat", ""), "error": ("error", ""),
    "boreholes": ("boreholes of the field", ""), "loads_file_holds": ("the loads file holds the loads of", ""),
    "field_wall_energy_kWh": ("net heat from the ground, field", "kWh"),
    "field_ground_to_fluid_kWh": ("heat extracted from the ground, field", "kWh"),
    "field_fluid_to_ground_kWh": ("heat rejected to the ground, field", "kWh"),
    # the steps of a run (series.csv) and its figures
    "time_h": ("time since the start of the run", "h"), "load_W": ("building load", "W"),
    "exiting_fluid_temp_C": ("exiting fluid temperature", "C"),
    "entering_fluid_temp_C": ("entering fluid temperature", "C"),
    "cop": ("COP", ""), "wall_heat_rate_W": ("heat rate from the tube wall into the fluid", "W"),
    "mean_fluid_temp_C": ("mean fluid temperature (entering and exiting)", "C"),
    "fluid_volume_mean_temp_C": ("fluid, volume mean", "C"),
    "borehole_wall_temp_C": ("borehole wall, mean along the pipe", "C"),
    "wall_from_mean_K": ("wall at a depth\nabove its mean", "K"),
    "grout_temp_C": ("grout, volume mean", "C"),
    "fluid_temp_C": ("fluid temperature", "C"), "temperature_C": ("temperature", "C"),
    "fluid_change_K": ("entering - exiting fluid temperature", "K"), "drift_K": ("change since year 1", "K"),
    "radius_m": ("distance from the axis", "m"), "along_pipe_m": ("distance along the pipe from the inlet", "m"),
    "year": ("year of the run", ""), "years": ("time since the start of the run", "years"),
    "month": ("month of the year", ""),
    # monthly.csv
    "extracted_kwh": ("heat extracted from the ground", "kWh"), "rejected_kwh": ("heat rejected to the ground", "kWh"),
    "monthly_heat_kWh": ("heat per month", "kWh"),
}
WORDS = {**RECORD_WORDS, **{c: w for c, (w, _) in COLUMNS.items()}}
UNITS = {**RECORD_UNITS, **{c: u for c, (_, u) in COLUMNS.items()}}

# Columns named with a year, a depth or a radius: (pattern, words from its match, unit).
_NUMBERED = (
    (re.compile(r"exit_(min|max)_y(\d+)\Z"),
     lambda m: f"{'lowest' if m.group(1) == 'min' else 'highest'} exiting fluid temperature, year {m.group(2)}",
     "C"),
    (re.compile(r"borehole_wall_z(-?[\d.]+)_C\Z"), lambda m: f"borehole wall {float(m.group(1)):.1f} m deep", "C"),
    (re.compile(r"near_earth_r(-?[\d.]+)_C\Z"),
     lambda m: f"earth {float(m.group(1)):.2f} m from the axis, mean along the pipe", "C"),
)


def _numbered(column: str):
    for pattern, said, unit_of in _NUMBERED:
        m = pattern.match(column)
        if m:
            return said(m), unit_of
    return None


def words(column: str) -> str:
    """The column in words; a column the table does not know is its own name."""
    found = _numbered(column)
    return found[0] if found else WORDS.get(column, column)


def unit_of(column: str) -> str:
    """The column's unit ("" for a count, a ratio or a column the table does not know)."""
    found = _numbered(column)
    return found[1] if found else UNITS.get(column, "")


def label(column: str, unit: str | None = None) -> str:
    """A study's axis or legend label: the words, the column's name and the unit (by default the table's)."""
    said = words(column)
    named = said if said == column else f"{said} [{column}]"
    unit = unit_of(column) if unit is None else unit
    return f"{named} ({unit})" if unit else named


def axis(column: str, note: str = "") -> str:
    """A run figure's axis label: the words, a note after them and the table's unit."""
    u = unit_of(column)
    return f"{words(column)}{note}" + (f" ({u})" if u else "")


def value_label(column: str, value: str, unit: str = "") -> str:
    """A legend entry for one value of an input: the words, the value and its unit."""
    return f"{words(column)} {value}{(' ' + unit) if unit else ''}"


def count(n: int, word: str, words: str | None = None) -> str:
    """A count and its noun, singular for one: count(1, "month") is "1 month", count(3, "month") "3 months"."""
    return f"{n} {word if n == 1 else (words or word + 's')}"


def run_length(hours: float) -> str:
    """The length of a run in the unit that suits it: hours up to three days, days up to two months, then
    years (of 8760 h), with the plural where it belongs."""
    if hours <= 72:
        return f"{hours:g} h"
    if hours <= 60 * 24:
        days = hours / 24
        return f"{days:.3g} day{'' if days == 1 else 's'} ({hours:g} h)"
    years = hours / 8760
    return f"{years:.3g} year{'' if years == 1 else 's'}"


# How the two limits of the exiting fluid temperature are drawn, distinct in colour and dash from each other
# and from the colours of the data (the run figures' heating red and cooling blue).
LIMIT_STYLES = {"lower": {"color": "#5b2c83", "ls": "--"}, "upper": {"color": "#b35806", "ls": "-."}}
_LIMITED = re.compile(r"exit_(min|max)_(all|y\d+)\Z")


def limit_sides(column: str) -> tuple[str, ...]:
    """The limits of the exiting fluid that hold a result column: the lower one a lowest temperature, the
    upper one a highest, both any other temperature of the exiting fluid."""
    m = _LIMITED.match(column)
    if m:
        return ("lower",) if m.group(1) == "min" else ("upper",)
    return ("lower", "upper")

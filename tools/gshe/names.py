"""Names in a designer's words: the one table from which every figure labels
its axes and legends, by record or result column. A label keeps the column's
own name after the words, so a figure can be traced to its table."""

from __future__ import annotations

import re

WORDS = {
    # records of input_gshe.txt
    "dt": "time step", "nt": "number of steps", "z_length": "pipe length (borehole depth)",
    "fluid_thickness": "tube inner radius", "wall_thickness": "tube wall thickness",
    "grout_thickness": "grout thickness", "earth_thickness": "earth beyond the borehole (far field)",
    "kcond_fluid": "fluid conductivity", "cp_fluid": "fluid specific heat", "den_fluid": "fluid density",
    "mu_fluid": "fluid viscosity", "kcond_tube": "tube conductivity", "kcond_grout": "grout conductivity",
    "kcond_earth": "ground conductivity", "cp_earth": "ground specific heat", "den_earth": "ground density",
    "u_fluid": "mean fluid velocity", "temp_earth_initial": "undisturbed ground temperature",
    "temp_fluid_in": "first entering fluid temperature", "air_flow": "indoor air flow",
    "load_scale": "building loads scaled by",
    # the field's layout (study tables)
    "field_columns": "columns of boreholes in the field", "field_rows": "rows of boreholes in the field",
    "field_spacing": "spacing of the boreholes", "buried_depth": "buried depth of the borehole top",
    # results of a run (study tables)
    "exit_min_all": "lowest exiting fluid temperature, all years",
    "exit_max_all": "highest exiting fluid temperature, all years",
    "cop_heating_mean": "mean COP, heating", "cop_cooling_mean": "mean COP, cooling",
    "heating_kWh": "heating served", "cooling_kWh": "cooling served",
    "unmet_cooling_steps": "unmet cooling steps", "unmet_cooling_kWh": "unmet cooling",
    "wall_energy_kWh": "net heat from the ground", "ground_to_fluid_kWh": "heat extracted from the ground",
    "fluid_to_ground_kWh": "heat rejected to the ground", "run_time_s": "run time",
}
_YEARLY = re.compile(r"exit_(min|max)_y(\d+)\Z")


def words(column: str) -> str:
    """The column in words; a column the table does not know is its own name."""
    m = _YEARLY.match(column)
    if m:
        return f"{'lowest' if m.group(1) == 'min' else 'highest'} exiting fluid temperature, year {m.group(2)}"
    return WORDS.get(column, column)


def label(column: str, unit: str = "") -> str:
    """An axis or legend label: the words, the column's name and the unit."""
    said = words(column)
    named = said if said == column else f"{said} [{column}]"
    return f"{named} ({unit})" if unit else named


def value_label(column: str, value: str, unit: str = "") -> str:
    """A legend entry for one value of an input: the words, the value and its unit."""
    return f"{words(column)} {value}{(' ' + unit) if unit else ''}"


# How the two limits of the exiting fluid temperature are drawn, distinct in colour and dash.
LIMIT_STYLES = {"lower": {"color": "#2e86ab", "ls": "--"}, "upper": {"color": "#d1495b", "ls": "-."}}

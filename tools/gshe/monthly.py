"""The monthly table of a run: per year and calendar month, the entering and
exiting fluid temperatures (lowest, mean, highest), the heat extracted from
and rejected to the ground, the mean COP by mode and the unmet cooling.

The building year is one of 8760 hours without a leap day; a step belongs to
the month in which it starts (its first hour of the year).

The ground's heat is the modelled borehole's; with a field of N boreholes the
table adds the field's (N times it), and the unmet cooling is the loads
file's: the building's, the whole field's.
"""

from __future__ import annotations

import csv
import math
from dataclasses import dataclass

import numpy as np

from gshe import results
from gshe.results import csv_cell

MONTH_DAYS = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)
MONTH_NAMES = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")
MONTH_END_HOURS = np.cumsum(np.array(MONTH_DAYS) * 24)  # hour of the year at each month's end


@dataclass
class MonthRow:
    year: int
    month: int  # 1..12
    steps: int
    entering_min: float  # C; NaN when the run recorded no entering temperature
    entering_mean: float
    entering_max: float
    exiting_min: float  # C
    exiting_mean: float
    exiting_max: float
    extracted_kwh: float  # heat of the steps in which the ground heats the fluid
    rejected_kwh: float  # heat of the steps in which the fluid heats the ground, a positive number
    cop_heating: float  # mean COP of the heating steps (NaN without any)
    cop_cooling: float  # mean COP of the cooling steps within range (NaN without any)
    unmet_cooling_steps: int  # cooling steps with the entering fluid too warm
    unmet_cooling_kwh: float  # their building cooling load, a positive number
    boreholes: int = 1  # N of the run's field: the ground's heat of the field is N times the borehole's

    @property
    def field_extracted_kwh(self) -> float:
        return self.extracted_kwh * self.boreholes

    @property
    def field_rejected_kwh(self) -> float:
        return self.rejected_kwh * self.boreholes


COLUMNS = [("year", "year", ""), ("month", "month", ""), ("steps", "steps", ""),
           ("entering_min", "entering fluid, lowest", "C"), ("entering_mean", "entering fluid, mean", "C"),
           ("entering_max", "entering fluid, highest", "C"), ("exiting_min", "exiting fluid, lowest", "C"),
           ("exiting_mean", "exiting fluid, mean", "C"), ("exiting_max", "exiting fluid, highest", "C"),
           ("extracted_kwh", "heat extracted from the ground", "kWh"),
           ("rejected_kwh", "heat rejected to the ground", "kWh"),
           ("cop_heating", "mean COP, heating", ""), ("cop_cooling", "mean COP, cooling", ""),
           ("unmet_cooling_steps", "unmet cooling, steps", ""), ("unmet_cooling_kwh", "unmet cooling", "kWh")]
GROUND_COLUMNS = ("extracted_kwh", "rejected_kwh")  # the modelled borehole's heat


def columns(boreholes: int) -> list[tuple[str, str, str]]:
    """The table's columns (key, words, unit) for a run of a field of `boreholes`: with more than
    one, the ground's heat is said to be per borehole and the field's follows it."""
    if boreholes <= 1:
        return list(COLUMNS)
    out = []
    for key, words, unit in COLUMNS:
        if key in GROUND_COLUMNS:
            out.append((key, f"{words}, per borehole", unit))
            out.append((f"field_{key}", f"{words}, field of {boreholes}", unit))
        else:
            out.append((key, words, unit))
    return out


def month_of_steps(series: results.Series) -> np.ndarray:
    """The calendar month (1..12) of each step: the month of its first hour of the year."""
    start = ((series.step - 1) % series.inputs.steps_per_year) * (series.inputs.dt / 3600.0)
    return np.searchsorted(MONTH_END_HOURS, start, side="right") + 1


def _range(values: np.ndarray | None, s: np.ndarray) -> tuple[float, float, float]:
    if values is None:
        return math.nan, math.nan, math.nan
    v = values[s]
    v = v[np.isfinite(v)]
    if not len(v):
        return math.nan, math.nan, math.nan
    return float(v.min()), float(v.mean()), float(v.max())


def monthly_table(series: results.Series) -> list[MonthRow]:
    """One row per year and month the run holds, in order."""
    months = month_of_steps(series)
    years = series.year
    rows = []
    for y in np.unique(years):
        for m in np.unique(months[years == y]):
            s = (years == y) & (months == m)
            summary = results.summarize_steps(series, s, int(y))
            rows.append(MonthRow(int(y), int(m), int(s.sum()), *_range(series.entering, s),
                                 *_range(series.exit_temp, s), summary.ground_to_fluid_kwh,
                                 summary.fluid_to_ground_kwh, summary.cop_heating, summary.cop_cooling,
                                 summary.out_of_range, summary.unmet_cooling_kwh, series.far_field.count))
    return rows


def csv_name(key: str, unit: str) -> str:
    return key if not unit or key.endswith("_" + unit.lower()) else f"{key}_{unit}"


# Digits of the CSV's computed columns (a sum or a mean carries the round-off of its terms: 1027.23505399
# kWh, not 1027.2350539899999); the lowest and highest temperatures are values of the result files, written
# as they read.
CSV_DECIMALS = {"entering_mean": 4, "exiting_mean": 4, "cop_heating": 4, "cop_cooling": 4}
KWH_DECIMALS = 4  # 0.1 Wh


def csv_value(key: str, unit: str, value):
    if isinstance(value, float) and math.isfinite(value):
        digits = KWH_DECIMALS if unit == "kWh" else CSV_DECIMALS.get(key)
        if digits is not None:
            return round(value, digits)
    return value


def write_monthly_csv(rows: list[MonthRow], out) -> None:
    shown = columns(max((r.boreholes for r in rows), default=1))
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow([csv_name(key, unit) for key, _, unit in shown])
    for row in rows:
        writer.writerow([csv_cell(csv_value(key, unit, getattr(row, key))) for key, _, unit in shown])

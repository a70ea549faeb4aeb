"""Command-line helpers shared by the Python tools."""

from __future__ import annotations

import argparse
import math


def positive(text: str) -> int:
    """An argparse type: a whole number of 1 or more."""
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"'{text}': give 1 or more")
    return value


def csv_cell(value) -> str:
    """A CSV cell: empty for None or NaN, the shortest round-trip decimal for a
    real, the text of anything else."""
    if value is None:
        return ""
    if isinstance(value, float):  # numpy's float64 too
        return "" if math.isnan(value) else repr(float(value))
    return str(value)

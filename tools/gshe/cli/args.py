"""Argument types the tools' command lines share.
"""

from __future__ import annotations

import argparse


def positive(text: str) -> int:
    """An argparse type: a whole number of 1 or more."""
    try:
        value = int(text) if text.isascii() else None  # int() takes other scripts' digits too
    except ValueError:
        value = None
    if value is None:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"'{text}': give 1 or more")
    return value

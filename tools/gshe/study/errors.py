"""The errors of a study.
"""

from __future__ import annotations

import sys
from typing import NoReturn


PROG = "gshe_sweep"


class PlanError(Exception):
    """A table or base case that cannot be planned; nothing has been written."""


def fail(message: str, status: int = 1) -> NoReturn:
    print(f"{PROG}: {message}", file=sys.stderr)
    sys.exit(status)

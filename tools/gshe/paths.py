"""Where the tools find the repository's own files: the program's committed
tables, the case check's thresholds, the bundled examples and the build."""

from __future__ import annotations

from pathlib import Path

TOOLS = Path(__file__).resolve().parents[1]  # tools/, which holds this package and the commands
ROOT = TOOLS.parent  # the repository
EXAMPLE = ROOT / "examples" / "borehole_100m"  # the bundled one-year case, the default base case

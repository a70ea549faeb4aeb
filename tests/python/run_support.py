"""What the Python tools' tests share: where the repository, its tools, the
bundled case and the program under test are."""

from __future__ import annotations

import os
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
TOOLS = ROOT / "tools"
EXAMPLE = ROOT / "examples" / "borehole_100m"
sys.path.insert(0, str(TOOLS))  # the tools' modules (gshe_results) import as top-level modules


def binary() -> Path:
    """The gshe binary under test: CTest passes this build's in GSHE_BINARY."""
    path = Path(os.environ.get("GSHE_BINARY", ROOT / "build" / "gshe"))
    if not path.is_file():
        pytest.skip(f"no gshe binary at {path}: build it (make build) or set GSHE_BINARY")
    return path

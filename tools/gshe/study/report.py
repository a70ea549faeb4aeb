"""What a study tells as it goes: its functions report lines here, and the
command line decides where they go (the library itself prints nothing).

  progress(line)   a run's or a batch's outcome as it comes in (the command
                   line: standard output)
  note(line)       a step of the study: a round, a job array, an engine's
                   status (the command line: the error stream)
"""

from __future__ import annotations

from typing import Callable

_progress: Callable[[str], None] | None = None
_note: Callable[[str], None] | None = None


def install(progress: Callable[[str], None] | None, note: Callable[[str], None] | None) -> None:
    """Sets where the lines go; None drops them."""
    global _progress, _note
    _progress, _note = progress, note


def progress(line: str) -> None:
    if _progress is not None:
        _progress(line)


def note(line: str) -> None:
    if _note is not None:
        _note(line)

"""The errors of a study: raised by the study's functions, turned into one
line on the error stream and an exit status by the command line alone.
"""

from __future__ import annotations

from typing import NoReturn


PROG = "gshe_sweep"  # the command, as messages name it


class StudyError(Exception):
    """A study step that cannot go on; the message says why, `status` is the
    command's exit status for it (1, or 130 when interrupted); `shown`: the
    message is one line as it stands (its names shown already, a program's
    own line quoted as the program wrote it), not to be shown again."""

    def __init__(self, message: str, status: int = 1, shown: bool = False):
        super().__init__(message)
        self.status = status
        self.shown = shown


class PlanError(StudyError):
    """A table or base case that cannot be planned; nothing has been written."""


def fail(message: str, status: int = 1) -> NoReturn:
    raise StudyError(message, status)

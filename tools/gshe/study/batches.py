"""Batches: folders of one grid that run together in one program run.
"""

from __future__ import annotations

import itertools
import math
from pathlib import Path

from gshe import results
from gshe.study.tasks import Program, run_arguments


# The program's `--batch DIR...` runs at most this many folders at once, one
# in each lane of its solver (a test holds it against the program).
BATCH_LANES = 8
# What one more member adds to the time of a batch, as a share of one run
# alone: a batch of eight one-year runs takes 1.44 times one run
# (bench/batch_sizes.sh, bench/README.md). `size` weighs a round of larger
# batches by it.
BATCH_MEMBER_COST = 0.063


def node_counts(folder: Path) -> tuple[int, int] | None:
    """The axial and radial node counts of the run in the folder, as the program
    sets up its grid; None when the records do not read as whole numbers (the
    program then judges them, in a run of their own)."""
    try:
        lines = results.value_lines(folder / results.PARAMETER_FILE,
                                    max(results.RECORD_NUMBER[n] for n in results.GRID_RECORDS))
    except OSError:
        return None
    counts = {}
    for name in results.GRID_RECORDS:
        number = results.RECORD_NUMBER[name]
        value = results.parse_integer(lines[number - 1].item) if len(lines) >= number else None
        if value is None:
            return None
        counts[name] = value
    return results.node_counts(counts)


def split_evenly(names: list[str], parts: int) -> list[list[str]]:
    """The names in order, cut into `parts` runs whose lengths differ by one at most."""
    size, extra = divmod(len(names), parts)
    cuts = list(itertools.accumulate([size + 1] * extra + [size] * (parts - extra), initial=0))
    return [names[a:b] for a, b in zip(cuts, cuts[1:])]


def plan_batches(groups: list[list[str]], cap: int, slots: int | None) -> list[list[str]]:
    """Batches of at most `cap` folders, each from one group (folders of one
    grid). With `slots` (runs the engine runs at once), the batches are as
    small as the fewest waves over the slots allow: each batch takes about as
    long as its longest member plus a little for each further one, so a
    study fills every slot with small batches before it makes large ones.
    Without (Slurm: its array takes what the cluster gives), every batch is
    as full as its group allows."""
    counts = [math.ceil(len(g) / cap) for g in groups]
    if slots is not None:
        target = math.ceil(sum(counts) / slots) * slots  # the fewest waves, every slot used
        while sum(counts) < target:
            k = max((k for k in range(len(groups)) if counts[k] < len(groups[k])),
                    key=lambda k: len(groups[k]) / counts[k], default=None)
            if k is None:  # every folder a batch of its own
                break
            counts[k] += 1
    return [batch for group, count in zip(groups, counts) for batch in split_evenly(group, count)]


def group_batches(out: Path, pending: list[str], cap: int, slots: int | None, program: Program) -> list[list[str]]:
    """The pending folders as batches of at most `cap`: grouped by their node
    counts and by the program's options for them (the program gives all
    members of a batch one set of options; folders whose counts or run options
    do not read run alone), in plan order within a group, spread over `slots`
    (see plan_batches)."""
    groups: dict[object, list[str]] = {}
    for name in pending:
        key = None
        if cap > 1:
            counts, arguments = node_counts(out / name), run_arguments(out / name, program)
            key = (counts, arguments) if counts is not None and arguments is not None else None
        groups.setdefault(key if key is not None else ("alone", name), []).append(name)
    return plan_batches(list(groups.values()), cap, slots)

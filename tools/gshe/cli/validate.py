"""The validation of gshe: the built program against analytic solutions and
the sandbox experiment, written as a report that anyone can rerun.

    tools/gshe_validate.py --gshe build/gshe --gshe-double build-double/gshe [--out docs/validation]
    tools/gshe_validate.py --short --gshe build/gshe [--precision single] [--out DIR]

Each check runs the program in fresh folders of a scratch directory, compares
its result files with a reference and a band derived from the physics and the
discretisation (stated in the report), and passes or fails. The full form
(`make validate`) writes docs/validation/report.md and its figures; the short
form (CTest) runs the same checks on shorter runs and coarser grids, in the
precision of the one program it is given. The exit status is 0 when every
check stays in its band, 1 when one leaves it, 2 for a wrong command line or
a run of the program that failed.
"""

from __future__ import annotations

import argparse
import shutil
import sys
import tempfile
from pathlib import Path

from gshe.validation import (ROOT, RunFailed, Runner, check_composite, check_energy, check_grid, check_nusselt,
                             check_sandbox, check_sources, figure_composite, figure_energy, figure_grid,
                             figure_nusselt, figure_sandbox, figure_sources, write_report)
from gshe.validation_far_field import FIGURES as LINE_SOURCE_FIGURES, check_line_source


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--gshe", type=Path, default=ROOT / "build" / "gshe", help="the program (default build/gshe)")
    ap.add_argument("--precision", choices=("single", "double"), default="single",
                    help="the precision of --gshe (default single)")
    ap.add_argument("--gshe-double", type=Path, help="the double-precision program (the full form needs it)")
    ap.add_argument("--out", type=Path, default=ROOT / "docs" / "validation", help="where the report goes")
    ap.add_argument("--short", action="store_true", help="short runs and coarser grids (CTest)")
    ap.add_argument("--keep", action="store_true", help="keep the run folders (in OUT/runs)")
    args = ap.parse_args(argv)

    runners_bins = {args.precision: args.gshe}
    if args.gshe_double is not None:
        runners_bins["double"] = args.gshe_double
    if not args.short and "double" not in runners_bins:
        ap.error("the full form compares single and double precision: give --gshe-double (make validate does)")
    for b in runners_bins.values():
        if not Path(b).is_file():
            ap.error(f"no program at {b} (build it first)")
    args.out.mkdir(parents=True, exist_ok=True)
    scratch = Path(tempfile.mkdtemp(prefix="gshe_validate_"))
    runners = {p: Runner(b, p, scratch) for p, b in runners_bins.items()}
    precise = runners.get("double", runners[args.precision])
    try:
        wall, fluid = check_sources(runners, args.short)
        wall.figure = fluid.figure = figure_sources(wall, args.out)
        checks = [wall, fluid]
        # each further check with the figure that draws it
        for run_check, draw in ((lambda: check_composite(precise, args.short), figure_composite),
                                (lambda: check_energy(runners, args.short), figure_energy),
                                (lambda: check_nusselt(precise, args.short), figure_nusselt),
                                (lambda: check_grid(precise, args.short), figure_grid),
                                (lambda: check_sandbox(precise, args.short), figure_sandbox)):
            c = run_check()
            c.figure = draw(c, args.out)
            checks.append(c)
        for c in check_line_source(precise, args.short):
            c.figure = LINE_SOURCE_FIGURES[c.key](c, args.out)
            checks.append(c)
    except RunFailed as e:
        print(f"gshe_validate: {e}", file=sys.stderr)
        return 2
    finally:
        if args.keep:
            shutil.rmtree(args.out / "runs", ignore_errors=True)
            shutil.copytree(scratch, args.out / "runs")
        shutil.rmtree(scratch, ignore_errors=True)
    info = dict(programs=", ".join(f"the {p}-precision build" for p in runners_bins),
                runs=sum(r.count for r in runners.values()))
    write_report(checks, args.out, info)
    failed = [c for c in checks if not c.passed]
    for c in checks:
        print(f"{'pass' if c.passed else 'FAIL'}  {c.title}")
    print(f"report: {args.out / 'report.md'}")
    return 1 if failed else 0

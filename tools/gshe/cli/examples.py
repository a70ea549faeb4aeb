"""The command that writes the bundled example cases.
"""

from __future__ import annotations

import os
import sys

from gshe.examples import (EXAMPLES, ExampleError, build_heat_pump, hourly_building_data, office_building_data,
                           office_case, report_case, write_case)
from gshe.paths import TOOLS


def main(argv):
    """make_example.py [NAME] [OUTDIR]: NAME one of EXAMPLES (default the first), OUTDIR default examples/NAME."""
    args = argv[1:]
    if any(a in ("-h", "--help") for a in args):
        print(f"usage: make_example.py [NAME] [OUTDIR]\n\nWrites a bundled example case: NAME one of "
              f"{', '.join(EXAMPLES)} (default {EXAMPLES[0]}), into OUTDIR (default examples/NAME).")
        return 0
    unknown = [a for a in args if a.startswith("-")]
    if unknown:
        print(f"make_example: {unknown[0]}: not an option (make_example.py [NAME] [OUTDIR]; --help)",
              file=sys.stderr)
        return 2
    name = args.pop(0) if args and args[0] in EXAMPLES else EXAMPLES[0]
    here = str(TOOLS)
    outdir = args[0] if args else os.path.join(here, "..", "examples", name)
    try:
        chp = build_heat_pump(print)
    except ExampleError as e:
        print(f"make_example: {e}", file=sys.stderr)
        return 1
    if name == "borehole_100m":
        load, humidity, drybulb, _ = hourly_building_data()
        report_case(load, humidity, drybulb, chp, print)
        write_case(outdir, chp, load, humidity, drybulb)
    else:
        load, humidity, drybulb, _ = office_building_data()
        report_case(load, humidity, drybulb, chp, print)
        write_case(outdir, chp, load, humidity, drybulb, office_case())
    print("wrote %s" % os.path.normpath(outdir))

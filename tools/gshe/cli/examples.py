"""The command that writes the bundled example cases.
"""

from __future__ import annotations

import os

from gshe.paths import TOOLS
from gshe.examples import (EXAMPLES, build_heat_pump, hourly_building_data, office_building_data, office_case,
                           report_case, write_case)


def main(argv):
    """make_example.py [NAME] [OUTDIR]: NAME one of EXAMPLES (default the first), OUTDIR default examples/NAME."""
    args = argv[1:]
    name = args.pop(0) if args and args[0] in EXAMPLES else EXAMPLES[0]
    here = str(TOOLS)
    outdir = args[0] if args else os.path.join(here, "..", "examples", name)
    chp = build_heat_pump()
    if name == "borehole_100m":
        load, humidity, drybulb, _ = hourly_building_data()
        report_case(load, humidity, drybulb, chp)
        write_case(outdir, chp, load, humidity, drybulb)
    else:
        load, humidity, drybulb, _ = office_building_data()
        report_case(load, humidity, drybulb, chp)
        write_case(outdir, chp, load, humidity, drybulb, office_case())
    print("wrote %s" % os.path.normpath(outdir))

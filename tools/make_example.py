#!/usr/bin/env python3
"""Writes the bundled example cases examples/borehole_100m/ and examples/office_cooling_10y/.

The command line is that of gshe.cli.examples (its module text says it in full);
this file is its entry point: run as a script, it finds the package gshe
beside it.
"""

import sys

from gshe.cli import examples

if __name__ == "__main__":
    sys.exit(examples.main(sys.argv))

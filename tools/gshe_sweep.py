#!/usr/bin/python3
"""Parameter studies: many gshe runs of one case, one working folder per run.

The command line is that of gshe.cli.sweep (its module text says it in full);
this file is its entry point: run as a script, it finds the package gshe
beside it.
"""

import sys

from gshe.cli import sweep

if __name__ == "__main__":
    sys.exit(sweep.main())

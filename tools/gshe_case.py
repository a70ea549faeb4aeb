#!/usr/bin/python3
"""Cases from a user's own data, and what a case implies.

The command line is that of gshe.cli.case (its module text says it in full);
this file is its entry point: run as a script, it finds the package gshe
beside it.
"""

import sys

from gshe.cli import case

if __name__ == "__main__":
    sys.exit(case.main())

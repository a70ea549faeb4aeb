#!/usr/bin/python3
"""The validation of gshe: the built program against analytic solutions and
the sandbox experiment, written as a report that anyone can rerun.

The command line is that of gshe.cli.validate (its module text says it in full);
this file is its entry point: run as a script, it finds the package gshe
beside it.
"""

import sys

from gshe.cli import validate

if __name__ == "__main__":
    sys.exit(validate.main())

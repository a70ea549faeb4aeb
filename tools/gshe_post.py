#!/usr/bin/python3
"""Pictures and a CSV from a gshe run folder.

The command line is that of gshe.cli.post (its module text says it in full);
this file is its entry point: run as a script, it finds the package gshe
beside it.
"""

import sys

from gshe.cli import post

if __name__ == "__main__":
    sys.exit(post.main())

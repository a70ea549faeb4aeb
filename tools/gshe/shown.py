"""Text as the tools show it in a message: one line whatever a name holds.

  shown_text(text)   printable ASCII as it is, a backslash before a double
                     quote or a backslash, every other byte (of the UTF-8
                     text, or a file name's own bytes) as \\xHH

The program shows names the same way, so the tools' messages and its own
read alike.
"""

from __future__ import annotations

import os


def shown_text(text: str | bytes) -> str:
    raw = text if isinstance(text, bytes) else os.fsencode(text)  # a file name's undecodable bytes come back
    shown = []
    for c in raw:
        if c in (0x22, 0x5C):
            shown.append("\\" + chr(c))
        elif 0x20 <= c < 0x7F:
            shown.append(chr(c))
        else:
            shown.append(f"\\x{c:02x}")
    return "".join(shown)

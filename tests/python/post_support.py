"""What the tests of gshe_post share: the command line run as a program or in this process, the check of
a report page, a measured response test made by hand."""

from __future__ import annotations

import base64
import math
import subprocess
import sys
from pathlib import Path

from run_support import TOOLS

from gshe import trt  # noqa: E402

POST = TOOLS / "gshe_post.py"


def post(*args, cwd=None) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(POST), *map(str, args)], capture_output=True, text=True, cwd=cwd)


def here(*args) -> subprocess.CompletedProcess:
    """gshe_post's command line run in this process (no interpreter to start): its exit status and what it
    printed, as post() gives them."""
    import contextlib
    import io

    from gshe.cli import post as cli

    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            code = cli.main([str(a) for a in args])
        except SystemExit as e:
            code = e.code
    return subprocess.CompletedProcess(args, code, out.getvalue(), err.getvalue())


class PageChecker:
    """Parses a page: tags balanced, every image an embedded PNG, nothing loaded from elsewhere."""

    VOID = {"meta", "img", "br", "link", "hr", "input"}

    def __init__(self, text: str):
        from html.parser import HTMLParser

        self.stack, self.images, self.faults, self.text = [], [], [], []
        checker = self

        class Parser(HTMLParser):
            def handle_starttag(self, tag, attrs):
                a = dict(attrs)
                for key in ("src", "href"):
                    if key in a and not a[key].startswith("data:"):
                        checker.faults.append(f"<{tag} {key}={a[key][:40]}> loads from elsewhere")
                if tag == "img":
                    checker.images.append(a.get("src", ""))
                if tag not in checker.VOID:
                    checker.stack.append(tag)

            def handle_endtag(self, tag):
                if not checker.stack or checker.stack.pop() != tag:
                    checker.faults.append(f"</{tag}> closes nothing open")

            def handle_data(self, data):
                checker.text.append(data)

        p = Parser()
        p.feed(text)
        p.close()
        if self.stack:
            self.faults.append(f"left open: {self.stack}")

    def pngs(self) -> list[tuple[int, int]]:
        """The width and height of every image, from its PNG header."""
        import struct

        sizes = []
        for src in self.images:
            head, _, data = src.partition(",")
            assert head == "data:image/png;base64", head
            png = base64.b64decode(data, validate=True)
            assert png[:8] == b"\x89PNG\r\n\x1a\n" and png[12:16] == b"IHDR"
            sizes.append(struct.unpack(">II", png[16:24]))
        return sizes


def page_text(path: Path) -> tuple["PageChecker", str]:
    page = PageChecker(path.read_text())
    assert page.faults == []
    return page, " ".join(" ".join(page.text).split())


def measured_test(folder: Path, rows: list[str]) -> Path:
    folder.mkdir()
    (folder / trt.MEASURED_FILE).write_text("hours,heat_rate_W,entering_C,exiting_C\n" + "".join(r + "\n" for r in rows))
    return folder


BOREHOLE = ("--length", 50, "--radius", 0.06, "--undisturbed", 10, "--heat-capacity", 2e6)
GOOD_ROWS = [f"{h},1000,{20 + math.log(h)},{19 + math.log(h)}" for h in range(1, 60)]

"""Runs one pytest file for CTest, so that CTest reports what really happened.

    python3 ctest_pytest.py TEST_FILE [PYTEST_ARGUMENT...]

Exit status: 0 when a test passed and none failed or erred; SKIPPED (77, the test's SKIP_RETURN_CODE in
CTest) when every test of the file skipped, after printing the reasons; 1 when the interpreter lacks what
the tests need; otherwise pytest's own status: 1 for a failure, 2 for a file that cannot be collected,
5 when it collected no test at all (a file without tests), all failures for CTest.

CTest shows the output of a skipped test only with -V, so when GSHE_SKIP_NOTE names a file, the reasons
of a skip are also written there (and the file is removed when the tests did not all skip), for
`make test` to print after CTest's summary.
"""

from __future__ import annotations

import os
import sys

SKIPPED = 77
NEEDED = ("numpy", "matplotlib", "pytest")


class Outcomes:
    """A pytest plugin that counts what ran and keeps the reason of each skip."""

    def __init__(self) -> None:
        self.passed = 0
        self.not_passed = 0
        self.skips: list[str] = []

    @staticmethod
    def _reason(report) -> str:
        if hasattr(report, "wasxfail"):
            return f"expected failure: {report.wasxfail}"
        longrepr = report.longrepr
        text = longrepr[2] if isinstance(longrepr, tuple) and len(longrepr) == 3 else str(longrepr)
        return text.removeprefix("Skipped: ")

    def pytest_collectreport(self, report) -> None:
        if report.skipped:  # a module skipped as a whole
            self.skips.append(f"{report.nodeid}: {self._reason(report)}")
        elif report.failed:
            self.not_passed += 1

    def pytest_runtest_logreport(self, report) -> None:
        if report.skipped:
            self.skips.append(f"{report.nodeid}: {self._reason(report)}")
        elif report.failed:
            self.not_passed += 1
        elif report.when == "call":
            self.passed += 1


def main(argv: list[str]) -> int:
    if len(argv) < 1:
        print("usage: ctest_pytest.py TEST_FILE [PYTEST_ARGUMENT...]", file=sys.stderr)
        return 2
    missing = []
    for module in NEEDED:
        try:
            __import__(module)
        except ImportError:
            missing.append(module)
    if missing:
        print(f"{sys.executable} lacks {', '.join(missing)}: run `bash tools/install_deps.sh test` "
              f"(Debian's python3-numpy, python3-matplotlib, python3-pytest), "
              f"or configure with -DGSHE_PYTHON_TESTS=OFF")
        return 1

    import pytest

    note = os.environ.get("GSHE_SKIP_NOTE")
    if note and os.path.exists(note):
        os.remove(note)
    outcomes = Outcomes()
    status = int(pytest.main(["-rs", *argv], plugins=[outcomes]))
    sys.stdout.flush()
    if outcomes.passed == 0 and outcomes.not_passed == 0 and outcomes.skips and status in (0, 5):
        text = f"SKIPPED: every test of {argv[0]} skipped:\n" + "".join(f"  {r}\n" for r in outcomes.skips)
        print(text, end="")
        if note:
            os.makedirs(os.path.dirname(note) or ".", exist_ok=True)
            with open(note, "w") as f:
                f.write(text)
        return SKIPPED
    if status == 5:
        print("FAILED: pytest collected no test")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

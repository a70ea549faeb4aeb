"""The CTest wrapper of pytest: a file whose tests all skipped is a skip with its reasons, never a pass;
a run that collected nothing, or in which something failed, is a failure."""

import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

WRAPPER = Path(__file__).resolve().parent / "ctest_pytest.py"

PASS = "def test_passes():\n    pass\n"
SKIP_IN_BODY = "def test_skips_inside():\n    pytest.skip('no cluster here')\n"
SKIP_MARK = "@pytest.mark.skipif(True, reason='needs root')\ndef test_marked():\n    pass\n"
FAIL = "def test_fails():\n    assert 1 == 2\n"
BROKEN_FIXTURE = "@pytest.fixture\ndef broken():\n    raise RuntimeError('set-up broke')\n\n" \
                 "def test_uses_broken(broken):\n    pass\n"


def run(tmp_path, *parts, note=True):
    test_file = tmp_path / "test_case.py"
    test_file.write_text("import pytest\n\n" + "\n\n".join(textwrap.dedent(p) for p in parts))
    env = {"PATH": "/usr/bin:/bin", "PYTHONDONTWRITEBYTECODE": "1"}
    if note:
        env["GSHE_SKIP_NOTE"] = str(tmp_path / "notes" / "case.txt")
    return subprocess.run([sys.executable, str(WRAPPER), str(test_file), "-q", "-p", "no:cacheprovider"],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("parts, status", [
    ((PASS,), 0),
    ((PASS, SKIP_IN_BODY, SKIP_MARK), 0),  # some skipped, one passed: a pass
    ((SKIP_IN_BODY, SKIP_MARK), 77),
    (("pytest.skip('whole module', allow_module_level=True)\n", PASS), 77),
    (("def helper():\n    pass\n",), 5),  # collected no test
    ((SKIP_IN_BODY, FAIL), 1),
    ((SKIP_IN_BODY, BROKEN_FIXTURE), 1),  # an error in set-up is no skip
    ((SKIP_MARK, "import no_such_module_here\n"), 2),  # nor is a module that cannot be collected
], ids=["pass", "pass-and-skips", "all-skipped", "module-skipped", "none-collected", "skip-and-fail",
        "skip-and-error", "collection-error"])
def test_exit_status_tells_ctest_what_happened(tmp_path, parts, status):
    done = run(tmp_path, *parts)
    assert done.returncode == status, done.stdout + done.stderr
    note = tmp_path / "notes" / "case.txt"
    assert note.exists() == (status == 77)
    if status == 5:
        assert "collected no test" in done.stdout


def test_a_skip_prints_every_reason_and_leaves_them_in_the_note(tmp_path):
    done = run(tmp_path, SKIP_IN_BODY, SKIP_MARK)
    assert done.returncode == 77
    tail = done.stdout[done.stdout.index("SKIPPED: every test of"):]
    assert "test_skips_inside: no cluster here" in tail and "test_marked: needs root" in tail
    assert (tmp_path / "notes" / "case.txt").read_text() == tail

    # once the tests run, the note of the earlier skip goes away
    assert run(tmp_path, PASS).returncode == 0
    assert not (tmp_path / "notes").joinpath("case.txt").exists()
    # without GSHE_SKIP_NOTE a skip writes no file
    assert run(tmp_path, SKIP_MARK, note=False).returncode == 77
    assert not (tmp_path / "notes" / "case.txt").exists()


def test_an_interpreter_without_the_packages_fails_naming_them(tmp_path):
    hide = tmp_path / "hide"
    hide.mkdir()
    (hide / "numpy.py").write_text("raise ImportError('hidden for the test')\n")
    (tmp_path / "test_case.py").write_text(PASS)
    done = subprocess.run([sys.executable, str(WRAPPER), str(tmp_path / "test_case.py")], cwd=tmp_path,
                          env={"PATH": "/usr/bin:/bin", "PYTHONPATH": str(hide)},
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 1
    assert "lacks numpy" in done.stdout and "tools/install_deps.sh test" in done.stdout

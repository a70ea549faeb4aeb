"""tools/install_deps.sh against stand-ins for dpkg-query, apt-get and id: it installs only what is
missing, only as root, says so, and otherwise stops before the build with the command to run."""

import subprocess
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "tools" / "install_deps.sh"

# Stand-ins that use shell builtins only, so PATH can hold nothing else. The installed packages are the
# lines of STATE ("name status..."); every call is logged to LOG.
DPKG_QUERY = """#!/bin/bash
echo "dpkg-query $*" >> "$LOG"
shift 2
declare -A status=()
while read -r name rest; do status[$name]=$rest; done < "$STATE"
for p in "$@"; do
  if [ -n "${status[$p]:-}" ]; then echo "$p ${status[$p]}"; else echo "no packages found matching $p" >&2; fi
done
"""
APT_GET = """#!/bin/bash
echo "apt-get $*" >> "$LOG"
[ -n "${APT_FAIL:-}" ] && exit 100
installing=0
for a in "$@"; do
  case "$a" in
    install) installing=1 ;;
    -*|DPkg::*) ;;
    *) [ $installing = 1 ] && [ "$a" != "${APT_IGNORES:-}" ] && echo "$a install ok installed" >> "$STATE" ;;
  esac
done
exit 0
"""
ID = '#!/bin/bash\n[ "$1" = -u ] && echo "$FAKE_UID"\n'

BUILD = ["g++", "make", "cmake", "libgtest-dev", "libbenchmark-dev"]


@pytest.fixture
def machine(tmp_path):
    """run(targets, installed=..., uid=..., tools=..., **env) -> (CompletedProcess, log lines)."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in (("dpkg-query", DPKG_QUERY), ("apt-get", APT_GET), ("id", ID)):
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    state, log = tmp_path / "state", tmp_path / "log"

    def run(*targets, installed=(), uid=0, tools=("dpkg-query", "apt-get", "id"), **extra):
        for name in ("dpkg-query", "apt-get"):
            if name not in tools:
                (bin_dir / name).unlink(missing_ok=True)
        state.write_text("".join(f"{p} install ok installed\n" if " " not in p else f"{p}\n" for p in installed))
        log.write_text("")
        env = {"PATH": str(bin_dir), "STATE": str(state), "LOG": str(log), "FAKE_UID": str(uid), **extra}
        done = subprocess.run(["/bin/bash", str(SCRIPT), *targets], env=env, capture_output=True, text=True,
                              timeout=60)
        return done, log.read_text().splitlines()

    return run


def installed_by(log):
    return [line for line in log if line.startswith("apt-get")]


def test_everything_present_prints_nothing_and_asks_dpkg_once(machine):
    done, log = machine("test", installed=BUILD + ["python3", "python3-numpy", "python3-matplotlib",
                                                   "python3-pytest", "parallel", "munge", "slurm-wlm",
                                                   "slurm-client"])
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    assert len(log) == 1 and log[0].startswith("dpkg-query -W")
    asked = log[0].split("\\n ", 1)[1].split()
    assert sorted(asked) == sorted(set(asked)) and "python3-pytest" in asked and "clang" not in asked


def test_root_updates_once_and_installs_just_the_missing_packages(machine):
    # removed with its configuration left is not installed
    done, log = machine("ci", installed=BUILD + ["python3", "python3-numpy", "python3-pytest", "parallel",
                                                 "munge", "slurm-client", "clang",
                                                 "slurm-wlm deinstall ok config-files"])
    assert done.returncode == 0, done.stderr
    apt = installed_by(log)
    assert len(apt) == 2 and apt[0].endswith(" update")
    assert " install --no-install-recommends " in apt[1] and " -y " in apt[1]
    assert apt[1].split("--no-install-recommends ")[1].split() == ["python3-matplotlib", "slurm-wlm",
                                                                 "libclang-rt-14-dev"]
    line, = done.stdout.splitlines()
    assert line.startswith("install_deps: installing with apt-get what target 'ci' lacks:")
    assert "python3-matplotlib for the Python tools" in line
    assert "slurm-wlm for the sweep tests" in line and "; libclang-rt-14-dev for fuzzing the input reader" in line
    assert log[-1].startswith("dpkg-query")  # checked again afterwards


@pytest.mark.parametrize("case, kwargs, expected", [
    ("another user", dict(uid=1000),
     "  sudo apt-get install --no-install-recommends python3 python3-numpy python3-matplotlib\n"),
    ("no apt-get", dict(tools=("dpkg-query", "id")), "missing: python3 python3-numpy python3-matplotlib;"),
    ("no dpkg-query", dict(tools=("apt-get", "id")), "on Debian they are: " + " ".join(BUILD)
     + " python3 python3-numpy python3-matplotlib\n"),
    ("apt-get fails", dict(APT_FAIL="1"), "apt-get update failed"),
    ("still missing afterwards", dict(APT_IGNORES="python3-numpy"), "still not installed after apt-get: python3-numpy"),
])
def test_what_cannot_be_installed_stops_the_build_saying_what_to_do(machine, case, kwargs, expected):
    done, log = machine("plots", installed=BUILD, **kwargs)
    assert done.returncode == 1, case
    assert expected in done.stderr, done.stderr
    if case in ("another user", "no apt-get", "no dpkg-query"):
        assert installed_by(log) == [] and done.stdout == ""
        assert "GSHE_NO_INSTALL=1" in done.stderr


@pytest.mark.parametrize("value, skipped", [("1", True), ("yes", True), ("0", False), ("", False)])
def test_gshe_no_install_skips_the_step(machine, value, skipped):
    done, log = machine("test", uid=1000, GSHE_NO_INSTALL=value)
    assert (done.returncode == 0) == skipped
    assert (log == []) == skipped


def test_an_unknown_target_is_a_usage_error(machine):
    for targets in ((), ("build", "install")):
        done, log = machine(*targets)
        assert done.returncode == 2 and "usage:" in done.stderr and log == []

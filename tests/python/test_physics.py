"""The tools' copy of the program's formulas (gshe.physics) against the
program itself: the COP records of heat-pump steps in heating, cooling (the
wet-bulb search) and without load, and the near-wall layer the friction-factor
search gives, as the program reports it."""

from __future__ import annotations

import math
import shutil
import subprocess
from pathlib import Path

import pytest

from run_support import EXAMPLE, binary, set_records

from gshe import physics, results  # noqa: E402

STEPS = 48
SINGLE = ("--precision", "single")  # the formulas are the program's single-precision ones, in every build


def hourly(k: int) -> tuple[float, float, float]:
    """(load W, indoor dry bulb C, humidity ratio) of hour k (0-based): heating,
    cooling and idle hours of several sizes and indoor states."""
    kind = k % 3
    if kind == 0:
        return 1500.0 + 170.0 * k, 20.0 + 0.05 * k, 0.0060
    if kind == 1:
        return -1200.0 - 90.0 * k, 22.5 + 0.08 * k, 0.0065 + 0.0001 * k
    return 0.0, 23.0, 0.0080


def write_column(path: Path, first: list[str]) -> None:
    """The file's values with the first ones replaced."""
    rest = path.read_text().splitlines()[len(first):]
    path.write_text("".join(f"{line}\n" for line in first + rest))


@pytest.fixture(scope="module")
def run(tmp_path_factory) -> Path:
    folder = tmp_path_factory.mktemp("physics") / "run"
    shutil.copytree(EXAMPLE, folder)
    set_records(folder / results.PARAMETER_FILE, {results.RECORD_NUMBER["nt"]: str(STEPS)})
    states = [hourly(k) for k in range(STEPS)]
    write_column(folder / results.LOAD_FILE, [f"{q:.1f}" for q, _, _ in states])
    write_column(folder / results.DRY_BULB_FILE, [f"{db:.2f}" for _, db, _ in states])
    write_column(folder / results.HUMIDITY_FILE, [f"{w:.5f}" for _, _, w in states])
    done = subprocess.run([str(binary()), "--dumps", "none", *SINGLE], cwd=folder, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return folder


def test_every_cop_record_is_the_formulas_at_the_exiting_fluid(run):
    v = {r["name"]: float(line.item) for r, line in
         zip(results.RECORDS, results.value_lines(run / results.PARAMETER_FILE, len(results.RECORDS)))}
    chp = [v[f"chp({n})"] for n in range(1, 61)]
    flow = physics.loop_flow(v["u_fluid"], v["fluid_thickness"])
    exits = (run / results.EXIT_FILE).read_text().split()
    cops = (run / results.COP_FILE).read_text().split()
    assert len(exits) == len(cops) == STEPS
    seen = set()
    for k in range(STEPS):
        load, db, w = (float(x) for x in (f"{hourly(k)[0]:.1f}", f"{hourly(k)[1]:.2f}", f"{hourly(k)[2]:.5f}"))
        # the fluid leaving the pipe in the step, recovered exactly from its nine decimals
        cop = physics.step_cop(chp, load, physics.f32(float(exits[k])), flow, v["air_flow"], db, w)
        assert f"{cop:.9f}" == cops[k], (k + 1, load, db, w)
        seen.add("heating" if load > 0 else "cooling" if load < 0 else "idle")
    assert seen == {"heating", "cooling", "idle"}


# u_fluid, m/s: Reynolds numbers from about 5000 to 110000 in water
FLOWS = [0.2, 0.55, 1.7, 4.0]


@pytest.mark.parametrize("u_fluid", FLOWS)
def test_the_near_wall_layer_is_the_friction_search_of_the_program(tmp_path, u_fluid):
    # A near-wall layer far thicker than the tube stops the program with the
    # layer's thickness in its message, in the shortest text that reads back
    # as the program's value.
    folder = tmp_path / "run"
    shutil.copytree(EXAMPLE, folder)
    y_plus = 20000.0
    set_records(folder / results.PARAMETER_FILE, {results.RECORD_NUMBER["u_fluid"]: repr(u_fluid),
                                                  results.RECORD_NUMBER["y_plus"]: repr(y_plus)})
    done = subprocess.run([str(binary()), "--dumps", "none", *SINGLE], cwd=folder, capture_output=True, text=True)
    assert done.returncode == 3 and "the near-wall layer it gives (" in done.stderr, done.stderr
    shown = float(done.stderr.split("the near-wall layer it gives (")[1].split(" m)")[0])
    v = {r["name"]: float(line.item) for r, line in
         zip(results.RECORDS, results.value_lines(folder / results.PARAMETER_FILE, len(results.RECORDS)))}
    lam, u_star, layer = physics.near_wall_layer(v["den_fluid"], u_fluid, v["mu_fluid"], y_plus,
                                                 v["fluid_thickness"])
    assert physics.f32(shown) == layer, (shown, layer, lam)
    assert 0.015 < lam < 0.04 and math.isclose(u_star, math.sqrt(lam / 8) * u_fluid, rel_tol=1e-6)

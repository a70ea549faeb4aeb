"""The tools under hostile or odd conditions: links planted by another user, a
disk that fills, inputs changed after a run, values the program reads
differently from Python, curves that stop the heat pump."""

from __future__ import annotations

import json
import os
import resource
import subprocess
import sys
from decimal import Decimal
from pathlib import Path

import pytest

from run_support import EXAMPLE, TOOLS, binary
from test_case import copy_case

from gshe import results  # noqa: E402
from gshe.case import model  # noqa: E402
from gshe.study import folder as study_folder, tasks  # noqa: E402

CASE = TOOLS / "gshe_case.py"
SWEEP = TOOLS / "gshe_sweep.py"
OTHER_USER = 54321  # the uid of "someone else" for the planted links


def tool(script: Path, *args, preexec_fn=None, timeout=300) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(script), *map(str, args)], capture_output=True, text=True,
                          timeout=timeout, preexec_fn=preexec_fn)


def one_line_refusal(done: subprocess.CompletedProcess, status: int = 2) -> str:
    assert done.returncode == status, (done.returncode, done.stderr)
    assert "Traceback" not in done.stderr, done.stderr
    return done.stderr


# ---------------------------------------------------------------------------
# Links planted by another user, and rewrites that must not go through links


def planted_link(at: Path, victim: Path) -> None:
    at.symlink_to(victim)
    os.lchown(at, OTHER_USER, OTHER_USER)


@pytest.mark.skipif(os.geteuid() != 0, reason="planting a link owned by another user needs root")
@pytest.mark.parametrize("planted", [study_folder.STDOUT_FILE, study_folder.STDERR_FILE])
def test_a_run_follows_no_link_of_another_user(tmp_path, planted):
    folder = copy_case(EXAMPLE, tmp_path / "sweep" / "run-1", nt=2)
    victim = tmp_path / "victim.txt"
    victim.write_text("not the study's\n")
    planted_link(folder / planted, victim)
    with pytest.raises(OSError, match="owned by another user"):
        tasks.run_task(tmp_path / "sweep", "run-1", tasks.Program(str(binary()), "none"), "local")
    assert victim.read_text() == "not the study's\n"


def test_rewritten_files_replace_a_link_instead_of_writing_through_it(tmp_path):
    """set on a case whose parameter file is another case's (a hard or a symbolic
    link), and a status file planted as a link: the other file keeps its bytes."""
    other = copy_case(EXAMPLE, tmp_path / "other")
    before = (other / results.PARAMETER_FILE).read_bytes()
    for kind, link in (("hard", os.link), ("symbolic", os.symlink)):
        case = copy_case(EXAMPLE, tmp_path / kind)
        (case / results.PARAMETER_FILE).unlink()
        link(other / results.PARAMETER_FILE, case / results.PARAMETER_FILE)
        done = tool(CASE, "set", case, "z_length=120")
        assert done.returncode == 0, done.stderr
        assert model.read_values(case)["z_length"] == 120
        assert (other / results.PARAMETER_FILE).read_bytes() == before, kind
    victim = tmp_path / "victim.json"
    victim.write_text("{}\n")
    (tmp_path / kind / study_folder.STATUS_FILE).symlink_to(victim)
    study_folder.write_atomic(tmp_path / kind / study_folder.STATUS_FILE, b'{"status": "ok"}\n')
    assert victim.read_text() == "{}\n"
    assert [p.name for p in (tmp_path / kind).iterdir() if p.name.startswith(".")] == []


@pytest.mark.parametrize("arg, status, stream", [("--help", 0, "stdout"), ("-h", 0, "stdout"), ("--out", 2, "stderr")])
def test_the_example_generator_takes_no_option_for_a_folder(tmp_path, arg, status, stream):
    done = subprocess.run([sys.executable, str(TOOLS / "make_example.py"), arg], capture_output=True, text=True,
                          cwd=tmp_path, timeout=60)
    assert done.returncode == status and "make_example.py [NAME] [OUTDIR]" in getattr(done, stream), done
    assert list(tmp_path.iterdir()) == []  # no folder named after the option


def test_the_example_generator_replaces_linked_inputs(tmp_path):
    """An example folder whose files are links to another case's (a hard and a
    symbolic one): the generator writes files of its own, the other case keeps its bytes."""
    other = copy_case(EXAMPLE, tmp_path / "other", z_length=120)
    before = {name: (other / name).read_bytes() for name in results.INPUT_FILES}
    out = tmp_path / "example"
    out.mkdir()
    os.link(other / results.PARAMETER_FILE, out / results.PARAMETER_FILE)
    (out / results.HUMIDITY_FILE).symlink_to(other / results.HUMIDITY_FILE)
    done = tool(TOOLS / "make_example.py", "borehole_100m", out)
    assert done.returncode == 0, done.stderr
    assert {name: (other / name).read_bytes() for name in results.INPUT_FILES} == before
    for name in results.INPUT_FILES:
        assert not (out / name).is_symlink() and (out / name).read_bytes() == (EXAMPLE / name).read_bytes(), name


def test_set_under_a_file_size_limit_leaves_the_input_whole(tmp_path):
    case = copy_case(EXAMPLE, tmp_path / "case")
    path = case / results.PARAMETER_FILE
    before = path.read_bytes()

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (len(before) // 2, len(before) // 2))

    message = one_line_refusal(tool(CASE, "set", case, "z_length=120", preexec_fn=limit))
    assert str(path) in message and len(message.splitlines()) == 1, message
    assert path.read_bytes() == before
    assert sorted(p.name for p in case.iterdir()) == sorted(results.INPUT_FILES)


def file_size_limit(size: int):
    """A preexec_fn: writes past `size` bytes fail as on a full disk (Python ignores SIGXFSZ)."""
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))


@pytest.mark.parametrize("script, args, status", [
    (CASE, ["new", "OUT", "--loads", "LOADS", "--dry-bulb", "21,24,22", "--humidity-ratio", "0.008"], 2),
    (SWEEP, ["plan", EXAMPLE, "OUT", "--grid", "z_length=80,100"], 1),
], ids=["new", "plan"])
def test_a_write_that_fails_names_its_file_and_leaves_nothing_behind(tmp_path, script, args, status):
    out = tmp_path / "out"
    where = {"OUT": out, "LOADS": loads_csv(tmp_path / "loads.csv")}
    args = [where.get(a, a) for a in args]
    message = one_line_refusal(tool(script, *args, preexec_fn=file_size_limit(20000)), status)
    assert len(message.splitlines()) == 1 and f": {out}{os.sep}" in message, message
    assert not out.exists()
    assert tool(script, *args).returncode == 0  # a retry finds the place as it was


@pytest.mark.parametrize("earlier", [False, True], ids=["new-folder", "later-round"])
def test_folders_that_cannot_be_made_leave_no_temporary(tmp_path, earlier):
    """A sizing round plans into its folder again: a failure takes away that round's folders alone."""
    from gshe.study import plan, table
    out = tmp_path / "out"
    grid = table.grid_table(["z_length=80,90"])
    base = plan.BaseCase(EXAMPLE, grid)
    if earlier:
        plan.build_folders(out, base, grid.columns, ["first"], [["70"]])
    with pytest.raises(OSError) as failed:
        plan.build_folders(out, base, grid.columns, ["ok", "x" * 300], grid.rows)  # beyond a file name's length
    assert failed.value.filename and str(out) in failed.value.filename
    if earlier:
        assert sorted(p.name for p in out.iterdir()) == ["first"]
    else:
        assert not out.exists()


ODD_NAME = 'no\nsuch "case" \\ \u00e9'
ODD_SHOWN = 'no\\x0asuch \\"case\\" \\\\ \\xc3\\xa9'  # as the program shows a name


@pytest.mark.parametrize("script, args", [
    (CASE, ["show", ODD_NAME]),
    (CASE, ["check", ODD_NAME]),
    (TOOLS / "gshe_post.py", ["csv", ODD_NAME]),
    (SWEEP, ["gather", ODD_NAME]),
], ids=["show", "check", "csv", "gather"])
def test_a_message_is_one_line_whatever_a_name_holds(tmp_path, script, args):
    done = subprocess.run([sys.executable, str(script), *map(str, args)], capture_output=True, text=True,
                          cwd=tmp_path, timeout=60)
    assert done.returncode != 0 and "Traceback" not in done.stderr, done.stderr
    assert len(done.stderr.splitlines()) == 1 and ODD_SHOWN in done.stderr, done.stderr


# ---------------------------------------------------------------------------
# Values as the program reads them


@pytest.mark.parametrize("assignment", ["z_length=１２０", "n_cv_z=٣٠", "dt=3６00"])
def test_set_takes_ascii_digits_alone(tmp_path, assignment):
    case = copy_case(EXAMPLE, tmp_path / "case")
    before = (case / results.PARAMETER_FILE).read_bytes()
    message = one_line_refusal(tool(CASE, "set", case, assignment))
    assert "is not a" in message, message
    assert (case / results.PARAMETER_FILE).read_bytes() == before


@pytest.mark.parametrize("script, args, option, words", [
    # (the refused value itself is shown by each tool's own rule, so the words around it are checked)
    (SWEEP, ["size", EXAMPLE, "OUT", "--years", "１", "--limits", "-2,35"], "--years: '", "' is not a whole number"),
    (SWEEP, ["size", EXAMPLE, "OUT", "--years", "1", "--limits", "-2,35", "--resolution", "٠.5"],
     "--resolution: '", "' is not a number"),
    (CASE, ["new", "OUT", "--loads", "LOADS", "--dry-bulb", "２１,24,22", "--humidity-ratio", "0.008"],
     "--dry-bulb: '", ",24,22': give three temperatures"),
    (CASE, ["new", "OUT", "--loads", "LOADS", "--dry-bulb", "21,24,22", "--humidity-ratio", "0.008",
            "--scale", "２"], "--scale: '", "' is not a finite number"),
])
def test_options_take_ascii_digits_alone(tmp_path, script, args, option, words):
    where = {"OUT": tmp_path / "out", "LOADS": loads_csv(tmp_path / "loads.csv")}
    done = tool(script, *(where.get(a, a) for a in args))
    assert done.returncode in (1, 2) and option in done.stderr and words in done.stderr, done.stderr  # usage status
    assert not (tmp_path / "out").exists()


def loads_csv(path: Path, value: str = "1000", hour: int = 5) -> Path:
    path.write_text("load\n" + "".join((value if h == hour else "1000") + "\n" for h in range(8760)))
    return path


@pytest.mark.parametrize("load, options, fragment", [
    ("1e39", ["--dry-bulb", "20,24,22", "--humidity-ratio", "0.008"], "line 7: the load: 1e+39"),
    ("1000", ["--unit", "kW", "--scale", "1e305", "--dry-bulb", "20,24,22", "--humidity-ratio", "0.008"],
     "line 2: the load: inf"),
    ("1000", ["--dry-bulb", "20000,24,22", "--relative-humidity", "50"], "dry bulb of 20000 C water boils"),
    ("1000", ["--dry-bulb", "90,24,22", "--relative-humidity", "100"], "dry bulb of 90 C water boils"),
    ("1000", ["--dry-bulb", "20,24,22", "--humidity-ratio", "0.5"], "more than 5% above saturation"),
])
def test_new_refuses_what_the_program_would_before_writing(tmp_path, load, options, fragment):
    source = loads_csv(tmp_path / "loads.csv", load)
    for out in (tmp_path / "new", tmp_path / "empty"):
        if out.name == "empty":
            out.mkdir()
        message = one_line_refusal(tool(CASE, "new", out, "--loads", source, *options))
        assert fragment in message and len(message.splitlines()) == 1, message
        assert not out.exists() or list(out.iterdir()) == []
    assert sorted(p.name for p in tmp_path.iterdir()) == ["empty", "loads.csv"]  # no temporary left


def test_new_makes_the_case_in_place_of_an_empty_folder(tmp_path):
    out = tmp_path / "case"
    out.mkdir()
    done = tool(CASE, "new", out, "--loads", loads_csv(tmp_path / "loads.csv"), "--dry-bulb", "20,24,22",
                "--relative-humidity", "40", "--years", "2")
    assert done.returncode == 0, done.stderr
    assert sorted(p.name for p in out.iterdir()) == sorted(results.INPUT_FILES + ("run_options.txt",))
    assert model.read_values(out)["nt"] == 2 * 8760
    assert sorted(p.name for p in tmp_path.iterdir()) == ["case", "loads.csv"]


NOBODY = 65534


def as_nobody() -> None:
    os.setgid(NOBODY)
    os.setuid(NOBODY)


@pytest.mark.skipif(os.geteuid() != 0, reason="acting as another user needs root")
def test_new_fills_an_empty_folder_of_the_user_inside_one_they_cannot_write(tmp_path):
    for folder in [tmp_path, *tmp_path.parents][:3]:  # pytest's own folders are the owner's alone
        folder.chmod(folder.stat().st_mode | 0o055)
    source = loads_csv(tmp_path / "loads.csv")
    closed = tmp_path / "ro"  # the root's, 755
    closed.mkdir(mode=0o755)
    out = closed / "mine"
    out.mkdir()
    os.chown(out, NOBODY, NOBODY)
    done = tool(CASE, "new", out, "--loads", source, "--dry-bulb", "21,24,22", "--humidity-ratio", "0.008",
                preexec_fn=as_nobody)
    assert done.returncode == 0, done.stderr
    assert sorted(p.name for p in out.iterdir()) == sorted(results.INPUT_FILES + ("run_options.txt",))
    assert all(p.stat().st_uid == NOBODY for p in out.iterdir())
    assert sorted(p.name for p in closed.iterdir()) == ["mine"]


@pytest.mark.skipif(os.geteuid() != 0, reason="acting as another user needs root")
def test_set_in_a_folder_the_user_cannot_write_names_the_folder(tmp_path):
    for folder in [tmp_path, *tmp_path.parents][:3]:
        folder.chmod(folder.stat().st_mode | 0o055)
    case = copy_case(EXAMPLE, tmp_path / "ro2")  # the root's folder, 755
    os.chown(case / results.PARAMETER_FILE, NOBODY, NOBODY)  # the file is the user's
    before = (case / results.PARAMETER_FILE).read_bytes()
    message = one_line_refusal(tool(CASE, "set", case, "z_length=120", preexec_fn=as_nobody))
    assert f"{case}: Permission denied: the folder cannot be written" in message, message
    assert (case / results.PARAMETER_FILE).read_bytes() == before


def write_hourly(path: Path, hour: int, value: str) -> None:
    lines = path.read_text().splitlines()
    lines[hour] = value
    path.write_text("\n".join(lines) + "\n")


# Each case is one the program refuses before its first step (exit status 3);
# the check must say so instead of "nothing to warn of".
@pytest.mark.parametrize("records, hourly, fragment", [
    ({"den_fluid": "1e39"}, None, "(den_fluid) is inf, but a finite number is needed"),
    ({"z_length": "1e39"}, None, "(z_length) is inf, but a finite number is needed"),
    ({"n_cv_z": "3000000000"}, None, "beyond the whole numbers"),
    ({"y_plus": "1e6"}, None, "near-wall layer"),
    ({}, (results.HUMIDITY_FILE, 3, "-0.001"), "insidehumidity.txt, record 4: -0.001"),
    ({}, (results.LOAD_FILE, 0, "1e39"), "input_building_heat_loads.txt, record 1: 1e+39"),
])
def test_check_reports_what_the_program_refuses(tmp_path, records, hourly, fragment):
    case = copy_case(EXAMPLE, tmp_path / "case", nt=1, **records)
    if hourly is not None:
        write_hourly(case / hourly[0], hourly[1], hourly[2])
    # the check judges a run in single precision, the program's own (a double build's default run takes 1e39)
    ran = subprocess.run([str(binary()), "--dumps", "none", "--precision", "single"], cwd=case, capture_output=True,
                         text=True, timeout=60)
    assert ran.returncode == 3, ran.stderr  # the program does refuse it
    done = tool(CASE, "check", case)
    assert done.returncode == 1 and "Traceback" not in done.stderr, done.stderr
    assert "refused" in done.stderr and fragment in done.stderr, done.stderr
    if "finite number" in fragment:  # the program's own reason
        assert "a finite number is needed" in ran.stderr, ran.stderr


def zero_heating_power(folder: Path) -> Path:
    """The heating power curve chp(28)..chp(36) all 0, and the run long enough to reach its first heating hour."""
    first = next(h for h, x in enumerate(model.read_case(folder).loads) if x > 0)
    model.set_records(folder, {f"chp({n})": "0" for n in range(28, 37)} | {"nt": str(first + 1)})
    return folder


@pytest.mark.parametrize("command, status", [("check", 1), ("show", 0)])
def test_a_zero_heating_power_is_warned_of_not_a_crash(tmp_path, command, status):
    case = zero_heating_power(copy_case(EXAMPLE, tmp_path / "case"))
    done = tool(CASE, command, case)
    assert done.returncode == status and "Traceback" not in done.stderr, done.stderr
    if command == "check":
        assert "heating power h_p is 0" in done.stderr and "chp(28)..chp(36)" in done.stderr, done.stderr
    else:
        assert "nan" not in done.stdout and "W/m extracted not known" in done.stdout, done.stdout
    ran = subprocess.run([str(binary()), "--dumps", "none"], cwd=case, capture_output=True, text=True, timeout=60)
    assert ran.returncode == 3 and "h_p is zero" in ran.stderr, ran.stderr  # where the warning says it stops


def test_plan_over_a_zero_heating_power_warns_and_ends_well(tmp_path):
    base = zero_heating_power(copy_case(EXAMPLE, tmp_path / "base"))
    (tmp_path / "t.csv").write_text("z_length\n100\n")
    done = tool(SWEEP, "plan", base, tmp_path / "t.csv", tmp_path / "sweep")
    assert done.returncode == 0 and "Traceback" not in done.stderr, done.stderr
    assert "heating power h_p is 0" in done.stderr, done.stderr


# ---------------------------------------------------------------------------
# Sizing grids


def test_a_fine_sizing_grid_costs_no_memory():
    """The grid of --range 25,400 --resolution 1e-9 (3.75e11 values), under a 1 GiB
    address-space limit; one beyond the stated count is refused in one line."""
    script = (
        "import resource, sys; resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))\n"
        f"sys.path.insert(0, {str(TOOLS)!r})\n"
        "from decimal import Decimal as D; from gshe.study import sizing as s, errors\n"
        "g = s.size_grid(D(25), D(400), D('1e-9'))\n"
        "print(len(g), g[0], g[1], g[len(g) // 2], g[len(g) - 2], g[-1])\n"
        "try:\n"
        "    s.size_grid(D(25), D(400), D('1e-12'))\n"
        "except errors.StudyError as e:\n"
        "    print(e, file=sys.stderr); sys.exit(e.status)\n")
    # one BLAS thread: numpy's thread buffers stay small under the limit
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60, env=env)
    assert [Decimal(x) for x in done.stdout.split()] == [Decimal(x) for x in (
        "375000000001", "25", "25.000000001", "212.5", "399.999999999", "400")], done.stderr
    assert done.returncode == 1 and done.stderr.count("\n") == 1 and "coarser --resolution" in done.stderr, \
        done.stderr


@pytest.mark.parametrize("low, high, step, count", [
    ("-2", "35", "5e-324", "7.40e+324"),  # beyond a float: the count is still told
    ("25", "400", "1e-300", "3.75e+302"),  # the resolution is told short, not in 300 digits
    ("1e300", "1e301", "1e280", "9.00e+20"),
])
def test_a_sizing_grid_beyond_the_count_is_refused_in_a_short_line(low, high, step, count):
    from gshe.study import errors, sizing
    with pytest.raises(errors.StudyError) as refused:
        sizing.size_grid(Decimal(low), Decimal(high), Decimal(step))
    message = str(refused.value)
    assert f"{count} values" in message and "\n" not in message and len(message) < 200, message


# ---------------------------------------------------------------------------
# Studies whose results are no longer those of their inputs


def set_in(folder: Path, **records) -> None:
    model.set_records(folder, {k: str(v) for k, v in records.items()})


def drop_digest(folder: Path) -> None:
    path = folder / study_folder.STATUS_FILE
    status = json.loads(path.read_text())
    status.pop("inputs_sha256", None)
    path.write_text(json.dumps(status))


def scale_a_load(folder: Path) -> None:
    write_hourly(folder / results.LOAD_FILE, 0, "12345.0")


def cut_results(folder: Path, steps: int = 8) -> None:
    """Every per-step file cut alike to its first steps, positions.txt and the status kept."""
    for name in (results.EXIT_FILE, results.COP_FILE, results.ENERGY_FILE, results.LINE_PLOT_FILE):
        path = folder / name
        keep = steps + (5 if name == results.LINE_PLOT_FILE else 0)  # its header and time 0 come first
        path.write_bytes(b"".join(path.read_bytes().splitlines(keepends=True)[:keep]))


@pytest.mark.parametrize("change, gathered, runs_again", [
    # nt of 20 becomes 50: the 20 steps are cut against the inputs
    (lambda f: set_in(f, nt=50), "stale", True),
    # the same from a status of an earlier version (no digest): the step count tells, and run agrees
    (lambda f: (set_in(f, nt=50), drop_digest(f)), "incomplete", True),
    # the results cut to 8 of the 20 steps, inputs and status untouched
    (cut_results, "incomplete", True),
    # only the exiting temperatures cut: the files disagree
    (lambda f: (f / results.EXIT_FILE).write_bytes((f / results.EXIT_FILE).read_bytes()[:100]), "unreadable", True),
    # a building load changed: the step count agrees, the digest does not
    (scale_a_load, "stale", True),
    # a status without a digest and inputs as they were: trusted, with a note
    (drop_digest, "ok", False),
])
def test_results_of_changed_inputs_are_not_taken_as_done(tmp_path, change, gathered, runs_again):
    (tmp_path / "t.csv").write_text("nt\n20\n")
    out = tmp_path / "sweep"
    assert tool(SWEEP, "plan", EXAMPLE, tmp_path / "t.csv", out).returncode == 0
    gshe = ["--gshe", binary()]
    assert tool(SWEEP, "run", out, *gshe).returncode == 0
    folder = out / "run-0001"
    started = json.loads((folder / study_folder.STATUS_FILE).read_text())["start"]
    change(folder)
    assert tool(SWEEP, "gather", out, "--limits", "-5,40").returncode == 0
    row = next(iter(__import__("csv").DictReader(open(out / "results.csv"))))
    assert row["status"] == gathered, row
    assert row["pass"] == ("yes" if gathered == "ok" else ""), row
    if gathered == "ok":
        assert "no inputs_sha256" in row["error"], row
    done = tool(SWEEP, "run", out, *gshe)
    assert done.returncode == 0, done.stderr
    again = json.loads((folder / study_folder.STATUS_FILE).read_text())
    assert (again["start"] != started) == runs_again


def test_run_again_with_other_options_reruns(tmp_path):
    (tmp_path / "t.csv").write_text("nt\n4\n")
    out = tmp_path / "sweep"
    assert tool(SWEEP, "plan", EXAMPLE, tmp_path / "t.csv", out).returncode == 0
    gshe = ["--gshe", binary()]
    assert tool(SWEEP, "run", out, *gshe).returncode == 0
    assert "nothing to run" in tool(SWEEP, "run", out, *gshe).stdout
    done = tool(SWEEP, "run", out, *gshe, "--precision", "double")
    assert done.returncode == 0 and "--precision single, not double" in done.stderr, done.stderr
    assert json.loads((out / "run-0001" / study_folder.STATUS_FILE).read_text())["precision"] == "double"

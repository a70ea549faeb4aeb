"""The throw-away Slurm cluster runs job arrays for real and leaves nothing behind."""

import os
import subprocess
import textwrap

import pytest

from slurm_cluster import LocalSlurm, SlurmUnavailable, find_program

pytestmark = pytest.mark.skipif(find_program("slurmctld") is None and not os.environ.get("GSHE_REQUIRE_SLURM"),
                                reason="Slurm is not installed (no slurmctld)")

# Each task works in its own run folder below the array's --chdir, the way the sweep tool lays runs out.
TASK_SCRIPT = textwrap.dedent("""\
    #!/bin/sh
    set -e
    cd "run_$SLURM_ARRAY_TASK_ID"
    date +%s.%N > started
    echo "$SLURM_ARRAY_JOB_ID $SLURM_ARRAY_TASK_ID" > task
    sleep 1
    pwd > where
    date +%s.%N > finished
    """)


def start_or_skip(workdir, cpus=4):
    """A started cluster; skips when this machine cannot run one, unless GSHE_REQUIRE_SLURM is set."""
    cluster = LocalSlurm(workdir, cpus=cpus)
    try:
        cluster.start()
    except SlurmUnavailable as reason:
        if os.environ.get("GSHE_REQUIRE_SLURM"):
            pytest.fail(str(reason))
        pytest.skip(str(reason))
    return cluster


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(") ", 1)[1][0] != "Z"
    except OSError:
        return False


def processes_of(cluster):
    """Processes that still belong to the cluster: its daemons or jobs submitted to it."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if f"SLURM_CONF={cluster.conf_path}".encode() in environ and alive(pid):
            found.append(int(pid))
    return found


def most_at_once(intervals):
    events = sorted([(start, 1) for start, _ in intervals] + [(end, -1) for _, end in intervals])
    running = peak = 0
    for _, step in events:
        running += step
        peak = max(peak, running)
    return peak


def test_array_runs_every_task_in_its_folder_and_honours_the_limit(tmp_path):
    cluster = start_or_skip(tmp_path / "cluster")
    daemons = list(cluster.pids.values())
    try:
        sweep = tmp_path / "sweep"
        for task in range(4):
            (sweep / f"run_{task}").mkdir(parents=True)
        script = sweep / "task.sh"
        script.write_text(TASK_SCRIPT)
        result = subprocess.run(
            ["sbatch", "--parsable", "--wait", "--array=0-3%2", f"--chdir={sweep}",
             f"--output={sweep}/slurm-%A_%a.out", "--job-name=array-test", str(script)],
            env=cluster.env, capture_output=True, text=True, timeout=180)
        assert result.returncode == 0, result.stdout + result.stderr + cluster.log_tails()
        job_id = result.stdout.strip().split(";")[0]

        intervals = []
        for task in range(4):
            run = sweep / f"run_{task}"
            assert (run / "task").read_text().split() == [job_id, str(task)]
            assert (run / "where").read_text().strip() == str(run)
            assert (sweep / f"slurm-{job_id}_{task}.out").exists()
            intervals.append((float((run / "started").read_text()), float((run / "finished").read_text())))
        # Cores are the consumable resource, so two tasks share the node; %2 keeps it at two.
        assert most_at_once(intervals) == 2, intervals
    finally:
        cluster.stop()
    assert not [pid for pid in daemons if alive(pid)]
    assert processes_of(cluster) == []
    cluster.stop()  # a second stop is harmless


def test_two_clusters_side_by_side_do_not_see_each_other_and_stop_kills_running_jobs(tmp_path):
    first = start_or_skip(tmp_path / "first", cpus=2)
    second = LocalSlurm(tmp_path / "second", cpus=2)
    try:
        second.start()  # once one cluster runs here, a second one failing is a fault, not a skip
    except BaseException:
        first.stop()
        raise
    try:
        assert {first.ctld_port, first.slurmd_port}.isdisjoint({second.ctld_port, second.slurmd_port})
        submitted = subprocess.run(["sbatch", "--parsable", f"--chdir={tmp_path}", "--output=/dev/null",
                                    "--wrap", "sleep 120"],
                                   env=first.env, capture_output=True, text=True, timeout=60)
        assert submitted.returncode == 0, submitted.stderr
        job_id = submitted.stdout.strip().split(";")[0]

        def queue(cluster):
            r = subprocess.run(["squeue", "--noheader", "--format=%i"], env=cluster.env,
                               capture_output=True, text=True, timeout=60)
            assert r.returncode == 0, r.stderr
            return r.stdout.split()

        assert queue(first) == [job_id]
        assert queue(second) == []
    finally:
        second.stop()
        first.stop()
    # The sleeping job was still running: stopping the cluster must not leave it behind.
    assert processes_of(first) == []

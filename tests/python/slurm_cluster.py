"""A throw-away single-node Slurm cluster for tests.

LocalSlurm starts a private munged, slurmctld and slurmd whose configuration, key, state, spool, logs,
pid files and sockets all live under one work folder, on free TCP ports, so it never collides with a
real Slurm or with another test run.  Clients (sbatch, squeue, scontrol, sinfo, scancel) reach it when
they are given `LocalSlurm.env` as their environment.

    with LocalSlurm(tmp_path) as cluster:          # start() on entry, stop() on exit
        subprocess.run(["sbatch", "--wait", ...], env=cluster.env, check=True)

Nothing here depends on pytest.  start() raises SlurmUnavailable with the reason (and the daemons' log
tails) when a cluster cannot be brought up on this machine.
"""

from __future__ import annotations

import atexit
import ctypes
import os
import pathlib
import secrets
import shutil
import signal
import socket
import subprocess
import tempfile
import time

# Daemons are looked up on PATH first, then in the Debian locations.
_DAEMON_DIRS = ("/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin")

# Unix socket paths are limited to 107 bytes; slurmd also puts per-step sockets named
# "<node>_<job>.<step>" (up to ~35 bytes) into its spool folder.  Work folders longer than this are
# reached through a short symbolic link instead.
_MAX_BASE_LEN = 48

_PR_SET_PDEATHSIG = 1

NODE_NAME = "gshe-node"
PARTITION = "debug"

# Environment variables that would make clients talk to another cluster or alter job submission.
_CLIENT_ENV_PREFIXES = ("SLURM_", "SBATCH_", "SALLOC_", "SRUN_", "SQUEUE_", "SINFO_", "SCONTROL_", "SACCT_")


class SlurmUnavailable(Exception):
    """A local Slurm cluster cannot be started here; the message says why."""


def find_program(name: str) -> str | None:
    """Absolute path of a Slurm or munge program, or None when it is not installed."""
    found = shutil.which(name)
    if found:
        return found
    for folder in _DAEMON_DIRS:
        candidate = os.path.join(folder, name)
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return None


def _death_signal_setter():
    """A preexec function that makes the child get SIGTERM when the starting thread dies (even by
    SIGKILL), so a crashed test leaves no daemons; None where prctl is not available."""
    try:
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError):
        return None

    def set_death_signal() -> None:
        prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)

    return set_death_signal


def _free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _tail(path: pathlib.Path, lines: int = 25) -> str:
    try:
        text = path.read_text(errors="replace").splitlines()
    except OSError:
        return f"--- {path.name}: (missing)"
    return f"--- {path.name} (last {min(lines, len(text))} lines):\n" + "\n".join(text[-lines:])


def _pids_with_environ(*entries: str) -> list[int]:
    """Processes whose environment holds every one of `entries` ("NAME=value" or "NAME=" for any value)."""
    wanted = [e.encode() for e in entries]
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if all(any(v == w if not w.endswith(b"=") else v.startswith(w) for v in environ) for w in wanted):
            found.append(int(pid))
    return found


def _running(pid: int) -> bool:
    """True while `pid` exists and is not a zombie waiting for its parent."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(") ", 1)[1][0] != "Z"
    except (OSError, IndexError):
        return False


class LocalSlurm:
    """A single-node Slurm cluster (munged + slurmctld + slurmd) living under `workdir`."""

    def __init__(self, workdir: pathlib.Path, cpus: int | None = None):
        self.workdir = pathlib.Path(workdir).resolve()
        self.cpus = int(cpus) if cpus else (os.cpu_count() or 1)
        self.node_name = NODE_NAME
        self.partition = PARTITION
        self.env: dict = {}
        self.conf_path = self.workdir / "etc" / "slurm.conf"
        self.log_dir = self.workdir / "log"
        self.ctld_port = 0
        self.slurmd_port = 0
        self._procs: dict[str, subprocess.Popen] = {}
        self._link: pathlib.Path | None = None
        self._marker = ""
        self._logs: list = []
        self._atexit_registered = False

    # context manager -------------------------------------------------------------------------
    def __enter__(self) -> "LocalSlurm":
        self.start()
        return self

    def __exit__(self, *exc) -> None:
        self.stop()

    # public ----------------------------------------------------------------------------------
    def start(self, timeout: float = 60) -> None:
        """Start munged, slurmctld and slurmd; return once the node is idle."""
        if self._procs:
            raise RuntimeError("LocalSlurm already started")
        if os.geteuid() != 0:
            raise SlurmUnavailable("a local Slurm cluster needs root (SlurmUser=root, slurmd runs jobs as root)")
        programs = {}
        for name in ("munged", "slurmctld", "slurmd", "sbatch", "sinfo", "scontrol"):
            path = find_program(name)
            if path is None:
                raise SlurmUnavailable(f"{name} is not installed (on Debian, bash tools/install_deps.sh test installs it)")
            programs[name] = path
        if not self._atexit_registered:
            atexit.register(self.stop)
            self._atexit_registered = True
        deadline = time.monotonic() + timeout
        try:
            self._write_files()
            self._start_munged(programs["munged"], deadline)
            self._spawn("slurmctld", [programs["slurmctld"], "-D", "-f", str(self.conf_path)])
            self._wait_for_controller(programs["scontrol"], deadline)
            self._spawn("slurmd", [programs["slurmd"], "-D", "-f", str(self.conf_path), "-N", self.node_name])
            self._wait_for_idle(programs["sinfo"], deadline)
        except SlurmUnavailable:
            self.stop()
            raise
        except Exception as err:
            self.stop()
            raise SlurmUnavailable(f"local Slurm failed to start: {err!r}\n{self.log_tails()}") from err

    def stop(self) -> None:
        """Cancel jobs, stop the daemons (SIGTERM, then SIGKILL) and kill whatever they left behind."""
        ctld = self._procs.get("slurmctld")
        if ctld is not None and ctld.poll() is None:
            self._cancel_all_jobs()
        # slurmd first (it owns the steps), then the controller, then munged which both need.
        for name in ("slurmd", "slurmctld", "munged"):
            proc = self._procs.pop(name, None)
            if proc is not None:
                self._terminate(proc)
        if self._marker:
            # slurmstepd processes inherit the daemons' environment; job processes carry SLURM_CONF of
            # this cluster together with a job id.
            leftovers = set(_pids_with_environ(self._marker))
            leftovers.update(_pids_with_environ(f"SLURM_CONF={self.conf_path}", "SLURM_JOB_ID="))
            for pid in leftovers:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            deadline = time.monotonic() + 5
            while any(_running(pid) for pid in leftovers) and time.monotonic() < deadline:
                time.sleep(0.02)
            self._marker = ""
        for f in self._logs:
            f.close()
        self._logs = []
        if self._link is not None:
            try:
                self._link.unlink()
                self._link.parent.rmdir()
            except OSError:
                pass
            self._link = None

    @property
    def pids(self) -> dict[str, int]:
        """Process ids of the running daemons, by name (munged, slurmctld, slurmd)."""
        return {name: proc.pid for name, proc in self._procs.items()}

    def log_tails(self, lines: int = 25) -> str:
        """The last lines of every daemon log, for error messages."""
        names = ("munged.log", "slurmctld.log", "slurmd.log", "slurmctld.out", "slurmd.out", "munged.out")
        return "\n".join(_tail(self.log_dir / n, lines) for n in names if (self.log_dir / n).exists())

    # setup -----------------------------------------------------------------------------------
    def _base(self) -> pathlib.Path:
        """Path used for everything holding unix sockets: the work folder, or a short link to it."""
        if len(str(self.workdir)) <= _MAX_BASE_LEN:
            return self.workdir
        holder = pathlib.Path(tempfile.mkdtemp(prefix="gs-", dir="/tmp"))
        self._link = holder / "w"
        self._link.symlink_to(self.workdir, target_is_directory=True)
        return self._link

    def _write_files(self) -> None:
        wd = self.workdir
        for sub in ("etc", "munge", "state", "spool", "run", "log"):
            (wd / sub).mkdir(parents=True, exist_ok=True)
        os.chmod(wd / "munge", 0o755)
        base = self._base()
        key = wd / "munge" / "munge.key"
        if not key.exists():
            fd = os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            with os.fdopen(fd, "wb") as f:
                f.write(secrets.token_bytes(1024))
        self.munge_socket = base / "munge" / "munge.socket"
        self.ctld_port = _free_port()
        self.slurmd_port = _free_port()
        while self.slurmd_port == self.ctld_port:
            self.slurmd_port = _free_port()
        (wd / "etc" / "plugstack.conf").write_text("")
        host = socket.gethostname().split(".")[0]
        conf = f"""\
ClusterName=gshetest
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={self.ctld_port}
SlurmdPort={self.slurmd_port}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={self.munge_socket}
StateSaveLocation={wd / "state"}
SlurmdSpoolDir={base / "spool"}
SlurmctldPidFile={wd / "run" / "slurmctld.pid"}
SlurmdPidFile={wd / "run" / "slurmd.pid"}
SlurmctldLogFile={self.log_dir / "slurmctld.log"}
SlurmdLogFile={self.log_dir / "slurmd.log"}
SlurmctldDebug=info
SlurmdDebug=info
PlugStackConfig={wd / "etc" / "plugstack.conf"}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
SchedulerParameters=batch_sched_delay=0
MailProg=/bin/true
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
SlurmdParameters=config_overrides
InactiveLimit=0
KillWait=2
MinJobAge=300
MaxArraySize=100001
MaxJobCount=200000
NodeName={self.node_name} NodeAddr=127.0.0.1 NodeHostname={host} CPUs={self.cpus} State=UNKNOWN
PartitionName={self.partition} Nodes={self.node_name} Default=YES MaxTime=INFINITE State=UP OverSubscribe=NO
"""
        self.conf_path.write_text(conf)
        self._marker = f"GSHE_LOCAL_SLURM={wd}"
        env = {k: v for k, v in os.environ.items() if not k.startswith(_CLIENT_ENV_PREFIXES)}
        env["SLURM_CONF"] = str(self.conf_path)
        self.env = env

    def _spawn(self, name: str, argv: list[str]) -> None:
        out = open(self.log_dir / f"{name}.out", "ab")
        self._logs.append(out)
        daemon_env = dict(self.env)
        key, value = self._marker.split("=", 1)
        daemon_env[key] = value
        self._procs[name] = subprocess.Popen(
            argv, cwd=self.workdir, env=daemon_env, stdin=subprocess.DEVNULL, stdout=out,
            stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=_death_signal_setter())

    def _start_munged(self, munged: str, deadline: float) -> None:
        wd = self.workdir
        if self.munge_socket.is_socket():  # left by an earlier cluster in the same folder
            self.munge_socket.unlink()
        self._spawn("munged", [
            munged, "--foreground", "--force",
            f"--socket={self.munge_socket}",
            f"--key-file={wd / 'munge' / 'munge.key'}",
            f"--pid-file={wd / 'run' / 'munged.pid'}",
            f"--log-file={self.log_dir / 'munged.log'}",
            f"--seed-file={wd / 'munge' / 'munged.seed'}",
        ])
        while not self.munge_socket.exists():
            self._check_alive("munged")
            self._check_deadline(deadline, "munged did not create its socket")
            time.sleep(0.05)

    # waiting ---------------------------------------------------------------------------------
    def _check_alive(self, name: str) -> None:
        proc = self._procs[name]
        if proc.poll() is not None:
            raise SlurmUnavailable(f"{name} exited with status {proc.returncode} during start-up\n{self.log_tails()}")

    def _check_deadline(self, deadline: float, what: str) -> None:
        if time.monotonic() > deadline:
            raise SlurmUnavailable(f"local Slurm start timed out: {what}\n{self.log_tails()}")

    def _wait_for_controller(self, scontrol: str, deadline: float) -> None:
        while True:
            self._check_alive("munged")
            self._check_alive("slurmctld")
            r = subprocess.run([scontrol, "ping"], env=self.env, capture_output=True, text=True, timeout=30)
            if r.returncode == 0 and "UP" in r.stdout:
                return
            self._check_deadline(deadline, f"slurmctld does not answer: {r.stdout.strip()} {r.stderr.strip()}")
            time.sleep(0.1)

    def _wait_for_idle(self, sinfo: str, deadline: float) -> None:
        while True:
            for name in self._procs:
                self._check_alive(name)
            r = subprocess.run([sinfo, "--noheader", "--nodes", self.node_name, "--format=%T"],
                               env=self.env, capture_output=True, text=True, timeout=30)
            state = r.stdout.strip()
            if r.returncode == 0 and state == "idle":
                return
            self._check_deadline(deadline, f"node {self.node_name} state is {state!r} {r.stderr.strip()}")
            time.sleep(0.1)

    # stopping --------------------------------------------------------------------------------
    def _cancel_all_jobs(self, timeout: float = 10) -> None:
        """Cancel every job and wait (bounded) until the controller has none left running."""
        scancel, squeue = find_program("scancel"), find_program("squeue")
        if scancel is None or squeue is None:
            return
        deadline = time.monotonic() + timeout
        try:
            subprocess.run([scancel, "--quiet", "--partition", self.partition], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)
            while time.monotonic() < deadline:
                r = subprocess.run([squeue, "--noheader", "--format=%i"], env=self.env,
                                   capture_output=True, text=True, timeout=timeout)
                if r.returncode != 0 or not r.stdout.strip():
                    return
                time.sleep(0.1)
        except (OSError, subprocess.SubprocessError):
            pass

    @staticmethod
    def _terminate(proc: subprocess.Popen, grace: float = 10) -> None:
        if proc.poll() is not None:
            return
        try:
            proc.terminate()
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=grace)
        except OSError:
            pass

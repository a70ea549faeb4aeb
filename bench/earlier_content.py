#!/usr/bin/python3
"""What each way of doing away with an earlier run's result file costs on the
file system of a folder: the ways a rerun could rid its dump file of the
earlier run's bytes, each timed on a file of the example's dump size written
1 MiB at a time, as the program writes it, over the same file left by the
round before.

    /usr/bin/python3 bench/earlier_content.py [--dir DIR] [--mb 139] [--rounds 9] [--gap 0.7] [--sync] [--ways A,B]

Ways (each round: open, do away with the earlier bytes, write, close):
  empty          ftruncate to 0 at the open (what the program did before)
  empty-apart    ftruncate to 0 through a second descriptor closed at once
  cut-to-1       ftruncate to 1 byte at the open, cut to the written size at the close
  new-file       unlink, then a new file of the same name
  punch-hole     fallocate(PUNCH_HOLE | KEEP_SIZE) over the whole file (Linux), cut at the close
  overwrite      written over in place, the end marked as the program does (the mark after each
                 write first, all but its first byte, then the first), cut at the close

Prints, per way, the medians over the rounds after the first (which finds no
earlier file) of the wall seconds of the discard, the writes and the close,
their sum, the process's system seconds, and the 512-byte blocks the process
dirtied anew (getrusage ru_oublock, counted when a page that was clean or new
takes its first write: what goes to the disk in the end). Between rounds the
script sleeps --gap seconds, the rest of a run; the earlier round's pages are
then still dirty unless the kernel's dirty expiry (vm.dirty_expire_centisecs,
printed) has passed, or --sync writes them out first: a rerun long after the
earlier run.
"""

from __future__ import annotations

import argparse
import ctypes
import ctypes.util
import os
import resource
import statistics
import sys
import tempfile
import time

CHUNK = 1 << 20
MARK = b"# this run's records end here; the rest was left by an earlier run\r\n"
FALLOC_FL_KEEP_SIZE, FALLOC_FL_PUNCH_HOLE = 0x01, 0x02

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_libc.fallocate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_long, ctypes.c_long]


def punch_hole(fd: int, size: int) -> None:
    if _libc.fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, size) != 0:
        raise OSError(ctypes.get_errno(), "fallocate(PUNCH_HOLE)")


WAYS = ("empty", "empty-apart", "cut-to-1", "new-file", "punch-hole", "overwrite")


def one_round(way: str, path: str, total: int, data: bytes) -> dict:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    t0 = time.perf_counter()
    if way == "new-file" and os.path.exists(path):
        os.unlink(path)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    earlier = os.fstat(fd).st_size
    if way == "empty":
        os.ftruncate(fd, 0)
    elif way == "empty-apart":
        other = os.open(path, os.O_WRONLY)
        os.ftruncate(other, 0)
        os.close(other)
    elif way == "cut-to-1" and earlier:
        os.ftruncate(fd, 1)
    elif way == "punch-hole" and earlier:
        punch_hole(fd, earlier)
    elif way == "overwrite" and earlier:
        os.pwrite(fd, MARK[:earlier], 0)
    t1 = time.perf_counter()
    at = 0
    while at < total:
        chunk = data[: min(CHUNK, total - at)]
        end = at + len(chunk)
        if way == "overwrite" and at < earlier:
            if end < earlier:
                os.pwrite(fd, MARK[: earlier - end], end)
            os.pwrite(fd, chunk[1:], at + 1)
            os.pwrite(fd, chunk[:1], at)
        else:
            os.pwrite(fd, chunk, at)
        at = end
    t2 = time.perf_counter()
    if way in ("cut-to-1", "punch-hole", "overwrite") and max(earlier, 1) > at:
        os.ftruncate(fd, at)
    os.close(fd)
    t3 = time.perf_counter()
    after = resource.getrusage(resource.RUSAGE_SELF)
    return {"discard": t1 - t0, "write": t2 - t1, "close": t3 - t2, "total": t3 - t0,
            "sys": after.ru_stime - usage.ru_stime, "blocks": after.ru_oublock - usage.ru_oublock}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dir", default=os.environ.get("GSHE_BENCH_TMP", tempfile.gettempdir()),
                        help="folder on the file system to measure (default $GSHE_BENCH_TMP or the temp folder)")
    parser.add_argument("--mb", type=float, default=139.2, help="file size, MB (default: the example's dumps)")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--gap", type=float, default=0.7, help="seconds between rounds (the rest of a run)")
    parser.add_argument("--sync", action="store_true", help="sync after each round: the earlier pages clean")
    parser.add_argument("--ways", default=",".join(WAYS), help="the ways to time, comma-separated (default: all)")
    args = parser.parse_args()
    ways = args.ways.split(",")
    if any(w not in WAYS for w in ways):
        parser.error(f"--ways: one of {', '.join(WAYS)}")
    total = int(args.mb * 1e6)
    data = (b" " + b"1" * 1021 + b"\r\n") * (CHUNK // 1024)
    work = tempfile.mkdtemp(prefix="gshe_earlier_content.", dir=args.dir)
    try:
        with open("/proc/sys/vm/dirty_expire_centisecs") as f:
            expiry = f"{int(f.read()) / 100:g} s"
    except OSError:
        expiry = "not known"
    print(f"{args.mb:g} MB in 1 MiB writes, {args.rounds} rounds ({args.rounds - 1} over an earlier file), "
          f"{args.gap:g} s apart{', synced' if args.sync else ''} (dirty expiry {expiry}), in {work}; medians")
    print(f"{'way':<12} {'discard':>8} {'write':>8} {'close':>8} {'total':>8} {'sys':>8} {'blocks':>8}")
    try:
        for way in ways:
            path = os.path.join(work, way)
            rows = []
            for r in range(args.rounds):
                rows.append(one_round(way, path, total, data))
                if args.sync:
                    os.sync()
                time.sleep(args.gap)
            rows = rows[1:]
            m = {k: statistics.median(row[k] for row in rows) for k in rows[0]}
            print(f"{way:<12} {m['discard']:8.4f} {m['write']:8.4f} {m['close']:8.4f} {m['total']:8.4f} "
                  f"{m['sys']:8.4f} {m['blocks']:8.0f}")
            os.unlink(path)
    finally:
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())

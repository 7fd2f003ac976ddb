#!/usr/bin/env python3
"""Benchmark: ls -l of a directory of 20 000 files, ours against this machine's ls.

Both run alternately with output to /dev/null, LC_ALL=C and TZ=UTC; the script prints the
median wall time of each, the ratio ours/peer, and the peak resident memory of each
(as /usr/bin/time reports it). Not a test: nothing fails on a slow figure.

    bench/ls.py [--zentrix build/dev/zentrix] [--files 20000] [--runs 15] [--quick]
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

TIME = "/usr/bin/time"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_once(argv0, argv, env):
    """Wall time around the run, and the peak memory /usr/bin/time reports: forked from
    that small process, the child's peak is its own, not this interpreter's."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    report_r, report_w = os.pipe()
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.dup2(devnull, 1)
        os.dup2(report_w, 2)
        try:
            os.execve(TIME, [TIME, "-f", "%M", argv0] + argv[1:], env)
        finally:
            os._exit(127)
    os.close(report_w)
    _, status = os.waitpid(pid, 0)
    seconds = time.perf_counter() - start
    with os.fdopen(report_r) as f:
        report = f.read().split()
    os.close(devnull)
    if os.waitstatus_to_exitcode(status) != 0 or not report:
        sys.exit(f"{argv0} failed: status {status} {report}")
    return seconds, int(report[-1])


def make_tree(path, count):
    for i in range(count):
        with open(os.path.join(path, f"file{i:05d}.dat"), "wb") as f:
            f.write(b"x" * (i % 97))
    # Mixed ages: some print a year, some a time of day.
    old = time.time() - 400 * 86400
    for i in range(0, count, 3):
        os.utime(os.path.join(path, f"file{i:05d}.dat"), (old, old))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--zentrix", default=os.path.join(ROOT, "build/dev/zentrix"))
    p.add_argument("--peer", default=shutil.which("ls", path="/bin:/usr/bin"))
    p.add_argument("--files", type=int, default=20000)
    p.add_argument("--runs", type=int, default=15)
    p.add_argument("--quick", action="store_true", help="200 files, 3 runs")
    args = p.parse_args()
    if args.quick:
        args.files, args.runs = 200, 3
    zentrix = os.path.abspath(args.zentrix)
    if not os.path.exists(zentrix):
        sys.exit(f"no binary at {zentrix}")
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "TZ": "UTC"}
    with tempfile.TemporaryDirectory(prefix="zx-bench-ls-") as tmp:
        tree = os.path.join(tmp, "tree")
        os.mkdir(tree)
        make_tree(tree, args.files)
        # Started as "ls" through a link next to the binary, as on the device.
        link = os.path.join(tmp, "ls")
        os.symlink(zentrix, link)
        sides = {
            "zentrix ls -l": (link, ["ls", "-l", tree]),
            "peer ls -l": (args.peer, ["ls", "-l", tree]),
        }
        times = {k: [] for k in sides}
        peaks = {k: 0 for k in sides}
        for k, (argv0, argv) in sides.items():   # warm the caches once
            run_once(argv0, argv, env)
        for _ in range(args.runs):
            for k, (argv0, argv) in sides.items():
                t, peak = run_once(argv0, argv, env)
                times[k].append(t)
                peaks[k] = max(peaks[k], peak)
    ours, peer = (statistics.median(times[k]) for k in sides)
    print(f"ls -l of {args.files} files, {args.runs} runs each, median wall time")
    for k in sides:
        print(f"  {k:14} {statistics.median(times[k]) * 1000:8.1f} ms   peak {peaks[k]:7d} kB")
    ours_peak, peer_peak = peaks["zentrix ls -l"], peaks["peer ls -l"]
    print(f"  ratio ours/peer: time {ours / peer:.2f}, peak memory {ours_peak / peer_peak:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

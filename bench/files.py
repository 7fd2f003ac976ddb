#!/usr/bin/env python3
"""Benchmarks of the file utilities: cat and cp of a large file, cp -R of many small files.

Our applet (through its link in build/<dir>/links) and the peer tools of this machine run
alternately on the same generated input; the median wall time of each, the ratio
ours/peer and the peak resident memory (ru_maxrss from wait4) are printed. The 4096-byte
copy loop of cat and cp is also compared with a 4096-byte read/write loop doing the same
work (dd bs=4096). Benchmarks are not tests: nothing fails on a slow figure.

    bench/files.py [--bin build/dev/links] [--runs 5] [--mb 200] [--files 10000] [--quick]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


TIME = "/usr/bin/time"


def measure(argv, cleanup, memory_file):
    """Runs argv once (stdin and stdout /dev/null); returns (seconds, peak kB, status).

    The peak memory comes from GNU time, which forks the command from its own small
    process: a child forked straight from this Python would report Python's own size."""
    cleanup()
    launcher = [TIME, "-f", "%M", "-o", memory_file] if os.path.exists(TIME) else []
    with open(os.devnull, "r+b") as null:
        start = time.perf_counter()
        proc = subprocess.run(launcher + argv, stdin=null, stdout=null, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
    if proc.returncode != 0:
        sys.stderr.write(f"  {argv[0]} failed ({proc.returncode}): "
                         f"{proc.stderr.decode(errors='replace')}")
    peak = 0
    if launcher:
        with open(memory_file) as f:
            peak = int(f.read().split()[-1])
    return seconds, peak, proc.returncode


def compare(title, tools, cleanup, runs, memory_file):
    """tools: [(label, argv)], the first being ours. Alternates them run by run."""
    times = {label: [] for label, _ in tools}
    peaks = {label: 0 for label, _ in tools}
    for _ in range(runs):
        for label, argv in tools:
            seconds, peak, _ = measure(argv, cleanup, memory_file)
            times[label].append(seconds)
            peaks[label] = max(peaks[label], peak)
    ours_label = tools[0][0]
    ours = statistics.median(times[ours_label])
    print(f"\n{title}")
    for label, _ in tools:
        median = statistics.median(times[label])
        ratio = "" if label == ours_label else f"  ratio ours/{label} = {ours / median:.2f}"
        print(f"  {label:<22} median {median * 1000:8.1f} ms  peak {peaks[label]:6d} kB{ratio}")


def make_big_file(path, megabytes):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(megabytes):
            f.write(block)


def make_tree(path, count):
    os.makedirs(path)
    per_dir = 100
    for i in range(count):
        d = os.path.join(path, f"d{i // per_dir:03d}")
        if i % per_dir == 0:
            os.makedirs(d)
        with open(os.path.join(d, f"f{i:05d}"), "wb") as f:
            f.write(b"x" * (i % 700 + 1))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--bin", default=os.path.join(ROOT, "build/dev/links"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--mb", type=int, default=200)
    p.add_argument("--files", type=int, default=10000)
    p.add_argument("--quick", action="store_true", help="tiny inputs, two runs")
    args = p.parse_args()
    if args.quick:
        args.runs, args.mb, args.files = 2, 4, 200
    ours = os.path.abspath(args.bin)
    for name in ("cat", "cp"):
        if not os.path.exists(os.path.join(ours, name)):
            print(f"this build has no {name}: nothing to compare")
            return 0
    gnu_cat, gnu_cp, dd = shutil.which("cat"), shutil.which("cp"), shutil.which("dd")
    tmp = tempfile.mkdtemp(prefix="zx-bench-files-")
    try:
        big = os.path.join(tmp, "big")
        out = os.path.join(tmp, "out")
        make_big_file(big, args.mb)
        tree = os.path.join(tmp, "tree")
        make_tree(tree, args.files)
        copy = os.path.join(tmp, "copy")
        memory = os.path.join(tmp, "peak")

        def no_out():
            if os.path.exists(out):
                os.unlink(out)

        def no_copy():
            if os.path.exists(copy):
                shutil.rmtree(copy)

        # Output goes to a real file, so the writes cost what they cost on the device.
        sh = "/bin/sh"
        compare(f"cat of a {args.mb} MB file into a file",
                [("ours", [sh, "-c", f'exec "$0" "$1" > "$2"', f"{ours}/cat", big, out]),
                 ("coreutils cat", [sh, "-c", f'exec "$0" "$1" > "$2"', gnu_cat, big, out]),
                 ("dd bs=4096", [dd, f"if={big}", f"of={out}", "bs=4096", "status=none"])],
                no_out, args.runs, memory)
        compare(f"cp of a {args.mb} MB file",
                [("ours", [f"{ours}/cp", big, out]),
                 ("coreutils cp", [gnu_cp, big, out]),
                 ("dd bs=4096", [dd, f"if={big}", f"of={out}", "bs=4096", "status=none"])],
                no_out, args.runs, memory)
        compare(f"cp -R of a tree of {args.files} small files",
                [("ours", [f"{ours}/cp", "-R", tree, copy]),
                 ("coreutils cp", [gnu_cp, "-R", tree, copy])],
                no_copy, args.runs, memory)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Benchmarks of init as process 1 (needs root: each run is a fresh box, a private mount,
pid, uts and ipc namespace, with a pty as its console).

    bench/init.py [--build build/release] [--runs 3] [--quick] [idle] [soak [--seconds N]]

idle: the resident memory of PID 1 sitting idle with one child, ours (an inittab with one
respawn entry) against Debian's tini (tini -- sleep) in the same kind of box: anonymous
and file-backed resident pages apart, medians of --runs boxes, the ratio ours/tini.
soak: the full form of the reliability test: a hundred orphans, then a storm of SIGHUP
reloads for --seconds (60 by default) while respawn entries fail at once; prints the
figures (zombies, starts per entry, memory and descriptors before and after).
Benchmarks are not tests: nothing fails on a figure here.
"""

import argparse
import os
import shutil
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
sys.path.insert(0, os.path.join(ROOT, "tests", "scripts", "init"))


def idle_once(ib, command, inittab):
    with ib.InitBox(inittab, command=command) as b:
        pid1 = b.pid1()
        time.sleep(1.5)          # booted and idle
        kids = b.children()
        figures = ib.status_kib(pid1)
        figures["children"] = len(kids)
        return figures


def idle(ib, runs):
    tini = shutil.which("tini")
    table = "::respawn:/bin/sleep 100000\n"
    rows = {"ours": [], "tini": []}
    for _ in range(runs):
        rows["ours"].append(idle_once(ib, None, table))
        if tini:
            rows["tini"].append(idle_once(ib, [tini, "--", "/bin/sleep", "100000"], None))
    print("init idle: resident memory of PID 1 in a box, one idle child (KiB, median of "
          f"{runs})")
    med = {}
    for label, samples in rows.items():
        if not samples:
            print(f"  {label:<5} (not installed: scripts/install-deps.sh adds it)")
            continue
        med[label] = {k: statistics.median(s[k] for s in samples)
                      for k in ("RssAnon", "RssFile", "VmRSS")}
        m = med[label]
        print(f"  {label:<5} anonymous {m['RssAnon']:>6.0f}  file-backed {m['RssFile']:>6.0f}"
              f"  resident {m['VmRSS']:>6.0f}")
    if "ours" in med and "tini" in med:
        o, p = med["ours"], med["tini"]
        ratios = "  ".join(f"{k} {o[k] / p[k]:.2f}" if p[k] else f"{k} -"
                           for k in ("RssAnon", "RssFile", "VmRSS"))
        print(f"  ratio ours/tini: {ratios}")


def soak(seconds):
    import _soak
    figures, problems = _soak.run(seconds)
    print("init soak:", "held" if not problems else "; ".join(problems))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--quick", action="store_true", help="one run, a short soak")
    ap.add_argument("workloads", nargs="*", default=["idle"])
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("bench/init.py: needs root (namespaces)")
        return 0
    os.environ["ZX_BIN"] = os.path.join(os.path.abspath(args.build), "links")
    os.environ["ZX_RECORD_BIN"] = os.path.join(os.path.abspath(args.build), "links-record")
    import _initbox as ib
    runs = 1 if args.quick else args.runs
    for w in args.workloads:
        if w == "idle":
            idle(ib, runs)
        elif w == "soak":
            soak(5 if args.quick else args.seconds)
        else:
            print(f"bench/init.py: unknown workload {w}")
            return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())

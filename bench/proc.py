#!/usr/bin/env python3
"""Benchmarks of the process tools against this machine's procps and psmisc, with a known
number of processes: the script runs itself again as PID 1 of a fresh PID namespace and
starts that many sleeping processes there (they die with the namespace).

  ps        ours against procps ps -e -o pid,user,rss,stat,args (the same columns)
  killall   killall -0 of a name every process carries, against psmisc killall -0 and
            procps pkill -0 (signal 0: the scan and the signalling, nothing dies)
  top       one screen from the start: ours until its first screen is written (it is then
            ended), against procps top -b -n 1; and a screen refresh once running, both
            redrawing with no wait (ours -d 0, procps top -b -d 0)

Our applet and the peers run alternately; the medians of wall time and CPU time (user +
system, from wait4) and the ratio ours/peer are printed. Benchmarks are not tests.

    bench/proc.py [--bin build/release/links] [--procs 2000] [--runs 7] [--quick]
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_once(argv, until=None):
    """(wall seconds, cpu seconds) of one run, output to /dev/null or, with until, to a
    pipe read until that text has come (the program is then ended with SIGTERM)."""
    with open(os.devnull, "r+b") as null:
        start = time.perf_counter()
        p = subprocess.Popen(argv, stdin=null, stdout=subprocess.PIPE if until else null,
                             stderr=null)
        if until:
            seen = b""
            while until not in seen:
                chunk = p.stdout.read1(65536)
                if not chunk:
                    break
                seen = seen[-len(until):] + chunk
            wall = time.perf_counter() - start
            p.send_signal(signal.SIGTERM)
            p.stdout.close()
        _, _, usage = os.wait4(p.pid, 0)
        if not until:
            wall = time.perf_counter() - start
        p.returncode = 0
    return wall, usage.ru_utime + usage.ru_stime


def compare(title, tools, runs):
    """tools: [(label, argv, until)], ours first; alternated run by run after one warm-up."""
    walls = {t[0]: [] for t in tools}
    cpus = {t[0]: [] for t in tools}
    for label, argv, until in tools:
        run_once(argv, until)
    for _ in range(runs):
        for label, argv, until in tools:
            wall, cpu = run_once(argv, until)
            walls[label].append(wall)
            cpus[label].append(cpu)
    ours = tools[0][0]
    print(f"\n{title}")
    for label, _, _ in tools:
        w, c = statistics.median(walls[label]), statistics.median(cpus[label])
        ratio = ""
        if label != ours:
            ow, oc = statistics.median(walls[ours]), statistics.median(cpus[ours])
            ratio = f"  ratio ours/{label}: wall {ow / w:.2f}, cpu {oc / c if c else 0:.2f}"
        print(f"  {label:<28} wall {w * 1000:8.1f} ms  cpu {c * 1000:8.1f} ms{ratio}")


def per_screen(argv, marker, screens):
    """Wall and CPU seconds per screen of a top that redraws with no wait between screens:
    wall from the first screen to the last, CPU the whole run's (from wait4) over the
    screens, its start spread over them. None when it showed fewer than two screens."""
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    seen, tail, first = 0, b"", None
    while seen < screens:
        chunk = p.stdout.read1(65536)
        if not chunk:
            break
        n = (tail + chunk).count(marker)
        if n and first is None:
            first = time.perf_counter()
            n -= 1
            seen = 1
        seen += n
        tail = chunk[-(len(marker) - 1):]
    last = time.perf_counter()
    p.send_signal(signal.SIGTERM)
    p.stdout.close()
    _, _, usage = os.wait4(p.pid, 0)
    p.returncode = 0
    if seen < 2:
        return None
    return (last - first) / (seen - 1), (usage.ru_utime + usage.ru_stime) / seen


def inside(args):
    links = os.path.abspath(args.bin)
    sleepers = []
    for _ in range(args.procs):
        sleepers.append(subprocess.Popen(["sleep", "1000"]))
    count = sum(1 for e in os.listdir("/proc") if e.isdigit())
    print(f"{count} processes in the namespace")

    compare(f"ps, {count} processes", [
        ("ours ps", [os.path.join(links, "ps")], None),
        ("procps ps -e -o ...", ["ps", "-e", "-o", "pid,user,rss,stat,args"], None),
    ], args.runs)

    tools = [("ours killall -0 sleep", [os.path.join(links, "killall"), "-0", "sleep"], None)]
    if shutil.which("killall"):
        tools.append(("psmisc killall -0 sleep", ["killall", "-0", "sleep"], None))
    if shutil.which("pkill"):
        tools.append(("procps pkill -0 sleep", ["pkill", "-0", "sleep"], None))
    compare(f"killall, {count} processes", tools, args.runs)

    # Ours shows its first screen a second after the start (it measures the tick rate
    # and takes a first sample meanwhile): the wall time says little, the CPU time all.
    compare(f"top, one screen from the start, {count} processes", [
        ("ours top (first screen)", [os.path.join(links, "top")], b"\x1b[0m\n"),
        ("procps top -b -n 1", ["top", "-b", "-n", "1"], None),
    ], max(3, args.runs // 2))
    # A screen refresh once running, both redrawing with no wait (-d 0).
    screens = 10 if args.quick else 100
    ours = per_screen([os.path.join(links, "top"), "-d", "0"], b"\x1b[0m\n", screens)
    peer = per_screen(["top", "-b", "-d", "0", "-n", str(screens + 5)], b"\ntop - ", screens)
    print(f"\ntop, one screen refresh once running (-d 0), {count} processes")
    for label, got in (("ours top -d 0", ours), ("procps top -b -d 0", peer)):
        if got:
            ratio = ""
            if ours and got is peer:
                ratio = f"  ratio ours/procps top -b -d 0: wall {ours[0] / peer[0]:.2f}, cpu {ours[1] / peer[1]:.2f}"
            print(f"  {label:<28} wall {got[0] * 1000:8.1f} ms  cpu {got[1] * 1000:8.1f} ms{ratio}")

    for p in sleepers:
        p.kill()
    for p in sleepers:
        p.wait()
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "release", "links"))
    ap.add_argument("--procs", type=int, default=2000)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--quick", action="store_true", help="50 processes, 2 runs")
    ap.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.quick:
        args.procs, args.runs = 50, 2
    if args.inside:
        return inside(args)
    if not os.path.isdir(args.bin):
        print(f"bench/proc.py: no links directory {args.bin}", file=sys.stderr)
        return 1
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("bench/proc.py: needs root and unshare for a PID namespace; nothing measured")
        return 0
    for tool in ("ps", "top"):
        if not shutil.which(tool):
            print(f"bench/proc.py: the peer {tool} is missing (scripts/install-deps.sh)", file=sys.stderr)
            return 1
    cmd = ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child", sys.executable,
           os.path.abspath(__file__), "--inside", "--bin", args.bin, "--procs", str(args.procs),
           "--runs", str(args.runs)] + (["--quick"] if args.quick else [])
    return subprocess.run(cmd).returncode


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Benchmarks of the network configuration applets against net-tools and iputils, inside
a network namespace made for the run (never the machine's own network):

  ifconfig -a   with 200 interfaces (100 veth pairs)      against net-tools ifconfig
  netstat -an   with 5000 sockets (TCP listening and UDP)  against net-tools netstat
  route -n      with 2000 routes                           against net-tools route
  ping -c N     on the loopback                            against iputils ping

Our applet and the peer run alternately; the medians, the ratio ours/peer and the peak
resident memory are printed. ping sends one request a second in both tools (ours has no
interval option), so its wall time is the same by construction: its figure is the CPU
time of the whole run. Benchmarks are not tests: nothing fails on a slow figure.

    bench/netconf.py [--bin build/release/links] [--runs 7] [--quick]
"""

import argparse
import os
import resource
import socket
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIME = "/usr/bin/time"
NS = f"zn-bench-{os.getpid()}"


def run_once(argv):
    """(wall seconds, CPU seconds, peak kB) of one run, output to /dev/null."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    mem = f"/tmp/zn-bench-mem-{os.getpid()}"
    launcher = [TIME, "-f", "%M", "-o", mem] if os.path.exists(TIME) else []
    start = time.perf_counter()
    p = subprocess.run(launcher + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    peak = 0
    if launcher:
        with open(mem) as f:
            peak = int(f.read().split()[-1])
        os.unlink(mem)
    if p.returncode not in (0,):
        sys.stderr.write(f"  {argv[0]} exited {p.returncode}: {p.stderr.decode()[-200:]}\n")
    return wall, cpu, peak


def compare(title, ours, peer, runs, figure="wall"):
    res = {"ours": [], "peer": []}
    peaks = {"ours": 0, "peer": 0}
    for _ in range(runs):
        for label, argv in (("ours", ours), ("peer", peer)):
            wall, cpu, peak = run_once(argv)
            res[label].append(wall if figure == "wall" else cpu)
            peaks[label] = max(peaks[label], peak)
    mo, mp = statistics.median(res["ours"]), statistics.median(res["peer"])
    ratio = mo / mp if mp else float("inf")
    print(f"{title:<34} ours {mo * 1000:9.2f} ms  peer {mp * 1000:9.2f} ms  "
          f"ratio {ratio:5.2f} ({figure})  peak kB {peaks['ours']}/{peaks['peer']}", flush=True)
    return ratio


def inside(args):
    links = args.bin
    ifs = 10 if args.quick else 100
    routes = 50 if args.quick else 2000
    sockets = 100 if args.quick else 5000
    runs = 3 if args.quick else args.runs
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)

    batch = "".join(f"link add znb{i}a type veth peer name znb{i}b\n" for i in range(ifs))
    batch += "".join(f"link set znb{i}a up\naddr add 198.51.100.{1 + i % 250}/32 dev znb{i}a\n"
                     for i in range(ifs))
    subprocess.run(["ip", "-batch", "-"], input=batch, text=True, check=True)
    compare(f"ifconfig -a, {2 * ifs + 1} interfaces", [links + "/ifconfig", "-a"],
            ["/usr/sbin/ifconfig", "-a"], runs)

    batch = "".join(f"route add 10.{i // 250}.{i % 250}.0/24 dev znb0a\n" for i in range(routes))
    subprocess.run(["ip", "-batch", "-"], input=batch, text=True, check=True)
    compare(f"route -n, {routes} routes", [links + "/route", "-n"], ["/usr/sbin/route", "-n"], runs)

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, sockets + 100), max(hard, sockets + 100)))
    held = []
    for i in range(sockets):
        if i % 2:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        else:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", 0))
        if not i % 2:
            s.listen(1)
        held.append(s)
    compare(f"netstat -an, {sockets} sockets", [links + "/netstat", "-an"],
            ["/usr/bin/netstat", "-an"], runs)
    for s in held:
        s.close()

    n = "2" if args.quick else "3"
    compare(f"ping -c {n} 127.0.0.1 (1 s apart)", [links + "/ping", "-c", n, "127.0.0.1"],
            ["/usr/bin/ping", "-c", n, "127.0.0.1"], 1 if args.quick else 3, figure="cpu")
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "release", "links"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    if args.inside:
        return inside(args)
    if os.geteuid() != 0:
        print("bench/netconf.py needs root for its network namespace")
        return 1
    for tool in ("/usr/sbin/ifconfig", "/usr/sbin/route", "/usr/bin/netstat", "/usr/bin/ping"):
        if not os.path.exists(tool):
            print("missing peer tool", tool, "(scripts/install-deps.sh installs net-tools "
                  "and iputils-ping)")
            return 1
    subprocess.run(["ip", "netns", "add", NS], check=True)
    try:
        cmd = [sys.executable, os.path.abspath(__file__), "--inside", "--bin", args.bin,
               "--runs", str(args.runs)] + (["--quick"] if args.quick else [])
        return subprocess.run(["ip", "netns", "exec", NS] + cmd).returncode
    finally:
        subprocess.run(["ip", "netns", "del", NS])


if __name__ == "__main__":
    sys.exit(main())

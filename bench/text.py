#!/usr/bin/env python3
"""Benchmarks of the text tools against the machine's own sed, grep, tr and wc.

Generates deterministic inputs (50 MB for sed, 100 MB for grep, tr and wc; --scale
shrinks or grows them), runs our applet and the peer alternately, and prints the median
wall time of each, the ratio ours/peer, and the peak resident memory of each. Both run
with LC_ALL=C. The ratio, not the time, is the figure.

    python3 bench/text.py --bin build/dev/links [--runs 5] [--scale 0.1] [--only grep]
                          [--callgrind]

With --callgrind each tool also runs each workload once under callgrind on a tenth of
its input, and the instruction counts and their ratio are printed beside the times.
"""

import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WORDS = ("alpha beta gamma delta epsilon zeta theta iota kappa lambda mu nu xi omicron pi "
         "rho sigma tau upsilon phi chi psi omega router packet bridge vlan firmware flash "
         "kernel module syslog telnet tftp").split()


def make_text(path, size, seed, markers=False, blanks=False):
    """Lines of random words; with markers, 'start' and 'end' lines now and then; with
    blanks, one line in ten empty and one in twenty of blanks only."""
    rnd = random.Random(seed)
    written = 0
    with open(path, "w") as f:
        chunk = []
        n = 0
        while written < size:
            n += 1
            if blanks and n % 10 == 3:
                line = "\n"
            elif blanks and n % 20 == 7:
                line = " " * (n % 5) + "\t" * (n % 3 == 0) + "\n"
            elif markers and n % 97 == 0:
                line = "start of section %d\n" % n
            elif markers and n % 97 == 13:
                line = "end of section %d\n" % n
            else:
                line = " ".join(rnd.choice(WORDS) for _ in range(rnd.randint(3, 12))) + "\n"
            chunk.append(line)
            written += len(line)
            if len(chunk) >= 4096:
                f.write("".join(chunk))
                chunk = []
        f.write("".join(chunk))


def run_once(argv, stdin_path, out_path):
    """Wall time, peak memory (KB) and status of one run. The output goes to a real
    file: a tool may stop early when it sees /dev/null. /usr/bin/time measures the peak
    memory of the tool alone (a child forked from Python would count Python's)."""
    env = dict(os.environ, LC_ALL="C")
    mem_path = out_path + ".mem"
    with open(stdin_path, "rb") as fin, open(out_path, "wb") as fout:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-o", mem_path, "-f", "%M"] + argv, stdin=fin,
                           stdout=fout, stderr=subprocess.DEVNULL, env=env)
        elapsed = time.perf_counter() - start
    with open(mem_path) as f:
        lines = f.read().split()
    return elapsed, int(lines[-1]) if lines else 0, p.returncode


def callgrind_count(argv, stdin_path):
    """Instructions of one run of argv on stdin_path (None without valgrind)."""
    if not shutil.which("valgrind"):
        return None
    # The output goes to a real file: GNU grep stops at the first match when it sees
    # /dev/null, which would count a different job.
    with open(stdin_path, "rb") as fin, tempfile.TemporaryFile() as fout:
        p = subprocess.Popen(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                             stdin=fin, stdout=fout, stderr=subprocess.PIPE,
                             env=dict(os.environ, LC_ALL="C"))
        _, err = p.communicate()
    m = re.search(rb"==%d== Collected : (\d+)" % p.pid, err)
    return int(m.group(1)) if m else None


def bench(name, ours, peer, stdin_path, runs, out_path):
    t_ours, t_peer, m_ours, m_peer = [], [], [], []
    status_ours = status_peer = None
    for _ in range(runs):
        t, m, status_ours = run_once(ours, stdin_path, out_path)
        t_ours.append(t)
        m_ours.append(m)
        t, m, status_peer = run_once(peer, stdin_path, out_path)
        t_peer.append(t)
        m_peer.append(m)
    a, b = statistics.median(t_ours), statistics.median(t_peer)
    note = "" if status_ours == status_peer else "  (status %s vs %s)" % (status_ours, status_peer)
    print("%-28s %8.3f s %8.3f s %6.2f   %7d KB %7d KB%s"
          % (name, a, b, a / b if b else float("inf"), max(m_ours), max(m_peer), note))
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="the directory of our applet links")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--only", help="run only workloads whose name contains this")
    ap.add_argument("--callgrind", action="store_true",
                    help="also count instructions (on a tenth of each input)")
    args = ap.parse_args()
    ours = lambda tool: os.path.join(os.path.abspath(args.bin), tool)

    with tempfile.TemporaryDirectory() as tmp:
        sed_in = os.path.join(tmp, "sed.txt")
        big_in = os.path.join(tmp, "big.txt")
        blank_in = os.path.join(tmp, "blank.txt")
        make_text(sed_in, int(50e6 * args.scale), 1, markers=True)
        make_text(big_in, int(100e6 * args.scale), 2, markers=True)
        make_text(blank_in, int(50e6 * args.scale), 3, blanks=True)
        small = {}
        if args.callgrind:
            for path, seed in ((sed_in, 1), (big_in, 2), (blank_in, 3)):
                small[path] = path + ".small"
                make_text(small[path], os.path.getsize(path) // 10, seed,
                          markers=path != blank_in, blanks=path == blank_in)
        workloads = [
            ("sed /^$/d", ["sed", "/^$/d"], blank_in),
            ("sed /^ *$/d", ["sed", "/^ *$/d"], blank_in),
            ("sed s/^[ \\t]*$//", ["sed", "s/^[ \t]*$//"], blank_in),
            ("sed s/a/b/g", ["sed", "s/a/b/g"], sed_in),
            ("sed ranges+hold", ["sed", "-n", "/start/,/end/{h;G;s/\\n/|/p}"], sed_in),
            ("sed regex subst", ["sed", "s/[0-9][0-9]*/N/"], sed_in),
            ("grep -F fixed", ["grep", "-F", "firmware flash kernel"], big_in),
            ("grep simple regex", ["grep", "fla[sz]h kern"], big_in),
            ("grep -v", ["grep", "-v", "a"], big_in),
            ("grep -c", ["grep", "-c", "router packet"], big_in),
            ("grep -i", ["grep", "-i", "FIRMWARE FLASH"], big_in),
            ("tr a-z A-Z", ["tr", "a-z", "A-Z"], big_in),
            ("wc", ["wc"], big_in),
            ("wc -l", ["wc", "-l"], big_in),
        ]
        print("%-28s %10s %10s %6s   %10s %10s" % ("workload", "ours", "peer", "ratio", "ours mem", "peer mem"))
        for name, argv, path in workloads:
            if args.only and args.only not in name:
                continue
            bench(name, [ours(argv[0])] + argv[1:], argv, path, args.runs, os.path.join(tmp, "out"))
            if args.callgrind:
                a = callgrind_count([ours(argv[0])] + argv[1:], small[path])
                b = callgrind_count(argv, small[path])
                if a and b:
                    print("%-28s %14s %14s %6.2f   (instructions, a tenth of the input)"
                          % ("", f"{a:,}", f"{b:,}", a / b))


if __name__ == "__main__":
    main()

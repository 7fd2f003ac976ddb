#!/usr/bin/env python3
"""Benchmarks of awk against gawk and mawk: field sums, word counts, printf-heavy
formatting, a regular-expression filter and gsub substitutions.

Each workload runs our applet (through its link in build/<dir>/links), gawk and mawk
alternately on the same generated input (deterministic), and prints the median times,
the ratios ours/peer and the peak resident memory, with the helpers of bench/run.py.
With --callgrind each tool also runs each workload once under callgrind on a tenth of the
input (at least 1 MB), and the instruction counts and the ratios ours/peer are printed
beside the times: stable where times are noisy. Benchmarks are not tests: nothing fails
on a slow figure.

    bench/awk.py [--build build/release] [--mb 50] [--runs 5] [--quick] [--callgrind]
                 [WORKLOAD...]
"""

import argparse
import os
import random
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  (the runner's measuring helpers)
import text  # noqa: E402  (bench/text.py: callgrind_count)

WORDS = ["alpha", "beta", "gamma", "delta", "eth0", "br-lan", "wlan0", "tx", "rx", "drop",
         "error", "kernel", "route", "ping", "dhcp", "lease", "ab12c", "xyz", "ok", "fail"]

WORKLOADS = {
    "fields": ("field sums", "{ s += $3; t += $5 } END { print s, t }"),
    "words": ("word counts in an array",
              "{ for (i = 1; i <= NF; i++) c[$i]++ } END { for (w in c) n += c[w]; print n }"),
    "printf": ("printf-heavy formatting", '{ printf "%-10s %8.2f %5d %x\\n", $1, $3, $5, $5 }'),
    "regex": ("regular-expression filter", "/ab[0-9]+c|wlan[0-9]/ { n++ } END { print n }"),
    "gsub": ("gsub substitutions", '{ n += gsub(/[aeiou]/, "#"); print } END { print n > "/dev/stderr" }'),
}


def make_input(path, size):
    """Lines of words and numbers, like a router's counters and logs."""
    rng = random.Random(7)
    written = 0
    with open(path, "w") as f:
        while written < size:
            line = (f"{rng.choice(WORDS)} {rng.choice(WORDS)} {rng.randint(0, 99999)}.{rng.randint(0, 99)} "
                    f"{rng.choice(WORDS)} {rng.randint(0, 1 << 20)} {rng.choice(WORDS)}\n")
            f.write(line)
            written += len(line)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("workloads", nargs="*", metavar="WORKLOAD",
                   help=f"which workloads: {', '.join(WORKLOADS)} (default: all)")
    p.add_argument("--build", default=os.path.join(run.ROOT, "build", "release"))
    p.add_argument("--mb", type=int, default=50, help="input size in MB (default 50)")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--quick", action="store_true", help="tiny input and few runs")
    p.add_argument("--callgrind", action="store_true",
                   help="also count instructions (on a tenth of the input)")
    args = p.parse_args()
    unknown = [w for w in args.workloads if w not in WORKLOADS]
    if unknown:
        p.error(f"unknown workload {unknown[0]!r} (one of {', '.join(WORKLOADS)})")
    links = os.path.join(args.build, "links")
    awk = run.ours(links, "awk")
    if awk is None:
        return 0
    peers = [(name, shutil.which(name)) for name in ("gawk", "mawk")]
    peers = [(name, path) for name, path in peers if path]
    size = (1 << 20) if args.quick else args.mb << 20
    runs = 1 if args.quick else args.runs
    with tempfile.TemporaryDirectory(prefix="zx-awk-bench-") as tmp:
        run.build_launcher(tmp)
        data = os.path.join(tmp, "input.txt")
        make_input(data, size)
        print(f"input: {size >> 20} MB of generated lines")
        small = os.path.join(tmp, "small.txt")
        if args.callgrind:
            make_input(small, max(size // 10, 1 << 20))
        for name in args.workloads or list(WORKLOADS):
            title, program = WORKLOADS[name]
            tools = [run.Tool("ours", [awk, program, data])]
            tools += [run.Tool(label, [path, program, data]) for label, path in peers]
            run.compare(f"awk {title}", tools, runs, warmup=0 if args.quick else 1)
            if args.callgrind:
                counts = [(t.label, text.callgrind_count(t.argv[:-1] + [small], os.devnull))
                          for t in tools]
                base = counts[0][1]
                for label, count in counts:
                    if count:
                        ratio = f"  ratio ours/{label}: {base / count:.2f}" if base and label != "ours" else ""
                        print(f"  instructions {label:<5} {count:>14,}{ratio}")
                print()
    return 0


if __name__ == "__main__":
    sys.exit(main())

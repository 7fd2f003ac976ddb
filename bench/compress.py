#!/usr/bin/env python3
"""Compression benchmark: our gzip and gunzip against this machine's gzip.

On four corpora (text, source code, a binary, already-compressed data) it prints the
compressed size of ours against gzip -9 (the ratio the method fixes), the compression
time against gzip -9, the decompression time against gzip -d, and the peak memory of
each, using the runner of bench/run.py (alternating runs, medians, ours/peer).

    bench/compress.py                 full-size corpora (about 8 MB each)
    bench/compress.py --quick         tiny corpora, few runs: proves it works

Benchmarks are not tests: nothing here fails on a slow figure.
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  (the shared runner)

ROOT = run.ROOT
WORDS = ("the of and to in is that for it as was with be by on not he this are or his from "
         "at which but have an they you were her all she there would their we him been has "
         "when who will more no if out so said what up its about into than them can only "
         "other new some could time these two may then do first any my now such like our "
         "over man me even most made after also did many before must through back years "
         "where much your way well down should because each just those people how too").split()


def corpus_text(size):
    rnd = random.Random(11)
    out = []
    n = 0
    while n < size:
        line = " ".join(rnd.choice(WORDS) for _ in range(rnd.randint(4, 16))).capitalize() + ".\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def corpus_source(size):
    chunks = []
    for top in ("compress", "common", "applets", "tests", "bench"):
        for dirpath, _, files in sorted(os.walk(os.path.join(ROOT, top))):
            for f in sorted(files):
                if f.endswith((".cpp", ".h", ".py", ".cases")):
                    with open(os.path.join(dirpath, f), "rb") as fh:
                        chunks.append(fh.read())
    data = b"".join(chunks) or b"int main() { return 0; }\n"
    return (data * (size // len(data) + 1))[:size]


def corpus_binary(size):
    chunks = []
    for d in ("/usr/bin", "/usr/lib/x86_64-linux-gnu"):
        try:
            names = sorted(os.listdir(d))
        except OSError:
            continue
        for name in names:
            p = os.path.join(d, name)
            if os.path.isfile(p) and not os.path.islink(p):
                with open(p, "rb") as fh:
                    chunks.append(fh.read(size))
            if sum(map(len, chunks)) >= size:
                return b"".join(chunks)[:size]
    return b"".join(chunks)[:size]


def corpus_compressed(size, gzip):
    rnd = random.Random(3)
    raw = corpus_text(size * 3) + bytes(rnd.getrandbits(8) for _ in range(size // 4))
    return subprocess.run([gzip, "-9", "-c"], input=raw, capture_output=True, check=True).stdout[:size]


def size_of(argv, stdin_path):
    with open(stdin_path, "rb") as f:
        return len(subprocess.run(argv, stdin=f, capture_output=True, check=True).stdout)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build", "release"),
                   help="the host build to measure (default build/release)")
    p.add_argument("--quick", action="store_true", help="tiny corpora and few runs")
    p.add_argument("--mb", type=int, default=8, help="size of each corpus in MB")
    p.add_argument("--runs", type=int, default=0, help="runs per tool")
    args = p.parse_args()
    links = os.path.join(os.path.abspath(args.build), "links")
    gzip, gunzip = run.ours(links, "gzip"), run.ours(links, "gunzip")
    peer = run.peer("gzip")
    if not gzip or not gunzip or not peer:
        print("bench: needs our gzip and gunzip and the machine's gzip", file=sys.stderr)
        return 1
    size = (256 << 10) if args.quick else args.mb << 20
    runs = 3 if args.quick else args.runs or 7
    with tempfile.TemporaryDirectory(prefix="zx-bench-") as tmp:
        run.build_launcher(tmp)
        corpora = [("text", corpus_text(size)), ("source", corpus_source(size)),
                   ("binary", corpus_binary(size)), ("compressed", corpus_compressed(size, peer))]
        summary = []
        for name, data in corpora:
            src = os.path.join(tmp, name)
            with open(src, "wb") as f:
                f.write(data)
            ours_size = size_of([gzip], src)
            peer_size = size_of([peer, "-9", "-c"], src)
            gz = src + ".gz"
            with open(gz, "wb") as f:
                f.write(subprocess.run([peer, "-9", "-c", src], capture_output=True, check=True).stdout)
            c_ours, c_peer = run.Tool("ours", [gzip], stdin=src), run.Tool("gzip-9", [peer, "-9", "-c"], stdin=src)
            run.compare(f"compress {name} ({len(data)} bytes): gzip against gzip -9", [c_ours, c_peer], runs, warmup=1)
            d_ours, d_peer = run.Tool("ours", [gunzip, "-c"], stdin=gz), run.Tool("gzip-d", [peer, "-d", "-c"], stdin=gz)
            run.compare(f"decompress {name}: gunzip -c against gzip -dc", [d_ours, d_peer], runs, warmup=1)
            med = run.statistics.median
            summary.append((name, len(data), ours_size, peer_size,
                            med(c_ours.times) / med(c_peer.times), med(d_ours.times) / med(d_peer.times),
                            c_ours.peak_kb, c_peer.peak_kb, d_ours.peak_kb, d_peer.peak_kb))
    print("summary: corpus, bytes, ours, gzip -9, size ours/gzip, time ratios (compress, "
          "decompress), peak KB (ours/gzip compress, ours/gzip decompress)")
    for name, n, o, g, ct, dt, co, cg, do, dg in summary:
        print(f"  {name:<10} {n:>9} {o:>9} {g:>9}  {o / g:6.4f}  {ct:5.2f} {dt:5.2f}  "
              f"{co}/{cg} {do}/{dg}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

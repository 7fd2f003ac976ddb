#!/usr/bin/env python3
"""Writes cmake/hot-sections-x86_64-glibc.ld: the code and read-only data that the start of
a process and init's boot and idle loop touch, gathered at the front of .text and .rodata.

    scripts/hot-sections.py [--build build/release] [--out FILE]   (needs root and valgrind)

Why: the kernel maps a file's pages in windows around each fault (64 KiB here), and a
statically linked C library scatters its start-up (the ifunc resolvers of every string
and maths routine, malloc, stdio, the tunables) over the whole of its 900 KB of code.
Every process of the executable then maps nearly all of it, and PID 1 keeps it mapped for
as long as the box runs. With the touched sections side by side, a process maps a few
windows instead of twenty.

How: init runs as PID 1 of a box (the same box the init benchmark uses) under valgrind's
lackey, which logs every instruction and data address; each address is matched to its
input section in the build's link map. Archive members (the C library's objects) are
named by member, this program's functions by section name (the link keeps one section
per function). The list only orders sections: a stale or missing entry costs memory,
never correctness. Run it again after a change to start-up or to init's main loop.
"""

import argparse
import bisect
import glob
import os
import re
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "cmake", "hot-sections-x86_64-glibc.ld")
VARIANT = re.compile(r"-(sse|ssse|avx|evex|erms|fma|generic)[^.]*$")
CLONE = re.compile(r"\.(lto_priv|constprop|isra|part|cold|localalias)(\.\d+)?.*$")


def trace_init(build, logdir):
    sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
    sys.path.insert(0, os.path.join(ROOT, "tests", "scripts", "init"))
    os.environ["ZX_BIN"] = os.path.join(build, "links")
    os.environ["ZX_RECORD_BIN"] = os.path.join(build, "links-record")
    import _initbox as ib
    init = os.path.join(build, "links", "init")
    cmd = ["valgrind", "--tool=lackey", "--trace-mem=yes", "--trace-children=no",
           f"--log-file={logdir}/trace.%p", init]
    with ib.InitBox("::respawn:/bin/sleep 100000\n", command=cmd):
        time.sleep(15)           # booted under the emulator, then idle
    return glob.glob(os.path.join(logdir, "trace.*"))


def touched(traces):
    rec = re.compile(r"^ ?[ILSM] +([0-9a-f]+),")
    seen = set()
    for path in traces:
        with open(path, errors="replace") as f:
            for line in f:
                m = rec.match(line)
                if m:
                    seen.add(int(m.group(1), 16))
    return seen


def input_sections(mapfile):
    lines = open(mapfile).read().split("\n")
    start = next(i for i, l in enumerate(lines) if l.startswith("Linker script and memory map"))
    secs, name = [], None
    for line in lines[start:]:
        m = re.match(r"^ (\.\S+)\s*$", line)
        if m:
            name = m.group(1)
            continue
        m = re.match(r"^ (\.\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)", line)
        if m:
            sec, name = m.group(1) or name or "", None
            addr, size = int(m.group(2), 16), int(m.group(3), 16)
            if addr and size:
                secs.append((addr, size, sec, m.group(4)))
    secs.sort()
    return secs


def pattern(sec, obj):
    """The linker-script pattern for one touched input section, or None."""
    m = re.match(r"(?:.*/)?(lib[^/]+\.a)\(([^)]+)\)$", obj)
    if m:                                   # a C library member: all its code, or data
        kind = ".text" if sec.startswith(".text") else ".rodata"
        lib, member = m.group(1), m.group(2)
        # The processor picks among a routine's variants (strlen-avx2.o, strlen-evex.o...)
        # when the process starts; the emulator that traced it may pick another one than
        # the machine that runs it, so a routine brings all its variants along.
        base = VARIANT.sub("", member[:-2]) if member.endswith(".o") else None
        if base:
            return kind, f"*{lib}:{base}.o({kind} {kind}.*) *{lib}:{base}-*.o({kind} {kind}.*)"
        return kind, f"*{lib}:{member}({kind} {kind}.*)"
    if "ltrans" in obj and re.match(r"^\.(text|rodata)\.[A-Za-z_]", sec):
        kind = ".text" if sec.startswith(".text") else ".rodata"
        stem = CLONE.sub("", sec)
        if stem.startswith(".rodata.str") or stem.startswith(".rodata.cst"):
            return None
        return kind, f"*({stem} {stem}.*)"
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--out", default=OUT)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    with tempfile.TemporaryDirectory(prefix="zx-hot-") as logdir:
        addrs = touched(trace_init(build, logdir))
    secs = input_sections(os.path.join(build, "zentrix.map"))
    starts = [s[0] for s in secs]
    found = {".text": [], ".rodata": []}
    hit = set()
    for a in sorted(addrs):
        i = bisect.bisect_right(starts, a) - 1
        if i < 0 or a >= secs[i][0] + secs[i][1] or i in hit:
            continue
        hit.add(i)
        p = pattern(secs[i][2], secs[i][3])
        if p and p[1] not in found[p[0]]:
            found[p[0]].append(p[1])
    if not found[".text"]:
        print("hot-sections: no section matched: is the build a release build with its map?")
        return 1
    with open(args.out, "w") as f:
        f.write("/* Written by scripts/hot-sections.py: the sections that the start of every process\n"
                "   and init's boot and idle loop touch, at the front of their segment, so that\n"
                "   a process maps a few pages of this executable instead of nearly all of it. */\n")
        for kind in (".text", ".rodata"):
            f.write(f"SECTIONS\n{{\n  {kind}_hot :\n  {{\n")
            for p in found[kind]:
                f.write(f"    {p}\n")
            f.write(f"  }}\n}}\nINSERT BEFORE {kind};\n")
    print(f"hot-sections: {len(found['.text'])} code and {len(found['.rodata'])} data patterns "
          f"in {os.path.relpath(args.out, ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

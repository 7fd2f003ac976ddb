#!/usr/bin/env python3
"""Benchmark runner: our applets against this machine's own tools, side by side.

Each workload runs our applet (through its link in build/<dir>/links) and the peer tool
alternately, prints the median time of each, the ratio ours/peer (the figure that counts:
these machines are noisy) and the peak resident memory (ru_maxrss from wait4). For
release builds it also prints the stripped size of the host and MIPS binaries and each
subsystem's share of them. An applet this build does not have is skipped with a message.

    bench/run.py                      every workload, full size
    bench/run.py --quick              tiny inputs, few runs: proves the runner works
    bench/run.py startup cat size     chosen workloads

Benchmarks are not tests: nothing here fails on a slow figure.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# --- running and measuring -------------------------------------------------------------

class Tool:
    """One side of a comparison: a command line, and what its standard streams are."""

    def __init__(self, label, argv, stdin=None, argv0=None):
        self.label = label
        self.argv = argv
        self.stdin = stdin
        self.argv0 = argv0
        self.times = []
        self.peak_kb = 0
        self.failures = 0

    def run_once(self, devnull):
        """Runs the command once, output to /dev/null; records its time and peak memory."""
        stdin_fd = os.open(self.stdin, os.O_RDONLY) if self.stdin else devnull
        argv0 = self.argv0 or self.argv[0]
        try:
            if LAUNCHER:
                seconds, peak_kb, code = self._launch(stdin_fd, devnull, argv0)
            else:
                seconds, peak_kb, code = self._spawn(stdin_fd, devnull, argv0)
        finally:
            if self.stdin:
                os.close(stdin_fd)
        if code != 0:
            self.failures += 1
        self.times.append(seconds)
        self.peak_kb = max(self.peak_kb, peak_kb)

    def _launch(self, stdin_fd, devnull, argv0):
        """Through bench/spawn.c: time and ru_maxrss of the command alone."""
        rfd, wfd = os.pipe()
        try:
            pid = os.posix_spawn(LAUNCHER, [LAUNCHER, "3", argv0] + self.argv, os.environ,
                                 file_actions=[(os.POSIX_SPAWN_DUP2, stdin_fd, 0),
                                               (os.POSIX_SPAWN_DUP2, devnull, 1),
                                               (os.POSIX_SPAWN_DUP2, devnull, 2),
                                               (os.POSIX_SPAWN_DUP2, wfd, 3)])
            os.close(wfd)
            wfd = -1
            report = b""
            while chunk := os.read(rfd, 256):
                report += chunk
            os.waitpid(pid, 0)
        finally:
            os.close(rfd)
            if wfd >= 0:
                os.close(wfd)
        ns, peak_kb, code = (int(w) for w in report.split())
        return ns / 1e9, peak_kb, code

    def _spawn(self, stdin_fd, devnull, argv0):
        """Directly from Python (no launcher): the peak includes the runner's own image."""
        start = time.perf_counter()
        pid = os.posix_spawn(self.argv[0], [argv0] + self.argv[1:], os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, stdin_fd, 0),
                                           (os.POSIX_SPAWN_DUP2, devnull, 1),
                                           (os.POSIX_SPAWN_DUP2, devnull, 2)])
        _, status, usage = os.wait4(pid, 0)
        return time.perf_counter() - start, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


LAUNCHER = None


def build_launcher(tmp):
    """Compiles bench/spawn.c (static, so its own image is small) into tmp."""
    global LAUNCHER
    cc = shutil.which("cc") or shutil.which("gcc")
    out = os.path.join(tmp, "spawn")
    if cc:
        for flags in (["-O2", "-static"], ["-O2"]):
            r = subprocess.run([cc, *flags, "-o", out, os.path.join(ROOT, "bench", "spawn.c")],
                               capture_output=True)
            if r.returncode == 0:
                LAUNCHER = out
                return
    print("note: no C compiler for bench/spawn.c: peak memory includes the runner's own")


def compare(title, tools, runs, warmup=3):
    """Runs the tools alternately (the order turns each round) and prints the figures."""
    devnull = os.open(os.devnull, os.O_RDWR)
    try:
        for _ in range(warmup):
            for t in tools:
                t.run_once(devnull)
        for t in tools:
            t.times.clear()
            t.failures = 0
        for i in range(runs):
            order = tools if i % 2 == 0 else list(reversed(tools))
            for t in order:
                t.run_once(devnull)
    finally:
        os.close(devnull)
    print(f"{title} ({runs} runs each, alternating)")
    width = max(len(t.label) for t in tools)
    base = statistics.median(tools[0].times)
    for t in tools:
        med = statistics.median(t.times)
        note = f"  {t.failures} runs failed" if t.failures else ""
        print(f"  {t.label:<{width}}  median {fmt_time(med):>10}  peak {t.peak_kb:>7} KB  "
              f"{' '.join(t.argv)}{note}")
    for t in tools[1:]:
        print(f"  ratio {tools[0].label}/{t.label}: {base / statistics.median(t.times):.2f}")
    print()


def fmt_time(seconds):
    if seconds < 1e-3:
        return f"{seconds * 1e6:.1f} us"
    if seconds < 1:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds:.3f} s"


def peer(name):
    """This machine's own tool: the first on PATH outside our build."""
    for d in ("/usr/bin", "/bin", "/usr/sbin", "/sbin"):
        p = os.path.join(d, name)
        if os.access(p, os.X_OK):
            return p
    return shutil.which(name)


def ours(links, name):
    """Our applet's link, or None (with a message) when this build lacks it."""
    p = os.path.join(links, name)
    if os.path.lexists(p):
        return p
    print(f"skip: no {name} applet in {links}")
    return None


# --- workloads -------------------------------------------------------------------------

def workload_startup(args):
    """The cost of one start through a link: `true` (and ftpget, which returns at once)."""
    runs = 30 if args.quick else args.runs or 1000
    coreutils_true = peer("true")
    for name in ("true", "ftpget"):
        link = ours(args.links, name)
        if link is None:
            continue
        compare(f"start-up: {name} through its link against coreutils true",
                [Tool("ours", [link]), Tool("coreutils", [coreutils_true])], runs)


def make_input(path, size):
    """A deterministic text file of `size` bytes (lines of varying length)."""
    block = bytearray()
    x = 12345
    while len(block) < 1 << 20:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        n = 1 + x % 120
        block += bytes(33 + (x >> (i % 16)) % 94 for i in range(n)) + b"\n"
    block = bytes(block[:1 << 20])
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:min(left, len(block))])
            left -= len(block)


def workload_cat(args):
    """cat of a large file to /dev/null against coreutils cat and a 4096-byte dd loop."""
    link = ours(args.links, "cat")
    if link is None:
        return
    size = (2 << 20) if args.quick else args.cat_mb << 20
    runs = 3 if args.quick else args.runs or 11
    with tempfile.TemporaryDirectory(prefix="zx-bench-") as tmp:
        data = os.path.join(tmp, "input.txt")
        make_input(data, size)
        compare(f"cat of a {size >> 20} MB file to /dev/null",
                [Tool("ours", [link, data]), Tool("coreutils", [peer("cat"), data]),
                 Tool("dd-4096", [peer("dd"), "if=" + data, "of=/dev/null", "bs=4096"])],
                runs, warmup=1)


# --- sizes -----------------------------------------------------------------------------

def build_info(build):
    """The build's product-tools.txt (build type, compiler, strip tool) as a dict."""
    info = {}
    try:
        with open(os.path.join(build, "product-tools.txt"), encoding="utf-8") as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                info[key] = value
    except OSError:
        pass
    return info


def subsystem_of(source):
    m = re.search(r"CMakeFiles/zx_([a-z_]+)\.dir/", source) or \
        re.search(r"libzx_([a-z_]+)\.a\(", source)
    if m:
        return m.group(1)
    if "CMakeFiles/zentrix.dir/" in source:
        return "applets"
    if re.search(r"libc\.a\(|libm\.a\(|libpthread\.a\(|/crt[^/]*\.o$", source):
        return "(C library)"
    if re.search(r"libstdc\+\+\.a\(|libsupc\+\+\.a\(|libgcc(_eh)?\.a\(", source):
        return "(C++ runtime, libgcc)"
    return "(other)"


def map_sizes(map_text):
    """Bytes per input file of the file-backed input sections a GNU ld map keeps."""
    body = map_text.split("Linker script and memory map", 1)[-1]
    sizes = {}
    out_section = None
    pending = None

    def add(source, size):
        sizes[source] = sizes.get(source, 0) + size

    for line in body.splitlines():
        if line and not line[0].isspace():
            out_section = line.split()[0]
            continue
        if out_section is None or out_section.startswith((".debug", ".comment", ".note.gnu.build",
                                                          ".bss", ".tbss", ".gnu.attributes",
                                                          ".mdebug", ".pdr", ".symtab")):
            pending = None
            continue
        if pending is not None:
            m = re.match(r"^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            if m:
                add(m.group(2).strip(), int(m.group(1), 16))
            pending = None
            continue
        m = re.match(r"^ (\.\S+|COMMON)(?:\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*))?$", line)
        if not m or m.group(1) == "COMMON":
            continue
        if m.group(2) is None:
            pending = m.group(1)
            continue
        add(m.group(3).strip(), int(m.group(2), 16))
    return sizes


def map_pulled_by(map_text):
    """{archive member: "file (symbol)"}: why the linker took each archive member."""
    head = map_text.split("Linker script and memory map", 1)[0]
    head = head.split("Archive member included to satisfy reference by file (symbol)", 1)[-1]
    reasons = {}
    member = None
    for line in head.splitlines():
        if not line.strip():
            continue
        if not line[0].isspace():
            member = line.split()[0]
            rest = line[len(member):].strip()
            if rest:
                reasons[member] = rest
        elif member and member not in reasons:
            reasons[member] = line.strip()
    return reasons


def relink_map(build):
    """Relinks the product as the build does but without LTO (the same -Os code, section
    collection on) and returns the map's text: LTO merges everything into one object, so
    its own map cannot say whose bytes are whose. None when that cannot be done."""
    info = build_info(build)
    cxx = info.get("cxx")
    link_file = os.path.join(build, "product-link.txt")
    if not cxx or not os.path.exists(link_file):
        return None
    inputs = [l.split(" ", 1) for l in open(link_file, encoding="utf-8") if l.strip()]
    objects = [p.strip() for kind, p in inputs if kind == "object"]
    archives = [p.strip() for kind, p in inputs if kind == "archive"]
    with tempfile.TemporaryDirectory(prefix="zx-size-") as tmp:
        out = os.path.join(tmp, "zentrix")
        mapfile = os.path.join(tmp, "zentrix.map")
        static = ["-static"] if info.get("static") == "ON" else []
        # A build on another C library than the compiler's names it in its link flags
        # and libraries (cmake/mips-linux-uclibc.cmake).
        flags = info.get("link_flags", "").split()
        libs = info.get("link_libraries", "").split()
        r = subprocess.run([cxx, "-fno-lto", "-Os", *static, *flags, "-Wl,--gc-sections",
                            "-Wl,-Map=" + mapfile, "-o", out, *objects,
                            "-Wl,--start-group", *archives, "-Wl,--end-group", *libs],
                           capture_output=True, text=True)
        if r.returncode != 0:
            print(f"  (no shares: the relink without LTO failed: {r.stderr.strip()[:200]})")
            return None
        return open(mapfile, encoding="utf-8", errors="replace").read()


def workload_size(args):
    """The stripped size of the host and MIPS binaries and each subsystem's share."""
    for label, build in (("host", args.build), ("mips", args.mips)):
        binary = os.path.join(build, "zentrix")
        if not os.path.exists(binary):
            print(f"size: skip {label}: no {binary}")
            continue
        info = build_info(build)
        btype = info.get("build_type", "?")
        strip = info.get("strip") or "strip"
        with tempfile.TemporaryDirectory(prefix="zx-size-") as tmp:
            copy = os.path.join(tmp, "zentrix")
            subprocess.run([strip, "-o", copy, binary], check=True)
            stripped = os.path.getsize(copy)
        libc = info.get("libc") or "the compiler's C library"
        budget = info.get("size_budget")
        note = ""
        if budget:
            note = (f"; budget {budget} ({int(budget) // 1024} KiB): "
                    f"{100.0 * stripped / int(budget):.1f} % used")
        links = os.path.join(build, "links")
        applets = (len([n for n in os.listdir(links) if not n.startswith(".")])
                   if os.path.isdir(links) else "?")
        print(f"size: {label} ({btype}, {libc}, {applets} applets) {binary}: "
              f"{stripped} bytes stripped{note}")
        if btype != "Release":
            print("  (shares only for release builds)")
            continue
        map_text = relink_map(build)
        if not map_text:
            continue
        sizes = map_sizes(map_text)
        shares = {}
        for source, n in sizes.items():
            sub = subsystem_of(source)
            shares[sub] = shares.get(sub, 0) + n
        total = sum(shares.values())
        print(f"  shares of the file-backed sections of a link without LTO ({total} bytes):")
        for sub, n in sorted(shares.items(), key=lambda kv: -kv[1]):
            print(f"    {sub:<24} {n:>9} bytes  {100.0 * n / total:5.1f} %")
        if args.detail:
            reasons = map_pulled_by(map_text)
            print(f"  the {args.detail} largest library members, and what first needed each:")
            runtime = [(src, n) for src, n in sizes.items() if subsystem_of(src).startswith("(")]
            for src, n in sorted(runtime, key=lambda kv: -kv[1])[:args.detail]:
                name = re.sub(r"^.*/", "", src)
                why = re.sub(r"/\S*/", "", reasons.get(src, "?"))
                print(f"    {n:>8}  {name:<34} {why}")
    print()


WORKLOADS = {"startup": workload_startup, "cat": workload_cat, "size": workload_size}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("workloads", nargs="*", metavar="WORKLOAD",
                   help=f"which workloads: {', '.join(WORKLOADS)} (default: all)")
    p.add_argument("--build", default=os.path.join(ROOT, "build", "release"),
                   help="the host build to measure (default build/release)")
    p.add_argument("--mips", default=os.path.join(ROOT, "build", "mips"),
                   help="the MIPS build whose size is shown (default build/mips)")
    p.add_argument("--quick", action="store_true", help="tiny inputs and few runs")
    p.add_argument("--runs", type=int, default=0, help="runs per tool (default per workload)")
    p.add_argument("--cat-mb", type=int, default=200, help="size of the cat input in MB")
    p.add_argument("--detail", type=int, default=0, metavar="N",
                   help="size: also list the N largest C/C++ library members and who needs them")
    p.add_argument("--cpu", type=int, default=None,
                   help="run everything on this one CPU (less noise from migration)")
    args = p.parse_args()
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    args.build = os.path.abspath(args.build)
    args.mips = os.path.abspath(args.mips)
    args.links = os.path.join(args.build, "links")
    if not os.path.isdir(args.links):
        print(f"bench: no links directory {args.links}: build first", file=sys.stderr)
        return 1
    unknown = [w for w in args.workloads if w not in WORKLOADS]
    if unknown:
        p.error(f"unknown workload {unknown[0]!r} (one of {', '.join(WORKLOADS)})")
    with tempfile.TemporaryDirectory(prefix="zx-bench-") as tmp:
        build_launcher(tmp)
        for name in args.workloads or list(WORKLOADS):
            WORKLOADS[name](args)
    return 0


if __name__ == "__main__":
    sys.exit(main())

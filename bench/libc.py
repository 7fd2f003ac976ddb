#!/usr/bin/env python3
"""The device's C library against the cross compiler's: the MIPS release binary on
uClibc-ng (build/mips, what the device runs) and on glibc (build/mips-glibc), started
as `true` through qemu-mips, alternating, with their stripped sizes.

    bench/libc.py                  1000 starts each
    bench/libc.py --quick          30 starts: proves it runs
    bench/libc.py --runs 3000 --cpu 2

The glibc build is made here when it is missing (only the product, no tests: about a
minute). The figure is the ratio uclibc-ng/glibc: both run under the same emulator, so
it shows what the library's own start-up (static initialisation, TLS and stdio set-up,
the pages it touches) costs, not what the device's CPU takes. Not a test.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import run as bench  # noqa: E402  (the runner's Tool, compare and launcher)


def ensure_glibc_build(build):
    if os.path.exists(os.path.join(build, "zentrix")):
        return True
    print(f"libc: building the glibc MIPS product in {build}")
    conf = subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
                           "-DCMAKE_BUILD_TYPE=Release", "-DZX_BUILD_TESTS=OFF",
                           "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "mips-linux-gnu.cmake")],
                          capture_output=True, text=True)
    if conf.returncode != 0:
        print(conf.stderr[-2000:], file=sys.stderr)
        return False
    jobs = os.environ.get("ZX_JOBS", "4")
    made = subprocess.run(["cmake", "--build", build, "-j", jobs, "--target", "zentrix"],
                          capture_output=True, text=True)
    if made.returncode != 0:
        print(made.stdout[-2000:], file=sys.stderr)
        return False
    return True


def stripped_size(build):
    info = bench.build_info(build)
    strip = info.get("strip") or "mips-linux-gnu-strip"
    with tempfile.TemporaryDirectory(prefix="zx-libc-") as tmp:
        copy = os.path.join(tmp, "zentrix")
        subprocess.run([strip, "-o", copy, os.path.join(build, "zentrix")], check=True)
        return os.path.getsize(copy)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--uclibc", default=os.path.join(ROOT, "build", "mips"),
                   help="the MIPS build on uClibc-ng (default build/mips)")
    p.add_argument("--glibc", default=os.path.join(ROOT, "build", "mips-glibc"),
                   help="the MIPS build on glibc (default build/mips-glibc; made when missing)")
    p.add_argument("--quick", action="store_true", help="30 starts each")
    p.add_argument("--runs", type=int, default=0, help="starts each (default 1000)")
    p.add_argument("--cpu", type=int, default=None, help="run on this one CPU")
    args = p.parse_args()
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    qemu = shutil.which("qemu-mips")
    if not qemu:
        print("libc: no qemu-mips (scripts/install-deps.sh installs it)", file=sys.stderr)
        return 1
    uclibc = os.path.abspath(args.uclibc)
    glibc = os.path.abspath(args.glibc)
    if bench.build_info(uclibc).get("libc") != "uclibc-ng":
        print(f"libc: {uclibc} is not a build on uClibc-ng "
              "(cmake/mips-linux-uclibc.cmake)", file=sys.stderr)
        return 1
    if not ensure_glibc_build(glibc):
        return 1
    for label, build in (("uclibc-ng", uclibc), ("glibc", glibc)):
        print(f"size: {label}: {stripped_size(build)} bytes stripped ({build}/zentrix)")
    print()
    runs = 30 if args.quick else args.runs or 1000
    with tempfile.TemporaryDirectory(prefix="zx-libc-") as tmp:
        bench.build_launcher(tmp)
        tools = [bench.Tool(label, [qemu, "-0", "true", os.path.join(build, "zentrix")])
                 for label, build in (("uclibc-ng", uclibc), ("glibc", glibc))]
        bench.compare("start-up: true under qemu-mips, uClibc-ng against glibc", tools, runs)
    return 0


if __name__ == "__main__":
    sys.exit(main())

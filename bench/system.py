#!/usr/bin/env python3
"""The booted box under the soak's mixed load for ten minutes (tests/scripts/system/soak.py
runs the same briefly): telnet sessions, logger floods, a respawn entry dying in a loop and
inittab reloads, with the daemons' resident size and descriptor counts before and after.
Needs root (namespaces and a veth pair). Not a test: it reports the figures.

    bench/system.py [--build build/release] [--minutes 10]
"""

import argparse
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
sys.path.insert(0, os.path.join(ROOT, "tests", "scripts", "system"))
from _box import Box  # noqa: E402
from _soak import RESPAWN, soak  # noqa: E402


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    p.add_argument("--minutes", type=float, default=10)
    a = p.parse_args()
    if os.geteuid() != 0:
        print("bench/system: needs root", file=sys.stderr)
        return 1
    with Box(os.path.abspath(a.build), ROOT, prefix="zxb", inittab_extra=RESPAWN, timeout=60) as box:
        faults = soak(box, a.minutes * 60)
        box.stop("reboot")
    for f in faults:
        print(f"fault: {f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

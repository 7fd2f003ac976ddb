#!/usr/bin/env python3
# The booted box under a short mixed load (bench/system.py runs the same for ten minutes).
# label: system
##
## Telnet sessions open and close, logger floods the log, a respawn entry dies in a loop
## and inittab is reloaded; afterwards there is no zombie, the daemons' resident size and
## descriptor counts are flat, the ring holds the newest lines without a gap, and the box
## still answers at the console and over telnet.
import os
import sys

import zxrun
from _box import Box, cannot_boot
from _soak import RESPAWN, soak


def main():
    why = cannot_boot() or (zxrun.emulator() and "the cross build's image is not booted here")
    if why:
        print(f"SKIP: {why}")
        return zxrun.SKIP
    with Box(os.environ["ZX_BUILD"], os.environ["ZX_SOURCE"], prefix="zxk",
             inittab_extra=RESPAWN) as box:
        faults = soak(box, float(os.environ.get("ZX_SOAK_SECONDS", "15")))
        rc = box.stop("reboot")
        if rc != 2:
            faults.append(f"the box ended with {rc}, not 2")
    for f in faults:
        print(f"FAIL: {f}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

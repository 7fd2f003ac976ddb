#!/usr/bin/env python3
# label: namespace
"""Process 1 holds: a hundred orphans reaped, then a storm of SIGHUP reloads while respawn
entries fail at once: no zombie left, the long-running entry neither lost nor doubled,
each failing entry started at most once a second, memory and descriptors flat, init
alive. The lean form of bench/init_soak.py (which runs the same for a minute or more)."""

import _initbox as ib
import _soak

ib.require()
t = ib.Failures()
import os

seconds = 8 if ib.emulated() else 5
plain = not ib.emulated() and os.environ.get("ZX_BUILD_TYPE") != "Asan"
if not plain:
    print("note: memory is not compared here: under the sanitizers or the emulator PID 1 "
          "carries their own memory")
figures, problems = _soak.run(seconds, check_memory=plain)
for p in problems:
    t.check(p, False)
t.finish()

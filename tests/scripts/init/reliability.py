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
seconds = 8 if ib.emulated() else 5
figures, problems = _soak.run(seconds)
for p in problems:
    t.check(p, False)
t.finish()

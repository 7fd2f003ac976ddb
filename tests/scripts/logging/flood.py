#!/usr/bin/env python3
# label: namespace
"""The log flood in its lean form (the full one is bench/log.py): four writers for a
second and a half against syslogd writing its file and a remote copy, then against the
ring with two followers, one of them killed on the way, and finally syslogd itself killed
with SIGKILL. Prints the figures (sent, written, lost, rate, resident size)."""

import _flood
import _logbox as lb

lb.enter()
report = {}
seconds = 1.5 if not lb.emulator() else 3
_flood.file_phase(4, seconds, report)
_flood.ring_phase(4, seconds, report)
print("flood:", " ".join(f"{k}={v}" for k, v in report.items()))
lb.finish()

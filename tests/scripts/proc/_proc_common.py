#!/usr/bin/env python3
"""What the process-tool scripts share: where the links are, whether an emulator runs
them, and the failure bookkeeping (collect, then report once with the exit status)."""

import os

BIN = os.environ.get("ZX_BIN", "")
EMULATED = bool(os.environ.get("ZX_EMULATOR"))
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}:\n  got    {got!r}\n  wanted {want!r}")


def report():
    """Prints the failures (or "ok") and returns the exit status."""
    if failures:
        print("\n".join(failures))
        return 1
    print("ok")
    return 0

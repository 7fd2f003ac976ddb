#!/usr/bin/env python3
"""What the date scripts share: where our date is, how to start it behind unshare or
setpriv, a small environment, failure bookkeeping, and whether a binary is dynamic."""

import os
import time

import zxrun

BIN = os.environ.get("ZX_BIN")
ZENTRIX = os.environ.get("ZX_ZENTRIX")
HERE = os.path.dirname(os.path.abspath(__file__))
CAP_SYS_TIME = 25
failures = []


def date_cmd(*args):
    """The command line of our date, to run behind unshare or setpriv."""
    if zxrun.emulator():
        return zxrun.command("date", args)[0]
    return [os.path.join(BIN, "date"), *args]


def base_env(**extra):
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "TZ": "UTC0",
           "ASAN_OPTIONS": "detect_leaks=0:verify_asan_link_order=0"}
    env.update(extra)
    return env


def check(what, cond, detail=""):
    if not cond:
        failures.append(what)
        print(f"FAIL {what} {detail}")


def is_dynamic(path):
    """True when the ELF file has a PT_INTERP program header."""
    with open(path, "rb") as f:
        head = f.read(64)
        if head[:4] != b"\x7fELF":
            return False
        is64 = head[4] == 2
        order = "little" if head[5] == 1 else "big"
        num = lambda off, size: int.from_bytes(head[off:off + size], order)
        phoff = num(32, 8) if is64 else num(28, 4)
        phentsize = num(54, 2) if is64 else num(42, 2)
        phnum = num(56, 2) if is64 else num(44, 2)
        f.seek(phoff)
        table = f.read(phentsize * phnum)
    for i in range(phnum):
        if int.from_bytes(table[i * phentsize:i * phentsize + 4], order) == 3:
            return True
    return False


def now_text():
    return time.strftime("%H:%M:%S", time.gmtime())

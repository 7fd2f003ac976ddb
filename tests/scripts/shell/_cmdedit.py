"""Shared by the line-editor scripts: starting the editor's test driver on a pty (through
the emulator in a cross build), reading back what each call returned, and a failure list."""

import os
import re
import shutil
import sys
import time

import ptydrive
from zxrun import SKIP, emulator

PROMPT = "P> "
_GOT = re.compile(r'(got \d+ "(?:[^"\\]|\\.)*"|interrupted|end errno=\d+)\r\n')


def driver_path():
    programs = os.environ.get("ZX_PROGRAMS")
    path = os.path.abspath(os.path.join(programs, "cmdedit_driver")) if programs else None
    if not path or not os.path.exists(path):
        print("SKIP: ZX_PROGRAMS holds no cmdedit_driver")
        sys.exit(SKIP)
    return path


def argv(*args):
    emu = emulator()
    if emu:  # found now: the tests may give the driver a PATH without it
        emu[0] = shutil.which(emu[0]) or emu[0]
    return emu + [driver_path()] + list(args)


def start(tmp, args=(), env=None, rows=24, cols=80, prompt=PROMPT, timeout=15, shown=None):
    """The driver on a fresh pty in tmp, its prompt shown (as `shown` when the prompt
    has escapes)."""
    full_env = {"HISTFILE": os.path.join(tmp, "hist"), "LC_ALL": "C", "TMOUT": ""}
    full_env.update(env or {})
    t = ptydrive.Pty(argv("-p", prompt, *args), env=full_env, cwd=tmp, rows=rows, cols=cols,
                     timeout=timeout)
    shown = prompt if shown is None else shown
    t.expect(shown, text=isinstance(shown, str))
    return t


def result(t, prompt=PROMPT):
    """The next call's result as the driver printed it: ('got', text) with the text's
    escapes undone, ('interrupted',) or ('end', errno); waits for the next prompt after
    a line or an interrupt."""
    m = t.expect(_GOT)
    what = m.group(1)
    if what.startswith("got"):
        body = what[what.index('"') + 1:-1]
        text = re.sub(r'\\x([0-9a-f]{2})|\\(.)',
                      lambda x: chr(int(x.group(1), 16)) if x.group(1) else
                      ("\n" if x.group(2) == "n" else x.group(2)), body)
        n = int(what.split()[1])
        r = ("got", text)
        if n != len(text.encode("latin-1")):
            r = ("got-bad-count", text, n)
    elif what == "interrupted":
        r = ("interrupted",)
    else:
        r = ("end", int(what.split("=")[1]))
    if r[0] != "end":
        t.expect(prompt, text=True)
    return r


def until(t, cond, timeout=10.0):
    """Reads the output until cond() holds (the editor has caught up with the keys sent)
    or the time is up; returns cond()'s last value, for the check to report."""
    end = time.monotonic() + timeout
    while True:
        got = cond()
        if got or time.monotonic() >= end:
            return got
        t.read_some(0.05)


def screen_until(t, cond, timeout=10.0):
    """The rendered rows once cond(rows) holds, or when the time is up."""
    until(t, lambda: cond(t.screen_lines()), timeout)
    return t.screen_lines()


def has_rows(rows, want):
    return any(rows[i:i + len(want)] == want for i in range(len(rows)))


def bells(t):
    return t.transcript.count("\x07")


def _short(value, limit=400):
    text = repr(value)
    return text if len(text) <= limit else text[:limit] + f"... ({len(text)} characters)"


class Checks:
    def __init__(self):
        self.failures = []

    def check(self, name, cond, detail=""):
        if cond:
            print(f"ok   {name}")
        else:
            self.failures.append(name)
            print(f"FAIL {name}: {detail}")

    def equal(self, name, got, want):
        self.check(name, got == want, f"got {_short(got)}, want {_short(want)}")

    def finish(self):
        if self.failures:
            print(f"{len(self.failures)} failed: {', '.join(self.failures)}")
            sys.exit(1)
        sys.exit(0)

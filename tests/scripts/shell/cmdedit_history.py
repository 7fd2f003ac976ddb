#!/usr/bin/env python3
# label: pty
"""History on a real terminal: browsing with the arrows and ^P/^N, the bell at both ends,
the parked line being typed, edits kept while browsing, the limit of 15 lines, the "\\!"
number, and the history file (HISTFILE) loaded at start and saved at exit."""

import os
import re
import stat
import tempfile

from ptydrive import CTRL_C, CTRL_D, DOWN, ENTER, UP
import _cmdedit as ce

CTRL_N, CTRL_P = "\x0e", "\x10"


def history_of(t):
    t.send(":history" + ENTER)
    ce.result(t)
    block = t.transcript[t.transcript.rfind('":history\\n"'):]
    return re.findall(r"history \d+: (.*)\r\n", block)


def browsing(c, tmp):
    with ce.start(tmp, env={"HISTFILE": os.path.join(tmp, "none")}) as t:
        b = ce.bells(t)
        t.send(UP)
        c.check("up with no history rings the bell", ce.until(t, lambda: ce.bells(t) == b + 1))
        t.send(ENTER)
        c.equal("up with no history leaves the line empty", ce.result(t), ("got", "\n"))
        for line in ("one", "two", "three"):
            t.send(line + ENTER)
            ce.result(t)
        t.send(UP + ENTER)
        c.equal("up recalls the newest line", ce.result(t), ("got", "three\n"))
        t.send(UP * 3 + ENTER)
        c.equal("up three times", ce.result(t), ("got", "two\n"))
        t.send(CTRL_P * 2 + CTRL_N + ENTER)
        c.equal("^P ^P ^N", ce.result(t), ("got", "two\n"))
        b = ce.bells(t)
        t.send(DOWN)
        c.check("down at the newest line rings the bell", ce.until(t, lambda: ce.bells(t) == b + 1))
        t.send(UP * 9)
        c.check("up past the oldest line rings the bell", ce.until(t, lambda: ce.bells(t) > b + 1))
        t.send(ENTER)
        c.equal("up past the oldest stays on it", ce.result(t), ("got", "one\n"))
        # the line being typed is parked while browsing
        t.send("draft" + UP + UP + DOWN + DOWN + ENTER)
        c.equal("the typed line comes back", ce.result(t), ("got", "draft\n"))
        # an edited history line keeps its edit while browsing
        t.send(UP + "X" + UP + DOWN + ENTER)
        c.equal("an edit survives up and down", ce.result(t), ("got", "draftX\n"))
        t.send(UP)
        rows = ce.screen_until(t, lambda rows: rows[t.cursor()[0]] == ce.PROMPT + "draftX")
        c.check("the recalled line is on the screen", rows[t.cursor()[0]] == ce.PROMPT + "draftX", rows)
        t.send(ENTER)
        ce.result(t)
        # an interrupt and an empty line add nothing; the next call starts at the newest
        t.send(UP + UP + CTRL_C)
        c.equal("^C while browsing", ce.result(t), ("interrupted",))
        t.send(ENTER)
        ce.result(t)
        t.send(UP + ENTER)
        c.equal("after ^C and an empty line, up gives the newest", ce.result(t), ("got", "draftX\n"))
        # (an edit made while browsing stays in the history line it was made on)
        c.equal("remembered lines", history_of(t),
                ["one", "two", "three", "three", "two", "two", "one", "draftX", "draftX", "draftX",
                 "draftX", ":history"])
        t.send(CTRL_D)
        ce.result(t)


def limit_and_number(c, tmp):
    hist = os.path.join(tmp, "limit")
    with ce.start(tmp, env={"HISTFILE": hist}, prompt="[\\!] ", shown="[1] ") as t:
        for i in range(1, 17):
            t.send(f"line{i}" + ENTER)
            c.equal(f"line {i}", ce.result(t, prompt=f"[{i + 1}] "), ("got", f"line{i}\n"))
        t.send(CTRL_C)
        ce.result(t, prompt="[17] ")
        t.send(ENTER)
        ce.result(t, prompt="[17] ")
        c.equal("interrupt and empty line do not count", True, True)
        t.send(UP * 15 + ENTER)
        c.equal("oldest of 15 after 16 lines", ce.result(t, prompt="[18] "), ("got", "line2\n"))
        t.send(CTRL_D)
        ce.result(t)
        c.equal("exit", t.status(), ("exit", 0))
    with open(hist) as f:
        saved = f.read()
    c.equal("saved file: the last 15 lines, oldest first",
            saved, "".join(f"line{i}\n" for i in range(3, 17)) + "line2\n")
    c.equal("a new history file is private", stat.S_IMODE(os.stat(hist).st_mode), 0o600)

    # an existing file keeps its mode
    os.chmod(hist, 0o644)
    with ce.start(tmp, env={"HISTFILE": hist}) as t:
        t.send("more" + ENTER)
        ce.result(t)
        t.send(CTRL_D)
        ce.result(t)
        t.status()
    c.equal("an existing file keeps its mode", stat.S_IMODE(os.stat(hist).st_mode), 0o644)
    with open(hist) as f:
        c.equal("loaded, then saved with the new line", f.read().split("\n")[-2:], ["more", ""])


def loading(c, tmp):
    hist = os.path.join(tmp, "load")
    long_line = "L" * 5000
    lines = (["", " blank first", "\tindented"] + [f"cmd{i}" for i in range(1, 8)] + [long_line]
             + [f"cmd{i}" for i in range(8, 21)])
    with open(hist, "w") as f:
        f.write("\n".join(lines) + "\n")
    with ce.start(tmp, env={"HISTFILE": hist}) as t:
        # the 15 kept, then ":history" itself pushes the oldest out
        c.equal("20 lines load the first 15 kept; a long one is cut", history_of(t),
                [f"cmd{i}" for i in range(2, 8)] + ["L" * 4094] + [f"cmd{i}" for i in range(8, 15)]
                + [":history"])
        t.send(UP * 9 + ENTER)
        c.equal("recalling the long line", ce.result(t), ("got", "L" * 4094 + "\n"))
        t.send(CTRL_D)
        ce.result(t)
    # control bytes in a history line are kept, but shown as "?"
    with open(hist, "wb") as f:
        f.write(b"echo a\tb\x1b[2Jc\n")
    with ce.start(tmp, env={"HISTFILE": hist}) as t:
        t.send(UP)
        rows = ce.screen_until(t, lambda rows: rows[0] == ce.PROMPT + "echo a?b?[2Jc")
        c.equal("control bytes shown as ?", rows[0], ce.PROMPT + "echo a?b?[2Jc")
        t.send(ENTER)
        c.equal("control bytes kept", ce.result(t), ("got", "echo a\tb\x1b[2Jc\n"))
        t.send(CTRL_D)
        ce.result(t)
    # no newline at the end, and a file of one line that never ends
    with open(hist, "w") as f:
        f.write("first\nlast")
    with ce.start(tmp, env={"HISTFILE": hist}) as t:
        c.equal("last line without newline", history_of(t), ["first", "last", ":history"])
        t.send(CTRL_D)
        ce.result(t)
    with open(hist, "wb") as f:
        f.write(b"x" * 3_000_000)
    with ce.start(tmp, env={"HISTFILE": hist}) as t:
        c.equal("a huge line", [len(x) for x in history_of(t)], [4094, 8])
        t.send(CTRL_D)
        ce.result(t)
    # Only a regular file is read or written: a FIFO (with nobody at its other end) and
    # an endless device leave the history empty and neither the start nor the exit waits.
    fifo = os.path.join(tmp, "fifo")
    os.mkfifo(fifo)
    for name, path in [("a FIFO", fifo), ("an endless device", "/dev/zero")]:
        with ce.start(tmp, env={"HISTFILE": path}, timeout=10) as t:
            c.equal(f"{name} as history file: empty", history_of(t), [":history"])
            t.send(CTRL_D)
            ce.result(t)
            c.equal(f"{name} as history file: the exit does not wait", t.status(), ("exit", 0))
    c.check("the FIFO is still a FIFO", stat.S_ISFIFO(os.stat(fifo).st_mode))
    with ce.start(tmp, env={"HISTFILE": os.path.join(tmp, "missing", "file")}) as t:
        c.equal("a file that cannot be opened: empty", history_of(t), [":history"])
        t.send(CTRL_D)
        ce.result(t)
        c.equal("saving where it cannot: still exits 0", t.status(), ("exit", 0))


def main():
    c = ce.Checks()
    with tempfile.TemporaryDirectory() as tmp:
        browsing(c, tmp)
        limit_and_number(c, tmp)
        loading(c, tmp)
    c.finish()


main()

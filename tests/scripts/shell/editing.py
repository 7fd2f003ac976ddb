#!/usr/bin/env python3
# label: pty
"""The interactive shell reads its lines through the line editor: editing in the middle
of a line, recalling the history (and finding it again in a new shell through HISTFILE),
completing a command name, and the interrupt key at the prompt, which gives a fresh
prompt (or, with a trap set, runs the trap), and on a continuation line abandons the
whole command."""

import os
import shutil
import sys
import tempfile

from ptydrive import CTRL_C, ENTER, LEFT, TAB, UP, Pty

BIN = os.environ["ZX_BIN"]
if os.environ.get("ZX_EMULATOR"):
    print("SKIP: terminal timing under the emulator")
    sys.exit(77)

home = tempfile.mkdtemp(prefix="zx-edit-")
try:
    hist = os.path.join(home, "hist")
    env = {"PATH": BIN, "HOME": home, "TERM": "vt100", "PS1": "E> ", "HISTFILE": hist}
    with Pty([os.path.join(BIN, "sh")], env=env, rows=24, cols=80, cwd=home) as t:
        t.expect("E> ", text=True)
        t.send("echo bc" + LEFT * 2 + "a" + ENTER)
        t.expect("abc\r\n", text=True)
        t.expect("E> ", text=True)
        t.send(UP + ENTER)
        t.expect("abc\r\n", text=True)
        t.expect("E> ", text=True)
        t.send("ech" + TAB)
        t.expect("echo ", text=True)
        t.send("done" + ENTER)
        t.expect("done\r\n", text=True)
        t.expect("E> ", text=True)
        t.send("half" + CTRL_C)
        t.expect("E> ", text=True)
        # On a continuation line ^C abandons the whole command, and the lines typed
        # next form a command of their own.
        t.send("if true" + ENTER)
        t.expect("if true\r\n> ", text=True)
        t.send("echo lost" + CTRL_C)
        t.expect("E> ", text=True)
        t.send("echo fresh" + ENTER)
        t.expect("echo fresh\r\nfresh\r\nE> ", text=True)
        t.send("trap 'echo trapped' INT" + ENTER)
        t.expect("E> ", text=True)
        t.send(CTRL_C)
        t.expect("trapped\r\n", text=True)
        t.expect("E> ", text=True)
        t.send("exit" + ENTER)
        status = t.status()
        if status != ("exit", 0):
            print(f"FAIL: exit status {status}")
            sys.exit(1)
    with open(hist) as f:
        saved = f.read()
    if "echo abc\n" not in saved:
        print(f"FAIL: history file holds {saved!r}")
        sys.exit(1)
    with Pty([os.path.join(BIN, "sh")], env=env, rows=24, cols=80, cwd=home) as t:
        t.expect("E> ", text=True)
        t.send(UP * 5)   # exit, the trap, echo fresh, if true, then echo done
        t.expect("echo done", text=True)
        t.send(ENTER)
        t.expect("done\r\n", text=True)
        t.expect("E> ", text=True)
        t.send("exit" + ENTER)
        t.status()
    print("PASS: the shell edits, recalls and completes through the line editor")
finally:
    shutil.rmtree(home, ignore_errors=True)

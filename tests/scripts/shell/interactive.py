#!/usr/bin/env python3
# label: script
"""The interactive shell on a real terminal: the banner, the prompts (PS1 with its two
sequences, PS2 on continuation lines), an error that returns to the prompt, Ctrl-C that
ends the foreground command but not the shell, $_ after each command, ignoreeof with its message, exit, and the
idle timeout of TMOUT."""

import os
import sys

from ptydrive import CTRL_C, CTRL_D, ENTER, Pty

BIN = os.environ["ZX_BIN"]
if os.environ.get("ZX_EMULATOR"):
    print("SKIP: terminal timing under the emulator")
    sys.exit(77)

env = {"PATH": BIN + ":/usr/bin:/bin", "HOME": "/nonexistent", "TERM": "dumb"}
with Pty([os.path.join(BIN, "sh")], env=env, rows=24, cols=80) as t:
    t.expect("Built-in shell (ash)", text=True)
    t.expect("Enter 'help' for a list of built-in commands.", text=True)
    t.expect(r"/\S* # |/\S* \$ ")
    t.send("PS1='P> '" + ENTER)
    t.expect("P> ", text=True)
    t.send("echo $((6 * 7))" + ENTER)
    t.expect("42\r\n", text=True)
    # $_ holds the last word of the previous top-level command; commands inside a function
    # leave it alone.
    t.send("echo one two" + ENTER)
    t.expect("one two\r\n", text=True)
    t.expect("P> ", text=True)
    t.send('f() { echo in "$_"; echo x y; }; f' + ENTER)
    t.expect("in two\r\nx y\r\n", text=True)
    t.expect("P> ", text=True)
    t.send('echo "[$_]"' + ENTER)
    t.expect("[f]\r\nP> ", text=True)
    t.send("if true" + ENTER)
    t.expect("> ", text=True)
    t.send("then echo continued; fi" + ENTER)
    t.expect("continued\r\nP> ", text=True)
    t.send('echo "${undefined?gone}"' + ENTER)
    t.expect("sh: undefined: gone\r\nP> ", text=True)
    t.send("echo status $?" + ENTER)
    t.expect("status 2\r\nP> ", text=True)
    t.send("sleep 10" + ENTER)
    t.expect("sleep 10\r\n", text=True)
    t.wait_running("sleep")
    t.send(CTRL_C)
    t.expect("P> ", text=True)
    t.send("echo alive" + ENTER)
    t.expect("alive\r\nP> ", text=True)
    t.send("set -o ignoreeof" + ENTER)
    # The prompt after the command, not the one before it: a Ctrl-D typed while the
    # command still runs is lost in the terminal's line discipline.
    t.expect("ignoreeof\r\nP> ", text=True)
    t.send(CTRL_D)
    t.expect('Use "exit" to leave shell.', text=True)
    t.send("exit 3" + ENTER)
    status = t.status()
    if status != ("exit", 3):
        print(f"FAIL: exit status {status}, wanted ('exit', 3)")
        sys.exit(1)

# TMOUT as received at start ends an idle prompt; assigning it later does not restart it.
env_t = dict(env, TMOUT="1", PS1="T> ")
with Pty([os.path.join(BIN, "sh")], env=env_t, rows=24, cols=80) as t:
    t.expect("T> ", text=True)
    t.send("TMOUT=100" + ENTER)
    t.expect("T> ", text=True)
    t.expect("Shell exited due to idle timeout (1 seconds)", text=True, timeout=5)
    status = t.status()
    if status != ("exit", 0):
        print(f"FAIL: idle timeout status {status}, wanted ('exit', 0)")
        sys.exit(1)
print("ok")

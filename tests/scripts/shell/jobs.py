#!/usr/bin/env python3
# label: script
"""Job control on a real terminal: Ctrl-Z stops the foreground job with a "Stopped" report,
jobs lists it, bg continues it in the background, a finished background job is reported
as Done before the next prompt, kill %1 signals the job's process group, %-specs name jobs,
jobs -l and -p list pids, exit or Ctrl-D with a stopped job warns once, fg brings a stopped job back to the terminal, and a shell started in the background
waits stopped until it is in the foreground."""

import os
import re
import sys
import time

from ptydrive import CTRL_C, CTRL_D, CTRL_Z, ENTER, Pty

BIN = os.environ["ZX_BIN"]
if os.environ.get("ZX_EMULATOR"):
    print("SKIP: terminal timing under the emulator")
    sys.exit(77)

failures = []


def line_of(t, pattern, what):
    """Waits for a line matching pattern and returns the match."""
    try:
        return t.expect(pattern)
    except Exception as e:  # time-out or end of output
        failures.append(f"{what}: {e}")
        raise


def prompt_after(t, text):
    # The prompt after the command's own output, never the one before it.
    t.expect(re.escape(text) + r"\r\nP> ")


def stop_foreground(t, command):
    t.send(command + ENTER)
    t.expect(re.escape(command) + r"\r\n")
    t.wait_running(command.split()[0])  # the command, not the shell, gets the stop key
    t.send(CTRL_Z)


env = {"PATH": BIN + ":/usr/bin:/bin", "HOME": "/nonexistent", "TERM": "dumb", "PS1": "P> ",
       "HISTFILE": "/dev/null"}
with Pty([os.path.join(BIN, "sh")], env=env, rows=24, cols=80) as t:
    t.expect("P> ", text=True)
    stop_foreground(t, "sleep 30")
    # The report: job number, the current-job mark, the state, the command at column 33.
    t.expect(r"\[1\] \+ Stopped {20}sleep 30\r\nP> ")
    t.send("echo status $?" + ENTER)
    prompt_after(t, "status 148")
    t.send("jobs" + ENTER)
    prompt_after(t, "[1] + Stopped                    sleep 30")
    t.send("bg %1" + ENTER)
    prompt_after(t, "[1] sleep 30")
    t.send("jobs %sl" + ENTER)
    prompt_after(t, "[1] + Running                    sleep 30")
    # A second job that ends at once: shown once as Done before a later prompt.
    t.send("true &" + ENTER)
    time.sleep(0.3)
    t.send(":" + ENTER)
    t.expect(r"\[2\] [-+] Done {23}true\r\nP> ")
    t.send("jobs %2" + ENTER)
    prompt_after(t, "No such job: %2")
    t.send("jobs %?lee" + ENTER)
    prompt_after(t, "[1] + Running                    sleep 30")
    t.send("kill %1" + ENTER)
    time.sleep(0.3)
    # Reported before the first prompt that comes after the job's death.
    t.send(":" + ENTER)
    t.expect(r"\[1\] \+ Terminated {17}sleep 30\r\nP> ")
    t.send("jobs; echo none" + ENTER)
    prompt_after(t, "none")

    # exit with a stopped job warns once; fg then resumes it on the terminal.
    stop_foreground(t, "sleep 30 | cat")
    t.expect(r"\[1\] \+ Stopped {20}sleep 30 \| cat\r\nP> ")
    # An end of input with a stopped job warns instead of leaving.
    t.send(CTRL_D)
    t.expect(r"You have stopped jobs\.\r\nP> ")
    # The long listing: one line per process with its pid, commands at column 34.
    t.send("jobs -l" + ENTER)
    m = t.expect(r"\[1\] \+ (\d+) Stopped +sleep 30 \|\r\n {6}(\d+) +cat\r\nP> ")
    lines = m.group(0).split("\r\n")
    if lines[0].index("sleep") != 33 or lines[1].index("cat") != 33:
        failures.append(f"jobs -l columns: {lines[:2]!r}")
    t.send("jobs -p" + ENTER)
    prompt_after(t, m.group(1))
    t.send("exit" + ENTER)
    prompt_after(t, "You have stopped jobs.")
    t.send("fg" + ENTER)
    t.expect(r"fg\r\nsleep 30 \| cat\r\n")
    time.sleep(0.3)
    t.send(CTRL_C)
    t.expect("P> ", text=True)
    t.send("echo after $?" + ENTER)
    prompt_after(t, "after 130")
    t.send("fg" + ENTER)
    prompt_after(t, "No current job")
    t.send("exit 5" + ENTER)
    status = t.status()
    if status != ("exit", 5):
        failures.append(f"exit status {status}, wanted ('exit', 5)")

# A shell started in the background stops itself (SIGTTIN) until it is brought to the
# foreground, and then takes the terminal.
with Pty([os.path.join(BIN, "sh")], env=env, rows=24, cols=80) as t:
    t.expect("P> ", text=True)
    t.send("PS1='I> ' sh -i &" + ENTER)
    t.expect("P> ", text=True)
    time.sleep(0.5)
    t.send(":" + ENTER)
    t.expect(r"\[1\] \+ Stopped \(tty input\) +sh -i\r\nP> ")
    t.send("fg" + ENTER)
    t.expect("I> ", text=True)
    t.send("echo inner" + ENTER)
    t.expect("inner\r\nI> ", text=True)
    t.send("exit 7" + ENTER)
    t.expect("P> ", text=True)
    t.send("echo outer $?" + ENTER)
    prompt_after(t, "outer 7")
    t.send("exit" + ENTER)
    status = t.status()
    if status != ("exit", 0):
        failures.append(f"outer shell's exit status {status}, wanted ('exit', 0)")

if failures:
    print("FAIL:\n  " + "\n  ".join(failures))
    sys.exit(1)

#!/usr/bin/env python3
# label: harness
"""Checks the pty driver against the machine's bash: history, Ctrl-C, job control, resize,
time-outs with their transcript, clean-up of the whole session, and run() on a sized pty."""

import os
import re
import signal
import shutil
import sys
import tempfile
import time

import ptydrive
from ptydrive import Pty, ExpectTimeout, ExpectEOF, UP, LEFT, ENTER, TAB, CTRL_C, CTRL_D, CTRL_Z

BASH_ENV = {"PS1": "B$ ", "HISTFILE": "/dev/null", "INPUTRC": "/dev/null", "LC_ALL": "C"}
PROMPT = r"B\$ "
failures = []


def check(name, cond, detail=""):
    if not cond:
        failures.append(f"{name}: {detail}")
        print(f"FAIL {name}: {detail}")
    else:
        print(f"ok   {name}")


def bash(tmp, **kw):
    return Pty(["bash", "--norc", "--noprofile", "-i"], env=BASH_ENV, cwd=tmp, timeout=10, **kw)


def line_editing(tmp):
    open(os.path.join(tmp, "uniquefile_abc"), "w").close()
    with bash(tmp) as t:
        t.expect(PROMPT)
        t.send("echo $((6*7))" + ENTER)
        t.expect("42\r\n", text=True)
        t.expect(PROMPT)
        t.send("echo first" + ENTER)
        t.expect("first\r\n", text=True)
        t.expect(PROMPT)
        t.send(UP)
        t.expect("echo first", text=True)
        t.send(LEFT * 5 + "X" + ENTER)
        t.expect("Xfirst\r\n", text=True)
        t.expect(PROMPT)
        t.send("ls uniq" + TAB)
        t.expect("uniquefile_abc", text=True)
        t.send(ENTER)
        t.expect(PROMPT)
        t.send(CTRL_D)
        check("history, editing and completion", t.status() == ("exit", 0), t.status())
        check("screen shows the commands", "B$ ls uniquefile_abc" in t.screen(), t.screen())


SLOW = "sh -c 'echo go''ing; exec sleep 30'"   # prints "going" once it runs in the foreground


def interrupt_until_prompt(t):
    # the job may not own the terminal yet when the first ^C comes (fg): try again
    for _ in range(5):
        t.send(CTRL_C)
        try:
            return t.expect(PROMPT, timeout=2)
        except ExpectTimeout:
            pass
    return t.expect(PROMPT, timeout=1)


def interrupt_and_jobs(tmp):
    with bash(tmp) as t:
        t.expect(PROMPT)
        t.send(SLOW + ENTER)
        t.expect("going\r\n", text=True)
        interrupt_until_prompt(t)
        t.send("echo rc=$?" + ENTER)
        t.expect("rc=130", text=True)
        t.expect(PROMPT)
        t.send(SLOW + ENTER)
        t.expect("going\r\n", text=True)
        t.send(CTRL_Z)
        t.expect("Stopped", text=True)
        t.expect(PROMPT)
        t.send("fg" + ENTER)
        t.expect("exec sleep 30", text=True)
        time.sleep(0.2)
        interrupt_until_prompt(t)
        t.send(CTRL_D)
        check("Ctrl-C, Ctrl-Z, fg", t.status() == ("exit", 130), t.status())


def resize(tmp):
    with bash(tmp, rows=24, cols=80) as t:
        t.expect(PROMPT)
        t.send("stty size" + ENTER)
        t.expect("24 80\r\n", text=True)
        t.expect(PROMPT)
        t.send("trap 'echo got-winch' WINCH" + ENTER)
        t.expect(PROMPT)
        t.resize(30, 100)
        t.send("stty size" + ENTER)
        t.expect("got-winch", text=True)
        t.expect("30 100\r\n", text=True)
        t.expect(PROMPT)
        check("resize reaches the program", t.screen_lines().__len__() == 30 if ptydrive.pyte else True,
              len(t.screen_lines()))


def timeout_carries_transcript(tmp):
    with bash(tmp) as t:
        t.expect(PROMPT)
        t.send("echo marker-one" + ENTER)
        started = time.monotonic()
        try:
            t.expect("never-printed", timeout=0.5)
            check("time-out raises", False, "no exception")
        except ExpectTimeout as e:
            took = time.monotonic() - started
            check("time-out raises in time", 0.4 < took < 3, took)
            check("time-out shows the transcript", "marker-one" in str(e), str(e))


def eof_and_signals(tmp):
    with Pty(["sh", "-c", "echo bye; exit 3"]) as t:
        try:
            t.expect("not there")
            check("end of output raises", False, "no exception")
        except ExpectEOF as e:
            check("end of output raises with the transcript", "bye" in str(e), str(e))
        check("exit status", t.status() == ("exit", 3), t.status())
    with Pty(["sh", "-c", "kill -TERM $$"]) as t:
        check("signal status", t.status() == ("signal", signal.SIGTERM), t.status())
    try:
        Pty(["/nonexistent/program"])
        check("exec failure raises", False, "no exception")
    except OSError as e:
        check("exec failure raises", "nonexistent" in str(e), e)


def login_shell_argv0(tmp):
    with Pty(["-bash", "--norc", "--noprofile", "-i"], env=BASH_ENV, cwd=tmp,
             executable=shutil.which("bash")) as t:
        t.expect(PROMPT)
        t.send("shopt -q login_shell && echo login-$0" + ENTER)
        t.expect("login--bash\r\n", text=True)
        t.expect(PROMPT)
        check("executable= runs a login shell under -bash", True)


def close_kills_everything(tmp):
    pidfile = os.path.join(tmp, "pids")
    # a background job in its own process group (job control), one ignoring SIGHUP/TERM
    t = bash(tmp)
    t.expect(PROMPT)
    t.send(f"sleep 300 & echo $! > {pidfile}; (trap '' HUP TERM; exec sleep 301) & echo $! >> {pidfile}"
           + ENTER)
    t.expect(PROMPT)
    time.sleep(0.2)
    pids = [int(x) for x in open(pidfile).read().split()]
    shell = t.pid
    t.close()
    time.sleep(0.1)
    alive = [p for p in pids + [shell] if os.path.exists(f"/proc/{p}") and
             not open(f"/proc/{p}/stat").read().split(") ")[1].startswith("Z")]
    check("close() kills the shell and all its jobs", not alive, alive)


def run_on_sized_pty(tmp):
    r = ptydrive.run(["stty", "size"], rows=33, cols=101, on_pty="0")
    check("run: stty reads the size of stdin", r.stdout == b"33 101\n" and r.status == ("exit", 0), r)
    r = ptydrive.run(["sh", "-c", "tty; echo err >&2; exit 4"], on_pty="01", cols=40)
    check("run: stdout on the pty, stderr on a pipe",
          re.fullmatch(r"/dev/pts/\d+\n", r.pty) is not None and r.stderr == b"err\n"
          and r.stdout is None and r.status == ("exit", 4), r)
    r = ptydrive.run(["sh", "-c", "read a; echo got:$a"], on_pty="", input="piped\n")
    check("run: input on a pipe", r.stdout == b"got:piped\n", r)
    r = ptydrive.run(["sh", "-c", "read a; echo got:$a"], on_pty="01", input="typed\n")
    check("run: input typed on the pty (no echo, no CR)", r.pty == "got:typed\n", r)
    r = ptydrive.run(["name-of-my-choice", "-c", 'echo "$0"'], executable="/bin/sh")
    check("run: executable= sets argv[0] freely", r.stdout == b"name-of-my-choice\n", r)
    for argv in (["sleep", "30"], ["sh", "-c", "exec >&- 2>&- <&-; sleep 30"]):
        started = time.monotonic()
        try:
            ptydrive.run(argv, timeout=0.5)
            check(f"run: time-out of {argv}", False, "no exception")
        except ExpectTimeout:
            check(f"run: time-out of {argv}", time.monotonic() - started < 3)


def screen_rendering(tmp):
    if ptydrive.pyte is None:
        print("skip screen rendering: no pyte")
        return
    # cursor addressing, erase and overwrite: the screen shows the result, not the bytes
    with Pty(["printf", r"\033[2J\033[5;10Hxyz\033[1;1Htop line\rT\033[3;1Hgone\033[2K"],
             rows=10, cols=40) as t:
        t.status()
        lines = t.screen_lines()
        check("screen: rows and columns", len(lines) == 10, len(lines))
        check("screen: cursor addressing and overwrite",
              lines[0] == "Top line" and lines[2] == "" and lines[4] == " " * 9 + "xyz", lines)
        check("screen: cursor position", t.cursor() == (2, 4), t.cursor())
    redraw = r'printf "\033[2J\033[1;1Hcount 1"; sleep 0.3; printf "\033[1;1Hcount 2"; sleep 30'
    with Pty(["sh", "-c", redraw], rows=5, cols=20) as t:
        t.expect_screen(r"^count 2$", timeout=5)
        check("screen: expect_screen waits for a redraw", t.screen_lines()[0] == "count 2")
        try:
            t.expect_screen("never", timeout=0.3)
            check("screen: expect_screen time-out", False, "no exception")
        except ExpectTimeout as e:
            check("screen: expect_screen time-out shows the screen", "|count 2" in str(e), e)


def main():
    if not shutil.which("bash") or not os.path.exists("/dev/ptmx"):
        print("SKIP: needs bash and ptys")
        return 77
    tmp = tempfile.mkdtemp(prefix="zx-ptyself-")
    try:
        for test in (line_editing, interrupt_and_jobs, resize, timeout_carries_transcript,
                     eof_and_signals, login_shell_argv0, close_kills_everything, run_on_sized_pty, screen_rendering):
            try:
                test(tmp)
            except AssertionError as e:
                check(test.__name__, False, e)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# label: pty
"""Job control and signals of the interactive shell on a real terminal, started by a
shell without job control (so the terminal's first process group is not the shell's):
which group holds the terminal after set +m, set -m and exec; a background job without
job control ignoring the interrupt keys; a subshell's trap ignoring the stop key; the
idle time-out giving back the terminal's modes and its group and saving the history; the
reports of a foreground command killed by a signal; wait under job control interrupted by
a trapped signal and by ^C; a job killed at once; job specs by the command's text; the signals the
interactive shell ignores; a shell started in the background with SIGTTIN ignored, which
still waits stopped; a trap naming no signal, a huge history file and a line longer than
the editor takes, after each of which the shell goes on."""

import os
import re
import resource
import signal
import sys
import tempfile
import time

from ptydrive import CTRL_C, CTRL_Z, ENTER, UP, ExpectEOF, ExpectTimeout, Pty

BIN = os.environ["ZX_BIN"]
SH = os.path.join(BIN, "sh")
if os.environ.get("ZX_EMULATOR"):
    print("SKIP: terminal timing under the emulator")
    sys.exit(77)

failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, wanted {want!r}")


def proc_stat(pid):
    """pgrp and the terminal's foreground group (tpgid) of a process."""
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    fields = text[text.rfind(")") + 2:].split()
    return {"pgrp": int(fields[2]), "tpgid": int(fields[5])}


def ignored(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("SigIgn:"):
                mask = int(line.split()[1], 16)
                return {s for s in range(1, 65) if mask >> (s - 1) & 1}
    return set()


def until(cond, what, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = cond()
        if value:
            return value
        time.sleep(0.02)
    failures.append(f"time-out waiting for {what}")
    return None


def child_of(pid, comm):
    """The newest child of pid running comm (a command just started in the foreground)."""
    def find():
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    text = f.read()
            except OSError:
                continue
            name = text[text.index("(") + 1:text.rfind(")")]
            fields = text[text.rfind(")") + 2:].split()
            if name == comm and int(fields[1]) == pid and fields[0] != "Z":
                found.append(int(entry))
        return max(found) if found else None
    return until(find, f"a {comm} started by {pid}")


def prompt_after(t, text):
    t.expect(re.escape(text) + r"\r\nP> ")


ENV = {"PATH": BIN + ":/usr/bin:/bin", "HOME": "/nonexistent", "TERM": "dumb",
       "HISTFILE": "/dev/null",
       # a sanitizer build must leave SIGSEGV to the default action
       "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "handle_segv=0"]))}
# The outer shell runs the interactive one as a plain child in its own process group,
# then reports how it ended and reads a line from the terminal itself.
# (TMOUT is given to the inner shell alone: the outer one's read would obey it too.)
def outer(inner_env=""):
    return (f'PS1="P> " {inner_env} "$0" -i; echo "back $?"; stty -a; '
            'if read line; then echo "outer read $line"; else echo "outer read failed"; fi')


def inner_shell(t, outer):
    t.expect("P> ", text=True)
    return child_of(outer, "sh")


def groups_follow_the_monitor_option():
    with Pty([SH, "-c", outer(), SH], env=ENV, rows=24, cols=80, timeout=15) as t:
        outer_pid = t.pid
        sh = inner_shell(t, outer_pid)
        check("job control on: the shell leads its own group and has the terminal",
              proc_stat(sh), {"pgrp": sh, "tpgid": sh})
        t.send("set +m" + ENTER)
        prompt_after(t, "set +m")
        check("set +m: back in the first group, which has the terminal again",
              proc_stat(sh), {"pgrp": outer_pid, "tpgid": outer_pid})
        t.send("sleep 31 &" + ENTER)
        prompt_after(t, "sleep 31 &")
        bg = child_of(sh, "sleep")
        if bg:
            sig = ignored(bg)
            check("a background job without job control ignores ^C and ^\\",
                  {signal.SIGINT, signal.SIGQUIT} <= sig, True)
            check("... and stays in the shell's group", proc_stat(bg)["pgrp"], outer_pid)
        t.send("fg" + ENTER)
        t.expect(r"fg: \d+: job %% not created under job control\r\nP> ")
        t.send("kill %1; wait; set -m" + ENTER)
        prompt_after(t, "kill %1; wait; set -m")
        check("set -m again: the shell's own group has the terminal",
              proc_stat(sh), {"pgrp": sh, "tpgid": sh})
        # A subshell that ignores the stop key is not stopped by it (nor is its child,
        # which inherits the ignoring).
        t.send("(trap '' TSTP; sleep 2; echo not stopped)" + ENTER)
        t.wait_running("sleep")
        t.send(CTRL_Z)
        t.expect(r"not stopped\r\nP> ")
        t.send("sleep 32" + ENTER)
        fg = child_of(sh, "sleep")
        if fg:
            check("a foreground job has a group of its own and the terminal",
                  proc_stat(fg), {"pgrp": fg, "tpgid": fg})
        t.send(CTRL_Z)
        t.expect(r"\[1\] \+ Stopped {20}sleep 32\r\nP> ")
        t.send("fg" + ENTER)
        t.expect(r"fg\r\nsleep 32\r\n")
        until(lambda: proc_stat(sh)["tpgid"] == fg, "the job back on the terminal")
        os.kill(fg, signal.SIGTERM)
        t.expect(r"Terminated\r\nP> ")
        t.send("echo st=$?" + ENTER)
        prompt_after(t, "st=143")
        # exec leaves job control: the program it runs is in the first group, which
        # has the terminal.
        t.send("exec sleep 33" + ENTER)
        until(lambda: open(f"/proc/{sh}/comm").read().strip() == "sleep", "exec sleep")
        check("exec: the program is in the first group and has the terminal",
              proc_stat(sh), {"pgrp": outer_pid, "tpgid": outer_pid})
        os.kill(sh, signal.SIGTERM)
        t.expect("back 143\r\n", text=True)
        t.expect("echoctl", text=True)
        t.send("fine" + ENTER)
        t.expect("outer read fine\r\n", text=True)


def idle_exit_gives_the_terminal_back(tmp):
    hist = os.path.join(tmp, "idle_history")
    with Pty([SH, "-c", outer(f"TMOUT=1 HISTFILE={hist}"), SH], env=ENV, rows=24, cols=80,
             timeout=15) as t:
        # Typed at once, so that it is there before the time-out can end the shell.
        t.send("echo before-idle" + ENTER)
        t.expect("before-idle\r\n", text=True)
        t.expect("Shell exited due to idle timeout (1 seconds)\r\nback 0\r\n", text=True)
        m = t.expect(re.compile(r"(speed.*?echoctl)", re.S), timeout=5)
        flags = m.group(1).split()
        check("after the idle time-out the terminal's modes are back",
              [f for f in ("isig", "icanon", "echo") if f in flags], ["isig", "icanon", "echo"])
        check("... and the outer shell's group has the terminal",
              proc_stat(t.pid)["tpgid"], t.pid)
        t.send("typed" + ENTER)
        t.expect("outer read typed\r\n", text=True)
        check("outer shell's status", t.status(), ("exit", 0))
    with open(hist) as f:
        check("the history is saved at the idle time-out", f.read(), "echo before-idle\n")


def signal_reports_and_traps(tmp):
    env = dict(ENV, PS1="P> ")
    with Pty([SH], env=env, cwd=tmp, rows=24, cols=80, timeout=15) as t:
        t.expect("P> ", text=True)
        # With a core file written the report says so (where the machine writes plain
        # core files, and not in a sanitizer build, which never writes them).
        with open("/proc/sys/kernel/core_pattern") as f:
            plain_core = f.read().strip() in ("core", "core.%p")
        plain_core = plain_core and os.environ.get("ZX_BUILD_TYPE") != "Asan"
        if plain_core and resource.getrlimit(resource.RLIMIT_CORE)[1] == resource.RLIM_INFINITY:
            t.send("ulimit -c unlimited" + ENTER)
            prompt_after(t, "ulimit -c unlimited")
            line = "sh -c 'kill -SEGV $$'; echo st=$?; rm -f core*"
            t.send(line + ENTER)
            t.expect(re.escape(line) + r"\r\nSegmentation fault \(core dumped\)\r\nst=139\r\nP> ")
        t.send("ulimit -c 0" + ENTER)
        prompt_after(t, "ulimit -c 0")
        # Only the signal's description: nothing for SIGPIPE or an exit.
        for sig, report, status in [("SEGV", "Segmentation fault\r\n", 139), ("PIPE", "", 141),
                                    ("KILL", "Killed\r\n", 137)]:
            line = f"sh -c 'kill -{sig} $$'; echo st=$?"
            t.send(line + ENTER)
            t.expect(re.escape(line + "\r\n" + report + f"st={status}\r\nP> "))

        # wait under job control, interrupted by a trapped signal: 128 + the signal,
        # then the trap; the job goes on running.
        t.send("trap 'echo got USR1' USR1; sleep 34 & wait; echo st=$?" + ENTER)
        until(lambda: open(f"/proc/{t.pid}/wchan").read() == "do_wait", "the shell in wait")
        os.kill(t.pid, signal.SIGUSR1)
        t.expect(r"got USR1\r\nst=138\r\nP> ")
        t.send("jobs" + ENTER)
        prompt_after(t, "[1] + Running                    sleep 34")
        t.send("kill %1; wait; trap - USR1" + ENTER)
        t.expect("P> ", text=True)
        # ^C during wait: without a trap the command line is abandoned; with one, wait
        # returns 130 and the trap runs. The background job runs on either way.
        for setup, after in [("trap - INT", r"\^C\r\nP> "),
                             ("trap 'echo got INT' INT", r"\^C?got INT\r\nst=130\r\nP> ")]:
            t.send(f"{setup}; sleep 36 & wait; echo st=$?" + ENTER)
            until(lambda: open(f"/proc/{t.pid}/wchan").read() == "do_wait", "the shell in wait")
            t.send(CTRL_C)
            t.expect(after)
            t.send("jobs; kill %1; wait" + ENTER)
            t.expect(r"\[1\] \+ Running +sleep 36\r\n\[1\] \+ Terminated +sleep 36\r\nP> ")
        t.send("trap - INT" + ENTER)
        t.expect("P> ", text=True)

        # A job killed right after it starts dies: the signal is not lost in the
        # moment before the job has left the shell's ignoring of SIGTERM.
        for _ in range(3):
            t.send("sleep 35 & kill %1; wait" + ENTER)
            t.expect(r"\[1\] \+ Terminated +sleep 35\r\nP> ")

        # Job specs by text: a prefix or "?" and a part of the command, ambiguous when
        # two jobs match; %- the previous job; numbers past the table name none.
        t.send("sleep 41 & sleep 42 &" + ENTER)
        prompt_after(t, "sleep 41 & sleep 42 &")
        for spec, shown in [("%sl", "sh: jobs: %sl: ambiguous"),
                            ("%?42", "[2] + Running                    sleep 42"),
                            ("%-", "[1] - Running                    sleep 41"),
                            ("%sleep 41", "[1] - Running                    sleep 41"),
                            ("%3", "No such job: %3"), ("%x", "No such job: %x")]:
            t.send(f"jobs '{spec}'" + ENTER)
            t.expect(re.escape(f"jobs '{spec}'\r\n") + r"(\S*: \d+: )?" +
                     re.escape(shown.replace("sh: jobs: ", "")) + r"\r\nP> ")
        t.send("kill %1 %2; wait" + ENTER)
        t.expect(r"wait\r\n\[2\] \+ Terminated +sleep 42\r\n\[1\] \+ Terminated +sleep 41\r\nP> ")

        # The interactive shell ignores SIGTERM, SIGQUIT and (with job control) SIGTSTP
        # and SIGTTOU, and survives a trap naming a signal it does not know.
        t.send("kill -TSTP $$; kill -TTOU $$; echo alive" + ENTER)
        prompt_after(t, "alive")
        t.send("kill -TERM $$; kill -QUIT $$; echo alive" + ENTER)
        prompt_after(t, "alive")
        t.send("trap 'echo x' NOSUCH; echo not reached" + ENTER)
        t.expect(r"\r\n\S*trap: \d+: NOSUCH: bad trap\r\nP> ")
        t.send("echo st=$?" + ENTER)
        prompt_after(t, "st=2")
        t.send("exit" + ENTER)
        check("status after the signal section", t.status(), ("exit", 0))


def background_shell_with_ttin_ignored():
    """A shell started in the background with SIGTTIN ignored still stops (instead of
    spinning on the CPU) until it is brought to the foreground."""
    env = dict(ENV, PS1="P> ")
    with Pty([SH], env=env, rows=24, cols=80, timeout=15) as t:
        t.expect("P> ", text=True)
        t.send("trap '' TTIN; PS1='\\x49> ' sh -i &" + ENTER)
        inner = child_of(t.pid, "sh")
        if inner:
            def state():
                with open(f"/proc/{inner}/stat") as f:
                    text = f.read()
                return text[text.rfind(")") + 2:].split()[0] == "T"
            until(state, "the background shell stopped")
        t.send("jobs" + ENTER)
        t.expect(r"\[1\] \+ Stopped \(tty input\) +sh -i\r\nP> ")
        t.send("fg" + ENTER)
        t.expect("I> ", text=True)
        t.send("echo inner" + ENTER)
        t.expect("inner\r\nI> ", text=True)
        t.send("exit 7" + ENTER)
        t.expect("P> ", text=True)
        t.send("echo outer $?" + ENTER)
        prompt_after(t, "outer 7")


def huge_history_and_long_line(tmp):
    # A history file of many lines, the first longer than any line the editor takes:
    # the shell starts at once with the first 15 (the long one cut), and saves 15.
    hist = os.path.join(tmp, "history")
    with open(hist, "w") as f:
        f.write("x" * 100000 + "\n")
        for i in range(1, 200001):
            f.write(f"echo h{i}\n")
    os.chmod(hist, 0o640)
    env = dict(ENV, PS1="P> ", HISTFILE=hist)
    with Pty([SH], env=env, cwd=tmp, rows=24, cols=80, timeout=15) as t:
        t.expect("P> ", text=True)
        t.send(UP + ENTER)
        t.expect("h14\r\nP> ", text=True)
        # A pasted line longer than the editor takes is cut at 4094 characters (with
        # one bell), and the shell runs what it kept.
        t.send("echo " + "y" * 5000 + ENTER)
        m = t.expect(r"\r\n(y+)\r\nP> ", timeout=20)
        check("a line past the limit: what runs", len(m.group(1)), 4094 - len("echo "))
        t.send("echo alive" + ENTER)
        prompt_after(t, "alive")
        t.send("exit" + ENTER)
        check("status after the long line", t.status(), ("exit", 0))
    with open(hist) as f:
        lines = f.read().split("\n")
    check("saved history: 15 lines", len(lines) - 1, 15)
    check("saved history: the oldest kept", lines[0], "echo h4")
    check("saved history: the newest lines", lines[-5:-1],
          ["echo h14", "echo " + "y" * 4089, "echo alive", "exit"])
    check("saved history keeps the file's mode", os.stat(hist).st_mode & 0o777, 0o640)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for part in (groups_follow_the_monitor_option, lambda: idle_exit_gives_the_terminal_back(tmp),
                     background_shell_with_ttin_ignored,
                     lambda: signal_reports_and_traps(tmp), lambda: huge_history_and_long_line(tmp)):
            try:
                part()
            except (ExpectTimeout, ExpectEOF) as e:
                failures.append(str(e))
    if failures:
        print("FAIL:\n  " + "\n  ".join(failures))
        sys.exit(1)
    print("ok")


main()

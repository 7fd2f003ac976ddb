#!/usr/bin/env python3
# label: namespace
"""What init does with a table that is missing, unreadable or names what cannot run:
the built-in table, terminals that cannot be opened (tried again once a second), a
program that does not exist, many children writing to the console at once (no line
lost), single-user mode, CONSOLE naming /dev/null or a missing
device; SIGHUP before the main loop (a restart into the restart entry's command, a failed
restart that halts, nothing without a restart entry); SIGTSTP holding init until
SIGCONT. Each case is its own box; they run side by side."""

import os
import re
import signal
import time

import _initbox as ib

ib.require()
t = ib.Failures()
RCS = {"init.d/rcS": ("#!/bin/sh\necho rcS-ran\n", 0o755)}
PROMPT = "\nPlease press Enter to activate this console. ".replace("\n", "\r\n")


def builtin_table(inittab_files, what, message):
    # Only the boot is looked at: the built-in shutdown entries are never reached here.
    files = dict(RCS)
    files.update(inittab_files)
    with ib.InitBox(None, files=files) as b:
        if message:
            b.expect(message)
        b.expect("rcS-ran\r\n")
        b.expect(PROMPT)
        time.sleep(1.2)
        b.console.drain()
        tail = b.console.transcript[b.console.transcript.index("rcS-ran"):]
        t.check(f"{what}: rcS first, then one console prompt (tty2-4 are missing)",
                tail.count("Please press Enter") == 1, b.console.transcript)
        t.check(f"{what}: no message about the table" if not message else f"{what}: message",
                bool(message) == ("Can't read" in b.console.transcript), b.console.transcript)


def terminals_and_programs():
    table = ("::sysinit:/bin/rm /dev/zigone\n"
             "zigone::respawn:/bin/echo never-gone\n"
             "shm::respawn:/bin/echo never-shm\n"
             "::once:/bin/zi-missing\n"
             "::respawn:/bin/sleep 1000\n")
    with ib.InitBox(table, dev_nodes=[("zigone", "c", 1, 3)]) as b:
        b.expect("\rBummer, could not run '/bin/zi-missing': No such file or directory\r\n")
        start = time.monotonic()
        time.sleep(3.3)
        b.console.drain()
        took = time.monotonic() - start
        text = b.console.transcript
        gone = text.count("\rdevice '/dev/zigone' does not exist.\r\n")
        shm = text.count("\rBummer, can't open /dev/shm\r\n")
        # each failing respawn entry is tried once per turn of the main loop, about 1 s
        for name, n in (("missing terminal", gone), ("terminal that is a directory", shm)):
            t.check(f"{name}: tried again about once a second", 2 <= n <= took + 2, (n, text))
        t.check("nothing ran on them", "never-" not in text, text)
        sleepers = [p for p in b.processes() if p[3] == "sleep"]
        t.check("the good respawn entry runs once", len(sleepers) == 1, b.processes())


def many_writers_at_once():
    # Twelve entries on missing terminals: each turn twelve children report at the same
    # moment. A non-blocking write fails while another process is inside its own write to
    # the terminal; every line logged must still reach the console. SIGTSTP holds init
    # after a few turns, so that the count stands still.
    n = 12
    table = ("::sysinit:/bin/rm " + " ".join(f"/dev/zimany{i}" for i in range(n)) + "\n" +
             "".join(f"zimany{i}::respawn:/bin/echo never\n" for i in range(n)))
    with ib.InitBox(table, dev_nodes=[(f"zimany{i}", "c", 1, 3) for i in range(n)]) as b:
        time.sleep(2.5)
        b.signal(signal.SIGTSTP)

        def logged():
            return sum("does not exist" in m for m in b.log_lines())
        # The last turn's children finish and the log reader catches up: the count of
        # logged lines stands still for half a second.
        last, still, end = -1, 0, time.monotonic() + 8
        while still < 3 and time.monotonic() < end:
            time.sleep(0.2)
            now = logged()
            still, last = (still + 1, now) if now == last else (0, now)
        end = time.monotonic() + 5
        while b.console.transcript.count("does not exist.\r\n") < last and time.monotonic() < end:
            b.console.read_some(0.2)
        shown = b.console.transcript.count("does not exist.\r\n")
        # (a log message may be dropped when the reader lags: then the console shows more)
        t.check("many writers at once: every logged line is on the console",
                last >= 2 * n and shown >= last, (last, shown))
        b.signal(signal.SIGCONT)


def single_user():
    table = "::sysinit:/bin/echo not-in-single-user\n"
    with ib.InitBox(table, args=["single"]) as b:
        b.wait_log(r"Starting pid \d+, console /dev/console: '/bin/sh'")
        b.expect_re(r"[#$] ")
        b.console.send("echo single-$((2*3))\r")
        b.expect("single-6\r\n")
        t.check("single user: the table is not read",
                "not-in-single-user" not in b.console.transcript.replace("echo", ""),
                b.console.transcript)


def restart(target, files, expect_after, want_rc):
    table = ("::sysinit:/bin/sleep 2\n::wait:/bin/echo booted\n"
             f"::restart:{target}\n::shutdown:/bin/echo shutdown-ran\n")
    with ib.InitBox(table, files=files) as b:
        b.wait_log(r"Starting pid \d+, console /dev/console: '/bin/sleep'")
        b.signal(signal.SIGHUP)
        for msg in ["shutdown-ran\r\n", "\rThe system is going down NOW !!\r\n",
                    "\rSending SIGKILL to all processes.\r\n"] + expect_after:
            b.expect(msg, timeout=15)
        if want_rc is not None:
            rc = b.wait_exit()
            t.check(f"restart {target}: the box ends", rc == want_rc, rc)
        t.check(f"restart {target}: the boot did not go on",
                "booted" not in b.console.transcript, b.console.transcript)


def early_sighup_without_restart():
    table = "::sysinit:/bin/sleep 2\n::wait:/bin/echo booted\n::shutdown:/bin/echo shutdown-ran\n"
    with ib.InitBox(table) as b:
        b.wait_log(r"Starting pid \d+, console /dev/console: '/bin/sleep'")
        b.signal(signal.SIGHUP)
        b.expect("booted\r\n")
        t.check("no restart entry: SIGHUP does nothing",
                "going down" not in b.console.transcript, b.console.transcript)


def console_variable(value, on_pty):
    table = "::sysinit:/bin/echo sysinit-ran\n::respawn:/bin/sleep 1000\n::askfirst:/bin/sh\n"
    with ib.InitBox(table, env={"CONSOLE": value}) as b:
        b.expect("\rinit started:  ")
        console = "/dev/console" if on_pty else value
        b.wait_log(r"Starting pid \d+, console " + re.escape(console) + ": '/bin/sleep'")
        time.sleep(0.5)
        b.console.drain()
        text = b.console.transcript
        t.check(f"CONSOLE={value}: children's output {'on' if on_pty else 'off'} the pty",
                ("sysinit-ran" in text) == on_pty, text)
        t.check(f"CONSOLE={value}: askfirst {'kept' if on_pty else 'dropped on /dev/null'}",
                ("Please press Enter" in text) == on_pty, text)



def stop_and_continue():
    # SIGTSTP holds init until SIGCONT; what came meanwhile happens after it
    table = "::respawn:/bin/sleep 1000\n"
    with ib.InitBox(table) as b:
        b.wait_log(r"Starting pid \d+, console /dev/console: '/bin/sleep'")
        time.sleep(0.3)
        b.signal(signal.SIGTSTP)
        time.sleep(0.3)
        mark = len(b.log_lines())
        b.signal(signal.SIGHUP)
        time.sleep(1.5)
        held = [m for m in b.log_lines()[mark:] if "Reloading" in m]
        t.check("stopped: no reload before SIGCONT", not held, held)
        b.signal(signal.SIGCONT)
        b.wait_log(r"Reloading /etc/inittab", start=mark)


RESTART_SCRIPT = {"zi-restart": ("#!/bin/sh\necho restarted-as-$$\nexec sleep 1000\n", 0o755)}
jobs = [
    ("missing table", builtin_table, {}, "missing table", None),
    ("table is a directory", builtin_table, {"inittab": None}, "directory",
     "\rCan't read /etc/inittab: Is a directory\r\n"),
    ("terminals and programs", terminals_and_programs),
    ("many writers at once", many_writers_at_once),
    ("single user", single_user),
    ("restart", restart, "/etc/zi-restart", RESTART_SCRIPT, ["restarted-as-1\r\n"], None),
    ("failed restart", restart, "/etc/zi-nothing", {},
     ["\rexec of '/etc/zi-nothing' failed: No such file or directory\r\n"], -signal.SIGINT),
    ("early SIGHUP", early_sighup_without_restart),
    ("stop and continue", stop_and_continue),
    ("CONSOLE=/dev/null", console_variable, "/dev/null", False),
    ("CONSOLE missing", console_variable, "/dev/zi-missing", True),
]
ib.run_side_by_side(t, jobs)
t.finish()

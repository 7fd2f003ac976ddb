#!/usr/bin/env python3
# label: namespace
"""init as process 1 of a box, its console a pty: the boot entries in the order of their
groups, every rejected line with its message, askfirst waiting for Enter, the Ctrl-Alt-Del
group (once, until the table is read again), a SIGHUP reload adding and removing entries,
and a power-off that ends the namespace as the kernel's power-off does."""

import os
import re
import signal
import time

import _initbox as ib

ib.require()
t = ib.Failures()
SH = ib.link("sh")
LONG = "::once:/bin/echo " + "x" * 290           # refused whole, never run in pieces
LONG_COMMENT = "#" + "c" * 300 + "::once:/bin/echo from-a-comment"

TABLE = f"""# the boot table of the test
  # an indented comment

::sysinit:/bin/echo sysinit-1
::sysinit:/bin/sh -c 'echo "env:$HOME:$PATH:$SHELL:$USER:$TERM"'
::sysinit:/bin/stty -a
::wait:/bin/echo wait-1
::once:/bin/echo once-1
console::sysinit:echo sysinit-2 $((1+1))
::bogus:/bin/echo bogus
tty1:respawn
tty1::respawn:
tty1::respawn:   \t
{LONG}
{LONG_COMMENT}
zinone::respawn:/bin/echo no-such-terminal
/dev/console::wait:/bin/echo dup
::sysinit:/bin/echo dup
::ctrlaltdel:/bin/echo cad-ran
::respawn:/bin/sleep 1001
::askfirst:-{SH}
::shutdown:/bin/echo shutdown-ran
"""
BAD = ["::bogus:/bin/echo bogus", "tty1:respawn", "tty1::respawn:", "tty1::respawn:   \t",
       LONG[:255]]

with ib.InitBox(TABLE) as b:
    try:
        b.expect("\rinit started:  Zentrix v1.00 (2014.09.24-02:53+0000) multi-call binary\r\n")
        for line in BAD:
            b.expect(f"\rBad inittab entry: {line}\r\n")
        # sysinit in table order (the duplicate took the action of its later line), then wait
        b.expect("sysinit-1\r\n")
        # the fixed environment overrides what init was given (PATH), TERM for a console
        # that is no serial line
        b.expect("env:/:/usr/bin:/bin:/usr/sbin:/sbin:/bin/sh:root:linux\r\n")
        # the terminal modes every child gets
        stty = b.expect_re(r"speed [^\n]*\n(?:[^\n]*\n)*?[^\n]*echoke[^\n]*\n").group(0)
        for rx in (r"intr = \^C;", r"quit = \^\\;", r"erase = \^\?;", r"kill = \^U;",
                   r"eof = \^D;", r"start = \^Q;", r"stop = \^S;", r"susp = \^Z;",
                   r"(?<![-\w])cread\b", r"(?<![-\w])hupcl\b", r"(?<![-\w])clocal\b", r"(?<![-\w])icrnl\b",
                   r"(?<![-\w])ixon\b", r"(?<![-\w])ixoff\b", r"(?<!\w)-ignbrk\b", r"(?<!\w)-inlcr\b", r"(?<![-\w])opost\b",
                   r"(?<![-\w])onlcr\b", r"(?<![-\w])isig\b", r"(?<![-\w])icanon\b", r"(?<![-\w])iexten\b",
                   r"(?<![-\w])echo\b", r"(?<![-\w])echoe\b", r"(?<![-\w])echok\b", r"(?<!\w)-echonl\b", r"(?<!\w)-tostop\b",
                   r"(?<![-\w])echoctl\b", r"(?<![-\w])echoke\b"):
            t.check(f"terminal mode {rx}", re.search(rx, stty), stty)
        for out in ("sysinit-2 2", "dup", "wait-1"):
            b.expect(out + "\r\n")
        b.expect("Please press Enter to activate this console. ")
        boot = b.console.transcript
        # once runs after wait, not waited for: before or after the askfirst prompt
        if "once-1\r\n" not in b.console.transcript:
            b.expect("once-1\r\n")
        boot = b.console.transcript
        t.check("once after wait", boot.index("once-1") > boot.index("wait-1"), boot)
        t.check("the duplicate ran once", boot.count("dup\r\n") == 1, boot)
        ran = [l for l in boot.split("\n") if not l.startswith("\rBad inittab entry: ")]
        for never in ("no-such-terminal", "from-a-comment", "bogus", "xxxx"):
            t.check(f"not run: {never}", not any(never in l for l in ran), boot)

        # init's own descriptors 0, 1 and 2 are /dev/null once the console is set up
        fds = [os.readlink(f"/proc/{b.pid1()}/fd/{n}") for n in range(3)]
        t.check("descriptors 0-2 on /dev/null", fds == ["/dev/null"] * 3, fds)

        # askfirst: nothing starts before Enter
        time.sleep(1.2)
        started = [m for m in b.log_lines() if f": '{SH}'" in m]
        t.check("askfirst waits for Enter", not started, started)
        b.console.send("\r")
        hit = b.wait_log(r"Starting pid (\d+), console /dev/console: '" + re.escape(SH) + "'")
        b.console.send("echo sh-$((6*7))\r")
        b.expect("sh-42\r\n")

        # the log: every start, with its pid and terminal
        logs = b.log_lines()
        starts = [m for m in logs if "Starting pid" in m]
        t.check("starts logged", len(starts) >= 6, logs)
        t.check("log lines carry the applet name and a carriage return",
                all(m.startswith("init: \r") for m in logs), logs)

        # Ctrl-Alt-Del: the group runs once; its entries are gone until the next reload
        b.signal(signal.SIGINT)
        b.expect("cad-ran\r\n")
        b.signal(signal.SIGINT)
        time.sleep(1.5)
        b.console.drain()
        t.check("a second SIGINT runs nothing", b.console.transcript.count("cad-ran") == 1,
                b.console.transcript)

        # reload: the sleep 1001 line goes, a new respawn line comes
        sleepers = [p for p in b.processes() if p[3] == "sleep"]
        t.check("one respawn sleep", len(sleepers) == 1, b.processes())
        with open(os.path.join(b.etc, "inittab"), "w") as f:
            f.write(TABLE.replace("::respawn:/bin/sleep 1001\n",
                                  "::respawn:/bin/sh -c 'echo new-entry; exec sleep 1002'\n"))
        mark = len(b.log_lines())
        b.signal(signal.SIGHUP)
        b.wait_log(r"^init: \rReloading /etc/inittab$", start=mark)
        b.expect("new-entry\r\n")
        t.check("a reload reads the table again, messages and all",
                b.console.transcript.count("Bad inittab entry: ::bogus") == 2,
                b.console.transcript)
        # the removed entry keeps its process; once that ends, it is not started again
        old = sleepers[0][0] if sleepers else None
        t.check("removed entry's process still runs", old and os.path.exists(f"/proc/{old}"))
        if old:
            os.kill(old, signal.SIGKILL)
            b.wait_log(r"Process '/bin/sleep 1001' \(pid \d+\) exited\.  Scheduling it for restart\.",
                       start=mark)
            time.sleep(2.2)
            again = [m for m in b.log_lines()[mark:] if "'/bin/sleep'" in m and "1001" in m]
            names = [p for p in b.processes() if p[3] == "sleep"]
            t.check("the removed entry is not started again",
                    len(names) == 1 and not again, (names, again))
        # the table was read again: Ctrl-Alt-Del runs once more
        b.signal(signal.SIGINT)
        b.expect("cad-ran\r\n")

        # power-off: shutdown entries, the messages in order, the namespace ends as the
        # kernel's power-off ends it (SIGINT as its parent sees it)
        b.signal(signal.SIGUSR2)
        for msg in ("shutdown-ran\r\n", "\rThe system is going down NOW !!\r\n",
                    "\rSending SIGTERM to all processes.\r\n",
                    "\rSending SIGKILL to all processes.\r\n",
                    "\rThe system is halted. Press Reset or turn off power\r\n"):
            b.expect(msg)
        rc = b.wait_exit(timeout=15)
        t.check("power-off ends the namespace with SIGINT", rc == -signal.SIGINT, rc)
    except AssertionError as e:
        t.check("console dialogue", False, f"{e}\n{b.stderr()}\n{b.log_lines()}\n{b.processes()}")

t.finish()

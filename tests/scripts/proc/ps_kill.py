#!/usr/bin/env python3
# label: namespace
"""ps, kill and killall inside a PID namespace whose every process the test started.

ps: the exact line of each process (owner by name, by number when it has none, the size,
the state letters for nice and for a zombie), the daemons whose command line is hidden, the
pppd password and URL passwords masked, a name holding ") " and a zombie in brackets, the
cut to the width of a pipe (80) and of a terminal. kill: every signal form of the table
(number, name, SIG prefix, any case, 0), hexadecimal and octal ids, several ids at once.
killall: all processes of a name and no other, a name longer than the kernel keeps, a name
that matches nothing next to one that matches, and never its own process; a status that
counts 256 errors stays an error. Then processes that come and go by the hundred while ps,
killall and top read /proc; top with a negative interval, with the interrupt ignored, and
with more processes than its screen holds.

The script runs itself again as PID 1 of a fresh namespace (nsbox.Box)."""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from _proc_common import BIN, EMULATED, check, failures, report

SKIP = 77
PASSWD = "root:x:0:0:root:/:/bin/sh\nzpuser:x:1234:1234::/:/bin/sh\n"
GROUP = "root:x:0:\nzpuser:x:1234:\n"


def outside():
    import nsbox
    why = nsbox.usable()
    if why:
        print(f"SKIP: {why}")
        return SKIP
    with nsbox.Box(etc={"passwd": PASSWD, "group": GROUP}, tmpfs=["/var"]) as box:
        env = dict(os.environ, ZP_INSIDE="1")
        r = box.run([sys.executable, "-S", os.path.abspath(__file__)], env=env, timeout=240,
                    capture_output=True)
        sys.stdout.write(r.stdout)
        sys.stdout.write(r.stderr)
        return r.returncode


# --- inside the namespace ----------------------------------------------------------------
libc = ctypes.CDLL(None, use_errno=True)


def applet(name, *args, **kw):
    return subprocess.run([os.path.join(BIN, name), *args], capture_output=True, text=True,
                          timeout=60 if EMULATED else 20, **kw)


class Fixtures:
    """Processes with chosen names and command lines: a shell script of that name blocked
    in a read (the kernel names a script's process after the script)."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zp", dir="/var")
        os.chmod(self.dir, 0o755)
        self.procs = []

    def start(self, name, *args, uid=None, nice=None):
        path = os.path.join(self.dir, name)
        if not os.path.exists(path):
            with open(path, "w") as f:
                f.write("#!/bin/sh\nread x\n")
            os.chmod(path, 0o755)

        def pre():
            if nice is not None:
                os.nice(nice)
            if uid is not None:
                os.setgid(uid)
                os.setuid(uid)
        p = subprocess.Popen([path, *args], stdin=subprocess.PIPE, preexec_fn=pre)
        self.procs.append(p)
        wait_for(lambda: comm(p.pid) == name[:15] and state(p.pid) == "S", f"{name} to start")
        return p

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def stat_fields(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    return text[text.index("(") + 1:text.rfind(")")], text[text.rfind(")") + 2:].split()


def comm(pid):
    s = stat_fields(pid)
    return s and s[0]


def state(pid):
    s = stat_fields(pid)
    return s and s[1][0]


def wait_for(cond, what, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.01)
    failures.append(f"time-out waiting for {what}")
    return False


def died_of(p, sig, what):
    try:
        rc = p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        failures.append(f"{what}: still running")
        return
    check(what, rc, -sig)


def ps_lines():
    r = applet("ps")
    check("ps status", r.returncode, 0)
    check("ps stderr", r.stderr, "")
    lines = r.stdout.split("\n")
    check("ps header", lines[0], "  PID  Uid     VmSize Stat Command")
    return {int(line[:5]): line for line in lines[1:] if line}


def ps_checks(fx):
    d = fx.dir
    plain = fx.start("zp-plain", "one", "two")
    other = fx.start("zp-other", uid=1234)
    unnamed = fx.start("zp-unnamed", uid=4321)
    niced = fx.start("zp-niced", nice=5)
    pppd = fx.start("pppd", "-u", "me", "-p", "secret", "call")
    httpd = fx.start("httpd", "-p", "80", "-c", "/etc/httpd.conf")
    telnetd = fx.start("telnetd-x", "-l", "/bin/login")
    wget = fx.start("zp-fetch", "ftp://a:pw@h/f", "-q")
    # a password that the cut to the width falls into: what is shown of it is masked
    cut = fx.start("zp-cut", "http://" + "u" * 10 + ":hunter2@h/")
    paren = fx.start("zp) a (b", "arg")
    long = fx.start("zp-long", "x" * 120)
    zombie = os.fork()
    if zombie == 0:
        libc.prctl(15, b"zp-zombie", 0, 0, 0)  # PR_SET_NAME
        os._exit(0)
    wait_for(lambda: state(zombie) == "Z", "the zombie")

    shown = ps_lines()
    size = r"[ \d]{6}"
    want = {
        plain.pid: rf"root     {size} S   /bin/sh {d}/zp-plain one two ",
        other.pid: rf"zpuser   {size} S   /bin/sh {d}/zp-other ",
        unnamed.pid: rf"4321     {size} S   /bin/sh {d}/zp-unnamed ",
        niced.pid: rf"root     {size} S N /bin/sh {d}/zp-niced ",
        pppd.pid: rf"root     {size} S   /bin/sh {d}/pppd -u me -p \*\*\*\*\*\* call ",
        httpd.pid: rf"root     {size} S   httpd",
        telnetd.pid: rf"root     {size} S   telnetd-x",
        wget.pid: rf"root     {size} S   /bin/sh {d}/zp-fetch ftp://a:\*\*@h/f -q ",
        cut.pid: rf"root     {size} S   /bin/sh {d}/zp-cut http://u+:\*+",
        paren.pid: rf"root     {size} S   /bin/sh {re.escape(d)}/zp\) a \(b arg ",
        zombie: r"root            Z   \[zp-zombie\]",
    }
    for pid, rx in want.items():
        line = shown.get(pid)
        if line is None:
            failures.append(f"ps: no line for process {pid} ({rx})")
        elif not re.fullmatch(rf"{pid:5d} {rx}", line):
            failures.append(f"ps line of {pid}:\n  got    {line!r}\n  wanted {rx!r}")
    # arguments are ignored
    r = applet("ps", "-ef", "--no-such")
    check("ps with arguments", (r.returncode, r.stderr, r.stdout.split("\n")[0]),
          (0, "", "  PID  Uid     VmSize Stat Command"))
    # the whole line is cut to 79 characters when the output is no terminal
    check("ps cut to a pipe's width", len(shown.get(long.pid, "")), 79)
    check("ps cut inside a password", len(shown.get(cut.pid, "")), 79)
    check("ps shows this process", 1 in shown, True)

    if not EMULATED:
        import ptydrive
        r = ptydrive.run([os.path.join(BIN, "ps")], rows=24, cols=120, on_pty="1")
        lines = {int(line[:5]): line for line in r.pty.split("\n")[1:] if line[:5].strip().isdigit()}
        check("ps cut to the terminal's width - 1", len(lines.get(long.pid, "")), 119)
        check("ps on a terminal, its status", r.status, ("exit", 0))
    os.waitpid(zombie, 0)


def kill_checks(fx):
    forms = [("-9", 9), ("-KILL", 9), ("-SIGKILL", 9), ("-kill", 9), ("-SiGkIlL", 9),
             ("-USR1", 10), ("-sigusr2", 12), ("-1", 1), ("-HUP", 1), ("-INT", 2),
             ("-QUIT", 3), ("-15", 15), (None, 15), ("-ALRM", 14)]
    for form, sig in forms:
        p = fx.start("zp-target")
        args = [form, str(p.pid)] if form else [str(p.pid)]
        r = applet("kill", *args)
        check(f"kill {' '.join(args)}: status and messages", (r.returncode, r.stdout, r.stderr), (0, "", ""))
        died_of(p, sig, f"kill {form or '(no signal)'}")

    p = fx.start("zp-target")
    r = applet("kill", "-0", str(p.pid))
    check("kill -0 of a live process", (r.returncode, r.stderr), (0, ""))
    check("kill -0 leaves it running", p.poll(), None)
    p.kill()
    p.wait()

    # hexadecimal and octal ids: the next process is made to get id 16, then id 15
    for text, pid in (("0x10", 16), ("017", 15)):
        with open("/proc/sys/kernel/ns_last_pid", "w") as f:
            f.write(str(pid - 1))
        t = subprocess.Popen(["sleep", "100"])
        if t.pid != pid:
            failures.append(f"could not place a process at id {pid} (got {t.pid})")
            t.kill()
            t.wait()
            continue
        r = applet("kill", text)
        check(f"kill {text}", (r.returncode, r.stderr), (0, ""))
        died_of(t, signal.SIGTERM, f"kill {text} reaches process {pid}")

    a, b = fx.start("zp-target"), fx.start("zp-target")
    r = applet("kill", "-USR1", str(a.pid), "2147483647", str(b.pid))
    check("kill of three ids, one missing: status", r.returncode, 1)
    check("kill of three ids, one missing: message", r.stderr,
          "kill: Could not kill pid '2147483647': No such process\n")
    died_of(a, signal.SIGUSR1, "first of three ids")
    died_of(b, signal.SIGUSR1, "last of three ids")


def killall_checks(fx):
    many = [fx.start("zp-many") for _ in range(5)]
    bystander = fx.start("zp-manyx")
    r = applet("killall", "zp-many")
    check("killall: status and messages", (r.returncode, r.stdout, r.stderr), (0, "", ""))
    for p in many:
        died_of(p, signal.SIGTERM, "killall of five processes")
    check("killall leaves a longer name alone", bystander.poll(), None)

    # The kernel keeps 15 characters of a name: the first 15 of the argument decide.
    longname = fx.start("zp-long-name-abcdefgh")
    r = applet("killall", "-KILL", "zp-long-name-abcdefgh")
    check("killall of a long name", (r.returncode, r.stderr), (0, ""))
    died_of(longname, signal.SIGKILL, "killall of a long name")

    p = fx.start("zp-one")
    r = applet("killall", "-SIGUSR2", "zp-none", "zp-one")
    check("killall with one name unmatched: status", r.returncode, 1)
    check("killall with one name unmatched: message", r.stderr, "killall: zp-none: no process killed\n")
    died_of(p, signal.SIGUSR2, "killall's matched name")

    p = fx.start("zp-quiet")
    r = applet("killall", "-q", "-9", "zp-quiet", "zp-none")
    check("killall -q: status and no message", (r.returncode, r.stderr), (1, ""))
    died_of(p, signal.SIGKILL, "killall -q")

    # The status counts the errors, but never wraps to the 0 of success.
    r = applet("killall", "-q", *[f"zp-none{i}" for i in range(256)])
    check("killall of 256 names that match nothing", (r.returncode, r.stderr), (255, ""))
    r = applet("kill", "-0", *["2147483647"] * 256)
    check("kill of 256 ids that do not exist", r.returncode, 255)

    if not EMULATED:  # under the emulator the process is named after the emulator
        r = applet("killall", "killall")
        check("killall never signals itself", (r.returncode, r.stderr), (0, ""))
    check("the bystander is still there", bystander.poll(), None)


def churn_checks():
    """Hundreds of short processes while ps, killall and top read /proc."""
    loops = [subprocess.Popen(["sh", "-c", "while :; do /bin/true; /bin/true & done"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
             for _ in range(4)]
    try:
        time.sleep(0.2)
        for i in range(25 if not EMULATED else 8):
            r = applet("ps")
            if r.returncode != 0 or r.stderr or not r.stdout.startswith("  PID  Uid"):
                failures.append(f"ps while processes come and go: {r.returncode} {r.stderr!r}")
                break
            r = applet("killall", "-0", "zp-none")
            if (r.returncode, r.stderr) != (1, "killall: zp-none: no process killed\n"):
                failures.append(f"killall while processes come and go: {r.returncode} {r.stderr!r}")
                break
        top = subprocess.Popen([os.path.join(BIN, "top"), "-d", "0"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(3 if not EMULATED else 6)
        top.send_signal(signal.SIGTERM)
        out, err = top.communicate(timeout=20)
        check("top while processes come and go: its errors", err, b"")
        check("top while processes come and go: its end", top.returncode, -signal.SIGTERM)
        if out.count(b"Load average:") < 2:
            failures.append(f"top showed {out.count(b'Load average:')} screens in 3 s with -d 0")
        # A negative interval is no wait at all, never a wait for ever.
        top = subprocess.Popen([os.path.join(BIN, "top"), "-d", "-3"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(3 if not EMULATED else 6)
        top.send_signal(signal.SIGTERM)
        out, err = top.communicate(timeout=20)
        if out.count(b"Load average:") < 2:
            failures.append(f"top -d -3 showed {out.count(b'Load average:')} screens in 3 s")
    finally:
        for p in loops:
            p.kill()
            p.wait()


def top_pipe_checks():
    """With more than 20 processes a screen holds 20 of them; and a top started with the
    interrupt ignored (as a script's background job) keeps it so."""
    sleepers = [subprocess.Popen(["sleep", "100"]) for _ in range(25)]
    try:
        top = subprocess.Popen([os.path.join(BIN, "top"), "-d", "1"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        time.sleep(0.5 * (4 if EMULATED else 1))
        top.send_signal(signal.SIGINT)
        time.sleep(2 * (4 if EMULATED else 1))
        check("top with the interrupt ignored, after one", top.poll(), None)
        top.send_signal(signal.SIGTERM)
        out, err = top.communicate(timeout=20)
        check("top with the interrupt ignored, ended by SIGTERM", (top.returncode, err),
              (-signal.SIGTERM, b""))
        screen = out.split(b"\x1b[H\x1b[J")[1] if b"\x1b[H\x1b[J" in out else b""
        lines = screen.split(b"COMMAND\x1b[0m\n")[-1].splitlines()
        check("top's lines with more than 20 processes", len(lines), 20)
    finally:
        for p in sleepers:
            p.kill()
            p.wait()


def inside():
    # As PID 1, adopted orphans must be reaped; the fixtures are reaped by their Popen.
    fx = Fixtures()
    try:
        ps_checks(fx)
        kill_checks(fx)
        killall_checks(fx)
    finally:
        fx.close()
    churn_checks()
    top_pipe_checks()
    return report()


if __name__ == "__main__":
    sys.exit(inside() if os.environ.get("ZP_INSIDE") else outside())

#!/usr/bin/env python3
# label: namespace
"""syslogd for real, in private mount, pid, ipc and network namespaces with /var/log bound
to a temporary folder: datagrams of every shape through the real socket, logger and the C
library's syslog() (a test program) as senders, the log file with its lines and counts,
priorities and labels, the socket path's checks, the MARK line and the exit sequence, a
full disk and a log file that cannot be opened, and remote logging to a UDP listener and to
rsyslogd when it is installed."""

import os
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

import _logbox as lb
from _logbox import check

lb.enter()
HOST = lb.HOST
MSG = "/var/log/messages"


def fresh():
    for p in (MSG, "/var/log/log"):
        try:
            os.unlink(p)
        except FileNotFoundError:
            pass
    lb.clear_console()


# --- the log file: what each datagram gives ------------------------------------------
def file_logging():
    fresh()
    d = lb.Syslogd("-m", "0")
    with d:
        st = os.lstat("/var/log/log")
        check("socket is 0666", stat.S_IMODE(st.st_mode) == 0o666 and stat.S_ISSOCK(st.st_mode),
              oct(st.st_mode))
        got = lb.wait_lines(1)
        check("start line", lb.texts(got)[:1] == [("syslog.emerg",
              "MRV71820  started: Zentrix v1.00 (2014.09.24-02:53+0000)")], got)
        check("log file is 0600", stat.S_IMODE(os.stat(MSG).st_mode) == 0o600)
        cases = [
            # (datagram, [(label, text)...]) in the order they are sent
            (b"<30>Jan  1 00:00:00 init: up", [("daemon.info", "init: up")]),
            (b"no priority at all", [("user.notice", "no priority at all")]),
            (b"<1024>past the mask", [("user.notice", "past the mask")]),
            (b"<99999999999999999999999>huge", [("user.notice", "huge")]),
            (b"<102>unknown facility", [("<102>", "unknown facility")]),
            (b"<abc keeps the label", [("<102>", "abc keeps the label")]),
            (b"<0>explicit zero", [("kern.emerg", "explicit zero")]),
            (b"<11>one\0<12>two\0three", [("user.err", "one"), ("user.warn", "two"),
                                          ("user.notice", "three")]),
            (b"tab\there\nnewline\x01ctl", [("user.notice", "tab^Ihere newline^Actl")]),
            (b"<189>Dec 31 23:59:59 stamped", [("local7.notice", "stamped")]),
            (b"<13>Dec 31 23:59:59", [("user.notice", "Dec 31 23:59:59")]),  # 15 chars: no stamp
        ]
        sent = 1
        want = []
        for datagram, expected in cases:
            lb.send(datagram)
            want += expected
        lb.send(b"")   # an empty datagram: ignored, the daemon goes on
        lb.send(b"<14>after the empty one")
        want.append(("user.info", "after the empty one"))
        full = b"<14>" + b"F" * 1020        # a datagram of the full 1024 bytes
        lb.send(full)
        want.append(("user.info", "F" * 1020))
        got = lb.wait_lines(sent + len(want))
        check("daemon alive after bad datagrams", d.alive())
        check("labels and texts", lb.texts(got)[1:] == want,
              "\n".join(map(repr, zip(lb.texts(got)[1:], want))))
        check("every count is the lengths plus 9", all(lb.count_ok(l) for l in got),
              [l for l in got if not lb.count_ok(l)])
        check("host name cut at the dot", all(lb.parse(l)[1] == HOST for l in got),
              got[:2])
        stamped = [lb.parse(l) for l in got if "init: up" in l]
        check("timestamp taken from the message", stamped and stamped[0][0] == "Jan  1 00:00:00",
              stamped)
        rc = d.stop()
    check("exit status 1", rc == 1, rc)
    check("Exiting Syslogd! on stdout", d.out == "Exiting Syslogd!\n", repr(d.out))
    check("nothing on stderr", d.err == "", repr(d.err))
    last = lb.lines()[-1:]
    check("exit line", lb.texts(last) == [("syslog.emerg", "System log daemon exiting.")], last)
    check("socket removed at exit", not os.path.exists("/var/log/log"))


def senders():
    """logger and the C library's syslog() reach the socket through /dev/log."""
    fresh()
    with lb.Syslogd("-m", "0") as d:
        r = subprocess.run(["logger", "-t", "zgtag", "-p", "local3.err", "a", "b"],
                           capture_output=True, text=True)
        check("logger status", r.returncode == 0 and r.stderr == "", r)
        lb.wait_lines(2)
        subprocess.run(["logger", "-t", "zgnum", "-p", "3.info", "raw facility"], check=True)
        lb.wait_lines(3)
        subprocess.run(["logger", "-t", "zgerr", "-p", "ERR", "level only"], check=True)
        lb.wait_lines(4)
        subprocess.run(["logger", "no", "tag"], check=True)   # the user's name is the tag
        got = lb.wait_lines(5)
        check("logger's tag defaults to the user's name",
              lb.texts(got)[-1:] == [("user.notice", "root: no tag")], got[-1:])
        long_line = "L" * 2500
        r = subprocess.run(["logger", "-t", "zgin", "-s"], input=f"first\n\nsecond\n{long_line}\nlast",
                           capture_output=True, text=True)
        check("logger -s also on stderr", "zgin: first\n" in r.stderr and "zgin: last\n" in r.stderr,
              r.stderr[:200])
        got = lb.wait_lines(11)
        t = lb.texts(got)
        check("logger -p local3.err", ("local3.err", "zgtag: a b") in t, t)
        # 3 masks to facility 0, which the C library replaces with its default, user
        check("logger -p 3.info", ("user.info", "zgnum: raw facility") in t, t)
        check("logger -p ERR", ("user.err", "zgerr: level only") in t, t)
        # a message longer than a line goes on in the next line, with its priority
        pieces = []
        for label, x in t:
            if x.startswith("zgin: "):
                pieces.append(x)
            elif pieces and set(x) == {"L"} and label == "user.notice":
                pieces[-1] += x
        check("stdin lines, a long one in 1023-character pieces",
              pieces == ["zgin: first", "zgin: second", "zgin: " + "L" * 1023,
                         "zgin: " + "L" * 1023, "zgin: " + "L" * 454, "zgin: last"],
              [p[:30] + "..%d" % len(p) for p in pieces])
        prog = lb.program("syslog_call")
        if prog:
            subprocess.run(prog + ["zgprog", str(3 << 3 | 4), "3", "from libc"], check=True)
            got = lb.wait_lines(14)
            t = lb.texts(got)
            check("syslog() from a program",
                  [x for x in t if x[1].startswith("zgprog")] ==
                  [("daemon.warn", f"zgprog: from libc {i}") for i in (1, 2, 3)], t[-4:])
        else:
            check("the syslog_call program is built", False)
        d.stop()


def locking_and_pid_file():
    """Lines are written under a write lock on the file's first byte; the exit removes the
    pid file that the boot script wrote."""
    import fcntl
    fresh()
    with open("/var/run/syslogd.pid", "w") as f:
        f.write("1\n")
    with lb.Syslogd("-m", "0") as d:
        lb.wait_lines(1)
        with open(MSG, "r+") as f:
            fcntl.lockf(f, fcntl.LOCK_EX, 1, 0)
            lb.send(b"<14>waits for the lock")
            time.sleep(0.4 * lb.slow())
            check("no line while another holds the lock", len(lb.lines()) == 1, lb.lines())
            fcntl.lockf(f, fcntl.LOCK_UN, 1, 0)
        check("the line once the lock is free",
              ("user.info", "waits for the lock") in lb.texts(lb.wait_lines(2)))
        d.stop()
    check("pid file removed at exit", not os.path.exists("/var/run/syslogd.pid"))


# --- the socket path -----------------------------------------------------------------
def socket_path():
    fresh()
    with open("/var/log/log", "w") as f:
        f.write("not a socket\n")
    d = lb.Syslogd(wait=False)
    rc = d.stop(sig=0) if False else None
    d.p.wait(timeout=10 * lb.slow())
    out, err = d.p.communicate()
    check("a regular file in its place: refused",
          d.p.returncode == 1 and err == "syslogd: Could not connect to socket /var/log/log\n",
          (d.p.returncode, err))
    check("the file is left alone", open("/var/log/log").read() == "not a socket\n")
    os.unlink("/var/log/log")
    # a symbolic link to a socket left by an earlier run: that socket is replaced
    old = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    old.bind("/var/run/zg-old.sock")
    old.close()
    os.symlink("/var/run/zg-old.sock", "/var/log/log")
    with lb.Syslogd("-m", "0", path="/var/run/zg-old.sock") as d:
        lb.send(b"<14>through the link")
        got = lb.wait_lines(2)
        check("bound at the link's target", ("user.info", "through the link") in lb.texts(got), got)
        d.stop()
    check("the target is removed at exit", not os.path.exists("/var/run/zg-old.sock"))
    os.unlink("/var/log/log")
    # a link to a regular file: refused, the file untouched
    with open("/var/run/zg-target", "w") as f:
        f.write("keep\n")
    os.symlink("/var/run/zg-target", "/var/log/log")
    d = lb.Syslogd(wait=False)
    d.p.wait(timeout=10 * lb.slow())
    _, err = d.p.communicate()
    check("a link to a file: refused", d.p.returncode == 1 and "Could not connect" in err, err)
    check("the link's target kept", open("/var/run/zg-target").read() == "keep\n")
    os.unlink("/var/log/log")


# --- MARK and the exit signals ---------------------------------------------------------
def mark_and_exit():
    for options, marks in ((["-m", "5"], 1), (["-m", "0"], 0), ([], 1)):
        fresh()
        with lb.Syslogd(*options) as d:
            lb.wait_lines(1)
            d.p.send_signal(signal.SIGALRM)
            lb.send(b"<14>after the alarm")
            got = lb.wait_lines(2 + marks)
            t = lb.texts(got)
            check(f"MARK with {options}", t.count(("syslog.info", "-- MARK --")) == marks, t)
            check(f"alive after SIGALRM with {options}", d.alive())
            d.stop()
    for sig in (signal.SIGINT, signal.SIGQUIT):
        fresh()
        d = lb.Syslogd("-m", "0")
        lb.wait_lines(1)
        rc = d.stop(sig=sig)
        check(f"{sig.name}: exit sequence", rc == 1 and d.out == "Exiting Syslogd!\n" and
              lb.texts(lb.lines())[-1] == ("syslog.emerg", "System log daemon exiting."),
              (rc, d.out, lb.lines()[-1:]))
    fresh()
    with lb.Syslogd("-m", "0") as d:
        d.p.send_signal(signal.SIGHUP)
        lb.send(b"<14>after hup")
        check("SIGHUP is ignored", ("user.info", "after hup") in lb.texts(lb.wait_lines(2)))
        d.stop()


# --- a full disk, a file that cannot be opened, no console ---------------------------
def full_disk():
    fresh()
    os.makedirs("/var/log/small", exist_ok=True)
    subprocess.run(["/usr/bin/mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", "/var/log/small"], check=True)
    try:
        path = "/var/log/small/messages"
        with lb.Syslogd("-m", "0", "-O", path) as d:
            lb.wait_lines(1, path)
            sent = [f"<14>disk line {i:03d} " + "d" * 90 for i in range(300)]
            for i, m in enumerate(sent):
                lb.send(m)
                if i % 20 == 0:
                    time.sleep(0.01)
            lb.send(b"<14>the final one")
            lb.wait_for(lambda: "the final one" in lb.console_text() or
                        any("the final one" in l for l in lb.lines(path)), 10)
            check("alive on a full disk", d.alive())
            d.stop()
        in_file = lb.lines(path)
        check("only whole lines in the file", all(lb.parse(l) and lb.count_ok(l) for l in in_file),
              [l for l in in_file if not lb.parse(l)][:3])
        console = lb.console_text().splitlines(keepends=True)
        check("the console got whole lines", all(lb.parse(l) for l in console), console[:3])
        seen = [t for _, t in lb.texts(in_file + console)]
        missing = [m for m in sent if m[4:] not in seen]
        check("every line in the file or on the console", not missing and len(console) > 0,
              (len(missing), len(in_file), len(console)))
    finally:
        subprocess.run(["/usr/bin/umount", "/var/log/small"])
        os.rmdir("/var/log/small")
    # the log file cannot be opened at all: the console takes the lines
    fresh()
    with lb.Syslogd("-m", "0", "-O", "/var/log/no/such/dir/messages") as d:
        lb.send(b"<14>to the console")
        check("unopenable file: console", lb.wait_for(lambda: "to the console" in lb.console_text()),
              lb.console_text())
        d.stop()
    # and without a console: standard error
    subprocess.run(["/usr/bin/umount", "/dev/console"], check=True)
    os.unlink("/dev/console")
    try:
        with lb.Syslogd("-m", "0", "-O", "/var/log/no/such/dir/messages") as d:
            lb.send(b"<14>nowhere else")
            time.sleep(0.3 * lb.slow())
            d.stop()
        check("no console: Bummer on stderr",
              "Bummer, can't print: " in d.err and "nowhere else" in d.err, d.err[-300:])
    finally:
        with open("/dev/console", "w"):
            pass
        subprocess.run(["/usr/bin/mount", "--bind", os.environ["ZG_CONSOLE_HOST"], "/dev/console"])


# --- remote logging ------------------------------------------------------------------------
def udp_listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(2 * lb.slow())
    return s, s.getsockname()[1]


def received(s, count):
    out = []
    try:
        while len(out) < count:
            out.append(s.recv(2048).decode("utf-8", "surrogateescape"))
    except socket.timeout:
        pass
    return out


def remote():
    fresh()
    s, port = udp_listener()
    with s, lb.Syslogd("-m", "0", "-R", f"127.0.0.1:{port}", "-A", "-L", "-l", "3", "-r", "6") as d:
        lb.send(b"<14>info: remote only", b"<15>debug: dropped", b"<10>crit: everywhere",
                b"<30>Jan  1 00:00:00 stamped: remote")
        got = received(s, 4)
        check("-A: every message not filtered out, as <pri> text",
              got == ["<40> MRV71820  started: Zentrix v1.00 (2014.09.24-02:53+0000)",
                      "<14> info: remote only", "<10> crit: everywhere", "<30> stamped: remote"],
              got)
        t = lb.texts(lb.wait_lines(2))
        check("-l 3: only levels up to 3 locally",
              [x for _, x in t] == ["MRV71820  started: Zentrix v1.00 (2014.09.24-02:53+0000)",
                                    "crit: everywhere"], t)
        d.stop()
    fresh()
    s, port = udp_listener()
    with s, lb.Syslogd("-m", "0", "-R", f"127.0.0.1:{port}") as d:
        lb.send(b"<14>plain text stays home", b"<11>app [SysLog]: the part after",
                b"<12>" + b"[SysLog]: " + b"m" * 1010)
        got = received(s, 2)
        s.settimeout(0.3 * lb.slow())
        got += received(s, 1)   # nothing more comes
        check("without -A only the [SysLog]: part",
              got == ["<11>the part after", "<12>" + "m" * 1010], [g[:40] for g in got])
        check("-R alone logs nothing locally", lb.lines() == [], lb.lines()[:3])
        d.stop()
    # with -A a text as long as a line still gives a datagram within its buffer
    fresh()
    s, port = udp_listener()
    with s, lb.Syslogd("-m", "0", "-R", f"127.0.0.1:{port}", "-A") as d:
        received(s, 1)
        lb.send(b"<14>" + b"A" * 1020)
        got = received(s, 1)
        check("-A: a long text is cut to the datagram's 1024 bytes",
              got == ["<14> " + "A" * 1019], [len(g) for g in got])
        d.stop()
    # a host that refuses: the daemon goes on
    fresh()
    s, port = udp_listener()
    s.close()
    with lb.Syslogd("-m", "0", "-R", f"127.0.0.1:{port}", "-A", "-L") as d:
        for i in range(5):
            lb.send(f"<14>refused {i}")
        got = lb.wait_lines(6)
        check("refused: local lines go on", len(got) == 6 and d.alive(), got)
        d.stop()
    # a host that does not resolve at start-up ends the daemon with the resolver's message
    d = lb.Syslogd("-R", "zg-nohost.invalid", wait=False)
    try:
        d.p.wait(timeout=30 * lb.slow())
    except subprocess.TimeoutExpired:
        d.p.kill()
    _, err = d.p.communicate()
    check("unresolved host at start-up", d.p.returncode == 1 and
          err.startswith("syslogd: zg-nohost.invalid: "), (d.p.returncode, err))
    rsyslog_peer()


def rsyslog_peer():
    rsyslogd = "/usr/sbin/rsyslogd"
    if not os.path.exists(rsyslogd):
        print("note: rsyslogd is not installed; the peer part is skipped")
        return
    t = tempfile.mkdtemp(prefix="zg-rsys-")
    out = os.path.join(t, "out")
    conf = os.path.join(t, "rsyslog.conf")
    with open(conf, "w") as f:
        f.write(f'''global(workDirectory="{t}")
module(load="imudp")
input(type="imudp" address="127.0.0.1" port="5514")
template(name="zg" type="string" string="%syslogfacility-text%.%syslogseverity-text% [%msg%]\\n")
*.* action(type="omfile" file="{out}" template="zg")
''')
    peer = subprocess.Popen([rsyslogd, "-n", "-f", conf, "-i", os.path.join(t, "pid")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        lb.wait_for(lambda: b":158A " in open("/proc/net/udp", "rb").read().upper() or
                    peer.poll() is not None, 10)
        fresh()
        with lb.Syslogd("-m", "0", "-R", "127.0.0.1:5514", "-A") as d:
            lb.send(b"<30>Jan  1 00:00:00 peer: daemon info", b"<131>peer: local0 err")
            ok = lb.wait_for(lambda: os.path.exists(out) and open(out).read().count("\n") >= 3, 10)
            d.stop()
        got = open(out).read().splitlines() if os.path.exists(out) else []
        check("rsyslogd parses our datagrams",
              "daemon.info [ peer: daemon info]" in got and "local0.err [ peer: local0 err]" in got,
              got)
    finally:
        peer.terminate()
        try:
            peer.wait(timeout=10)
        except subprocess.TimeoutExpired:
            peer.kill()
            peer.wait()
        subprocess.run(["rm", "-rf", t])


for part in (file_logging, senders, locking_and_pid_file, socket_path, mark_and_exit,
             full_disk, remote):
    began = time.monotonic()
    part()
    print(f"{part.__name__}: {time.monotonic() - began:.1f} s")
lb.finish()

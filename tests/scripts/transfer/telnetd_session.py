#!/usr/bin/env python3
# label: namespace
"""Our telnetd with Debian's telnet client on a pty: the issue file with its escapes,
the login program (our shell), typing, the window size reaching the session's pty and
read back inside it (at the start and after a resize), logout, the client closing
first, the connection logged at LOG_INFO; then raw sockets for what a client sends
awkwardly: CR LF and CR NUL, commands split over many reads, IAC IAC, a NOP before a
key, a flood of commands, a slow reader, a client that never reads.
"""

import os
import re
import shutil
import socket
import sys
import tempfile
import time

import zxrun
from ptydrive import ENTER, Pty
from nsbox import Box
from _telnetd_common import ENV, Daemon, bin_path, read_until
from _tftp_common import check, finish

IAC, DO, WILL, SB, SE, NOP = 255, 253, 251, 250, 240, 241
OFFER = bytes([IAC, DO, 1, IAC, DO, 31, IAC, DO, 33, IAC, WILL, 1, IAC, WILL, 3])
EMULATED = bool(os.environ.get("ZX_EMULATOR"))
SLOW = 4 if EMULATED else 1


def shell_ready(sock):
    """Waits for the first prompt, then sets a plain one; returns what came first."""
    first = read_until(sock, b"$ ", timeout=10 * SLOW)
    sock.sendall(b"PS1='zr> '\r\n")
    read_until(sock, b"zr> ", timeout=5 * SLOW)
    return first


def run(sock, command, marker, timeout=10):
    sock.sendall(command)
    return read_until(sock, marker, timeout=timeout * SLOW)


def children(pid):
    try:
        return open(f"/proc/{pid}/task/{pid}/children").read().split()
    except OSError:
        return []


def with_real_client(tmp):
    issue = os.path.join(tmp, "issue")
    with open(issue, "w") as f:
        f.write("Welcome to \\n\nsys=\\s pct=%% bs=\\\\ tty=[\\l] q=\\q\n"
                "rel=%r mach=\\m host=%h ver=[\\v]\ndate=[\\d] time=[%t] dom=[%D]\n")
    uts = os.uname()
    with Daemon(["-l", bin_path("sh"), "-f", issue]) as d:
        with Pty(["telnet", "127.0.0.1", "23"], env={"TERM": "vt100"}, rows=24, cols=80,
                 timeout=10 * SLOW) as t:
            t.expect(f"Welcome to {uts.nodename}\r\n", text=True)
            t.expect(f"sys={uts.sysname} pct=% bs=\\ tty=[] q=q\r\n\r", text=True)
            # the emulator reports the machine it emulates
            mach = re.escape(uts.machine) + ("|mips" if EMULATED else "")
            t.expect(re.escape(f"rel={uts.release} mach=") + f"(?:{mach})" +
                     re.escape(f" host={socket.gethostname()} ver=[{uts.version}]\r\n\r"))
            t.expect(r"date=\[[A-Z][a-z]+day, \d\d [A-Z][a-z]+ \d{4}\] "
                     r"time=\[\d\d:\d\d:\d\d\] dom=\[[^]\r\n]*\]")
            check("the issue file's escapes", True)
            t.expect(r"zr\$ ")
            t.send("PS1='zr> '" + ENTER)
            t.expect("zr> ", text=True)
            t.send("echo $((6*7))" + ENTER)
            t.expect("42\r\n", text=True)
            check("login, issue and typing", True)
            t.expect("zr> ", text=True)
            # the daemon ignores SIGPIPE; its children get the default back
            t.send("grep SigIgn /proc/self/status" + ENTER)
            t.expect(r"SigIgn:\s+([0-9a-f]+)\r\n")
            ignored = int(re.findall(r"SigIgn:\s+([0-9a-f]+)", t.transcript)[-1], 16)
            check("the login program's children do not ignore SIGPIPE",
                  not ignored & (1 << 12), hex(ignored))
            t.send("stty size" + ENTER)
            t.expect(r"(\d+) (\d+)\r\n")
            check("the window size reaches the session", t.transcript.endswith("24 80\r\n")
                  or "24 80\r\n" in t.transcript, repr(t.transcript[-200:]))
            t.expect("zr> ", text=True)
            t.resize(30, 100)
            time.sleep(0.5 * SLOW)
            t.send("stty size" + ENTER)
            t.expect("30 100\r\n", text=True)
            check("a resize reaches the session", True)
            t.expect("zr> ", text=True)
            t.send("exit" + ENTER)
            t.expect("Connection closed by foreign host", text=True)
            check("logout ends the session", t.status(timeout=10)[0] == "exit")
        log = d.messages(1)
        check("the connection is logged at LOG_INFO",
              any(re.match(r"<14>.*telnetd: connection from 127\.0\.0\.1:\d+", m) for m in log),
              repr(log))

        # the client closes first: the session's shell is killed and reaped
        t = Pty(["telnet", "127.0.0.1", "23"], env={"TERM": "vt100"}, timeout=10 * SLOW)
        t.expect(r"zr\$ ")
        busy = len(children(d.pid))
        t.close()
        end = time.monotonic() + 10
        while children(d.pid) and time.monotonic() < end:
            time.sleep(0.05)
        check("the client closing first ends its session", busy == 1 and not children(d.pid),
              repr((busy, children(d.pid))))


def with_raw_sockets(tmp):
    with Daemon(["-l", bin_path("sh")]) as d:
        s = d.connect()
        first = shell_ready(s)
        check("the options are offered first", first.startswith(OFFER), repr(first[:20]))

        # The bytes reaching the pty, seen by od with the terminal raw: CR LF and CR NUL
        # give CR, IAC IAC gives 255, NOP and DO are dropped, a window-size report split
        # over three reads applies; every piece is its own TCP write.
        s.sendall(b"stty raw -echo; od -An -tx1 -N 8; stty sane\r\n")
        time.sleep(0.5 * SLOW)
        for piece in [b"x\r", b"\n", bytes([IAC]), bytes([NOP]) + b"y", bytes([IAC, IAC]),
                      bytes([IAC, DO]), b"\x01z", bytes([IAC, SB, 31, 0]), bytes([80, 0]),
                      bytes([24, IAC, SE]), b"\r\0", b"w", bytes([IAC, NOP]) + b"v\r"]:
            s.sendall(piece)
            time.sleep(0.05)
        got = read_until(s, b"zr> ", timeout=10 * SLOW)
        check("CR LF, CR NUL, IAC IAC, NOP, DO and split commands",
              b"78 0d 79 ff 7a 0d 77 76" in got, repr(got))
        got = run(s, b"stty size\r\n", b"zr> ")
        check("a split window-size report", b"24 80\r\n" in got, repr(got))

        # a flood of commands between the bytes of one line
        flood = bytes([IAC, NOP]) * 20000 + bytes([IAC, DO, 3]) * 5000
        s.sendall(b"echo fl" + flood + b"ood" + flood + b"ed\r\n")
        got = read_until(s, b"flooded\r\n", timeout=20 * SLOW)
        check("a flood of commands", b"flooded\r\n" in got, repr(got[-100:]))
        read_until(s, b"zr> ")

        # SB without SE: the next IAC command ends it and the data after it counts
        s.sendall(b"echo s" + bytes([IAC, SB, 24, 1, 2, 3, IAC, NOP]) + b"b-ok\r\n")
        got = read_until(s, b"sb-ok\r\n", timeout=5 * SLOW)
        check("SB without SE", b"sb-ok\r\n" in got, repr(got))
        read_until(s, b"zr> ")

        # a slow reader gets everything, in order
        s.sendall(b"seq 1 20000; echo seq-end\r\n")
        got = b""
        end = time.monotonic() + 60 * SLOW
        while b"\nseq-end\r\n" not in got and time.monotonic() < end:
            time.sleep(0.002)
            s.settimeout(10)
            chunk = s.recv(997)
            if not chunk:
                break
            got += chunk
        lines = got.split(b"\r\n")
        want = [str(i).encode() for i in range(1, 20001)]
        start = lines.index(b"1") if b"1" in lines else 0
        check("a slow reader gets every line", lines[start:start + 20000] == want,
              f"{len(lines)} lines")
        read_until(s, b"zr> ")

        # a client that never reads does not stall the others, and an idle daemon
        # spends no CPU time
        hog = d.connect()
        shell_ready(hog)
        hog.sendall(b"yes\r\n")
        time.sleep(1.5 * SLOW)
        other = d.connect()
        shell_ready(other)
        got = run(other, b"echo still-$((1+1))\r\n", b"still-2")
        check("a client that never reads stalls no one", b"still-2" in got, repr(got))
        time.sleep(0.5)
        before = d.cpu_ticks()
        time.sleep(2)
        spent = d.cpu_ticks() - before
        check("idle sessions cost the daemon no CPU", spent <= 2, f"{spent} ticks in 2 s")
        fds = d.fd_count()
        hog.close()
        other.close()
        s.close()
        end = time.monotonic() + 10
        while children(d.pid) and time.monotonic() < end:
            time.sleep(0.05)
        check("every session is gone, with its descriptors",
              not children(d.pid) and d.fd_count() <= fds - 6, repr((fds, d.fd_count())))
        # and the daemon still serves (SIGPIPE ignored when the hog vanished mid-write)
        again = d.connect()
        shell_ready(again)
        got = run(again, b"echo alive\r\n", b"alive\r\n")
        check("the daemon survives clients that vanish", b"alive\r\n" in got, repr(got))
        again.close()


def login_setting(tmp):
    standin = os.path.join(tmp, "login")
    with open(standin, "w") as f:
        f.write("#!/bin/sh\necho ZR-LOGIN-STANDIN \"$0\" \"$#\"\nsleep 5\n")
    os.chmod(standin, 0o755)
    with Daemon([], bind=[(standin, "/usr/bin/login")]) as d:
        s = d.connect()
        got = read_until(s, b"ZR-LOGIN-STANDIN", timeout=10 * SLOW)
        got += read_until(s, b"\n", timeout=2)
        check("without -l the login program is /bin/login, argv[0] its path",
              b"ZR-LOGIN-STANDIN /bin/login 0" in got, repr(got))
        s.close()
    broken = os.path.join(tmp, "broken")
    with open(broken, "wb") as f:
        f.write(b"\x7fELF not really\n")
    os.chmod(broken, 0o755)
    with Daemon(["-l", broken]) as d:
        s = d.connect()
        got = read_until(s, b"never", timeout=10 * SLOW)
        log = d.messages(3)
        check("a login program that cannot run: \"execv error\", the session ends",
              any("telnetd: execv error" in m for m in log) and not children(d.pid),
              repr((got[-40:], log)))
        s.close()
    plain = os.path.join(tmp, "plain")
    with open(plain, "w") as f:
        f.write("not a program\n")
    os.chmod(plain, 0o644)
    box = Box(net=True, bind=[(plain, "/usr/bin/login")])
    with box:
        r = box.run([bin_path("telnetd"), "-p", "23"], capture_output=True, env=ENV)
    err = r.stderr.encode()
    check("an unexecutable /bin/login: telnetd refuses to start",
          b"telnetd: '/bin/login' unavailable.\n" in err, repr(err))
    r = zxrun_cmd("telnetd", "-l", "/nonexistent/login")
    check("-l PATH that is not executable", r.returncode == 1 and
          r.stderr == b"telnetd: '/nonexistent/login' unavailable.\n", repr(r))
    r = zxrun_cmd("telnetd", "--help")
    check("the usage names the default", b"(default /bin/login)" in r.stderr, repr(r.stderr))


def no_free_pty(tmp):
    with Daemon(["-l", bin_path("sh")],
                extra_script="mount -o remount,max=1 /dev/pts || exit 9; ") as d:
        s = d.connect()
        shell_ready(s)
        t = d.connect()
        t.settimeout(5)
        try:
            data = t.recv(100)
        except (socket.timeout, ConnectionResetError):
            data = None
        log = d.messages(4)
        check("no free pseudo-terminal: logged, the connection closed at once",
              data == b"" and any("All network ports in use!" in m for m in log),
              repr((data, log)))
        got = run(s, b"echo first-ok\r\n", b"first-ok\r\n")
        check("the first session goes on", b"first-ok\r\n" in got)
        s.close()
        t.close()


def zxrun_cmd(name, *args):
    import subprocess
    argv, exe = zxrun.command(name, list(args))
    return subprocess.run(argv, executable=exe, capture_output=True, timeout=30)


def main():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("SKIP: needs root for namespaces")
        return zxrun.SKIP
    if not shutil.which("telnet"):
        print("SKIP: telnet (inetutils-telnet) is not installed")
        return zxrun.SKIP
    tmp = tempfile.mkdtemp(prefix="zr-telnetd-")
    try:
        for part in (with_real_client, with_raw_sockets, login_setting, no_free_pty):
            try:
                part(tmp)
            except Exception as e:
                check(part.__name__, False, repr(e))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())

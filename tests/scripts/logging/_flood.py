"""The log flood, shared by flood.py (its lean CTest form) and bench/log.py (the full form,
with rsyslogd on the same flood): N writers (direct datagrams and logger reading its
standard input) send for a bounded time while syslogd writes the file and a UDP listener
takes the remote copies, then again with the ring and two logread -f readers following
it; each phase counts what was sent, written and received, and checks that no line was
lost, doubled or cut. Killing a reader, and syslogd itself, with SIGKILL must leave the
other side free. Runs inside the box of _logbox."""

import os
import re
import signal
import socket
import subprocess
import threading
import time

import _logbox as lb
from _logbox import check

TAG = re.compile(r"zgflood (\w+) (\d+) ")
PAD = "p" * 60


def rss_kib(pid, field="VmRSS"):
    try:
        with open(f"/proc/{pid}/status") as f:
            for l in f:
                if l.startswith(field + ":"):
                    return int(l.split()[1])
    except OSError:
        pass
    return None


class Listener(threading.Thread):
    """Counts the flood's datagrams that reach 127.0.0.1:port."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.5)
        self.port = self.sock.getsockname()[1]
        self.count = 0
        self.done = False

    def run(self):
        while not self.done:
            try:
                if b"zgflood" in self.sock.recv(4096):
                    self.count += 1
            except socket.timeout:
                pass

    def stop(self):
        self.done = True
        self.join()
        self.sock.close()


def direct_writer(wid, seconds, path):
    """A child process sending datagrams until the time is up; returns (pid, read end)."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        n = 0
        end = time.monotonic() + seconds
        try:
            while time.monotonic() < end:
                s.sendto(f"<14>zgflood d{wid} {n:07d} {PAD}".encode(), path)
                n += 1
        except OSError:
            pass   # syslogd went away
        os.write(w, str(n).encode())
        os._exit(0)
    os.close(w)
    return pid, r


def logger_writer(wid, seconds):
    """logger fed lines on its standard input for the time given; returns a function
    that waits for it and gives the number of lines it was handed."""
    p = subprocess.Popen(["logger", "-t", f"zgL{wid}"], stdin=subprocess.PIPE)
    box = {"n": 0}

    def feed():
        end = time.monotonic() + seconds
        n = 0
        try:
            while time.monotonic() < end:
                p.stdin.write(f"zgflood L{wid} {n:07d} {PAD}\n".encode())
                n += 1
            p.stdin.close()
        except OSError:
            pass
        box["n"] = n

    t = threading.Thread(target=feed, daemon=True)
    t.start()

    def finish():
        t.join()
        p.wait(timeout=120 * lb.slow())
        return box["n"]
    return finish


def flood(writers, seconds, path="/var/log/log"):
    """Starts the writers; returns a function that waits for them and gives
    {writer: messages sent} and the time the sending took."""
    start = time.monotonic()
    direct = [(f"d{i}", *direct_writer(i, seconds, path)) for i in range(writers - writers // 2)]
    loggers = [(f"L{i}", logger_writer(i, seconds)) for i in range(writers // 2)]

    def finish():
        sent = {}
        for name, pid, r in direct:
            os.waitpid(pid, 0)
            sent[name] = int(os.read(r, 32) or b"0")
            os.close(r)
        for name, fin in loggers:
            sent[name] = fin()
        return sent, time.monotonic() - start
    return finish


def tally(ls):
    """{writer: [sequence numbers]} of the flood's lines, and the lines that are not whole."""
    seen, bad = {}, []
    for l in ls:
        m = TAG.search(l)
        if not m:
            continue
        if not lb.count_ok(l) or PAD not in l:
            bad.append(l)
            continue
        seen.setdefault(m.group(1), []).append(int(m.group(2)))
    return seen, bad


def file_phase(writers, seconds, report, remote=True):
    """The flood against the log file (and with remote, a UDP listener as well)."""
    for p in ("/var/log/messages",):
        if os.path.exists(p):
            os.unlink(p)
    listener = Listener()
    listener.start()
    options = ["-R", f"127.0.0.1:{listener.port}", "-A", "-L"] if remote else []
    with lb.Syslogd("-m", "0", *options) as d:
        idle = rss_kib(d.p.pid)
        finish = flood(writers, seconds)
        sent, took = finish()
        total = sum(sent.values())
        lb.wait_for(lambda: sum(1 for l in lb.lines() if "zgflood" in l) >= total, 60)
        drained = time.monotonic()
        peak = rss_kib(d.p.pid, "VmHWM")
        seen, bad = tally(lb.lines())
        written = sum(len(v) for v in seen.values())
        time.sleep(0.5)
        listener.stop()
        check("flood: syslogd alive", d.alive())
        d.stop()
    lost = {w: n - len(seen.get(w, [])) for w, n in sent.items()}
    doubled = {w: len(v) - len(set(v)) for w, v in seen.items() if len(v) != len(set(v))}
    check("flood: no line lost", all(v == 0 for v in lost.values()), lost)
    check("flood: no line doubled", not doubled, doubled)
    check("flood: no line cut or corrupted", not bad, bad[:2])
    check("flood: each writer's lines in order",
          all(v == sorted(v) for w, v in seen.items() if w.startswith("d")), "")
    report.update(sent=total, written=written, lost=total - written, remote=listener.count,
                  seconds=round(took, 2), rate=round(written / max(took, 0.001)),
                  rss_idle_kib=idle, rss_peak_kib=peak)
    return report


class Reader:
    def __init__(self):
        self.p = subprocess.Popen(["logread", "-f"], stdout=subprocess.PIPE)
        self.data = b""
        self.t = threading.Thread(target=self._read, daemon=True)
        self.t.start()

    def _read(self):
        while True:
            b = self.p.stdout.read1(65536)
            if not b:
                return
            self.data += b

    def stop(self, sig=signal.SIGINT):
        if self.p.poll() is None:
            self.p.send_signal(sig)
        try:
            self.p.wait(timeout=10 * lb.slow())
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
            return None
        self.t.join(5)
        return self.p.returncode

    def lines(self):
        return self.data.decode("utf-8", "surrogateescape").splitlines(keepends=True)


def ring_phase(writers, seconds, report):
    lb.remove_ring()
    d = lb.Syslogd("-m", "0", "-C")
    try:
        lb.wait_for(lambda: KEY_PRESENT())
        readers = [Reader(), Reader()]
        time.sleep(1.2 * lb.slow())
        finish = flood(writers, seconds)
        # halfway a reader is killed outright and another takes its place
        time.sleep(seconds / 2)
        readers[0].p.kill()
        readers[0].p.wait()
        readers.append(Reader())
        sent, took = finish()
        lb.send("<14>zgflood-end marker")
        check("ring: a reader's kill -9 leaves syslogd writing",
              lb.wait_for(lambda: "zgflood-end marker" in subprocess.run(
                  ["logread"], capture_output=True, text=True).stdout, 20))
        time.sleep(2.5 * lb.slow())   # the readers' next passes
        final = subprocess.run(["logread"], capture_output=True, text=True).stdout
        final_lines = final.splitlines(keepends=True)
        for i, r in enumerate(readers[1:]):
            got = r.lines()
            seen, bad = tally(got)
            check(f"ring reader {i}: whole lines only", not bad, bad[:2])
            check(f"ring reader {i}: nothing seen twice",
                  all(len(v) == len(set(v)) for v in seen.values()), "")
            check(f"ring reader {i}: ends with what the ring holds",
                  got[-len(final_lines):] == final_lines, (got[-2:], final_lines[-2:]))
        report.update(ring_sent=sum(sent.values()), ring_lines_held=len(final_lines),
                      reader_lines=[len(r.lines()) for r in readers[1:]])
        # syslogd killed outright: the readers are never left waiting
        d.p.kill()
        d.p.wait()
        r = subprocess.run(["logread"], capture_output=True, text=True, timeout=10 * lb.slow())
        check("ring: after kill -9 of syslogd logread still reads", r.returncode == 0 and
              "zgflood-end marker" in r.stdout, r.returncode)
        for r in readers[1:]:
            check("ring: a follower of a killed syslogd stops on SIGINT", r.stop() == 0)
    finally:
        if d.p.poll() is None:
            d.p.kill()
            d.p.wait()
        lb.remove_ring()
    return report


def KEY_PRESENT():
    return lb.KEY in lb.shm_ids()


def rsyslog_phase(writers, seconds, report):
    """The same flood against rsyslogd reading the same socket and writing a file."""
    rsyslogd = "/usr/sbin/rsyslogd"
    if not os.path.exists(rsyslogd):
        report["rsyslog"] = "not installed"
        return report
    work = "/var/run/zg-rsyslog"
    os.makedirs(work, exist_ok=True)
    out = "/var/log/rsyslog.out"
    conf = os.path.join(work, "rsyslog.conf")
    with open(conf, "w") as f:
        f.write(f'''global(workDirectory="{work}")
module(load="imuxsock" SysSock.Use="off")
input(type="imuxsock" Socket="/var/log/log" RateLimit.Interval="0")
template(name="zg" type="string" string="%timestamp% %hostname% %syslogtag%%msg%\\n")
*.* action(type="omfile" file="{out}" template="zg")
''')
    for p in ("/var/log/log", out):
        if os.path.exists(p):
            os.unlink(p)
    peer = subprocess.Popen([rsyslogd, "-n", "-f", conf, "-i", os.path.join(work, "pid")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        lb.wait_for(lambda: lb.is_socket("/var/log/log"), 10)
        time.sleep(0.5)
        idle = rss_kib(peer.pid)
        finish = flood(writers, seconds)
        sent, took = finish()
        total = sum(sent.values())
        count = lambda: sum(1 for l in lb.lines(out) if "zgflood" in l)   # noqa: E731
        lb.wait_for(lambda: count() >= total, 60)
        report.update(rsyslog_sent=total, rsyslog_written=count(),
                      rsyslog_rate=round(count() / max(took, 0.001)), rsyslog_rss_idle_kib=idle,
                      rsyslog_rss_peak_kib=rss_kib(peer.pid, "VmHWM"))
    finally:
        peer.terminate()
        peer.wait(timeout=10)
    return report

"""Shared by the init tests: our init as process 1 of a box (private mount, pid, uts and
ipc namespaces) with a staged /etc holding the test's inittab, a pty as /dev/console and a
host socket on /dev/log, so the test sees what a person at the console sees and what init
logs. Nothing here reaches the machine's own init, console or log."""

import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

import nsbox
import peers

SKIP = 77
ENV = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C"}


def require():
    why = nsbox.usable()
    if why:
        print(f"SKIP: {why}")
        sys.exit(SKIP)
    for var in ("ZX_BIN", "ZX_RECORD_BIN"):
        if not os.path.isdir(os.environ.get(var, "")):
            print(f"SKIP: {var} does not name the links directory")
            sys.exit(SKIP)


def emulated():
    return bool(os.environ.get("ZX_EMULATOR", "").strip())


def link(name, record=False):
    return os.path.join(os.environ["ZX_RECORD_BIN" if record else "ZX_BIN"], name)


class Failures:
    def __init__(self):
        self.failed = []

    def check(self, what, cond, detail=""):
        if not cond:
            self.failed.append(what)
            print(f"FAIL {what}: {detail}")
        return cond

    def finish(self):
        if self.failed:
            print(f"{len(self.failed)} check(s) failed")
            sys.exit(1)
        print("all checks passed")
        sys.exit(0)


class InitBox:
    """Our init as PID 1 of a fresh box. files: name -> text (or (text, mode)) staged in
    /etc; inittab=None leaves /etc/inittab out. args go to init after its name; command
    replaces init and its arguments altogether (linuxrc, or another program as PID 1)."""

    def __init__(self, inittab, files=None, args=(), record=False, env=None, dev_nodes=(),
                 tmpfs=("/var",), mkdir=("/var/log", "/var/run"), command=None):
        self.etc = tempfile.mkdtemp(prefix="zi-etc-")
        os.chmod(self.etc, 0o755)
        os.symlink("/proc/self/mounts", os.path.join(self.etc, "mtab"))
        staged = dict(files or {})
        if inittab is not None:
            staged["inittab"] = inittab
        for name, spec in staged.items():
            text, mode = spec if isinstance(spec, tuple) else (spec, 0o644)
            path = os.path.join(self.etc, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if text is None:          # a directory
                os.makedirs(path, exist_ok=True)
                continue
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, mode)
        # The log socket is read all the time: a datagram socket whose reader lags
        # makes every sender block once ten messages wait, init and its children too.
        self.sink = peers.DatagramSink("unix")
        self._lock = threading.Lock()
        self._messages = []
        self._stop = False
        self._paused = False
        self._reader = threading.Thread(target=self._read_log, daemon=True)
        self.box = nsbox.Box(etc=self.etc, tmpfs=list(tmpfs), mkdir=list(mkdir),
                             console="pty", log_socket=self.sink.path, hostname="zi-box",
                             dev_nodes=list(dev_nodes))
        self.record = record
        self.record_log = os.path.join(self.etc, "..", os.path.basename(self.etc) + ".rec")
        self.record_log = os.path.abspath(self.record_log)
        self.env = dict(ENV)
        if record:
            self.env["ZX_RECORD_LOG"] = self.record_log
        self.env.update(env or {})
        self.command = list(command) if command else [link("init", record)] + list(args)
        self.err = tempfile.TemporaryFile()
        self.proc = None
        self.logs = []

    def _read_log(self):
        while not self._stop:
            if self._paused:
                time.sleep(0.05)
                continue
            got = self.sink.recv(0.1)
            if got is not None:
                # (uClibc-ng's syslog() sends the message's terminating NUL too.)
                if got.endswith("\0"):
                    got = got[:-1]
                with self._lock:
                    self._messages.append(got)

    def __enter__(self):
        self._reader.start()
        self.box.__enter__()
        self.console = self.box.console
        self.proc = self.box.popen(self.command, env=self.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=self.err)
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        staged = list(self.box._dirs)
        try:
            self.box.close()
            # a namespace that has just ended may hold its mount points a moment longer
            end = time.monotonic() + 3
            while any(os.path.isdir(d) for d in staged) and time.monotonic() < end:
                time.sleep(0.05)
                for d in staged:
                    try:
                        os.rmdir(d)
                    except OSError:
                        pass
        finally:
            self._stop = True
            if self._reader.is_alive():
                self._reader.join(timeout=2)
            self.sink.sock.close()
            shutil.rmtree(self.sink._tmp, ignore_errors=True)
            shutil.rmtree(self.etc, ignore_errors=True)
            try:
                os.unlink(self.record_log)
            except OSError:
                pass
            self.err.close()

    # -- what the test looks at ---------------------------------------------------------
    def pid1(self, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            pid = self.box.pid1(self.proc)
            if pid:
                return pid
            time.sleep(0.02)
        raise AssertionError("the box has no PID 1")

    def signal(self, sig):
        os.kill(self.pid1(), sig)

    def expect(self, text, timeout=10):
        """Waits for a literal text on the console (after the last match)."""
        return self._with_log(lambda: self.console.expect(text, timeout=timeout, text=True))

    def expect_re(self, rx, timeout=10):
        return self._with_log(lambda: self.console.expect(rx, timeout=timeout))

    def _with_log(self, wait):
        # What init logged says whether a message that never reached the console was
        # sent at all.
        try:
            return wait()
        except AssertionError as e:
            raise AssertionError(f"{e}\n  init's log: {self.log_lines()!r}") from None

    def pause_log(self, paused=True):
        """Stops (or resumes) reading the log socket: a log reader that has stopped."""
        self._paused = paused

    def log_lines(self):
        """Init's syslog messages so far: the text after the time stamp ("init: \\r...")."""
        with self._lock:
            got = list(self._messages)
        return [re.sub(r"^<\d+>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d ", "", m) for m in got]

    def wait_log(self, rx, timeout=10, start=0):
        """Waits until a log message (from number `start` on) matches rx; returns the match."""
        end = time.monotonic() + timeout
        while True:
            msgs = self.log_lines()
            for m in msgs[start:]:
                hit = re.search(rx, m)
                if hit:
                    return hit
            if time.monotonic() > end:
                raise AssertionError(f"no log message matched {rx!r}; got {msgs!r}")
            time.sleep(0.05)

    def children(self, pid=None):
        """Host pids of the direct children of PID 1 (or of pid)."""
        pid = pid or self.pid1()
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                return [int(x) for x in f.read().split()]
        except OSError:
            return []

    def processes(self):
        """(host pid, state, ppid, name) of every process of the box, PID 1 first."""
        root = self.pid1()
        out, todo = [], [root]
        while todo:
            pid = todo.pop(0)
            try:
                with open(f"/proc/{pid}/stat") as f:
                    data = f.read()
            except OSError:
                continue
            name = data[data.index("(") + 1:data.rindex(")")]
            fields = data[data.rindex(")") + 2:].split()
            out.append((pid, fields[0], int(fields[1]), name))
            todo += self.children(pid)
        return out

    def wait_exit(self, timeout=30):
        """The box's return code as subprocess sees it (-N: killed by signal N)."""
        return self.proc.wait(timeout=timeout)

    def stderr(self):
        self.err.seek(0)
        return self.err.read().decode(errors="replace")

    def records(self):
        try:
            with open(self.record_log) as f:
                return f.read().splitlines()
        except OSError:
            return []


def status_kib(pid, keys=("RssAnon", "RssFile", "VmRSS")):
    """Sizes in KiB from /proc/<pid>/status, by key (anonymous and file-backed resident
    pages apart, and the whole resident size)."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in keys:
                out[key] = int(rest.split()[0])
    return out


def run_side_by_side(failures, jobs):
    """Runs each (name, function, args...) in its own thread (each box waits through its
    own boot or shutdown); an AssertionError (a time-out) fails that job alone."""
    def one(name, fn, *args):
        try:
            fn(*args)
        except AssertionError as e:
            failures.check(name, False, str(e))
    threads = [threading.Thread(target=one, args=job) for job in jobs]
    for th in threads:
        th.start()
    for th in threads:
        th.join()

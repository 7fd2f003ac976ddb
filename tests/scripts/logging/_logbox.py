"""Shared by the logging scripts: the script again inside private mount, pid, uts, ipc and
network namespaces (nsbox.Box) with /var/log bound to a fresh temporary folder, a private
/dev whose /dev/log leads to /var/log/log and whose /dev/console is a file, and helpers
to start syslogd there, send it datagrams and read what it wrote."""

import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

import nsbox
from zxrun import SKIP, emulator  # noqa: F401 (emulator is used by the scripts)

INSIDE = "ZG_LOG_INSIDE"
HOST = "zgbox"
KEY = 0x414E4547
failures = []


def check(what, cond, detail=""):
    if not cond:
        failures.append(what)
        print(f"FAIL {what}: {detail}")
    return cond


def finish():
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("all passed")
    sys.exit(0)


def enter():
    """On the host: runs this script again inside the box and exits with its status.
    Inside: returns the folder that is /var/log on the host side (unused inside)."""
    if os.environ.get(INSIDE):
        # our applets first on PATH, but only now: the box's own set-up used the
        # machine's mount
        os.environ["PATH"] = os.environ["ZX_BIN"] + ":" + os.environ["PATH"]
        return
    why = nsbox.usable()
    if why:
        print(f"SKIP: {why}")
        sys.exit(SKIP)
    if not os.environ.get("ZX_BIN"):
        print("SKIP: ZX_BIN is not set")
        sys.exit(SKIP)
    logdir = tempfile.mkdtemp(prefix="zg-varlog-")
    console = tempfile.NamedTemporaryFile(prefix="zg-console-", delete=False)
    console.close()
    env = dict(os.environ)
    env[INSIDE] = "1"
    env["ZG_CONSOLE_HOST"] = console.name
    env["TZ"] = "UTC"
    rc = 1
    try:
        with nsbox.Box(tmpfs=["/var"], mkdir=["/var/run"], bind=[(logdir, "/var/log")],
                       console=console.name, log_socket=True, hostname=HOST + ".example",
                       net=True) as box:
            r = box.run([sys.executable, "-S", os.path.abspath(sys.argv[0])] + sys.argv[1:],
                        timeout=timeout_all(), env=env, text=True)
            rc = r.returncode
    finally:
        shutil.rmtree(logdir, ignore_errors=True)
        os.unlink(console.name)
    sys.exit(rc)


def timeout_all():
    return 600 if emulator() else 240


def slow():
    """How much longer every wait may take under the emulator."""
    return 6 if emulator() else 1


def program(name):
    programs = os.environ.get("ZX_PROGRAMS", "")
    path = os.path.join(programs, name)
    if not os.path.exists(path):
        return None
    emu = emulator()
    if emu:
        emu[0] = shutil.which(emu[0]) or emu[0]
    return emu + [path]


def wait_for(pred, timeout=5.0):
    end = time.monotonic() + timeout * slow()
    while time.monotonic() < end:
        v = pred()
        if v:
            return v
        time.sleep(0.02)
    return pred()


def is_socket(path):
    try:
        return (os.lstat(path).st_mode & 0o170000) == 0o140000
    except OSError:
        return False


class Syslogd:
    """syslogd -n with the given options, started and waited for."""

    def __init__(self, *options, path="/var/log/log", wait=True):
        self.sock_path = path
        self.p = subprocess.Popen(["syslogd", "-n", *options], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        self.out = self.err = None
        if wait and not wait_for(lambda: is_socket(path) or self.p.poll() is not None, 10):
            print("syslogd did not bind its socket")
        if wait:
            # the start line is the first thing it writes: wait until that is done
            time.sleep(0.05 * slow())

    def stop(self, sig=signal.SIGTERM, timeout=10):
        if self.p.poll() is None:
            self.p.send_signal(sig)
        try:
            self.out, self.err = self.p.communicate(timeout=timeout * slow())
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.out, self.err = self.p.communicate()
            return None
        return self.p.returncode

    def alive(self):
        return self.p.poll() is None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.p.poll() is None:
            self.p.kill()
            self.p.communicate()


def send(*datagrams, path="/var/log/log"):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        for d in datagrams:
            s.sendto(d if isinstance(d, bytes) else d.encode(), path)
    finally:
        s.close()


def lines(path="/var/log/messages"):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "surrogateescape").splitlines(keepends=True)
    except OSError:
        return []


def wait_lines(count, path="/var/log/messages", timeout=5.0):
    return wait_for(lambda: len(lines(path)) >= count and lines(path), timeout) or lines(path)


LINE = re.compile(r"^(.{15}) (\S+) (\S+) (.*?) +(\d+)\n$", re.S)


def parse(line):
    """(stamp, host, label, text, count) of a log line, or None when it is not one."""
    m = LINE.match(line)
    if not m:
        return None
    return m.group(1), m.group(2), m.group(3), m.group(4), int(m.group(5))


def count_ok(line):
    """The count is the lengths of the four strings plus 9."""
    p = parse(line)
    return p is not None and p[4] == len(line) - 5 - len("%3i" % p[4]) + 9


def texts(ls):
    """(label, text) of each line."""
    return [(p[2], p[3]) for p in map(parse, ls) if p]


def console_text():
    try:
        with open("/dev/console", "rb") as f:
            return f.read().decode("utf-8", "surrogateescape")
    except OSError:
        return ""


def clear_console():
    with open("/dev/console", "w"):
        pass


# --- System V IPC from Python, for rings left by others ----------------------------------
_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
IPC_CREAT, IPC_EXCL, IPC_RMID, IPC_SET, IPC_STAT = 0o1000, 0o2000, 0, 1, 2
SETALL, GETALL = 17, 13


def _sysvipc(kind, uid_column):
    """{key: (id, perms, size or count, uid)} from /proc/sysvipc/KIND."""
    out = {}
    with open(f"/proc/sysvipc/{kind}") as f:
        next(f)
        for l in f:
            v = l.split()
            out[int(v[0])] = (int(v[1]), int(v[2], 8), int(v[3]), int(v[uid_column]))
    return out


def shm_ids():
    """{key: (shmid, perms, size, uid)}."""
    return _sysvipc("shm", 7)


def sem_ids():
    """{key: (semid, perms, nsems, uid)}."""
    return _sysvipc("sem", 4)


def make_foreign(size, uid=None, sem_values=None, header=None, sem=True):
    """Creates a segment (and a semaphore set) under the ring's key in a child process,
    as user uid when given; header (size, head, tail) is written into the segment."""
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            if uid is not None:
                os.setgid(uid)
                os.setuid(uid)
            shm = _libc.shmget(KEY, size, IPC_CREAT | 0o666)
            if shm < 0:
                code = 3
            elif header is not None:
                _libc.shmat.restype = ctypes.c_void_p
                at = _libc.shmat(shm, None, 0)
                # the machine's byte order is the program's: big-endian under the
                # emulator of the MIPS build
                order = ">" if emulator() else "="
                ctypes.memmove(at, struct.pack(order + "iii", *header), 12)
            semid = _libc.semget(KEY, 2, IPC_CREAT | 0o666) if sem else 0
            if semid < 0:
                code = 4
            elif sem and sem_values is not None:
                arr = (ctypes.c_ushort * 2)(*sem_values)
                if _libc.semctl(semid, 0, SETALL, arr) < 0:
                    code = 5
        except Exception as e:   # noqa: BLE001 - reported through the status
            print("make_foreign:", e)
            code = 6
        os._exit(code)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


def remove_ring():
    shm = shm_ids().get(KEY)
    if shm:
        _libc.shmctl(shm[0], IPC_RMID, None)
    sem = sem_ids().get(KEY)
    if sem:
        _libc.semctl(sem[0], 0, IPC_RMID)


SEM_UNDO, IPC_NOWAIT = 0x1000, 0o4000


class _sembuf(ctypes.Structure):
    _fields_ = [("sem_num", ctypes.c_ushort), ("sem_op", ctypes.c_short),
                ("sem_flg", ctypes.c_short)]


def hold_semaphore(num, undo=True):
    """A child process that raises semaphore num of the ring's set (with SEM_UNDO) and
    then waits to be killed; returns its pid once it holds it."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        semid = _libc.semget(KEY, 0, 0)
        op = _sembuf(num, 1, SEM_UNDO if undo else 0)
        ok = semid >= 0 and _libc.semop(semid, ctypes.byref(op), 1) == 0
        os.write(w, b"1" if ok else b"0")
        time.sleep(60)
        os._exit(0)
    os.close(w)
    ok = os.read(r, 1) == b"1"
    os.close(r)
    return pid if ok else None


def semaphore_values():
    semid = _libc.semget(KEY, 0, 0)
    arr = (ctypes.c_ushort * 2)()
    if semid < 0 or _libc.semctl(semid, 0, GETALL, arr) < 0:
        return None
    return list(arr)

#!/usr/bin/env python3
# label: namespace
"""dmesg and klogd against the real kernel log, read only. The calls that would change it
(clear, read and clear, console on, console level) are run only in the recording build,
which notes them instead, and first inside a user namespace, where the kernel would
refuse them anyway: no test clears or changes this machine's kernel log."""

import ctypes
import ctypes.util
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import _logbox as lb
from _logbox import check

lb.enter()
RECORD_BIN = os.environ.get("ZX_RECORD_BIN", "")
libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
PREFIX = re.compile(rb"^<\d+>?", re.M)


def kernel_text(size=8196):
    """What klogctl(3) gives, without the level prefixes, as dmesg should print it."""
    buf = ctypes.create_string_buffer(size)
    n = libc.klogctl(3, buf, size)
    if n < 0:
        return None
    raw = buf.raw[:n]
    out = PREFIX.sub(b"", raw)
    if out and not out.endswith(b"\n"):
        out += b"\n"
    return out


def run(argv, env=None, userns=False):
    pre = ["unshare", "--user", "--map-root-user"] if userns else []
    e = dict(os.environ)
    e.update(env or {})
    return subprocess.run(pre + argv, capture_output=True, env=e, timeout=30 * lb.slow())


def dmesg_reads():
    ours = None
    for _ in range(5):   # the log may grow between the two reads: try again
        before = kernel_text()
        r = run(["dmesg"])
        after = kernel_text()
        ours = r.stdout
        if r.returncode == 0 and ours in (before, after):
            break
    check("dmesg prints the kernel log without level prefixes",
          r.returncode == 0 and ours in (before, after) and not PREFIX.search(ours),
          (r.returncode, ours[-200:], (after or b"")[-200:]))
    r = run(["dmesg", "-s", "4096"])
    check("dmesg -s 4096 reads at most 4096 bytes", r.returncode == 0 and len(r.stdout) <= 4097,
          len(r.stdout))
    r = run(["dmesg"], userns=True)
    check("dmesg where the kernel refuses", (r.returncode, r.stderr) ==
          (1, b"dmesg: Operation not permitted\n"), r)


def recorded(argv, userns, result=None):
    fd, log = tempfile.mkstemp(prefix="zg-klog-")
    os.close(fd)
    env = {"ZX_RECORD_LOG": log}
    if result:
        env["ZX_RECORD_RESULT_KLOG"] = result
    try:
        r = run([os.path.join(RECORD_BIN, argv[0])] + argv[1:], env=env, userns=userns)
        with open(log) as f:
            return r, f.read()
    finally:
        os.unlink(log)


def dmesg_changes():
    if not os.path.isdir(RECORD_BIN):
        check("the recording build is there", False, RECORD_BIN)
        return
    # First inside a user namespace: should the recording ever be missing, the kernel
    # refuses there instead of clearing.
    r, rec = recorded(["dmesg", "-c"], userns=True)
    if not check("dmesg -c is recorded", rec == "klogctl 4 8196\n", (rec, r)):
        return   # never run the clear outside without proof that it is recorded
    check("dmesg -c: the read after the record is refused in the user namespace",
          r.returncode == 1 and r.stderr == b"dmesg: Operation not permitted\n", r)
    r, rec = recorded(["dmesg", "-n", "4"], userns=True)
    check("dmesg -n 4 is recorded", (r.returncode, rec) == (0, "klogctl 8 4\n"), (r, rec))
    r, rec = recorded(["dmesg", "-n", "4"], userns=True, result="EPERM")
    check("dmesg -n refused", (r.returncode, r.stderr, rec) ==
          (1, b"dmesg: Operation not permitted\n", "klogctl 8 4\n"), (r, rec))
    r, rec = recorded(["dmesg", "-n", "11"], userns=True)
    check("dmesg -n 11 makes no call", r.returncode == 1 and rec == "", (r, rec))
    # Proven recorded: now outside, where the read is allowed, -c prints like dmesg.
    r, rec = recorded(["dmesg", "-c", "-s", "4096"], userns=False)
    check("dmesg -c prints the log and only records the clear",
          r.returncode == 0 and rec == "klogctl 4 4096\n" and r.stdout and
          not PREFIX.search(r.stdout), (r.returncode, rec, r.stdout[-100:]))


def klogd():
    if not os.path.isdir(RECORD_BIN):
        return
    fd, log = tempfile.mkstemp(prefix="zg-klogd-")
    os.close(fd)
    # proof first that this klogd records the level instead of setting it
    r, rec = recorded(["klogd", "-n", "-c", "9"], userns=True)
    check("klogd -c 9: usage, no call", r.returncode == 1 and rec == "", (r, rec))
    env = dict(os.environ, ZX_RECORD_LOG=log)
    try:
        with lb.Syslogd("-m", "0") as d:
            probe = subprocess.run(["unshare", "--user", "--map-root-user",
                                    os.path.join(RECORD_BIN, "dmesg"), "-n", "4"], env=env,
                                   capture_output=True)
            if not check("the recording build records", open(log).read() == "klogctl 8 4\n"):
                return
            os.truncate(log, 0)
            k = subprocess.Popen([os.path.join(RECORD_BIN, "klogd"), "-n", "-c", "4"], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            got = lb.wait_for(lambda: any("klogd started" in l for l in lb.lines()), 10)
            # (the C library decides the facility of LOG_KERN from user space)
            check("klogd started line", got and any(
                  l.endswith(".notice") and x == "kernel: klogd started: Zentrix v1.00 "
                  "(2014.09.24-02:53+0000)" for l, x in lb.texts(lb.lines())), lb.lines()[-3:])
            time.sleep(0.3 * lb.slow())
            k.send_signal(signal.SIGTERM)
            try:
                k.wait(timeout=10 * lb.slow())
            except subprocess.TimeoutExpired:
                # blocked in the kernel read between the check and the call: one more
                k.send_signal(signal.SIGTERM)
                k.wait(timeout=10 * lb.slow())
            check("klogd exits 0 on SIGTERM", k.returncode == 0, k.returncode)
            lb.wait_for(lambda: any("Kernel log daemon exiting." in l for l in lb.lines()), 5)
            t = lb.texts(lb.lines())
            check("klogd exit line", any(l.endswith(".notice") and x ==
                  "kernel: Kernel log daemon exiting." for l, x in t), t[-3:])
            check("klogd's level and console calls recorded",
                  open(log).read() == "klogctl 8 4\nklogctl 7 0\n", open(log).read())
            # what it copied from the kernel (what was unread) are real kernel lines
            whole = kernel_text(1 << 20) or b""
            copied = [x[len("kernel: "):] for _, x in t if x.startswith("kernel: ") and
                      "klogd started" not in x and "Kernel log daemon" not in x]
            strange = [c for c in copied if c.replace("^I", "\t").encode() not in whole]
            check("copied lines come from the kernel log", not strange, strange[:3])
            print(f"note: klogd copied {len(copied)} kernel lines")
            d.stop()
    finally:
        os.unlink(log)


dmesg_reads()
dmesg_changes()
klogd()
lb.finish()

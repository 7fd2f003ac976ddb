#!/usr/bin/env python3
# gzip and gunzip where the system gets in the way: a terminal as input or output, a
# full file system under FILE.gz, and a signal in the middle of a file.
# label: script
import os
import pty
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BIN = os.environ.get("ZX_BIN")
if not BIN or not os.path.isdir(BIN):
    print("SKIP: ZX_BIN is not set")
    sys.exit(77)
failures = []


def check(what, cond, detail=""):
    if not cond:
        failures.append(what)
        print(f"FAIL {what}: {detail}")
    else:
        print(f"ok {what}")


def tool(name):
    return os.path.join(BIN, name)


tmp = tempfile.mkdtemp(prefix="zx-compress-fail-")
try:
    # 1. Terminals: gzip does not write compressed data to one without -f, gunzip does
    # not read from one without -f.
    master, slave = pty.openpty()
    r = subprocess.run([tool("gzip")], stdin=subprocess.DEVNULL, stdout=slave,
                       stderr=subprocess.PIPE, timeout=60)
    check("gzip to a terminal", r.returncode == 1 and r.stderr ==
          b"gzip: compressed data not written to a terminal. Use -f to force compression.\n",
          f"{r.returncode} {r.stderr!r}")
    r = subprocess.run([tool("gzip"), "-f"], stdin=subprocess.DEVNULL, stdout=slave,
                       stderr=subprocess.PIPE, timeout=60)
    check("gzip -f to a terminal", r.returncode == 0, f"{r.returncode} {r.stderr!r}")
    r = subprocess.run([tool("gunzip")], stdin=slave, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60)
    check("gunzip from a terminal", r.returncode == 1 and r.stderr ==
          b"gunzip: compressed data not read from terminal.  Use -f to force it.\n",
          f"{r.returncode} {r.stderr!r}")
    os.close(master)
    os.close(slave)

    # 2. A full file system: the partial FILE.gz is removed, FILE kept, status 1; the
    # same for gunzip's output. Needs a private mount namespace with a small tmpfs.
    if os.geteuid() == 0 and shutil.which("unshare"):
        big = os.path.join(tmp, "big")
        with open(big, "wb") as f:
            f.write(os.urandom(150000))
        gz = subprocess.run([tool("gzip"), "-c", big], capture_output=True, check=True).stdout
        with open(big + ".gz", "wb") as f:
            f.write(gz)
        mnt = os.path.join(tmp, "mnt")
        os.mkdir(mnt)
        script = f'''
            mount -t tmpfs -o size=256k tmpfs "$0" || exit 77
            cp "$1" "$0/in" || exit 3
            "{tool("gzip")}" "$0/in"; echo "gzip=$?"; ls "$0"
        '''
        r = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                            script, mnt, big], capture_output=True, timeout=120)
        out = r.stdout.decode()
        if r.returncode == 77:
            print("skip: no tmpfs mount here")
        else:
            check("gzip on a full file system", "gzip=1" in out and "in\n" in out
                  and "in.gz" not in out and b"No space left on device" in r.stderr,
                  f"{out!r} {r.stderr!r}")
        script = f'''
            mount -t tmpfs -o size=200k tmpfs "$0" || exit 77
            cp "$1.gz" "$0/out.gz" || exit 3
            "{tool("gunzip")}" "$0/out.gz"; echo "gunzip=$?"; ls "$0"
        '''
        r = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                            script, mnt, big], capture_output=True, timeout=120)
        out = r.stdout.decode()
        if r.returncode != 77:
            check("gunzip on a full file system", "gunzip=1" in out and out.endswith("out.gz\n")
                  and "\nout\n" not in out and b"gunzip: write: No space left on device\n" in r.stderr
                  and r.stderr.endswith(b"gunzip: Error inflating\n"), f"{out!r} {r.stderr!r}")
        os.rmdir(mnt)
    else:
        print("skip: full file system (needs root and unshare)")

    # 3. A signal while compressing: the run ends with status 1 and takes its partial
    # output with it; FILE stays. FILE is a FIFO, so the run waits in the middle.
    fifo = os.path.join(tmp, "slow")
    os.mkfifo(fifo)
    p = subprocess.Popen([tool("gzip"), fifo], stderr=subprocess.PIPE)
    w = os.open(fifo, os.O_WRONLY)
    os.write(w, os.urandom(100000))
    for _ in range(200):
        if os.path.exists(fifo + ".gz"):
            break
        time.sleep(0.05)
    time.sleep(0.3)
    p.send_signal(signal.SIGTERM)
    status = p.wait(timeout=30)
    os.close(w)
    check("signal ends gzip", status == 1, f"status {status}")
    check("signal removes the partial FILE.gz", not os.path.exists(fifo + ".gz"))
    check("signal keeps FILE", os.path.exists(fifo))
finally:
    subprocess.run(["chmod", "-R", "u+rwx", tmp])
    shutil.rmtree(tmp, ignore_errors=True)

if failures:
    sys.exit(1)
print("PASS")

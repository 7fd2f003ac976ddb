#!/usr/bin/env python3
# label: namespace
"""The shared log ring for real, in a private IPC namespace: syslogd -C writes it, logread
reads it once and following (-f) while syslogd writes; wrap-around keeps whole lines,
oldest first; the sizes of -C; removal at exit; rings left behind (stale, another user's,
too small, with a semaphore stuck), an empty one, a damaged header, a missing semaphore
set; a reader or writer killed while holding its semaphore leaves the other side free."""

import os
import signal
import subprocess
import time

import _logbox as lb
from _logbox import check

lb.enter()
KEY = lb.KEY


def logread(*args, timeout=10):
    return subprocess.run(["logread", *args], capture_output=True, text=True,
                          timeout=timeout * lb.slow())


def ring_lines():
    return logread().stdout.splitlines(keepends=True)


def wait_ring(count):
    return lb.wait_for(lambda: len(ring_lines()) >= count and ring_lines()) or ring_lines()


def ring_gone():
    return KEY not in lb.shm_ids() and KEY not in lb.sem_ids()


def basics():
    lb.remove_ring()
    with lb.Syslogd("-m", "0", "-C") as d:
        shm, sem = lb.shm_ids().get(KEY), lb.sem_ids().get(KEY)
        check("segment: 16 KiB, 0644, root", shm and shm[1:] == (0o644, 16384, 0), shm)
        check("semaphores: two, 0600, root", sem and sem[1:] == (0o600, 2, 0), sem)
        check("-C writes no log file", not os.path.exists("/var/log/messages"))
        for i in range(3):
            lb.send(f"<14>ring line {i}")
        got = wait_ring(4)
        t = lb.texts(got)
        check("logread prints the ring oldest first",
              [x for _, x in t] == ["MRV71820  started: Zentrix v1.00 (2014.09.24-02:53+0000)",
                                    "ring line 0", "ring line 1", "ring line 2"], got)
        check("ring lines carry the count", all(lb.count_ok(l) for l in got), got)
        # follow: only what comes after the start, as it comes
        f = subprocess.Popen(["logread", "-f"], stdout=subprocess.PIPE)
        time.sleep(1.2 * lb.slow())
        for i in range(40):
            lb.send(f"<14>followed {i:02d}")
        data = b""
        end = time.monotonic() + 10 * lb.slow()
        os.set_blocking(f.stdout.fileno(), False)
        while time.monotonic() < end and data.count(b"\n") < 40:
            try:
                data += os.read(f.stdout.fileno(), 65536)
            except BlockingIOError:
                time.sleep(0.05)
        lines = data.decode().splitlines()
        f.send_signal(signal.SIGINT)
        rc = f.wait(timeout=10 * lb.slow())
        t = [x for _, x in lb.texts([l + "\n" for l in lines])]
        check("logread -f sees each new line once, in order",
              t == [f"followed {i:02d}" for i in range(40)], t[:5])
        check("logread -f ends with 0 on SIGINT", rc == 0, rc)
        # wrap-around: many times the area; what is left is whole lines, the newest
        sent = [f"<14>wrap {i:04d} " + "w" * (1 + i % 50) for i in range(900)]
        for i, m in enumerate(sent):
            lb.send(m)
            if i % 100 == 0:
                time.sleep(0.02)
        lb.wait_for(lambda: "wrap 0899" in logread().stdout, 10)
        got = ring_lines()
        t = [x for _, x in lb.texts(got)]
        check("after wrapping: only whole lines", all(lb.count_ok(l) for l in got) and got,
              [l for l in got if not lb.count_ok(l)][:3])
        tail = [m[4:] for m in sent[-len(t):]]
        check("after wrapping: the newest lines, oldest first", t == tail and len(t) > 100,
              (len(t), t[:2], tail[:2]))
        check("the ring holds nearly its size", 12000 < sum(map(len, got)) <= 16368,
              sum(map(len, got)))
        follower = subprocess.Popen(["logread", "-f"], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
        time.sleep(0.5 * lb.slow())
        rc = d.stop()
    check("exit status 1 and the ring removed", rc == 1 and ring_gone(),
          (rc, lb.shm_ids(), lb.sem_ids()))
    try:
        _, err = follower.communicate(timeout=10 * lb.slow())
    except subprocess.TimeoutExpired:
        follower.kill()
        _, err = follower.communicate()
    check("a follower ends when the ring is removed", follower.returncode == 1 and
          err.startswith("logread: semop[SMrdn]: "), (follower.returncode, err))
    r = logread()
    check("logread after syslogd: no ring", r.returncode == 1 and
          r.stderr == "logread: Can't find circular buffer: No such file or directory\n", r)


def sizes():
    for option, size in (("-C16", 16384), ("-C2", 16384), ("-C32", 32768), ("-C4", 4096)):
        lb.remove_ring()
        with lb.Syslogd("-m", "0", option) as d:
            shm = lb.shm_ids().get(KEY)
            check(f"{option}: segment of {size}", shm and shm[2] == size, shm)
            lb.send("<14>" + "s" * 900)
            lb.send("<14>small after")
            lb.wait_for(lambda: "small after" in logread().stdout)
            check(f"{option}: ring readable", "small after" in logread().stdout)
            d.stop()


def left_behind():
    # an earlier syslogd killed outright: its ring is taken over and emptied
    lb.remove_ring()
    d = lb.Syslogd("-m", "0", "-C")
    lb.send("<14>from the first run")
    wait_ring(2)
    d.stop(sig=signal.SIGKILL)
    check("kill -9 leaves the ring", KEY in lb.shm_ids())
    old_id = lb.shm_ids()[KEY][0]
    with lb.Syslogd("-m", "0", "-C") as d:
        got = wait_ring(1)
        check("a stale ring of ours is reused and emptied",
              lb.shm_ids()[KEY][0] == old_id and "from the first run" not in "".join(got) and
              len(got) == 1, got)
        d.stop()
    # another user's ring, a small one, one with the writer's semaphore stuck at 1
    for what, kw in (("another user's", {"size": 16384, "uid": 12345}),
                     ("too small", {"size": 100}),
                     ("stuck semaphore", {"size": 16384, "sem_values": [0, 1]})):
        lb.remove_ring()
        check(f"{what}: made", lb.make_foreign(**kw) == 0)
        with lb.Syslogd("-m", "0", "-C") as d:
            lb.send(f"<14>after {what}")
            got = lb.wait_for(lambda: f"after {what}" in logread().stdout, 5)
            shm, sem = lb.shm_ids().get(KEY), lb.sem_ids().get(KEY)
            check(f"{what}: ring made anew and written", got and shm[1:] == (0o644, 16384, 0)
                  and sem[1:] == (0o600, 2, 0), (shm, sem, logread()))
            d.stop()
    # rings logread must refuse or report
    lb.remove_ring()
    lb.make_foreign(16384, header=(16368, 0, 0))
    r = logread()
    check("empty ring", (r.returncode, r.stdout) == (0, "<empty syslog>\n"), r)
    f = subprocess.Popen(["logread", "-f"], stdout=subprocess.PIPE, text=True)
    time.sleep(1.5 * lb.slow())
    f.send_signal(signal.SIGINT)
    out, _ = f.communicate(timeout=10 * lb.slow())
    check("logread -f on an empty ring prints nothing", (f.returncode, out) == (0, ""), (f.returncode, out))
    lb.remove_ring()
    for header in ((99999, 0, 0), (16368, 20000, 0), (16368, 0, -4), (0, 0, 0)):
        lb.remove_ring()
        lb.make_foreign(16384, header=header)
        r = logread()
        check(f"damaged header {header}", r.returncode == 1 and
              r.stderr == "logread: circular buffer header is not valid\n", r)
    lb.remove_ring()
    lb.make_foreign(16384, header=(16368, 0, 0), sem=False)
    r = logread()
    check("no semaphore set", r.returncode == 1 and r.stderr ==
          "logread: Can't get access to semaphone(s) for circular buffer from syslogd: "
          "No such file or directory\n", r)
    lb.remove_ring()


def killed_holders():
    lb.remove_ring()
    with lb.Syslogd("-m", "0", "-C") as d:
        wait_ring(1)
        # a reader killed while it holds the reader count
        pid = lb.hold_semaphore(0)
        check("reader holds the count", pid and lb.semaphore_values()[0] == 1)
        lb.send("<14>while a reader reads")
        time.sleep(0.3 * lb.slow())
        check("the writer waits for the reader", "while a reader" not in logread().stdout)
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        check("after kill -9 of the reader the line is written",
              lb.wait_for(lambda: "while a reader reads" in logread().stdout))
        # a writer killed while it holds the writer's mark
        pid = lb.hold_semaphore(1)
        r = subprocess.Popen(["logread"], stdout=subprocess.PIPE, text=True)
        time.sleep(0.3 * lb.slow())
        check("the reader waits for the writer", r.poll() is None)
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        out, _ = r.communicate(timeout=10 * lb.slow())
        check("after kill -9 of the writer logread goes on", r.returncode == 0 and
              "while a reader reads" in out, out)
        check("semaphores back at zero", lb.semaphore_values() == [0, 0], lb.semaphore_values())
        d.stop()


basics()
sizes()
left_behind()
killed_holders()
lb.finish()

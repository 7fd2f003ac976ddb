"""The box under a bounded mixed load: telnet sessions opening and closing, logger
floods, a respawn entry that dies in a loop and inittab reloads, with the daemons'
resident size, descriptor counts and the box's zombies sampled before and after.
tests/scripts/system/soak.py runs it lean; bench/system.py runs it for ten minutes."""

import os
import re
import socket
import time

from _box import BOX_ADDR, Box

# A respawn entry that fails at once: init starts it again about once a second.
RESPAWN = "::respawn:/bin/sh -c 'exit 3'\n"
DAEMONS = ("init", "syslogd", "telnetd", "tftpd-launch", "sh")


def telnet_session(box, tag):
    """One session through a raw socket: a command, its output, the end of the session."""
    # The lab namespace's socket is made by a small helper run there.
    code = (
        "import socket,sys,time\n"
        f"s=socket.create_connection(({BOX_ADDR!r},23),timeout=10)\n"
        "buf=b''\n"
        "end=time.time()+10\n"
        f"s.sendall(b'echo soak-{tag}-$((1+1))\\r\\n')\n"
        "while b'soak-%s-2' % sys.argv[1].encode() not in buf and time.time()<end:\n"
        "    d=s.recv(4096)\n"
        "    if not d: break\n"
        "    buf+=d\n"
        "s.sendall(b'exit\\r\\n')\n"
        "s.close()\n"
        f"print('ok' if b'soak-{tag}-2' in buf else 'missing')\n")
    r = box.outside("/usr/bin/python3", "-c", code, str(tag), capture_output=True, text=True,
                    timeout=30)
    return r.stdout.strip() == "ok"


def sample(box):
    """{name: (resident kB summed, descriptors summed, count)} and the zombies' pids."""
    out, zombies = {}, set()
    for pid, name, state, rss, fds in box.processes():
        if state == "Z":
            zombies.add(pid)
        if name in DAEMONS:
            r, f, n = out.get(name, (0, 0, 0))
            out[name] = (r + rss, f + fds, n + 1)
    return out, zombies


def lasting_zombies(box):
    """Zombies still there three seconds later (init reaps a failed respawn entry only at
    its next turn, about a second later: that one is no leak)."""
    _, first = sample(box)
    time.sleep(3)
    _, second = sample(box)
    return first & second


def soak(box, seconds, report=print):
    """Runs the load for about `seconds`; returns a list of faults (empty when none)."""
    faults = []
    # One round first, so that what each daemon touches once (its session code, the
    # log ring's pages) is resident before the figures are taken.
    telnet_session(box, "warm")
    box.run("logger -t soak warm-up")
    time.sleep(1)
    before, _ = sample(box)
    sent = sessions = failed_sessions = reloads = 0
    end = time.monotonic() + seconds
    batch = 0
    while time.monotonic() < end:
        batch += 1
        for _ in range(3):
            sessions += 1
            if not telnet_session(box, sessions):
                failed_sessions += 1
        # A flood through logger, numbered so that losses show.
        box.run(f"i=0; while [ $i -lt 200 ]; do logger -t soak \"b{batch} n$i\"; "
                "i=$((i+1)); done", timeout=60)
        sent += 200
        box.run("kill -HUP 1")
        reloads += 1
    time.sleep(2)   # the last respawn and sessions settle
    zombies = len(lasting_zombies(box))
    after, _ = sample(box)
    log = box.run("logread", timeout=60)
    seen = re.findall(r"soak: b(\d+) n(\d+)", log)
    report(f"soak: {seconds:.0f} s, {sessions} telnet sessions ({failed_sessions} failed), "
           f"{sent} log lines sent, {len(seen)} in the ring, {reloads} reloads, {zombies} zombies")
    for name in DAEMONS:
        if name in before or name in after:
            report(f"  {name:<13} resident kB {before.get(name, (0,))[0]:>6} -> "
                   f"{after.get(name, (0,))[0]:>6}   descriptors {before.get(name, (0, 0))[1]:>3} -> "
                   f"{after.get(name, (0, 0))[1]:>3}")
    if failed_sessions:
        faults.append(f"{failed_sessions} of {sessions} telnet sessions failed")
    if zombies:
        faults.append(f"{zombies} zombies in the box")
    for name in ("init", "syslogd", "telnetd"):
        if name not in after:
            faults.append(f"{name} is gone")
            continue
        if name in before and after[name][1] > before[name][1]:
            faults.append(f"{name} holds {after[name][1]} descriptors, {before[name][1]} before")
        if name in before and after[name][0] > before[name][0] + 64:
            faults.append(f"{name} grew from {before[name][0]} kB to {after[name][0]} kB")
    # What the ring holds is the newest lines, without a gap: an overwritten head only.
    numbers = [(int(b), int(n)) for b, n in seen]
    if not numbers:
        faults.append("no soak line in the ring")
    else:
        flat = [b * 1000 + n for b, n in numbers]
        expected_last = batch * 1000 + 199
        if flat[-1] != expected_last:
            faults.append(f"the newest line in the ring is {numbers[-1]}, not ({batch}, 199)")
        for a, b in zip(flat, flat[1:]):
            if b != a + 1 and not (b % 1000 == 0 and a % 1000 == 199 and b // 1000 == a // 1000 + 1):
                faults.append(f"a gap in the ring between {a} and {b}")
                break
    # Still answering.
    box.run("echo still-$((40+2))", r"still-42")
    if not telnet_session(box, "last"):
        faults.append("telnet no longer answers")
    return faults

#!/usr/bin/env python3
# label: transfer
"""Every retransmission path of our tftp, through a UDP relay that drops, duplicates and
delays chosen datagrams between it and in.tftpd (tftpd-hpa): lost requests, DATA blocks
and ACKs in both directions, duplicated DATA and ACKs (no block is written or sent twice),
late packets. The cases run side by side, each with its own relay; every file is
compared byte for byte.
"""

import os
import shutil
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import zxrun
from peers import TftpPeer
from udprelay import UdpRelay
from _tftp_common import applet, check, finish, pattern

SIZE = 512 * 6 + 100   # 7 DATA blocks


def at(direction, op, block, action):
    """A policy: `action` for the first datagram in direction with this opcode and block."""
    done = []

    def policy(d, n, data):
        if d == direction and not done and len(data) >= 4 and \
                data[1] == op and int.from_bytes(data[2:4], "big") == block:
            done.append(n)
            return action
        return "pass"
    return policy


def every(direction, op, action):
    return lambda d, n, data: action if d == direction and len(data) >= 2 and data[1] == op \
        else "pass"


def first_up(action):
    return lambda d, n, data: action if (d, n) == ("up", 0) else "pass"


CASES = [
    # name, command, policy, timeouts our client may print
    ("get: the RRQ is lost", "get", first_up("drop"), 1),
    ("get: DATA 3 is lost", "get", at("down", 3, 3, "drop"), 1),
    ("get: ACK 2 is lost", "get", at("up", 4, 2, "drop"), 1),
    ("get: every DATA twice", "get", every("down", 3, "dup"), 0),
    ("get: DATA 2 late", "get", at("down", 3, 2, ("delay", 1.5)), 1),
    ("get: the last ACK is lost", "get", at("up", 4, 7, "drop"), 0),
    ("put: the WRQ is lost", "put", first_up("drop"), 1),
    ("put: DATA 2 is lost", "put", at("up", 3, 2, "drop"), 1),
    ("put: ACK 1 is lost", "put", at("down", 4, 1, "drop"), 1),
    ("put: every ACK twice", "put", every("down", 4, "dup"), 0),
    ("put: every DATA twice", "put", every("up", 3, "dup"), 0),
    ("put: ACK 3 late", "put", at("down", 4, 3, ("delay", 1.0)), 1),
]


def run_case(i, case, root, work, port):
    name, cmd, policy, max_timeouts = case
    body = pattern(SIZE, 1000 + i)
    local = os.path.join(work, f"local{i}")
    remote = f"remote{i}"
    if cmd == "get":
        with open(os.path.join(root, remote), "wb") as f:
            f.write(body)
    else:
        with open(local, "wb") as f:
            f.write(body)
    with UdpRelay(("127.0.0.1", port), policy) as relay:
        r = applet("tftp", "-g" if cmd == "get" else "-p", "-l", local, "-r", remote,
                   "127.0.0.1", relay.port, timeout=90)
        # the last ACK may still be on its way through the relay
        end = time.monotonic() + 2
        while cmd == "get" and time.monotonic() < end and \
                not any(e[:1] == ("up",) and e[3:] == (4, 7) for e in relay.log):
            time.sleep(0.01)
        log = list(relay.log)
    result = open(local if cmd == "get" else os.path.join(root, remote), "rb").read()
    timeouts = r.stderr.count(b"tftp: timeout\n")
    acted = [e for e in log if e[2] != "pass"]
    ok = r.returncode == 0 and result == body and timeouts <= max_timeouts and acted
    extra = ""
    if cmd == "put":
        # no DATA block leaves the client more often than its losses call for
        sent = [e[4] for e in log if e[0] == "up" and e[3] == 3]
        repeats = len(sent) - len(set(sent))
        ok = ok and repeats <= max_timeouts
        extra = f" sent={sent}"
    if cmd == "get":
        acks = [e[4] for e in log if e[0] == "up" and e[3] == 4]
        ok = ok and sorted(set(acks)) == list(range(1, 8))
        extra = f" acks={acks}"
    return name, ok, f"rc={r.returncode} stderr={r.stderr!r} acted={acted}{extra}"


def main():
    if not shutil.which("in.tftpd"):
        print("SKIP: in.tftpd (tftpd-hpa) is not installed")
        return zxrun.SKIP
    tmp = tempfile.mkdtemp(prefix="zr-tftp-rx-")
    try:
        root = os.path.join(tmp, "root")
        work = os.path.join(tmp, "work")
        os.mkdir(root)
        os.mkdir(work)
        with TftpPeer(root, lifetime=120) as peer:
            with ThreadPoolExecutor(max_workers=len(CASES)) as pool:
                futures = [pool.submit(run_case, i, c, root, work, peer.port)
                           for i, c in enumerate(CASES)]
                for f in futures:
                    name, ok, detail = f.result()
                    check(name, ok, detail)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())

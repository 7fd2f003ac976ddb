#!/usr/bin/env python3
# label: transfer
"""Load: many of our tftp transfers at once, gets and puts, each through its own lossy
relay (datagrams dropped, duplicated and delayed at random, repeatably) to in.tftpd;
every file is compared byte for byte. The final ACK of a put is spared: RFC 1350 gives
the sender no way to learn of the last block's arrival once that ACK is lost, and
in.tftpd does not acknowledge a repeated last block.

    tftp_load.py                   the lean form CTest runs
    tftp_load.py --full            50 transfers of 2 MB (bench/transfer.py runs this)
    tftp_load.py --count N --size BYTES
"""

import argparse
import os
import shutil
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import zxrun
from peers import TftpPeer
from udprelay import UdpRelay, lossy
from _tftp_common import applet, check, finish, pattern


def one(i, root, work, port, size, rates):
    body = pattern(size, 5000 + i)
    get = i % 2 == 0
    local = os.path.join(work, f"l{i}")
    remote = f"r{i}"
    if get:
        open(os.path.join(root, remote), "wb").write(body)
    else:
        open(local, "wb").write(body)
    last = size // 512 + 1

    def spare(direction, data):
        return not get and direction == "down" and len(data) >= 4 and data[1] == 4 and \
            int.from_bytes(data[2:4], "big") == last % 65536

    start = time.monotonic()
    with UdpRelay(("127.0.0.1", port), lossy(i, *rates, spare_last=spare)) as relay:
        r = applet("tftp", "-g" if get else "-p", "-l", local, "-r", remote, "127.0.0.1",
                   relay.port, timeout=900)
        acted = sum(1 for e in relay.log if e[2] != "pass")
    took = time.monotonic() - start
    result = local if get else os.path.join(root, remote)
    same = os.path.exists(result) and open(result, "rb").read() == body
    return i, get, r.returncode == 0 and same, took, acted, r.stderr.count(b"timeout")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--full", action="store_true")
    ap.add_argument("--count", type=int)
    ap.add_argument("--size", type=int)
    a = ap.parse_args()
    if not shutil.which("in.tftpd"):
        print("SKIP: in.tftpd (tftpd-hpa) is not installed")
        return zxrun.SKIP
    emulated = bool(os.environ.get("ZX_EMULATOR"))
    count = a.count or (50 if a.full else 4 if emulated else 6)
    size = a.size or (2 * 1024 * 1024 if a.full else 128 * 1024)
    # drop, duplicate, delay, and the delay in seconds
    rates = (0.001, 0.005, 0.005, 0.2) if a.full else (0.002, 0.01, 0.01, 0.1)
    tmp = tempfile.mkdtemp(prefix="zr-tftp-load-")
    try:
        root = os.path.join(tmp, "root")
        work = os.path.join(tmp, "work")
        os.mkdir(root)
        os.mkdir(work)
        start = time.monotonic()
        with TftpPeer(root, lifetime=1200) as peer:
            with ThreadPoolExecutor(max_workers=count) as pool:
                results = list(pool.map(lambda i: one(i, root, work, peer.port, size, rates),
                                        range(count)))
        wall = time.monotonic() - start
        bad = [r for r in results if not r[2]]
        acted = sum(r[4] for r in results)
        timeouts = sum(r[5] for r in results)
        print(f"{count} transfers of {size} bytes in {wall:.1f} s; {acted} datagrams dropped, "
              f"duplicated or delayed; {timeouts} client time-outs; slowest "
              f"{max(r[3] for r in results):.1f} s")
        check(f"{count} transfers through lossy relays, every file intact", not bad, repr(bad))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())

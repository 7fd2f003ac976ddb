#!/usr/bin/env python3
# label: transfer
"""The retransmission paths of our tftpd, through a UDP relay between a client (our tftp
and tftp-hpa's) and the server: a lost DATA block is waited for, a lost ACK brings the
block again and the server acknowledges it again without storing it twice, duplicated
and late datagrams change nothing. Each case checks the flash folder byte for byte.
"""

import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import zxrun
from udprelay import UdpRelay
from tftp_retransmit import at, every
from _tftp_common import applet, check, finish, pattern
from _tftpd_common import Server, image

# name and a maker of the policy (a policy keeps state: one per run)
CASES = [
    ("DATA 2 is lost", lambda: at("up", 3, 2, "drop")),
    ("ACK 1 is lost", lambda: at("down", 4, 1, "drop")),
    ("every DATA twice", lambda: every("up", 3, "dup")),
    ("every ACK twice", lambda: every("down", 4, "dup")),
    ("DATA 3 late", lambda: at("up", 3, 3, ("delay", 1.0))),
]
CLIENTS = ["zentrix", "tftp-hpa"]


def run_case(n, client, name, policy, tmp):
    d = os.path.join(tmp, f"c{n}")
    os.mkdir(d)
    body = image(pattern(512 * 5 + 100, 77 + n))
    local = os.path.join(d, "fw.img")
    open(local, "wb").write(body)
    with Server(d) as srv:
        with UdpRelay(("127.0.0.1", srv.port), policy) as relay:
            if client == "zentrix":
                r = applet("tftp", "-p", "-l", local, "-r", "fw", "127.0.0.1", relay.port,
                           timeout=60)
            else:
                r = subprocess.run(["tftp", "-m", "binary", "127.0.0.1", str(relay.port), "-c",
                                    "put", local, "fw"], capture_output=True, timeout=60)
            acted = [e for e in relay.log if e[2] != "pass"]
        out, err, rc = srv.finish()
    stored = os.path.join(srv.flash, "image.bin")
    ok = r.returncode == 0 and acted and os.path.exists(stored) and \
        open(stored, "rb").read() == body and f"Total upload size: {len(body)} bytes" in out
    return f"{client}: {name}", ok, repr((r.returncode, r.stderr[-200:], out, err, acted))


def main():
    if os.geteuid() != 0:
        print("SKIP: tftpd changes its root directory: needs root")
        return zxrun.SKIP
    clients = [c for c in CLIENTS if c == "zentrix" or shutil.which("tftp")]
    tmp = tempfile.mkdtemp(prefix="zr-tftpd-rx-")
    try:
        jobs = [(c, name, make()) for c in clients for name, make in CASES]
        with ThreadPoolExecutor(max_workers=len(jobs)) as pool:
            futures = [pool.submit(run_case, i, c, name, policy, tmp)
                       for i, (c, name, policy) in enumerate(jobs)]
            for f in futures:
                check(*f.result())
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())

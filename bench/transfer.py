#!/usr/bin/env python3
"""Benchmarks of remote access and transfer on loopback: TFTP throughput side by side
with tftp-hpa, and the full load forms of the telnetd and tftp load scripts.

    get     our tftp -g against tftp-hpa's client, both from in.tftpd
    put     our tftp -p against tftp-hpa's client, both to in.tftpd
    tftpd   tftp-hpa's client uploading to our tftpd (socket on descriptor 3, the image
            library's stand-in writing to a scratch flash folder) against in.tftpd
    load    tests/scripts/transfer/telnetd_load.py --full (200 telnet sessions at once)
            and tftp_load.py --full (50 transfers of 2 MB through lossy relays)

The runs alternate; the medians, and the throughput ratio ours/peer (peer time / our
time: above 1.0 is faster) are printed. Benchmarks are not tests.

    bench/transfer.py [--build build/release] [--runs 5] [--mb 16] [--quick] [--no-load]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))

from peers import SocketLaunch, TftpPeer  # noqa: E402


def timed(argv, **kw):
    start = time.perf_counter()
    r = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600,
                       **kw)
    took = time.perf_counter() - start
    if r.returncode != 0:
        sys.stderr.write(f"  {argv[0]} failed ({r.returncode}): {r.stderr.decode()[-300:]}\n")
    return took


def report(title, size, ours, peer):
    o, p = statistics.median(ours), statistics.median(peer)
    mb = size / 1e6
    print(f"\n{title}")
    print(f"  ours  {o:8.3f} s  {mb / o:8.1f} MB/s")
    print(f"  peer  {p:8.3f} s  {mb / p:8.1f} MB/s")
    print(f"  throughput ratio ours/peer: {p / o:.2f}")


def client_benchmarks(links, tmp, size, runs):
    root = os.path.join(tmp, "root")
    os.mkdir(root)
    body = os.urandom(size)
    open(os.path.join(root, "blob"), "wb").write(body)
    local = os.path.join(tmp, "local")
    open(local, "wb").write(body)
    with TftpPeer(root, lifetime=3600) as peer:
        port = str(peer.port)
        ours, theirs = [], []
        for _ in range(runs):
            ours.append(timed([os.path.join(links, "tftp"), "-g", "-r", "blob", "-l",
                               os.path.join(tmp, "got"), "127.0.0.1", port]))
            theirs.append(timed(["tftp", "-m", "binary", "127.0.0.1", port, "-c", "get",
                                 "blob", os.path.join(tmp, "got2")]))
        report(f"tftp get of {size} bytes", size, ours, theirs)
        ours, theirs = [], []
        for i in range(runs):
            ours.append(timed([os.path.join(links, "tftp"), "-p", "-l", local, "-r",
                               f"up{i}", "127.0.0.1", port]))
            theirs.append(timed(["tftp", "-m", "binary", "127.0.0.1", port, "-c", "put",
                                 local, f"hpa{i}"]))
        report(f"tftp put of {size} bytes", size, ours, theirs)


def server_benchmark(links, tmp, size, runs):
    body = os.urandom(size - 4)
    body += struct.pack("!I", zlib.crc32(body) & 0xffffffff)
    local = os.path.join(tmp, "fw.img")
    open(local, "wb").write(body)
    flash = os.path.join(tmp, "flash")
    os.mkdir(flash)
    env = dict(os.environ, RVN_FLASH_DIR=flash, RVN_MSG_LOG=os.path.join(tmp, "msg.log"),
               RVN_IMAGE_FLASH_SIZE=str(size + 1024 * 1024))
    hroot = os.path.join(tmp, "hroot")
    os.mkdir(hroot)
    ours, theirs = [], []
    for i in range(runs):
        with SocketLaunch([os.path.join(links, "tftpd")], kind="udp", fd=3, env=env, cwd=tmp,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) as s:
            ours.append(timed(["tftp", "-m", "binary", "127.0.0.1", str(s.port), "-c", "put",
                               local, "fw"]))
            s.proc.wait(timeout=60)
        with TftpPeer(hroot, lifetime=600) as peer:
            theirs.append(timed(["tftp", "-m", "binary", "127.0.0.1", str(peer.port), "-c",
                                 "put", local, f"fw{i}"]))
    report(f"tftpd upload of {size} bytes (tftp-hpa's client)", size, ours, theirs)


def load(build):
    env = dict(os.environ, ZX_BIN=os.path.join(build, "links"),
               ZX_ZENTRIX=os.path.join(build, "zentrix"),
               PYTHONPATH=os.path.join(ROOT, "tests", "harness"))
    for script in ("telnetd_load.py", "tftp_load.py"):
        print(f"\nload: {script} --full")
        sys.stdout.flush()
        subprocess.run([sys.executable, os.path.join(ROOT, "tests", "scripts", "transfer",
                                                     script), "--full"], env=env, timeout=1800)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--mb", type=float, default=16)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--no-load", action="store_true")
    a = ap.parse_args()
    for tool in ("tftp", "in.tftpd"):
        if not shutil.which(tool):
            print(f"transfer: {tool} is missing (scripts/install-deps.sh)")
            return 1
    links = os.path.join(a.build, "links")
    size = 64 * 1024 if a.quick else int(a.mb * 1024 * 1024)
    runs = 1 if a.quick else a.runs
    tmp = tempfile.mkdtemp(prefix="zr-bench-transfer-")
    try:
        client_benchmarks(links, tmp, size, runs)
        if os.geteuid() == 0:
            server_benchmark(links, tmp, size, runs)
        else:
            print("\ntftpd: skipped (it changes its root directory: needs root)")
        if not a.quick and not a.no_load:
            load(a.build)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# label: transfer
"""Our tftp against a real server (in.tftpd of tftpd-hpa on loopback), both directions,
files around the block size and a few MB, standard input and output; then against a
scripted server for what no real server sends: runts, ERROR mid-transfer, replies from
another address or port, repeated DATA blocks; and the local failures.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import zxrun
from peers import TftpPeer
from _tftp_common import (Scripted, ack, applet, applet_popen, check, data, error, fields,
                          finish, pattern)

SIZES = [0, 511, 512, 513, 1024, 3 * 1024 * 1024 + 77]


def against_tftpd_hpa(tmp):
    root = os.path.join(tmp, "root")
    os.mkdir(root)
    work = os.path.join(tmp, "work")
    os.mkdir(work)
    for i, size in enumerate(SIZES):
        with open(os.path.join(root, f"f{size}"), "wb") as f:
            f.write(pattern(size, i))
    with TftpPeer(root) as peer:
        port = peer.port
        for i, size in enumerate(SIZES):
            want = pattern(size, i)
            r = applet("tftp", "-g", "-r", f"f{size}", "-l", f"got{size}", "127.0.0.1", port,
                       cwd=work)
            got = open(os.path.join(work, f"got{size}"), "rb").read() \
                if os.path.exists(os.path.join(work, f"got{size}")) else None
            check(f"get {size} bytes", r.returncode == 0 and got == want and not r.stderr,
                  repr((r.returncode, r.stderr[-300:], None if got is None else len(got))))
            up = os.path.join(work, f"up{size}")
            with open(up, "wb") as f:
                f.write(pattern(size, 100 + i))
            r = applet("tftp", "-p", "-l", up, "-r", f"up{size}", "127.0.0.1", port, cwd=work)
            stored = os.path.join(root, f"up{size}")
            ok = r.returncode == 0 and os.path.exists(stored) and \
                open(stored, "rb").read() == pattern(size, 100 + i)
            check(f"put {size} bytes", ok, repr((r.returncode, r.stderr[-300:])))

        # -l - writes to standard output; the remote name serves as the local one too
        r = applet("tftp", "-g", "-r", "f513", "-l", "-", "127.0.0.1", port, cwd=work)
        check("get -l - to stdout", r.returncode == 0 and r.stdout == pattern(513, 3),
              repr((r.returncode, r.stderr)))
        r = applet("tftp", "-g", "-r", "f1024", "127.0.0.1", port, cwd=work)
        check("get -r only names the local file",
              r.returncode == 0 and open(os.path.join(work, "f1024"), "rb").read()
              == pattern(1024, 4), repr(r))
        # put from a pipe that delivers a few bytes at a time: blocks stay full
        body = pattern(5000, 55)
        feeder = subprocess.Popen([sys.executable, "-c",
                                   "import sys,time,os\nd=sys.stdin.buffer.read()\n"
                                   "for i in range(0,len(d),300):\n"
                                   " os.write(1,d[i:i+300]); time.sleep(0.002)\n"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        t = applet_popen("tftp", "-p", "-l", "-", "-r", "piped", "127.0.0.1", port,
                         stdin=feeder.stdout, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         cwd=work)
        feeder.stdout.close()
        feeder.stdin.write(body)
        feeder.stdin.close()
        out, err = t.communicate(timeout=60)
        feeder.wait(timeout=10)
        stored = os.path.join(root, "piped")
        check("put -l - from a slow pipe keeps every byte",
              t.returncode == 0 and os.path.exists(stored) and open(stored, "rb").read() == body,
              repr((t.returncode, err, os.path.getsize(stored) if os.path.exists(stored) else None)))

        # the server's ERROR: a file created by this run is removed, an old one is kept
        r = applet("tftp", "-g", "-r", "nosuch", "-l", "new", "127.0.0.1", port, cwd=work)
        check("ERROR from the server", r.returncode == 1 and
              r.stderr == b"tftp: server says: File not found\n", repr(r))
        check("a local file made by the failed get is removed",
              not os.path.exists(os.path.join(work, "new")))
        old = os.path.join(work, "old")
        with open(old, "w") as f:
            f.write("keep me\n")
        r = applet("tftp", "-g", "-r", "nosuch", "-l", "old", "127.0.0.1", port, cwd=work)
        check("a local file that was there stays", r.returncode == 1 and os.path.exists(old))

        # local failures
        r = applet("tftp", "-g", "-r", "f1024", "-l", "/dev/full", "127.0.0.1", port, cwd=work)
        check("write failure", r.returncode == 1 and
              r.stderr == b"tftp: write: No space left on device\n", repr(r))
        r = applet("tftp", "-g", "-r", "f1024", "-l", "no/such/dir", "127.0.0.1", port,
                   cwd=work)
        check("local file cannot be opened", r.returncode == 1 and
              r.stderr == b"tftp: local file: No such file or directory\n", repr(r))
        r = applet("tftp", "-p", "-l", "missing", "127.0.0.1", port, cwd=work)
        check("put of a missing file", r.returncode == 1 and
              r.stderr == b"tftp: local file: No such file or directory\n", repr(r))
        r = applet("tftp", "-p", "-l", work, "-r", "dir", "127.0.0.1", port, cwd=work)
        check("read failure", r.returncode == 1 and
              r.stderr == b"tftp: read: Is a directory\n", repr(r))
        r = applet("tftp", "-g", "-l", "x", "-r", "a" * 507, "127.0.0.1", port, cwd=work)
        check("too long remote-filename", r.returncode == 1 and
              r.stderr == b"tftp: too long remote-filename\n" and
              not os.path.exists(os.path.join(work, "x")), repr(r))
        r = applet("tftp", "-g", "-r", "f511", "-l", "len506", "127.0.0.1", port, cwd=work)
        check("a short name still works after the long one", r.returncode == 0)


def usage_cases():
    for args in ([], ["127.0.0.1"], ["-g", "-l", "x"]):
        r = applet("tftp", *args)
        check(f"usage for {args}", r.returncode == 1 and b"\nUsage: tftp " in r.stderr,
              repr(r))
    r = applet("tftp", "-g", "-l", "x", "no.such.host.invalid")
    check("unknown server", r.returncode == 1 and r.stderr.startswith(b"tftp: "), repr(r))


def scripted_cases(tmp):
    work = os.path.join(tmp, "scripted")
    os.mkdir(work)

    def run_get(script, name, host="127.0.0.1"):
        with Scripted(script, host) as srv:
            r = applet("tftp", "-g", "-r", "file", "-l", name, host, srv.port, cwd=work)
        path = os.path.join(work, name)
        got = open(path, "rb").read() if os.path.exists(path) else None
        return r, got, srv

    # Runts, a stray from a third port and a stray from another address are ignored;
    # a repeated DATA block re-sends its ACK; the transfer continues from the new port.
    def noisy(srv, request, client):
        other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        other.bind(("127.0.0.1", 0))
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        stranger.bind(("127.0.0.2", 0))
        srv.transfer.sendto(b"\0\3", client)                 # runt
        srv.transfer.sendto(data(1, b"A" * 512), client)
        assert fields(srv.recv()) == (4, 1)
        other.sendto(data(2, b"X" * 512), client)            # another port: ignored
        stranger.sendto(data(2, b"Y" * 512), client)         # another address: ignored
        srv.transfer.sendto(data(1, b"A" * 512), client)     # the block again
        assert fields(srv.recv()) == (4, 1), "the repeated block is acknowledged again"
        srv.transfer.sendto(data(2, b"B" * 100), client)
        assert fields(srv.recv()) == (4, 2)
        other.close()
        stranger.close()

    r, got, srv = run_get(noisy, "noisy")
    check("runts, strays and a repeated block", r.returncode == 0 and srv.error is None and
          got == b"A" * 512 + b"B" * 100 and r.stderr == b"",
          repr((r, srv.error, None if got is None else len(got))))
    check("the request is RRQ file octet", srv.seen and srv.seen[0] == b"\0\1file\0octet\0",
          repr(srv.seen[:1]))

    # ERROR with code 1 and no message, mid-transfer
    def fails_midway(srv, request, client):
        srv.transfer.sendto(data(1, b"A" * 512), client)
        srv.recv()
        srv.transfer.sendto(error(1), client)

    r, got, srv = run_get(fails_midway, "midway")
    check("ERROR 1 without text mid-transfer", r.returncode == 1 and
          r.stderr == b"tftp: server says: File not found\n" and got is None, repr(r))

    # An ERROR text without its NUL is cut at the packet's end
    def unterminated(srv, request, client):
        srv.transfer.sendto(b"\0\5\0\0" + b"disk on fire", client)

    r, got, srv = run_get(unterminated, "unterminated")
    check("ERROR text without NUL", r.returncode == 1 and
          r.stderr == b"tftp: server says: disk on fire\n", repr(r))

    # put: a duplicate ACK does not send the next block twice, an old ACK is ignored
    def put_dups(srv, request, client):
        srv.transfer.sendto(ack(0), client)
        assert fields(srv.recv()) == (3, 1)
        srv.transfer.sendto(ack(0), client)                  # old: ignored
        srv.transfer.sendto(ack(1), client)
        assert fields(srv.recv()) == (3, 2)
        srv.transfer.sendto(ack(1), client)                  # duplicate: ignored
        srv.transfer.sendto(ack(2), client)
        last = srv.recv()
        assert fields(last) == (3, 3) and len(last) == 4, "an empty last block"
        srv.transfer.sendto(ack(3), client)
        extra = srv.recv(timeout=1)
        assert extra is None, f"nothing more, got {extra!r}"

    up = os.path.join(work, "up1024")
    with open(up, "wb") as f:
        f.write(pattern(1024))
    with Scripted(put_dups) as srv:
        r = applet("tftp", "-p", "-l", up, "-r", "u", "127.0.0.1", srv.port)
    check("put: duplicate and old ACKs", r.returncode == 0 and srv.error is None and
          [fields(p) for p in srv.seen[1:]] == [(3, 1), (3, 2), (3, 3)],
          repr((r, srv.error, [fields(p) for p in srv.seen])))
    check("the request is WRQ u octet", srv.seen and srv.seen[0] == b"\0\2u\0octet\0")


def main():
    if not shutil.which("in.tftpd"):
        print("SKIP: in.tftpd (tftpd-hpa) is not installed")
        return zxrun.SKIP
    tmp = tempfile.mkdtemp(prefix="zr-tftp-")
    try:
        against_tftpd_hpa(tmp)
        usage_cases()
        scripted_cases(tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Starting our tftpd as the system manager does (a bound UDP socket on descriptor 3),
with the image library's settings pointing into a scratch folder, and a raw client for
the packets a real client never sends."""

import os
import socket
import struct
import subprocess
import zlib

from peers import SocketLaunch
from _tftp_common import ENV, fields


def image(body):
    """An image as the image library wants it: body and its CRC-32, big-endian."""
    return body + struct.pack("!I", zlib.crc32(body) & 0xffffffff)


class Server:
    """Our tftpd on a fresh UDP socket; folder holds flash/ and msg.log; run the test,
    then finish() for (stdout, stderr, returncode)."""

    def __init__(self, folder, args=(), env=None, host="127.0.0.1", prefix=(), lifetime=60):
        self.folder = folder
        self.flash = os.path.join(folder, "flash")
        self.msg_log = os.path.join(folder, "msg.log")
        os.makedirs(self.flash, exist_ok=True)
        full_env = dict(ENV, RVN_FLASH_DIR=self.flash, RVN_MSG_LOG=self.msg_log)
        full_env.update(env or {})
        argv = [os.path.join(os.environ["ZX_BIN"], "tftpd"), *args]
        self.launch = SocketLaunch(argv, kind="udp", host=host, fd=3, prefix=prefix,
                                   lifetime=lifetime, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=full_env, cwd=folder)

    def __enter__(self):
        self.launch.start()
        self.port = self.launch.port
        return self

    def finish(self, timeout=40):
        try:
            out, err = self.launch.proc.communicate(timeout=timeout)
            rc = self.launch.proc.returncode
        except subprocess.TimeoutExpired:
            out, err, rc = b"", b"", "still running"
        return out.decode(errors="replace"), err.decode(errors="replace"), rc

    def __exit__(self, *exc):
        self.launch.stop()

    def messages(self):
        try:
            return open(self.msg_log).read().splitlines()
        except OSError:
            return []

    def flashed(self):
        return sorted(os.listdir(self.flash))


class Raw:
    """A client socket that speaks packets by hand; after the first reply it talks to
    the server's transfer port."""

    def __init__(self, port, host="127.0.0.1", source="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((source, 0))
        self.peer = (host, port)
        self.fixed = False

    def send(self, packet):
        self.sock.sendto(packet, self.peer)

    def recv(self, timeout=3):
        self.sock.settimeout(timeout)
        try:
            packet, address = self.sock.recvfrom(1000)
        except (socket.timeout, ConnectionRefusedError):
            return None
        if not self.fixed:
            self.peer, self.fixed = address, True
        return packet

    def expect_ack(self, block, timeout=3):
        p = self.recv(timeout)
        return p is not None and fields(p) == (4, block)

    def close(self):
        self.sock.close()


def wrq(name=b"file", mode=b"octet", extra=b""):
    return b"\0\2" + name + b"\0" + mode + b"\0" + extra

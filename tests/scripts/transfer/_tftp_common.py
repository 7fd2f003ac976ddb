#!/usr/bin/env python3
"""What the TFTP scripts share: starting our applets, test files, failure bookkeeping,
packet helpers and a scripted server thread for the cases no real server produces."""

import os
import socket
import struct
import subprocess
import sys
import threading

import zxrun

failures = []
PYTHON_CLIENT = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
ENV = {"PATH": "/usr/bin:/bin", "LC_ALL": "C",
       "ASAN_OPTIONS": "detect_leaks=0:verify_asan_link_order=0"}


def check(what, cond, detail=""):
    if not cond:
        failures.append(what)
        print(f"FAIL {what} {detail}")
    else:
        print(f"ok   {what}")


def finish():
    if failures:
        print(f"{len(failures)} failed: {failures}")
        return 1
    return 0


def applet(name, *args, **kw):
    """Runs our applet name with args; returns the CompletedProcess (bytes)."""
    argv, exe = zxrun.command(name, [str(a) for a in args])
    kw.setdefault("capture_output", True)
    kw.setdefault("timeout", 60)
    kw.setdefault("env", ENV)
    return subprocess.run(argv, executable=exe, **kw)


def applet_popen(name, *args, **kw):
    argv, exe = zxrun.command(name, [str(a) for a in args])
    kw.setdefault("env", ENV)
    return subprocess.Popen(argv, executable=exe, **kw)


def pattern(size, seed=0):
    """size bytes that differ from block to block, so a lost or repeated block shows."""
    out = bytearray()
    i = 0
    while len(out) < size:
        out += struct.pack("!II", seed, i) * 8
        i += 1
    return bytes(out[:size])


def need_root_tools(*tools):
    import shutil
    for t in tools:
        if not shutil.which(t):
            print(f"SKIP: {t} is not installed")
            sys.exit(zxrun.SKIP)


def data(block, payload):
    return struct.pack("!HH", 3, block) + payload


def ack(block):
    return struct.pack("!HH", 4, block)


def error(code, message=b""):
    return struct.pack("!HH", 5, code) + message + b"\0"


def fields(packet):
    op = struct.unpack("!H", packet[:2])[0] if len(packet) >= 2 else None
    block = struct.unpack("!H", packet[2:4])[0] if len(packet) >= 4 else None
    return op, block


class Scripted:
    """A server thread on 127.0.0.1: script(srv, request, client) runs once a request
    arrives, with srv.transfer (a socket on a new port), srv.recv(), srv.seen."""

    def __init__(self, script, host="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, 0))
        self.port = self.sock.getsockname()[1]
        self.transfer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.transfer.bind((host, 0))
        self.script = script
        self.seen = []
        self.error = None
        self.thread = threading.Thread(target=self._run, daemon=True)

    def recv(self, timeout=8):
        self.transfer.settimeout(timeout)
        try:
            packet, _ = self.transfer.recvfrom(1000)
        except socket.timeout:
            return None
        self.seen.append(packet)
        return packet

    def _run(self):
        self.sock.settimeout(15)
        try:
            request, client = self.sock.recvfrom(1000)
            self.seen.append(request)
            self.script(self, request, client)
        except Exception as e:  # reported by the test through .error
            self.error = e

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.thread.join(timeout=40)
        self.sock.close()
        self.transfer.close()

#!/usr/bin/env python3
"""A UDP relay on 127.0.0.1 that the test controls: it drops, duplicates and delays
datagrams, to exercise every retransmission path of a UDP protocol (TFTP).

    def policy(direction, n, data):    # direction "up" (client to server) or "down"
        return "drop" if direction == "down" and n == 3 else "pass"   # n counts from 0
    with UdpRelay(("127.0.0.1", server_port), policy) as r:
        run_client("127.0.0.1", r.port)
        r.log                          # [(direction, n, action, opcode, block), ...]

The client talks to r.port; the relay forwards its datagrams from one upstream socket to
the server, first to the given address and, once the server answered from a port of its
own (a TFTP transfer identifier), to that port. Everything from the server goes back to
the last client address from the relay's port. A policy answers "pass", "drop", "dup"
(sent twice), or ("delay", seconds), and may be a `lossy(seed, drop, dup, delay)` policy:
random but repeatable. One thread serves the relay; stop() (leaving the with block) ends
it. Run this file to self-test it.
"""

import heapq
import random
import select
import socket
import struct
import threading
import time


def lossy(seed, drop=0.05, dup=0.05, delay=0.05, delay_s=0.3, spare_last=None):
    """A policy that drops, duplicates or delays each datagram with these chances.
    spare_last(direction, data) -> True passes a datagram untouched."""
    rng = random.Random(seed)
    lock = threading.Lock()

    def policy(direction, n, data):
        if spare_last and spare_last(direction, data):
            return "pass"
        with lock:
            x = rng.random()
        if x < drop:
            return "drop"
        if x < drop + dup:
            return "dup"
        if x < drop + dup + delay:
            return ("delay", delay_s)
        return "pass"
    return policy


def _fields(data):
    op = struct.unpack("!H", data[:2])[0] if len(data) >= 2 else None
    block = struct.unpack("!H", data[2:4])[0] if len(data) >= 4 else None
    return op, block


class UdpRelay:
    def __init__(self, server, policy=None, host="127.0.0.1"):
        self.server = tuple(server)
        self.policy = policy or (lambda d, n, data: "pass")
        self.down = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.down.bind((host, 0))
        self.up = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.up.bind((host, 0))
        self.port = self.down.getsockname()[1]
        self.client = None
        self.target = self.server
        self.counts = {"up": 0, "down": 0}
        self.log = []
        self._queue = []     # (when, seq, socket, data, address)
        self._seq = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self.down.close()
        self.up.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _schedule(self, delay, sock, data, address):
        self._seq += 1
        heapq.heappush(self._queue, (time.monotonic() + delay, self._seq, sock, data, address))

    def _handle(self, direction, data, sock, address):
        n = self.counts[direction]
        self.counts[direction] += 1
        action = self.policy(direction, n, data)
        op, block = _fields(data)
        self.log.append((direction, n, action if isinstance(action, str) else action[0], op,
                         block))
        if action == "drop":
            return
        if action == "dup":
            self._schedule(0, sock, data, address)
            self._schedule(0.001, sock, data, address)
        elif isinstance(action, tuple) and action[0] == "delay":
            self._schedule(action[1], sock, data, address)
        else:
            self._schedule(0, sock, data, address)

    def _run(self):
        while not self._stop.is_set():
            now = time.monotonic()
            while self._queue and self._queue[0][0] <= now:
                _, _, sock, data, address = heapq.heappop(self._queue)
                if address is not None:
                    try:
                        sock.sendto(data, address)
                    except OSError:
                        pass
            wait = 0.05
            if self._queue:
                wait = max(0, min(wait, self._queue[0][0] - time.monotonic()))
            try:
                ready, _, _ = select.select([self.down, self.up], [], [], wait)
            except (OSError, ValueError):
                return
            for s in ready:
                try:
                    data, address = s.recvfrom(65536)
                except OSError:
                    continue
                if s is self.down:
                    self.client = address
                    self._handle("up", data, self.up, self.target)
                else:
                    if address[0] == self.server[0] and self.target == self.server:
                        self.target = address
                    if address != self.target:
                        continue
                    self._handle("down", data, self.down, self.client)


def _selftest():
    echo = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    echo.bind(("127.0.0.1", 0))
    reply = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)   # answers from a new port
    reply.bind(("127.0.0.1", 0))

    def serve():
        for _ in range(3):
            data, address = echo.recvfrom(100) if _ == 0 else reply.recvfrom(100)
            reply.sendto(data.upper(), address)
    t = threading.Thread(target=serve, daemon=True)
    t.start()
    policy = lambda d, n, data: "dup" if (d, n) == ("down", 1) else "pass"
    with UdpRelay(echo.getsockname(), policy) as r:
        c = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        c.settimeout(2)
        got = []
        for word in (b"ab", b"cd", b"ef"):
            c.sendto(word, ("127.0.0.1", r.port))
            got.append(c.recvfrom(100)[0])
        got.append(c.recvfrom(100)[0])
        assert got == [b"AB", b"CD", b"CD", b"EF"] or got == [b"AB", b"CD", b"EF", b"CD"], got
    print("udprelay self-test: ok")


if __name__ == "__main__":
    _selftest()

#!/usr/bin/env python3
"""Retriever benchmark: our wget against curl and this machine's wget, one body over
loopback from a server of this script (the body lives in memory and goes out with
sendfile, so the server is not what is measured), to /dev/null and to a file, with a
Content-Length and chunked (1 MB chunks). Prints the medians, peak memory and the
ratios ours/peer of the runner in bench/run.py (below 1.0: ours is faster).

    bench/wget.py                500 MB body, 5 runs each
    bench/wget.py --size MB --runs N
    bench/wget.py --quick        5 MB, 1 run: proves it works

Benchmarks are not tests: nothing here fails on a slow figure.
"""

import argparse
import os
import socket
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  (the shared runner)

BODY = None   # (fd, size) of the memfd that holds the body
CHUNK = 1 << 20


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        fd, size = BODY
        chunked = self.path.startswith("/chunked")
        self.send_response(200)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        sock = self.connection
        with os.fdopen(os.dup(fd), "rb") as f:
            if not chunked:
                sock.sendfile(f, 0, size)
            else:
                at = 0
                while at < size:
                    n = min(CHUNK, size - at)
                    sock.sendall(b"%x\r\n" % n)
                    sock.sendfile(f, at, n)
                    sock.sendall(b"\r\n")
                    at += n
                sock.sendall(b"0\r\n\r\n")
        self.close_connection = True


def make_body(size):
    fd = os.memfd_create("zw-bench-body")
    block = bytes(i % 251 for i in range(251 * 4177))
    left = size
    while left:
        n = min(left, len(block))
        os.write(fd, block[:n])
        left -= n
    return fd, size


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(run.ROOT, "build", "release"))
    p.add_argument("--size", type=int, default=500, help="body size in MB")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--quick", action="store_true")
    args = p.parse_args()
    if args.quick:
        args.size, args.runs = 5, 1
    ours = run.ours(os.path.join(args.build, "links"), "wget")
    if not ours:
        return 0
    for name in ("http_proxy", "ftp_proxy", "HTTP_PROXY", "https_proxy", "no_proxy"):
        os.environ.pop(name, None)

    global BODY
    BODY = make_body(args.size * 1000 * 1000)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    curl, wget = run.peer("curl"), run.peer("wget")

    with tempfile.TemporaryDirectory(prefix="zw-bench-wget-") as tmp:
        run.build_launcher(tmp)
        out = os.path.join(tmp, "out")
        for kind in ("plain", "chunked"):
            url = f"{base}/{kind}"
            for target, shown in ((os.devnull, "/dev/null"), (out, "a file")):
                tools = [run.Tool("ours", [ours, "-q", "-O", target, url])]
                if curl:
                    tools.append(run.Tool("curl", [curl, "-s", "-o", target, url]))
                if wget:
                    tools.append(run.Tool("wget", [wget, "-q", "-O", target, url]))
                run.compare(f"{args.size} MB {kind} body to {shown}", tools, args.runs, warmup=1)
                if target == out and os.path.getsize(out) != BODY[1]:
                    print(f"  note: the file holds {os.path.getsize(out)} bytes, not {BODY[1]}")
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Real peer servers for tests, each with a bounded lifetime, on 127.0.0.1 (or wherever
the caller runs them, e.g. inside a lab namespace through `prefix`).

    with TftpPeer(root) as t:          # in.tftpd on a socket we bound: t.port
    with HttpPeer(www, log) as h:      # our HTTP/1.1 server below: h.url("/chunked")
    with FtpPeer(root, user="user", password="secret", write=True) as f:   # pyftpdlib
    with SocketLaunch(argv, kind="udp", fd=3) as s:    # any program, a bound socket on fd 3
    with DnsPeer(hosts=[("router.test", "198.51.100.1")], prefix=in_ns) as d:   # dnsmasq
    with DatagramSink("unix") as log:  # log.path takes datagrams (a syslog socket)

Every peer runs in its own session under `timeout -s KILL LIFETIME`, and stop() (leaving
the with block) kills its whole process group, so forked transfer children go too.

Command line:
    peers.py http --dir D [--log FILE] [--port-file F] [--lifetime S] [--host H] [--port N]
    peers.py fdlaunch (--udp|--tcp) [--host H] [--port N] [--fd N] [--stdio] [--listen-fds]
             [--port-file F] -- PROGRAM ARGS...

The HTTP server (HTTP/1.1, keep-alive) serves files from --dir and these routes:
    /plain               "hello plain\\n"
    /chunked             "hello chunked world\\n" in three chunks
    /redirect            302, Location: /plain (relative)
    /redirect-abs        301, Location: http://HOST:PORT/plain
    /redirect-loop       302 to itself, forever
    /redirect-to?URL     302 to URL
    /auth                Basic auth user:secret: "welcome\\n", else 401 with a challenge
    /range               1000 bytes (byte i = i % 251); honours "Range: bytes=N-[M]" (206)
    /status/N            status N with body "status N\\n"
    /slow/S              sends one byte, waits S seconds, sends the rest
    /post                (POST/PUT) "got N bytes\\n"
    /no-length           body ended by closing the connection (no Content-Length)
    /headers             the request's headers as JSON
Each request is one JSON line in --log: method, path, version, headers, body length.
"""

import argparse
import base64
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.abspath(__file__)
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
RANGE_BODY = bytes(i % 251 for i in range(1000))

# Runs after fork, before the program: moves the inherited socket onto the wanted
# descriptor(s), sets LISTEN_FDS/LISTEN_PID when asked, then execs (the pid stays).
TRAMPOLINE = r"""
import os, sys
src, targets, listen = int(sys.argv[1]), [int(x) for x in sys.argv[2].split(",")], sys.argv[3]
for t in targets:
    os.dup2(src, t, inheritable=True)
if src not in targets:
    os.close(src)
if listen == "1":
    os.environ["LISTEN_FDS"] = "1"
    os.environ["LISTEN_PID"] = str(os.getpid())
os.execvp(sys.argv[4], sys.argv[4:])
"""


def write_port_file(path, port):
    tmp = f"{path}.{os.getpid()}.tmp"
    with open(tmp, "w") as f:
        f.write(f"{port}\n")
    os.rename(tmp, path)


def bound_socket(kind, host="127.0.0.1", port=0):
    fam = socket.AF_INET6 if ":" in host else socket.AF_INET
    s = socket.socket(fam, socket.SOCK_DGRAM if kind == "udp" else socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, port))
    if kind == "tcp":
        s.listen(16)
    return s


def group_members(pgid):
    """The pids whose process group is pgid."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", "rb") as f:
                    stat = f.read()
            except OSError:
                continue
            fields = stat[stat.rfind(b")") + 2:].split()
            if len(fields) > 2 and int(fields[2]) == pgid:
                pids.append(int(entry))
    return pids


class Peer:
    """A server process with a bounded lifetime, killed with its process group on stop()."""
    lifetime = 60

    def __init__(self, lifetime=None, prefix=()):
        self.lifetime = lifetime or self.lifetime
        self.prefix = list(prefix)   # e.g. ["ip", "netns", "exec", NS]
        self.proc = None
        self.port = None

    def _popen(self, argv, pass_fds=(), **kw):
        full = self.prefix + ["timeout", "-s", "KILL", str(self.lifetime)] + list(argv)
        self.proc = subprocess.Popen(full, start_new_session=True, pass_fds=pass_fds,
                                     stdin=kw.pop("stdin", subprocess.DEVNULL), **kw)
        return self.proc

    def start(self):
        raise NotImplementedError

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        if self.proc is None:
            return
        # the server first, so that `timeout` reaps it at once; then the rest of the group
        for pid in group_members(self.proc.pid):
            if pid != self.proc.pid:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        try:
            self.proc.wait(timeout=3)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        # orphaned members (a transfer child) are reaped by init a moment later
        end = time.monotonic() + 5
        while time.monotonic() < end:
            try:
                os.killpg(self.proc.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.02)
        self.proc = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def _wait_for(self, predicate, what, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            value = predicate()
            if value:
                return value
            if self.proc.poll() is not None:
                raise RuntimeError(f"{what}: the server ended with {self.proc.returncode}"
                                   f"{self._log_tail()}")
            time.sleep(0.02)
        self.stop()
        raise RuntimeError(f"{what}: no sign of the server after {timeout} s{self._log_tail()}")

    def _log_tail(self):
        return ""


class SocketLaunch(Peer):
    """Runs argv with a freshly bound socket on descriptor fd (and on 0, 1 and 2 with
    stdio=True); self.port is its port. kind is "udp" or "tcp" (bound and listening)."""

    def __init__(self, argv, kind="udp", host="127.0.0.1", port=0, fd=3, stdio=False,
                 listen_fds=False, lifetime=None, prefix=(), **popen):
        super().__init__(lifetime, prefix)
        self.argv, self.kind, self.host, self.want_port = list(argv), kind, host, port
        self.fds = [0, 1, 2] if stdio else [fd]
        if stdio and fd not in (0, 1, 2):
            self.fds.append(fd)
        self.listen_fds = listen_fds
        self.popen_kw = popen

    def start(self):
        if self.prefix:
            return self._start_there()
        sock = bound_socket(self.kind, self.host, self.want_port)
        try:
            self.port = sock.getsockname()[1]
            fd = sock.fileno()
            kw = dict(self.popen_kw)
            self._popen([PYTHON, "-c", TRAMPOLINE, str(fd), ",".join(map(str, self.fds)),
                         "1" if self.listen_fds else "0"] + self.argv, pass_fds=(fd,), **kw)
        finally:
            sock.close()  # the child holds it now
        return self


    def _start_there(self):
        # another namespace: bind inside it, through this file's fdlaunch command
        self._tmp = tempfile.mkdtemp(prefix="zx-fdlaunch-")
        port_file = os.path.join(self._tmp, "port")
        fd = [f for f in self.fds if f > 2] or [self.fds[0]]
        argv = [PYTHON, HERE, "fdlaunch", "--" + self.kind, "--host", self.host,
                "--port", str(self.want_port), "--fd", str(fd[0]), "--port-file", port_file]
        argv += (["--stdio"] if self.fds[:3] == [0, 1, 2] else [])
        argv += (["--listen-fds"] if self.listen_fds else []) + ["--"] + self.argv
        self._popen(argv, **self.popen_kw)

        def port():
            try:
                return int(open(port_file).read())
            except (OSError, ValueError):
                return None
        self.port = self._wait_for(port, "fdlaunch")
        return self

    def stop(self):
        super().stop()
        if getattr(self, "_tmp", None):
            shutil.rmtree(self._tmp, ignore_errors=True)
            self._tmp = None


class TftpPeer(Peer):
    """in.tftpd (inetd "wait" mode, the socket on its stdin) serving root, chrooted, as
    nobody. root is made world-writable so uploads (create=True) work after the drop."""

    def __init__(self, root, create=True, options=(), host="127.0.0.1", lifetime=None,
                 prefix=()):
        super().__init__(lifetime, prefix)
        self.root, self.create, self.options, self.host = root, create, list(options), host
        self.launch = None

    def start(self):
        os.chmod(self.root, 0o777)
        argv = ["in.tftpd", "-s", "-u", "nobody", "-t", str(self.lifetime), "-v"]
        argv += (["-c"] if self.create else []) + self.options + [self.root]
        self.launch = SocketLaunch(argv, kind="udp", host=self.host, fd=0,
                                   lifetime=self.lifetime, prefix=self.prefix,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.launch.start()
        self.proc, self.port = self.launch.proc, self.launch.port
        return self

    def stop(self):
        if self.launch is not None:
            self.launch.stop()
            self.launch = None
        self.proc = None


class HttpPeer(Peer):
    """The HTTP/1.1 test server of this file, in its own process."""

    def __init__(self, directory, log=None, host="127.0.0.1", lifetime=None, prefix=()):
        super().__init__(lifetime, prefix)
        self.directory, self.log, self.host = directory, log, host
        self._tmp = None

    def start(self):
        self._tmp = tempfile.mkdtemp(prefix="zx-httppeer-")
        port_file = os.path.join(self._tmp, "port")
        argv = [PYTHON, HERE, "http", "--dir", self.directory, "--port-file", port_file,
                "--host", self.host, "--lifetime", str(self.lifetime)]
        if self.log:
            argv += ["--log", self.log]
        self._popen(argv)

        def port():
            try:
                return int(open(port_file).read())
            except (OSError, ValueError):
                return None
        self.port = self._wait_for(port, "http peer")
        return self

    def url(self, path="/"):
        return f"http://{self.host}:{self.port}{path}"

    def requests(self):
        """The request log as a list of dicts."""
        if not self.log or not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        super().stop()
        if self._tmp:
            shutil.rmtree(self._tmp, ignore_errors=True)
            self._tmp = None


class FtpPeer(Peer):
    """pyftpdlib (Debian's python) serving root; anonymous read-only unless user is set.
    Passive ports are ephemeral unless passive="LO-HI". debug=True logs every command and
    reply to self.logfile."""

    def __init__(self, root, user=None, password=None, write=False, passive=None,
                 debug=False, host="127.0.0.1", lifetime=None, prefix=()):
        super().__init__(lifetime, prefix)
        self.root, self.user, self.password, self.write = root, user, password, write
        self.passive, self.debug, self.host = passive, debug, host
        self.logfile = None
        self._tmp = None

    def start(self):
        self._tmp = tempfile.mkdtemp(prefix="zx-ftppeer-")
        self.logfile = os.path.join(self._tmp, "ftpd.log")
        argv = ["/usr/bin/python3", "-m", "pyftpdlib", "-i", self.host, "-p", "0", "-d", self.root]
        if self.write:
            argv.append("-w")
        if self.user:
            argv += ["-u", self.user, "-P", self.password or ""]
        if self.passive:
            argv += ["-r", self.passive]
        if self.debug:
            argv.append("-D")
        log = open(self.logfile, "w")
        try:
            self._popen(argv, stdout=log, stderr=subprocess.STDOUT)
        finally:
            log.close()

        def port():
            m = re.search(r"starting FTP server on [^ ]*:(\d+)", self.log_text())
            return int(m.group(1)) if m else None
        self.port = self._wait_for(port, "ftp peer")
        return self

    def log_text(self):
        try:
            with open(self.logfile, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def _log_tail(self):
        return "\n" + self.log_text()[-2000:]

    def url(self, path="/", user=None, password=None):
        cred = f"{user}:{password}@" if user else ""
        return f"ftp://{cred}{self.host}:{self.port}{path}"

    def stop(self):
        super().stop()
        if self._tmp:
            shutil.rmtree(self._tmp, ignore_errors=True)
            self._tmp = None


class DnsPeer(Peer):
    """dnsmasq answering from its own records only (no upstream, no /etc/hosts), for name
    lookups. Port 53 and /etc/resolv.conf are fixed, so run it inside a lab node (prefix =
    ["ip", "netns", "exec", NS]) and the client in the same namespace, with a Box binding
    resolv_conf() on /etc/resolv.conf when the client reads that file.

    hosts: (name, address, ...) tuples, giving A/AAAA and PTR; cnames: (alias, target);
    txt: (name, text); mx: (domain, host, preference); wildcard: (domain, address) for
    every name below domain. Names under "test" that are not listed are NXDOMAIN. Every
    query is logged to self.logfile."""

    def __init__(self, hosts=(), cnames=(), txt=(), mx=(), wildcard=(), host="127.0.0.1",
                 port=53, prefix=(), lifetime=None):
        super().__init__(lifetime, prefix)
        self.hosts, self.cnames, self.txt, self.mx = hosts, cnames, txt, mx
        self.wildcard, self.host, self.port = wildcard, host, port
        self._tmp = self.logfile = None

    def argv(self):
        a = ["dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
             "--no-hosts", "--no-poll", f"--listen-address={self.host}", "--bind-interfaces",
             f"--port={self.port}", "--user=root", "--pid-file=", "--local=/test/",
             "--log-queries", "--log-facility=-"]
        a += ["--host-record=" + ",".join(h) for h in self.hosts]
        a += [f"--cname={x},{y}" for x, y in self.cnames]
        a += [f"--txt-record={x},{y}" for x, y in self.txt]
        a += [f"--mx-host={d},{h},{p}" for d, h, p in self.mx]
        a += [f"--address=/{d}/{ip}" for d, ip in self.wildcard]
        return a

    def resolv_conf(self):
        """A resolv.conf naming this server (a file that lives until stop())."""
        path = os.path.join(self._tmp, "resolv.conf")
        with open(path, "w") as f:
            f.write(f"nameserver {self.host}\noptions timeout:1 attempts:1\n")
        return path

    def start(self):
        self._tmp = tempfile.mkdtemp(prefix="zx-dnspeer-")
        os.chmod(self._tmp, 0o755)
        self.logfile = os.path.join(self._tmp, "dnsmasq.log")
        with open(self.logfile, "w") as log:
            self._popen(self.argv(), stdout=log, stderr=subprocess.STDOUT)
        probe = self.prefix + ["dig", "+short", "+time=1", "+tries=1", f"@{self.host}",
                               "-p", str(self.port), "version.bind", "CH", "TXT"]

        def ready():
            return subprocess.run(probe, capture_output=True, timeout=5).returncode == 0 \
                and "started" in self.log_text()
        self._wait_for(ready, "dns peer")
        return self

    def log_text(self):
        try:
            with open(self.logfile, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def _log_tail(self):
        return "\n" + self.log_text()[-2000:]

    def stop(self):
        super().stop()
        if self._tmp:
            shutil.rmtree(self._tmp, ignore_errors=True)
            self._tmp = None


class DatagramSink:
    """A datagram socket that collects what is sent to it: kind "unix" (a socket file at
    self.path, e.g. bound on /dev/log in a Box) or "udp" (127.0.0.1:self.port, e.g. for a
    remote syslog target). messages() returns the texts received so far."""

    def __init__(self, kind="unix", host="127.0.0.1"):
        self.kind = kind
        self._tmp = None
        if kind == "unix":
            self._tmp = tempfile.mkdtemp(prefix="zx-sink-")
            os.chmod(self._tmp, 0o755)
            self.path = os.path.join(self._tmp, "log")
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            self.sock.bind(self.path)
            os.chmod(self.path, 0o666)
            self.port = None
        else:
            self.sock = bound_socket("udp", host, 0)
            self.path, self.port = None, self.sock.getsockname()[1]
        self.received = []

    def recv(self, timeout=5.0):
        """The next datagram as text, or None after timeout seconds."""
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return None
        text = data.decode("utf-8", "surrogateescape")
        self.received.append(text)
        return text

    def messages(self, count, timeout=5.0):
        """Waits until count datagrams in all have arrived (or timeout); returns them all."""
        end = time.monotonic() + timeout
        while len(self.received) < count:
            left = end - time.monotonic()
            if left <= 0 or self.recv(left) is None:
                break
        return list(self.received)

    def close(self):
        self.sock.close()
        if self._tmp:
            shutil.rmtree(self._tmp, ignore_errors=True)
            self._tmp = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# --- the HTTP server -----------------------------------------------------------------
class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "zx-httppeer/1"
    directory = "."
    log_path = None
    log_lock = threading.Lock()

    def log_message(self, *args):  # quiet: the JSON log is the record
        pass

    def _record(self, body_len):
        if not self.log_path:
            return
        entry = {"method": self.command, "path": self.path, "version": self.request_version,
                 "headers": [[k, v] for k, v in self.headers.items()], "body": body_len}
        with self.log_lock, open(self.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def _send(self, code, body=b"", headers=(), length=True):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def do_HEAD(self):
        self.do_GET()

    def do_POST(self):
        data = self._body()
        self._record(len(data))
        if self.path.split("?")[0] == "/post":
            return self._send(200, f"got {len(data)} bytes\n".encode())
        return self._send(405, b"method not allowed\n")

    do_PUT = do_POST

    def do_GET(self):
        self._record(0)
        path, _, query = self.path.partition("?")
        host = self.headers.get("Host") or f"{self.server.server_address[0]}:{self.server.server_address[1]}"
        if path == "/plain":
            return self._send(200, b"hello plain\n", [("Content-Type", "text/plain")])
        if path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Content-Type", "text/plain")
            self.end_headers()
            if self.command != "HEAD":
                for piece in (b"hello ", b"chunked ", b"world\n"):
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
            return
        if path == "/redirect":
            return self._send(302, b"", [("Location", "/plain")])
        if path == "/redirect-abs":
            return self._send(301, b"", [("Location", f"http://{host}/plain")])
        if path == "/redirect-loop":
            return self._send(302, b"", [("Location", "/redirect-loop")])
        if path == "/redirect-to":
            return self._send(302, b"", [("Location", query)])
        if path == "/auth":
            want = "Basic " + base64.b64encode(b"user:secret").decode()
            if self.headers.get("Authorization") == want:
                return self._send(200, b"welcome\n")
            return self._send(401, b"unauthorized\n", [("WWW-Authenticate", 'Basic realm="zx"')])
        if path == "/range":
            return self._range()
        m = re.fullmatch(r"/status/(\d{3})", path)
        if m:
            code = int(m.group(1))
            body = b"" if code in (204, 304) else f"status {code}\n".encode()
            return self._send(code, body, length=code not in (204, 304))
        m = re.fullmatch(r"/slow/(\d+(?:\.\d+)?)", path)
        if m:
            body = b"slow body\n"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:1])
            self.wfile.flush()
            time.sleep(float(m.group(1)))
            self.wfile.write(body[1:])
            return
        if path == "/no-length":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"until the connection closes\n")
            self.close_connection = True
            return
        if path == "/headers":
            return self._send(200, json.dumps(dict(self.headers.items())).encode() + b"\n")
        return self._file(path)

    def _range(self):
        body = RANGE_BODY
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if not m:
            return self._send(200, body, [("Accept-Ranges", "bytes")])
        start = int(m.group(1))
        end = int(m.group(2)) if m.group(2) else len(body) - 1
        if start >= len(body):
            return self._send(416, b"", [("Content-Range", f"bytes */{len(body)}")])
        end = min(end, len(body) - 1)
        return self._send(206, body[start:end + 1],
                          [("Content-Range", f"bytes {start}-{end}/{len(body)}"),
                           ("Accept-Ranges", "bytes")])

    def _file(self, path):
        rel = os.path.normpath(path.lstrip("/"))
        if rel.startswith(".."):
            return self._send(403, b"forbidden\n")
        full = os.path.join(self.directory, rel)
        if not os.path.isfile(full):
            return self._send(404, b"not found\n")
        with open(full, "rb") as f:
            data = f.read()
        return self._send(200, data, [("Content-Type", "application/octet-stream")])


def http_main(a):
    Handler.directory = os.path.abspath(a.dir)
    Handler.log_path = a.log
    server = ThreadingHTTPServer((a.host, a.port), Handler)
    server.daemon_threads = True
    if a.port_file:
        write_port_file(a.port_file, server.server_address[1])
    threading.Timer(a.lifetime, lambda: os._exit(0)).start()
    server.serve_forever()


def fdlaunch_main(a):
    command = a.command[1:] if a.command[:1] == ["--"] else a.command
    if not command:
        print("peers.py fdlaunch: no command", file=sys.stderr)
        return 2
    sock = bound_socket("tcp" if a.tcp else "udp", a.host, a.port)
    fd = sock.fileno()
    targets = [0, 1, 2] if a.stdio else []
    if a.fd not in targets:
        targets.append(a.fd)
    if a.port_file:
        write_port_file(a.port_file, sock.getsockname()[1])
    os.set_inheritable(fd, True)
    os.execv(PYTHON, [PYTHON, "-c", TRAMPOLINE, str(fd), ",".join(map(str, targets)),
                      "1" if a.listen_fds else "0"] + command)


def main(argv):
    p = argparse.ArgumentParser(prog="peers.py")
    sub = p.add_subparsers(dest="what", required=True)
    h = sub.add_parser("http")
    h.add_argument("--dir", default=".")
    h.add_argument("--log")
    h.add_argument("--port-file")
    h.add_argument("--host", default="127.0.0.1")
    h.add_argument("--port", type=int, default=0)
    h.add_argument("--lifetime", type=float, default=60)
    f = sub.add_parser("fdlaunch")
    g = f.add_mutually_exclusive_group(required=True)
    g.add_argument("--udp", action="store_true")
    g.add_argument("--tcp", action="store_true")
    f.add_argument("--host", default="127.0.0.1")
    f.add_argument("--port", type=int, default=0)
    f.add_argument("--fd", type=int, default=3)
    f.add_argument("--stdio", action="store_true")
    f.add_argument("--listen-fds", action="store_true")
    f.add_argument("--port-file")
    f.add_argument("command", nargs=argparse.REMAINDER)
    a = p.parse_args(argv)
    if a.what == "http":
        return http_main(a)
    return fdlaunch_main(a)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
# label: harness
"""Checks the peer servers with the machine's own clients: in.tftpd with tftp and curl,
the HTTP server with curl and wget, pyftpdlib with curl, and the socket handed over on a
fixed descriptor; and that each peer is gone, with its children, once stopped."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import peers

failures = []


def check(name, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + name + ("" if cond else f": {detail}"))
    if not cond:
        failures.append(name)


def sh(argv, cwd=None, timeout=20):
    return subprocess.run(argv, cwd=cwd, capture_output=True, timeout=timeout)


def group_gone(pgid):
    try:
        os.killpg(pgid, 0)
        return False
    except ProcessLookupError:
        return True


def tftp(tmp):
    root = os.path.join(tmp, "tftproot")
    os.mkdir(root)
    blob = os.urandom(3000)
    with open(os.path.join(root, "blob.bin"), "wb") as f:
        f.write(blob)
    os.chmod(os.path.join(root, "blob.bin"), 0o644)
    work = os.path.join(tmp, "tftpwork")
    os.mkdir(work)
    with open(os.path.join(work, "up.bin"), "wb") as f:
        f.write(b"uploaded\n" * 100)
    with peers.TftpPeer(root, lifetime=30) as t:
        port = str(t.port)
        r = sh(["tftp", "-m", "binary", "127.0.0.1", port, "-c", "get", "blob.bin"], cwd=work)
        got = open(os.path.join(work, "blob.bin"), "rb").read() if r.returncode == 0 else b""
        check("tftp: get", got == blob, r)
        r = sh(["tftp", "-m", "binary", "127.0.0.1", port, "-c", "put", "up.bin"], cwd=work)
        time.sleep(0.2)
        up = os.path.join(root, "up.bin")
        check("tftp: put", os.path.exists(up) and open(up, "rb").read() == b"uploaded\n" * 100, r)
        r = sh(["tftp", "127.0.0.1", port, "-c", "get", "nosuch"], cwd=work)
        check("tftp: missing file", b"Error code 1: File not found" in r.stdout + r.stderr, r)
        r = sh(["curl", "-s", "--tftp-blksize", "1024", "-o", "-", f"tftp://127.0.0.1:{port}/blob.bin"])
        check("tftp: curl with blksize option", r.stdout == blob, r.stderr)
        pgid = t.proc.pid
    check("tftp: stopped with its children", group_gone(pgid))


def http(tmp):
    www = os.path.join(tmp, "www")
    os.mkdir(www)
    with open(os.path.join(www, "f.txt"), "w") as f:
        f.write("file body\n")
    log = os.path.join(tmp, "http.log")
    with peers.HttpPeer(www, log=log, lifetime=30) as h:
        def curl(*args):
            return sh(["curl", "-s", *args])

        def wget(*args):
            return sh(["wget", "-q", "-O", "-", *args])
        cases = [
            ("plain", curl(h.url("/plain")), 0, b"hello plain\n"),
            ("file from the directory", curl(h.url("/f.txt")), 0, b"file body\n"),
            ("missing file", curl("-o", "/dev/null", "-w", "%{http_code}", h.url("/nosuch")), 0, b"404"),
            ("chunked, decoded", wget(h.url("/chunked")), 0, b"hello chunked world\n"),
            ("chunked, raw", curl("--raw", h.url("/chunked")), 0,
             b"6\r\nhello \r\n8\r\nchunked \r\n6\r\nworld\n\r\n0\r\n\r\n"),
            ("relative redirect", wget(h.url("/redirect")), 0, b"hello plain\n"),
            ("absolute redirect", curl("-o", "/dev/null", "-w", "%{http_code} %{redirect_url}",
                                       h.url("/redirect-abs")), 0,
             f"301 {h.url('/plain')}".encode()),
            ("redirect loop", curl("-L", "--max-redirs", "3", h.url("/redirect-loop")), 47, b""),
            ("auth accepted", wget("--user=user", "--password=secret", h.url("/auth")), 0, b"welcome\n"),
            ("auth refused", wget(h.url("/auth")), 6, b""),
            ("range", curl("-r", "990-", h.url("/range")), 0, peers.RANGE_BODY[990:]),
            ("status", wget(h.url("/status/404")), 8, b""),
            ("post", curl("--data", "a=1", h.url("/post")), 0, b"got 3 bytes\n"),
            ("no length", curl(h.url("/no-length")), 0, b"until the connection closes\n"),
        ]
        for name, r, rc, out in cases:
            check(f"http: {name}", r.returncode == rc and r.stdout == out,
                  (r.returncode, r.stdout[:200], r.stderr[:200]))
        start = time.monotonic()
        r = curl(h.url("/slow/1"))
        check("http: slow response", r.stdout == b"slow body\n" and time.monotonic() - start >= 0.9,
              r)
        reqs = h.requests()
        ranged = [q for q in reqs if q["path"] == "/range"]
        check("http: the log records each request with its headers",
              [q["body"] for q in reqs if q["path"] == "/post"] == [3] and ranged
              and ["Range", "bytes=990-"] in ranged[0]["headers"]
              and any(k == "User-Agent" and v.startswith("Wget") for q in reqs for k, v in q["headers"]),
              json.dumps(reqs)[:500])
        pgid = h.proc.pid
    check("http: stopped", group_gone(pgid))


def ftp(tmp):
    root = os.path.join(tmp, "ftproot")
    os.mkdir(root)
    with open(os.path.join(root, "f.txt"), "w") as f:
        f.write("ftp file\n")
    up = os.path.join(tmp, "up.txt")
    with open(up, "w") as f:
        f.write("stored\n")
    with peers.FtpPeer(root, user="user", password="secret", write=True, debug=True,
                       lifetime=30) as f:
        ok = f.url("/f.txt", "user", "secret")
        r = sh(["curl", "-s", "--disable-epsv", ok])
        check("ftp: get over PASV", r.stdout == b"ftp file\n", r)
        r = sh(["curl", "-s", ok])
        check("ftp: get over EPSV", r.stdout == b"ftp file\n", r)
        r = sh(["curl", "-s", "-T", up, f.url("/up.txt", "user", "secret")])
        stored = os.path.join(root, "up.txt")
        check("ftp: store", os.path.exists(stored) and open(stored).read() == "stored\n", r)
        r = sh(["curl", "-s", f.url("/f.txt", "user", "wrong")])
        check("ftp: wrong password", r.returncode == 67, r.returncode)
        log = f.log_text()
        check("ftp: the debug log shows commands", "PASV" in log and "EPSV" in log, log[-500:])
        pgid = f.proc.pid
    check("ftp: stopped", group_gone(pgid))


PROBE = r"""
import os, socket
s = socket.socket(fileno=3)
c, _ = s.accept()
c.sendall(("fds=%s pid_ok=%s\n" % (os.environ.get("LISTEN_FDS"),
           os.environ.get("LISTEN_PID") == str(os.getpid()))).encode())
c.close()
"""
UDP_ECHO = r"""
import socket
s = socket.socket(fileno=0)
data, peer = s.recvfrom(100)
s.sendto(b"echo:" + data, peer)
"""


def fd_handover(tmp):
    with peers.SocketLaunch([peers.PYTHON, "-c", PROBE], kind="tcp", fd=3, listen_fds=True,
                            lifetime=20) as s:
        c = socket.create_connection(("127.0.0.1", s.port), timeout=5)
        data = c.makefile().readline()
        c.close()
        check("fd: a listening TCP socket on fd 3 with LISTEN_FDS/LISTEN_PID",
              data == "fds=1 pid_ok=True\n", data)
    port_file = os.path.join(tmp, "pf")
    p = subprocess.Popen([peers.PYTHON, peers.HERE, "fdlaunch", "--udp", "--fd", "0",
                          "--port-file", port_file, "--", peers.PYTHON, "-c", UDP_ECHO])
    try:
        for _ in range(100):
            if os.path.exists(port_file):
                break
            time.sleep(0.05)
        port = int(open(port_file).read())
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.settimeout(5)
        u.sendto(b"ping", ("127.0.0.1", port))
        data = u.recv(100)
        u.close()
        check("fd: command line, a UDP socket on stdin, port file", data == b"echo:ping", data)
        check("fd: command line, the program ends", p.wait(timeout=10) == 0)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


def in_a_namespace(tmp):
    if os.geteuid() != 0:
        print("skip peers in a namespace: needs root")
        return
    import nsbox
    root = os.path.join(tmp, "nsroot")
    os.mkdir(root)
    with open(os.path.join(root, "x.txt"), "w") as f:
        f.write("from the namespace\n")
    os.chmod(os.path.join(root, "x.txt"), 0o644)
    with nsbox.Lab("peers") as lab:
        lab.node("a")
        lab.node("b")
        lab.veth("a", "b", "198.51.100.1/24", "198.51.100.2/24")
        there = ["ip", "netns", "exec", lab.ns("b")]
        with peers.TftpPeer(root, host="198.51.100.2", prefix=there, lifetime=20) as t, \
                peers.HttpPeer(root, host="198.51.100.2", prefix=there, lifetime=20) as h:
            r = lab.run("a", ["tftp", "-m", "binary", "198.51.100.2", str(t.port), "-c", "get",
                              "x.txt", "/dev/stdout"], capture_output=True)
            check("namespace: tftp peer inside a lab node", r.stdout == "from the namespace\n",
                  (r.stdout, r.stderr))
            r = lab.run("a", ["curl", "-s", h.url("/x.txt")], capture_output=True)
            check("namespace: http peer inside a lab node", r.stdout == "from the namespace\n",
                  (r.stdout, r.stderr))
            r = subprocess.run(["curl", "-s", "-m", "2", h.url("/x.txt")], capture_output=True)
            check("namespace: out of the host's reach", r.returncode != 0, r.returncode)


def dns(tmp):
    if os.geteuid() != 0 or not shutil.which("dnsmasq") or not shutil.which("dig"):
        print("skip the dns peer: needs root, dnsmasq and dig")
        return
    import nsbox
    with nsbox.Lab("dns") as lab:
        lab.node("a")
        there = ["ip", "netns", "exec", lab.ns("a")]
        records = dict(hosts=[("router.test", "198.51.100.1"),
                              ("pc.lan.test", "198.51.100.20", "2001:db8::20")],
                       cnames=[("www.test", "router.test")], txt=[("txt.test", "hello")],
                       mx=[("test", "router.test", "10")], wildcard=[("wild.test", "203.0.113.7")])
        with peers.DnsPeer(prefix=there, lifetime=20, **records) as d:
            def dig(*q):
                r = lab.run("a", ["dig", "+short", "+time=1", "+tries=1", "@127.0.0.1", *q],
                            capture_output=True)
                return r.stdout
            answers = [dig("router.test"), dig("AAAA", "pc.lan.test"), dig("-x", "198.51.100.1"),
                       dig("TXT", "txt.test"), dig("MX", "test"), dig("any.wild.test"),
                       dig("www.test")]
            check("dns: records, PTR, TXT, MX, wildcard, CNAME",
                  answers == ["198.51.100.1\n", "2001:db8::20\n", "router.test.\n", '"hello"\n',
                              "10 router.test.\n", "203.0.113.7\n",
                              "router.test.\n198.51.100.1\n"], answers)
            r = lab.run("a", ["dig", "+time=1", "+tries=1", "@127.0.0.1", "nosuch.test"],
                        capture_output=True)
            check("dns: an unknown name under test is NXDOMAIN", "NXDOMAIN" in r.stdout, r.stdout)
            with nsbox.Box(netns=lab.ns("a"), dev=False,
                           bind=[(d.resolv_conf(), "/etc/resolv.conf")]) as box:
                r = box.run(["getent", "hosts", "router.test"], capture_output=True)
            check("dns: a box in the node resolves through its resolv.conf",
                  r.stdout.split() == ["198.51.100.1", "router.test"], r.stdout + r.stderr)
            check("dns: queries are logged", "query[A] router.test" in d.log_text(),
                  d.log_text()[-500:])


def sinks(tmp):
    with peers.DatagramSink("unix") as u, peers.DatagramSink("udp") as d:
        r = sh(["logger", "-u", u.path, "-t", "sinktest", "via-unix"])
        r2 = sh(["logger", "-n", "127.0.0.1", "-P", str(d.port), "-d", "-t", "sinktest", "via-udp"])
        got_u, got_d = u.messages(1), d.messages(1)
        check("sink: unix datagrams", len(got_u) == 1 and got_u[0].endswith("sinktest: via-unix"),
              (got_u, r.stderr))
        check("sink: udp datagrams", len(got_d) == 1 and "sinktest" in got_d[0]
              and got_d[0].endswith("via-udp"), (got_d, r2.stderr))
        check("sink: nothing more arrives", u.recv(timeout=0.2) is None)
        path = u.path
    check("sink: its socket file is removed", not os.path.exists(path))


def lifetime(tmp):
    www = os.path.join(tmp, "www2")
    os.mkdir(www)
    h = peers.HttpPeer(www, lifetime=1).start()
    try:
        h.proc.wait(timeout=10)
        check("lifetime: a peer ends by itself", True)
    except subprocess.TimeoutExpired:
        check("lifetime: a peer ends by itself", False, "still running")
    finally:
        h.stop()


def main():
    missing = [c for c in ("in.tftpd", "tftp", "curl", "wget", "timeout") if not shutil.which(c)]
    if missing:
        print(f"SKIP: missing {missing}")
        return 77
    tmp = tempfile.mkdtemp(prefix="zx-peerself-")
    os.chmod(tmp, 0o755)
    try:
        for test in (tftp, http, ftp, fd_handover, in_a_namespace, dns, sinks, lifetime):
            try:
                test(tmp)
            except (AssertionError, RuntimeError, OSError, subprocess.SubprocessError) as e:
                check(test.__name__, False, repr(e))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

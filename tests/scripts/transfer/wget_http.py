#!/usr/bin/env python3
# wget against a real HTTP/1.1 server on loopback: the output name, the request it sends,
# chunked bodies, each status it knows, redirections and their limit, basic
# authentication and where it goes, -c with Range, and a body of a few hundred MB.
# label: script
import base64
import hashlib
import os
import subprocess
import time

from _wget import SLOW, check, crashed, finish, range_body, read, run, scratch, write, WGET
import peers

tmp = scratch("wget-http")
www = os.path.join(tmp, "www")
os.makedirs(os.path.join(www, "a", "b"))
os.makedirs(os.path.join(www, "d"))
write(os.path.join(www, "index.html"), "the index\n")
write(os.path.join(www, "d", "index.html"), "folder index\n")
write(os.path.join(www, "a", "b", "f.txt"), "deep file\n")
raw = {
    "continue": b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
    "zero": b"HTTP/1.1 000 Nothing\r\nX-A: b\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
    "partial": b"HTTP/1.1 206 Partial Content\r\nContent-Length: 4\r\n\r\nrest",
    "moved307": b"HTTP/1.1 307 Temporary Redirect\r\nLocation: /plain\r\nContent-Length: 0\r\n\r\n",
    "no-location": b"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n",
    "ignored-location": b"HTTP/1.1 200 OK\r\nLocation: /other\r\nContent-Length: 3\r\n\r\nmine",
}
for code in (300, 301, 302, 303):
    raw[f"moved{code}"] = (b"HTTP/1.1 %d Moved\r\nContent-Length: 0\r\nLocation: /plain\r\n"
                           b"X-After: 1\r\n\r\n" % code)
for name, data in raw.items():
    write(os.path.join(www, name), data)
log = os.path.join(tmp, "hlog")


def last_headers(h):
    reqs = h.requests()
    return dict((k.lower(), v) for k, v in reqs[-1]["headers"]) if reqs else {}


try:
    with peers.HttpPeer(www, log=log, lifetime=240 * SLOW) as h:
        base = f"http://127.0.0.1:{h.port}"

        # 1. A plain fetch: the line on standard output, the file named after the path.
        d = scratch("wget-plain")
        r = run([base + "/plain"], d)
        check("plain: status, Connecting line, quiet stderr",
              r.returncode == 0 and r.stdout == f"Connecting to 127.0.0.1[127.0.0.1]:{h.port}\n".encode()
              and r.stderr == b"", r)
        check("plain: file", read(os.path.join(d, "plain")) == b"hello plain\n")
        hd = last_headers(h)
        check("request headers", hd.get("host") == f"127.0.0.1:{h.port}" and hd.get("user-agent") == "Wget"
              and hd.get("connection") == "close" and "authorization" not in hd and "range" not in hd, hd)
        check("request line", h.requests()[-1]["path"] == "/plain" and h.requests()[-1]["version"] == "HTTP/1.1")

        # 2. The output name: from the command-line URL only; -P joins it to a folder.
        for url, args, name, body in [
            (base, [], "index.html", b"the index\n"),
            (base + "/", [], "index.html", b"the index\n"),
            (base + "/d/", [], "index.html", b"folder index\n"),
            (base + "/a/b/f.txt", [], "f.txt", b"deep file\n"),
            (base + "/a/b/f.txt", ["-P", "pre"], "pre/f.txt", b"deep file\n"),
            (base + "/a/b/f.txt", ["-O", "sub/out"], "sub/out", b"deep file\n"),
            (base + "/a/b/f.txt", ["--output-document", "long"], "long", b"deep file\n"),
            (base + "/redirect", [], "redirect", b"hello plain\n"),
        ]:
            d = scratch("wget-name")
            os.makedirs(os.path.join(d, "pre"))
            os.makedirs(os.path.join(d, "sub"))
            r = run(args + [url], d)
            p = os.path.join(d, name)
            check(f"name {url} {args} -> {name}", r.returncode == 0 and os.path.exists(p)
                  and read(p) == body, (r, os.listdir(d)))

        # 3. -O - and -q: the body on standard output, no Connecting line; the extra
        # headers go out in the order given.
        d = scratch("wget-stdout")
        r = run(["-O", "-", "--header", "X-One: 1", "--header", "X-Two: 2", base + "/plain"], d)
        check("-O -: body alone on stdout", r.returncode == 0 and r.stdout == b"hello plain\n"
              and r.stderr == b"" and os.listdir(d) == [], r)
        names = [k for k, _ in h.requests()[-1]["headers"]]
        check("extra headers in order, before Connection", names.index("X-One") < names.index("X-Two")
              < names.index("Connection"), names)
        r = run(["-q", base + "/plain"], d)
        check("-q: no Connecting line", r.returncode == 0 and r.stdout == b"" and
              read(os.path.join(d, "plain")) == b"hello plain\n", r)
        r = run(["--quiet", "--passive-ftp", "-Y", "on", "-O", "-", base + "/plain"], d)
        check("long options", r.returncode == 0 and r.stdout == b"hello plain\n", r)

        # 4. Chunked bodies come out without their size lines.
        r = run(["-O", "-", base + "/chunked"], tmp)
        check("chunked", r.returncode == 0 and r.stdout == b"hello chunked world\n", r)
        r = run(["-O", "-", base + "/bytes/3000000/chunked"], tmp)
        check("chunked, 3 MB in 1 MB chunks", r.returncode == 0 and r.stdout == range_body(3000000),
              (r.returncode, len(r.stdout), r.stderr))

        # 5. Statuses: 100 and 0 are skipped with their headers; 300 to 303 redirect;
        # 206 only when continuing; anything else is an error naming the status line.
        for path, status, out, err in [
            ("/raw/continue", 0, b"abc", b""),
            ("/raw/zero", 0, b"ok", b""),
            ("/raw/moved300", 0, b"hello plain\n", b""),
            ("/raw/moved301", 0, b"hello plain\n", b""),
            ("/raw/moved302", 0, b"hello plain\n", b""),
            ("/raw/moved303", 0, b"hello plain\n", b""),
            ("/raw/partial", 1, b"", b"wget: server returned error 206: HTTP/1.1 206 Partial Content\n"),
            ("/raw/moved307", 1, b"", b"wget: server returned error 307: HTTP/1.1 307 Temporary Redirect\n"),
            ("/status/404", 1, b"", b"wget: server returned error 404: HTTP/1.1 404 Not Found\n"),
            ("/status/500", 1, b"", b"wget: server returned error 500: HTTP/1.1 500 Internal Server Error\n"),
            ("/status/204", 1, b"", b"wget: server returned error 204: HTTP/1.1 204 No Content\n"),
            ("/raw/no-location", 1, b"", b"wget: redirection without a location\n"),
            ("/raw/ignored-location", 0, b"min", b""),
        ]:
            r = run(["-O", "-", base + path], tmp)
            check(f"status {path}", (r.returncode, r.stdout, r.stderr) == (status, out, err), r)

        # 6. Redirections: three are followed, the fourth in a row is too many, and a
        # file of the same name that was there stays as it was.
        chain = lambda n: base + "/redirect-to?" + "/redirect-to?" * (n - 1) + "/plain"
        d = scratch("wget-redir")
        r = run(["-O", "out", chain(3)], d)
        check("three redirections", r.returncode == 0 and read(os.path.join(d, "out")) == b"hello plain\n", r)
        write(os.path.join(d, "out"), "keep me\n")
        before = len(h.requests())
        r = run(["-O", "out", chain(4)], d)
        check("four redirections: too many", r.returncode == 1 and
              r.stderr == b"wget: too many redirections\n" and len(h.requests()) - before == 4, r)
        check("four redirections: the old file is untouched", read(os.path.join(d, "out")) == b"keep me\n")
        r = run(["-O", "-", base + "/redirect-loop"], d)
        check("redirect loop", r.returncode == 1 and r.stderr == b"wget: too many redirections\n", r)
        r = run(["-O", "-", base + "/redirect-abs"], d)
        check("absolute Location", r.returncode == 0 and r.stdout == b"hello plain\n", r)
        r = run(["-O", "-", base + "/redirect-to?plain"], d)
        check("relative Location without a slash", r.returncode == 0 and r.stdout == b"hello plain\n"
              and h.requests()[-1]["path"] == "/plain", r)
        r = run(["-O", "-", base + "/redirect-to?" + f"http://localhost:{h.port}/plain"], d)
        check("redirect to another host name", r.returncode == 0 and r.stdout == b"hello plain\n"
              and last_headers(h).get("host") == f"localhost:{h.port}", r)

        # 7. Basic authentication, and where the credentials go after a redirection.
        user = f"http://user:secret@127.0.0.1:{h.port}"
        want = "Basic " + base64.b64encode(b"user:secret").decode()
        r = run(["-O", "-", user + "/auth"], d)
        check("auth with credentials", r.returncode == 0 and r.stdout == b"welcome\n"
              and last_headers(h).get("authorization") == want, r)
        r = run(["-O", "-", base + "/auth"], d)
        check("auth without", r.returncode == 1 and r.stderr ==
              b"wget: server returned error 401: HTTP/1.1 401 Unauthorized\n", r)
        r = run(["-O", "-", f"http://user:wrong@127.0.0.1:{h.port}/auth"], d)
        check("auth with a wrong password", r.returncode == 1 and b"401" in r.stderr, r)
        for what, target, kept in [
            ("same host, path", "/auth", True),
            ("same host, absolute", f"http://127.0.0.1:{h.port}/auth", True),
            ("another host name", f"http://localhost:{h.port}/headers", False),
        ]:
            r = run(["-O", "-", user + "/redirect-to?" + target], d)
            got = last_headers(h).get("authorization")
            check(f"credentials after a redirect: {what}", r.returncode == (0 if kept else 0)
                  and (got == want) == kept, (r, got))
        # The password is not on the command line for ps to see.
        p = subprocess.Popen([WGET, "-q", "-O", "-", user + "/slow/2"],
                                           stdout=subprocess.DEVNULL)
        time.sleep(0.7 * SLOW)
        try:
            cmdline = read(f"/proc/{p.pid}/cmdline")
        except OSError:
            cmdline = b""
        p.wait(timeout=30 * SLOW)
        check("password hidden in /proc/PID/cmdline", b"secret" not in cmdline and
              (b"user:******@" in cmdline or not cmdline), cmdline)

        # 8. -c: Range from the file's size; 206 appends; 200 starts over; a missing or
        # empty file downloads whole; a complete one is kept when the server says 416.
        d = scratch("wget-range")
        part = os.path.join(d, "range")
        write(part, range_body(400))
        r = run(["-c", base + "/range"], d)
        check("-c resumes", r.returncode == 0 and read(part) == range_body(1000)
              and last_headers(h).get("range") == "bytes=400-", r)
        r = run(["-c", base + "/range"], d)
        check("-c on a complete file keeps it", r.returncode == 1 and read(part) == range_body(1000)
              and b"server returned error 416" in r.stderr, r)
        os.unlink(part)
        r = run(["--continue", base + "/range"], d)
        check("-c on a missing file", r.returncode == 0 and read(part) == range_body(1000)
              and "range" not in last_headers(h), r)
        write(part, b"")
        r = run(["-c", base + "/range"], d)
        check("-c on an empty file", r.returncode == 0 and read(part) == range_body(1000)
              and "range" not in last_headers(h), r)
        write(os.path.join(d, "plain"), b"12345")
        r = run(["-c", base + "/plain"], d)
        check("-c answered with 200 starts over", r.returncode == 0 and
              read(os.path.join(d, "plain")) == b"hello plain\n", r)
        write(os.path.join(d, "p"), b"head-")
        r = run(["-c", "-O", "p", base + "/raw/partial"], d)
        check("-c with 206 appends", r.returncode == 0 and read(os.path.join(d, "p")) == b"head-rest", r)

        # 9. A body of a few hundred MB, straight through to a pipe.
        size = (300 if not SLOW > 1 else 60) * 1000 * 1000
        block = range_body(251 * 4177)
        want_hash = hashlib.sha256()
        left = size
        while left:
            n = min(left, len(block))
            want_hash.update(block[:n])
            left -= n
        p = subprocess.Popen([WGET, "-O", "-", base + f"/bytes/{size}"], stdout=subprocess.PIPE)
        got = hashlib.sha256()
        total = 0
        while True:
            chunk = p.stdout.read(1 << 20)
            if not chunk:
                break
            total += len(chunk)
            got.update(chunk)
        p.wait(timeout=120 * SLOW)
        check(f"{size // 1000000} MB body", p.returncode == 0 and total == size
              and got.digest() == want_hash.digest(), (p.returncode, total))
except BaseException:
    crashed()
finally:
    finish()

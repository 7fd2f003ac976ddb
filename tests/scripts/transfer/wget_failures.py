#!/usr/bin/env python3
# Bad input from the server, each with its message and nothing lost: header lines longer
# than the buffer, Locations that are relative, empty or too long, chunk sizes that are
# negative, not hexadecimal or huge, lengths that lie either way, a body cut short, and a
# full disk (a small tmpfs in a private mount namespace). A partial file is removed,
# unless -c was given; a file that was there before a failed request stays as it was.
# label: script
import os
import shutil
import subprocess

from _wget import SLOW, WGET, check, crashed, finish, read, run, scratch, write
import peers

tmp = scratch("fail")
www = os.path.join(tmp, "www")
os.makedirs(www)
ok_head = b"HTTP/1.1 200 OK\r\n"
raw = {
    "long-ignored": ok_head + b"X-Long: " + b"x" * 2000 + b"\r\nContent-Length: 3\r\n\r\nyes",
    "long-location": b"HTTP/1.1 302 Found\r\nLocation: /" + b"p" * 700 + b"\r\n\r\n",
    "long-length": ok_head + b"Content-Length: " + b"0" * 600 + b"5\r\n\r\nhello",
    "empty-location": b"HTTP/1.1 302 Found\r\nLocation: \r\n\r\n",
    "bad-status": b"HTTP/1.1 abc\r\n\r\n",
    "empty": b"",
    "bad-header": ok_head + b"this is not a header\r\n\r\n",
    "bad-length": ok_head + b"Content-Length: 12x\r\n\r\n",
    "negative-length": ok_head + b"Content-Length: -5\r\n\r\n",
    "huge-length": ok_head + b"Content-Length: 99999999999\r\n\r\n",
    "gzip": ok_head + b"Transfer-Encoding: gzip\r\n\r\n",
    "short": ok_head + b"Content-Length: 100\r\n\r\n" + b"only ten b",
    "leading-zero": ok_head + b"Content-Length: 010\r\n\r\n" + b"0123456789 and more",
    "long": ok_head + b"Content-Length: 5\r\n\r\n" + b"five and then some more",
    "no-length": ok_head + b"\r\n" + b"to the end",
    "chunk-cut": ok_head + b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n10\r\nonly some",
    "chunk-ext": ok_head + b"Transfer-Encoding: chunked\r\n\r\n5;name=v\r\nhello\r\n0\r\n\r\n",
    "chunk-end": ok_head + b"Transfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n",
    "partial-cut": b"HTTP/1.1 206 Partial Content\r\nContent-Length: 100\r\n\r\nmore",
}
chunk_lines = {"negative": b"-5", "not-hex": b"zz", "huge": b"FFFFFFFFFF", "blank": b" 5",
               "empty": b"", "past-long": b"80000000", "trailing": b"5x"}
for name, line in chunk_lines.items():
    raw[f"chunk-{name}"] = ok_head + b"Transfer-Encoding: chunked\r\n\r\n" + line + b"\r\nhello\r\n0\r\n\r\n"
for name, data in raw.items():
    write(os.path.join(www, name), data)

try:
    with peers.HttpPeer(www, lifetime=120 * SLOW) as h:
        base = f"http://127.0.0.1:{h.port}/raw/"
        d = scratch("out")
        out = os.path.join(d, "out")
        cases = [
            ("long-ignored", 0, b"", b"yes"),
            ("long-location", 1, b"wget: header line too long: location: /" + b"p" * 500 + b"\n", None),
            ("long-length", 1, b"wget: header line too long: content-length: " + b"0" * 495 + b"\n", None),
            ("empty-location", 1, b"wget: redirection without a location\n", None),
            ("bad-status", 1, b"wget: bad status line: HTTP/1.1 abc\n", None),
            ("empty", 1, b"wget: no response from server\n", None),
            ("bad-header", 1, b"wget: bad header line: this is not a header\n", None),
            ("bad-length", 1, b"wget: content-length 12x is garbage\n", None),
            ("negative-length", 1, b"wget: content-length -5 is garbage\n", None),
            ("huge-length", 1, b"wget: content-length 99999999999 is garbage\n", None),
            ("gzip", 1, b"wget: server wants to do gzip transfer encoding\n", None),
            ("short", 1, b"wget: network read error\n", None),
            ("long", 0, b"", b"five "),
            ("leading-zero", 0, b"", b"0123456789"),
            ("no-length", 0, b"", b"to the end"),
            ("chunk-cut", 1, b"wget: network read error\n", None),
            ("chunk-ext", 0, b"", b"hello"),
            ("chunk-end", 1, b"wget: bad chunk end\n", None),
        ] + [(f"chunk-{n}", 1, b"wget: bad chunk size: " + line + b"\n", None)
             for n, line in chunk_lines.items()]
        for name, status, err, body in cases:
            r = run(["-q", "-O", "out", base + name], d)
            ok = (r.returncode, r.stderr) == (status, err)
            ok = ok and (read(out) == body if body is not None else not os.path.exists(out))
            check(f"server sends {name}", ok, (r, os.listdir(d)))
            if os.path.exists(out):
                os.unlink(out)

        # A file that was there stays whole when the request fails before the body.
        write(out, b"precious")
        r = run(["-q", "-O", "out", base + "bad-status"], d)
        check("failed request keeps the old file", r.returncode == 1 and read(out) == b"precious", r)
        # ... but a body cut short removes what was written, unless -c.
        r = run(["-q", "-O", "out", base + "short"], d)
        check("cut body removes the file", r.returncode == 1 and not os.path.exists(out), r)
        write(out, b"begin-")
        r = run(["-q", "-c", "-O", "out", base + "partial-cut"], d)
        check("cut body with -c keeps the file", r.returncode == 1 and read(out) == b"begin-more"
              and r.stderr == b"wget: network read error\n", r)

        # A full disk: "write error" with the system's reason, and the partial file goes.
        if os.geteuid() == 0 and shutil.which("unshare"):
            mnt = os.path.join(tmp, "mnt")
            os.mkdir(mnt)
            script = f'''
                mount -t tmpfs -o size=256k tmpfs "$0" || exit 77
                cd "$0" && echo keep > other
                "{WGET}" -q -O big "http://127.0.0.1:{h.port}/bytes/1000000"; echo "wget=$?"; ls
            '''
            r = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, mnt],
                               capture_output=True, timeout=60 * SLOW)
            if r.returncode == 77:
                print("skip: no tmpfs mount here")
            else:
                check("full disk", r.stdout == b"wget=1\nother\n" and
                      r.stderr == b"wget: write error: No space left on device\n", r)
            os.rmdir(mnt)
        else:
            print("skip: the full-disk case needs root and unshare")
except BaseException:
    crashed()
finally:
    finish()

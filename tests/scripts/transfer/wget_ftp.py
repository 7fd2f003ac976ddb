#!/usr/bin/env python3
# wget against FTP servers on loopback: pyftpdlib with a login and anonymous (passive
# mode, SIZE, REST and RETR as it logs them), and a scripted server of our own that
# answers with an error at each step in turn, the faults a sound server does not make.
# label: script
import os
import socket
import threading

from _wget import SLOW, check, crashed, finish, read, run, scratch, write
import peers

tmp = scratch("ftp")
root = os.path.join(tmp, "root")
os.makedirs(os.path.join(root, "sub"))
big = os.urandom(200000)
write(os.path.join(root, "big.bin"), big)
write(os.path.join(root, "sub", "f.txt"), "nested\n")
write(os.path.join(root, "empty"), b"")


class ScriptedFtp(threading.Thread):
    """One FTP session on 127.0.0.1 whose replies come from a table; "data" is what
    RETR sends, "cut" closes the data connection after that many bytes."""

    def __init__(self, replies=None, data=b"payload\n", pasv_host="127,0,0,1"):
        super().__init__(daemon=True)
        self.replies = {"greet": "220 ready", "USER": "331 password", "PASS": "230 in",
                        "CDUP": "250 ok", "TYPE": "200 binary", "SIZE": f"213 {len(data)}",
                        "REST": "350 restarting", "RETR": "150 here", "done": "226 done"}
        self.replies.update(replies or {})
        self.data, self.pasv_host = data, pasv_host
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(20 * SLOW)
        self.port = self.listener.getsockname()[1]
        self.commands = []
        self.start()

    def run(self):
        try:
            c, _ = self.listener.accept()
        except OSError:
            return
        c.settimeout(20 * SLOW)
        f = c.makefile("rwb")
        data_listener = None

        def say(text):
            if text is None:
                return False
            f.write(text.encode() + b"\r\n")
            f.flush()
            return True
        try:
            if not say(self.replies["greet"]):
                return
            for line in f:
                line = line.decode().rstrip("\r\n")
                self.commands.append(line)
                word = line.split(" ")[0]
                if word == "PASV":
                    if "PASV" in self.replies:
                        say(self.replies["PASV"])
                        continue
                    data_listener = socket.socket()
                    data_listener.bind(("127.0.0.1", 0))
                    data_listener.listen(1)
                    dp = data_listener.getsockname()[1]
                    say(f"227 Entering Passive Mode ({self.pasv_host},{dp >> 8},{dp & 255}).")
                elif word == "RETR":
                    reply = self.replies["RETR"]
                    say(reply)
                    if reply.startswith("150") and data_listener:
                        d, _ = data_listener.accept()
                        d.sendall(self.data)
                        d.close()
                        say(self.replies["done"])
                elif word == "QUIT":
                    say("221 bye")
                    break
                elif not say(self.replies.get(word, "502 not here")):
                    break
        except OSError:
            pass
        finally:
            c.close()
            if data_listener:
                data_listener.close()
            self.listener.close()


try:
    # 1. pyftpdlib with a login: whole files, nested paths, -c with REST.
    with peers.FtpPeer(root, user="user", password="secret", debug=True, lifetime=120 * SLOW) as f:
        d = scratch("ftp-login")
        r = run([f.url("/big.bin", "user", "secret")], d)
        check("login: binary file", r.returncode == 0 and read(os.path.join(d, "big.bin")) == big
              and r.stdout == f"Connecting to 127.0.0.1[127.0.0.1]:{f.port}\n".encode(), r)
        text = f.log_text()
        for command in ("USER user", "TYPE I", "SIZE /big.bin", "PASV", "RETR /big.bin", "QUIT"):
            check(f"login: sent {command}", f"<- {command}" in text, text[-1500:])
        check("login: passive only", "<- PORT" not in text and "<- EPSV" not in text)
        r = run(["-O", "-", f.url("/sub/f.txt", "user", "secret")], d)
        check("login: nested path", r.returncode == 0 and r.stdout == b"nested\n", r)
        r = run(["-O", "-", f.url("/empty", "user", "secret")], d)
        check("login: empty file", r.returncode == 0 and r.stdout == b"", r)

        write(os.path.join(d, "part"), big[:1000])
        r = run(["-c", "-O", "part", f.url("/big.bin", "user", "secret")], d)
        check("-c: REST resumes", r.returncode == 0 and read(os.path.join(d, "part")) == big
              and "<- REST 1000" in f.log_text(), r)
        r = run(["-c", "-O", "part", f.url("/big.bin", "user", "secret")], d)
        check("-c on a complete file", r.returncode == 0 and read(os.path.join(d, "part")) == big, r)

        r = run(["-O", "x", f.url("/big.bin", "user", "wrong")], d)
        check("wrong password", r.returncode == 1 and r.stderr.startswith(b"wget: ftp login: ")
              and not os.path.exists(os.path.join(d, "x")), r)
        r = run(["-O", "x", f.url("/nosuch", "user", "secret")], d)
        check("missing file", r.returncode == 1 and r.stderr.startswith(b"wget: RETR: ")
              and not os.path.exists(os.path.join(d, "x")), r)

    # 2. Anonymous: the name "anonymous" and a password ending in "@".
    with peers.FtpPeer(root, debug=True, lifetime=60 * SLOW) as f:
        d = scratch("ftp-anon")
        r = run(["-O", "-", f.url("/sub/f.txt")], d)
        check("anonymous", r.returncode == 0 and r.stdout == b"nested\n"
              and "<- USER anonymous" in f.log_text(), (r, f.log_text()[-800:]))

    # 3. Each step answered with an error, by our scripted server.
    d = scratch("ftp-faults")
    for what, replies, data, status, err in [
        ("greeting", {"greet": "421 Service not available"}, None, 1, b"wget: Service not available\n"),
        ("multi-line greeting", {"greet": "220-hello\r\n220 ready"}, None, 0, b""),
        ("USER", {"USER": "530 Not logged in"}, None, 1, b"wget: ftp login: Not logged in\n"),
        ("USER alone logs in", {"USER": "230 welcome"}, None, 0, b""),
        ("PASS", {"PASS": "530 Login incorrect"}, None, 1, b"wget: ftp login: Login incorrect\n"),
        ("SIZE garbage", {"SIZE": "213 12x"}, None, 1, b"wget: SIZE value is garbage\n"),
        ("SIZE refused: length unknown", {"SIZE": "550 no size"}, None, 0, b""),
        ("PASV refused", {"PASV": "502 no passive"}, None, 1, b"wget: PASV: no passive\n"),
        ("PASV garbage", {"PASV": "227 somewhere"}, None, 1, b"wget: PASV: somewhere\n"),
        ("RETR refused", {"RETR": "550 gone"}, None, 1, b"wget: RETR: gone\n"),
        ("transfer not confirmed", {"done": "451 aborted"}, None, 1, b"wget: ftp error: aborted\n"),
        ("closed after greeting", {"USER": None}, None, 1, b"wget: fgets(): connection closed\n"),
        ("data shorter than SIZE", {"SIZE": "213 100"}, b"short", 1, b"wget: network read error\n"),
    ]:
        s = ScriptedFtp(replies, data or b"payload\n")
        out = os.path.join(d, "out")
        r = run(["-q", "-O", "out", f"ftp://u:p@127.0.0.1:{s.port}/file"], d, timeout=20)
        s.join(20 * SLOW)
        ok = (r.returncode, r.stderr) == (status, err)
        ok = ok and (os.path.exists(out) == (status == 0))
        if status == 0:
            ok = ok and read(out) == (data or b"payload\n")
        check(f"scripted: {what}", ok, (r, s.commands))
        if os.path.exists(out):
            os.unlink(out)

    # The data connection goes to the control connection's address, whatever PASV says.
    s = ScriptedFtp(pasv_host="10,9,8,7")
    r = run(["-q", "-O", "-", f"ftp://127.0.0.1:{s.port}/file"], d, timeout=20)
    s.join(20 * SLOW)
    check("PASV address ignored", r.returncode == 0 and r.stdout == b"payload\n"
          and "USER anonymous" in s.commands and "PASS qatopel@" in s.commands, (r, s.commands))
    # REST refused: the file starts over.
    write(os.path.join(d, "resume"), b"old partial content")
    s = ScriptedFtp({"REST": "502 no restart"})
    r = run(["-q", "-c", "-O", "resume", f"ftp://127.0.0.1:{s.port}/file"], d, timeout=20)
    s.join(20 * SLOW)
    check("REST refused starts over", r.returncode == 0 and read(os.path.join(d, "resume")) == b"payload\n"
          and "REST 19" in s.commands, (r, s.commands))
    # -c and a cut transfer: the partial file stays.
    write(os.path.join(d, "keep"), b"0123")
    s = ScriptedFtp({"SIZE": "213 100"}, b"456")
    r = run(["-q", "-c", "-O", "keep", f"ftp://127.0.0.1:{s.port}/file"], d, timeout=20)
    s.join(20 * SLOW)
    check("-c: a cut transfer keeps the file", r.returncode == 1 and
          read(os.path.join(d, "keep")) == b"0123456" and r.stderr == b"wget: network read error\n", r)
except BaseException:
    crashed()
finally:
    finish()

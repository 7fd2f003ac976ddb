#!/usr/bin/env python3
# label: pty
"""The line editor's calls as a whole: ^C drops the line, ^D on an empty line ends the
input, the prompt's escapes and its width, the idle time-out (TMOUT) with the terminal
given back, the terminal's modes restored after every call, and plain reading when
standard input is not a terminal."""

import os
import pwd
import re
import shutil
import socket
import subprocess
import tempfile

import ptydrive
from ptydrive import CTRL_C, CTRL_D, ENTER
import _cmdedit as ce


def interrupt_and_end(c, tmp):
    with ce.start(tmp) as t:
        t.send("abc" + CTRL_C)
        c.equal("^C drops the line", ce.result(t), ("interrupted",))
        rows = t.screen_lines()
        i = rows.index("interrupted")
        c.equal("^C ends the row", rows[i - 1], ce.PROMPT + "abc")
        t.send(":history" + ENTER)
        ce.result(t)
        c.check("^C adds nothing to the history", "history 0: :history" in t.transcript)
        t.send("x" + CTRL_D + CTRL_D)  # ^D at the end of a non-empty line does nothing
        t.send(ENTER)
        c.equal("^D on a non-empty line", ce.result(t), ("got", "x\n"))
        t.send(CTRL_D)
        c.equal("^D on an empty line", ce.result(t), ("end", 0))
        c.equal("driver exits", t.status(), ("exit", 0))


def prompt_escapes(c, tmp):
    user = pwd.getpwuid(os.geteuid())
    host = socket.gethostname().split(".")[0]
    dollar = "#" if os.geteuid() == 0 else "$"
    cases = [
        # prompt, working directory, what is shown
        ("\\u:\\h:\\w\\$ ", tmp, f"{user.pw_name}:{host}:{tmp}{dollar} "),
        ("[\\W] ", "/usr/bin", "[bin] "),
        ("[\\W] ", "/usr", "[/usr] "),
        ("[\\W] ", "/", "[/] "),
        ("[\\w] ", "/", "[/] "),
        ("<\\x41\\X42\\101\\x\\X0\\q\\\\\\t\\!>", tmp, "<ABA??q\\\t1>"),
        ("\\[[\\]x\\]]\\[ ", tmp, "[x]] "),
    ]
    home = user.pw_dir
    if home and home != "/" and os.access(home, os.W_OK):
        sub = tempfile.mkdtemp(dir=home)
        cases.append(("\\w> ", sub, "~/" + os.path.basename(sub) + "> "))
        cases.append(("\\w> ", home, "~> "))
    else:
        sub = None
    try:
        for prompt, cwd, shown in cases:
            t = ptydrive.Pty(ce.argv("-p", prompt), env={"HISTFILE": os.path.join(tmp, "h")},
                             cwd=cwd, timeout=15)
            try:
                t.expect(shown, text=True)
                c.check(f"prompt {prompt!r}", True)
            except ptydrive.ExpectTimeout:
                c.check(f"prompt {prompt!r}", False, f"want {shown!r}, got {t.transcript!r}")
            t.close()
    finally:
        if sub:
            os.rmdir(sub)

    # Non-printing stretches take no columns, whatever their escapes expand to: the
    # line wraps where the visible prompt says.
    for prompt in ["\\[\\e[1m\\]B>\\[\\e[0m\\] ", "\\[\\e]0;\\u@\\h: \\w\\a\\]B> "]:
        with ce.start(tmp, prompt=prompt, shown=re.compile(r"B>(\x1b\[0m)? ")) as t:
            t.send("y" * 78)
            rows = ce.screen_until(t, lambda rows: rows[1] == "y" and t.cursor() == (1, 1))
            c.equal(f"width of {prompt!r}", (rows[0], rows[1], t.cursor()), ("B> " + "y" * 77, "y", (1, 1)))
            t.send(ENTER)
            c.equal(f"line after {prompt!r}", ce.result(t, prompt="B>"), ("got", "y" * 78 + "\n"))


def multi_row_prompt(c, tmp):
    with ce.start(tmp, prompt="top\\nP> ", shown="P> ") as t:
        t.send("one" + ENTER)
        ce.result(t)
        t.send("x" * 90 + ENTER)
        ce.result(t)
        t.send("\x10\x10X" + "\t" + "\x0c")  # ^P ^P X Tab ^L: each redraws the line
        rows = ce.screen_until(t, lambda rows: rows[0] == "P> oneX")
        c.equal("a prompt with a newline: redraws show its last row", rows[t.cursor()[0]], "P> oneX")
        t.send(ENTER)
        c.equal("a prompt with a newline: the line", ce.result(t), ("got", "oneX\n"))
        rows = t.screen_lines()
        # (^L put the line on the top row; the next prompt's first row follows)
        c.equal("a prompt with a newline: its first row once per call", rows[:4], ["P> oneX", 'got 5 "oneX\\n"', "top", "P>"])
        t.send("y" * 78)
        ce.screen_until(t, lambda rows: "y" in rows and t.cursor()[1] == 1)
        c.equal("a prompt with a newline: wraps by its last row", t.cursor()[1], 1)
        t.send(ENTER)
        ce.result(t)


def other_user(c, tmp):
    """As root and as an ordinary user: the "\\$" of the prompt, and which commands
    completion marks as runnable (root: any execute bit; others: their own class's)."""
    setpriv = shutil.which("setpriv")
    if os.geteuid() != 0 or not setpriv:
        print("skip other_user: needs root and setpriv")
        return
    area = tempfile.mkdtemp(dir=tmp)
    os.chmod(tmp, 0o755)
    os.chmod(area, 0o755)
    for name, mode in (("zxroot", 0o744), ("zxall", 0o755)):
        path = os.path.join(area, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(path, mode)
    nobody = pwd.getpwnam("nobody")
    as_nobody = [setpriv, f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups"]
    for who, prefix, shown, root_cmd in [("root", [], "root # ", "zxroot "),
                                         ("nobody", as_nobody, "nobody $ ", "zxroot")]:
        argv = prefix + ce.argv("-p", "\\u \\$ ")
        with ptydrive.Pty(argv, env={"HISTFILE": "/dev/null", "PATH": area}, cwd=area, timeout=15) as t:
            got = ce.until(t, lambda: shown in t.transcript)
            c.check(f"prompt as {who}", got, t.transcript)
            t.send("zxr\t" + ENTER)
            c.equal(f"command completion as {who}", ce.result(t, prompt=shown), ("got", root_cmd + "\n"))
            t.send("zxa\t" + ENTER)
            c.equal(f"others' execute bit as {who}", ce.result(t, prompt=shown), ("got", "zxall \n"))
    os.chmod(tmp, 0o700)


def stty_after(tmp, env, keys=None, wait=None):
    """Runs the driver on a pty and then `stty -a` on the same terminal."""
    script = '"$@"; echo "status=$?"; stty -a'
    with ptydrive.Pty(["/bin/sh", "-c", script, "sh"] + ce.argv("-p", ce.PROMPT), env=env,
                      cwd=tmp, timeout=20) as t:
        t.expect(ce.PROMPT, text=True)
        if keys:
            t.send(keys)
        t.expect(r"status=\d+.*?\r\n", timeout=wait)
        t.status()
        return t.transcript


def modes(c, tmp):
    env = {"HISTFILE": os.path.join(tmp, "h"), "TMOUT": "1"}
    out = stty_after(tmp, env, wait=10)
    c.check("TMOUT: the message", "Shell exited due to idle timeout (1 seconds)" in out, out)
    c.check("TMOUT: status 0", "status=0" in out, out)
    flags = out[out.index("status="):].split()
    for flag in ("icanon", "echo", "isig"):
        c.check(f"TMOUT: {flag} is back", flag in flags, out)
    c.check("TMOUT: ^C is the interrupt key again", re.search(r"intr = \^C", out), out)
    env["TMOUT"] = ""
    out = stty_after(tmp, env, keys="one" + ENTER + CTRL_D)
    flags = out[out.index("status="):].split()
    c.check("after lines and ^D the modes are back",
            all(f in flags for f in ("icanon", "echo", "isig")), out)


def plain_input(c, tmp):
    hist = os.path.join(tmp, "plain")
    data = b"one\ntwo\n\n" + b"y" * 5000 + b"\nthree"
    p = subprocess.run(ce.argv("-p", "P> "), input=data, capture_output=True, cwd=tmp,
                       env=dict(os.environ, HISTFILE=hist, TMOUT="1"), timeout=30)
    want = ('P> got 4 "one\\n"\nP> got 4 "two\\n"\nP> got 1 "\\n"\n'
            f'P> got 4094 "{"y" * 4094}"\nP> got 907 "{"y" * 906}\\n"\n'
            'P> got 6 "three\\n"\nP> end errno=0\n')
    c.equal("not a terminal: lines as they come", p.stdout.decode(), want)
    c.equal("not a terminal: status", p.returncode, 0)
    with open(hist) as f:
        c.equal("not a terminal: history", f.read(), f"one\ntwo\n{'y' * 906}\nthree\n")


def main():
    c = ce.Checks()
    with tempfile.TemporaryDirectory() as tmp:
        interrupt_and_end(c, tmp)
        prompt_escapes(c, tmp)
        multi_row_prompt(c, tmp)
        other_user(c, tmp)
        modes(c, tmp)
        plain_input(c, tmp)
    c.finish()


main()
